// The look as a frei0r filter. The parameters are the effect's (plugin/Trellion_Params.h), each
// a frei0r string holding the value as one writes it for `trellion render`: a slider's number
// ("170", "-12.5", "1.35") or a pop-up's choice ("E6C41", any letter case, or its number).
// A string carries every value exactly through every host; frei0r's doubles cannot (most
// hosts hold them to 0..1, and that range has fewer doubles than the Color slider's).
//
// A host's value is read by the rules the trellion program reads its options by
// (core/param_text.h). A frei0r host has no way to hear of a refusal, so what those rules refuse
// (a number out of range or not finite, text that is neither a number nor a choice) leaves the
// parameter at the value it had, which the host reads back.
//
// The frame is the layer at full size (downsampling 1/1). Its rows go through the look's row
// kernel for frei0r's byte order, on the host's frames themselves, in blocks of rows that the
// instance's threads take one after another as they come free; the threads are started with
// the instance and kept until it is destroyed (at one thread, none is started). Every pixel
// is computed on its own, so any thread count and any order give the same bytes.
// frei0r.h declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include "plugin/Trellion_Params.h"
#include "plugin/Trellion_Strings.h"
#include "api/LookInfo.h"
#include "look/look.h"
#include "look/look_rows.h"
#include "core/param_text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#define TRELLION_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMajorVersion = 1;
constexpr int kMinorVersion = 0;
// Threads: every core unless the environment says (TRELLION_FREI0R_THREADS), at most
// kMaxThreads, and none beyond one per kMinRowsPerThread rows. A frame is handed out in blocks
// of about kBlocksPerThread per thread, so that a thread slowed by others still finishes with
// the rest.
constexpr unsigned kMaxThreads = 64;
constexpr unsigned kMinRowsPerThread = 16;
constexpr unsigned kBlocksPerThread = 8;

std::string valueText(const std::vector<std::string>& choices, const ParamRow& row, double value)
{
    if (row.type == FX_PARAM_POPUP) return choices[static_cast<std::size_t>(value) - 1];
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string boundText(float bound)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bound);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// The explanation a host shows beside a parameter: what it takes and its default.
std::string explanation(const std::vector<std::string>& choices, const ParamRow& row)
{
    if (row.type == FX_PARAM_POPUP)
        return "One of " + std::string(GetStringPtr(row.choices)) + " (or 1 to " + std::to_string(row.count) +
            "), default " + choices[static_cast<std::size_t>(row.dflt) - 1];
    return "A number from " + boundText(row.low) + " to " + boundText(row.high) + ", default " + boundText(row.dflt);
}

// Texts that live as long as the module: hosts keep the pointers f0r_get_param_info gives.
struct Texts {
    std::vector<std::string> choices[kParamCount];  // a pop-up's choices, empty for a slider
    std::string explanations[kParamCount];
    Texts()
    {
        for (int i = 0; i < kParamCount; ++i) {
            if (kParams[i].type == FX_PARAM_POPUP) choices[i] = splitChoices(GetStringPtr(kParams[i].choices));
            explanations[i] = explanation(choices[i], kParams[i]);
        }
    }
};

const Texts& texts()
{
    static const Texts t;
    return t;
}

unsigned threadCount(unsigned rows)
{
    unsigned n = std::min(std::thread::hardware_concurrency(), kMaxThreads);
    if (const char* env = std::getenv("TRELLION_FREI0R_THREADS")) {
        const char* end = env + std::strlen(env);
        unsigned asked = 0;
        const auto [p, ec] = std::from_chars(env, end, asked);
        if (ec == std::errc() && p == end && asked >= 1) n = std::min(asked, kMaxThreads);
    }
    n = std::min(n, std::max(1u, rows / kMinRowsPerThread));
    return std::max(n, 1u);
}

// The frame in progress: its rows go out in blocks, each taken by whichever thread asks next.
struct Frame {
    LookRows look;
    unsigned width = 0, height = 0, rowsPerBlock = 1;
    const uint32_t* in = nullptr;
    uint32_t* out = nullptr;
    std::atomic<unsigned> nextRow{0};
};

// Row y of the frame, worked where it lies: the row kernel reads frei0r's RGBA8888 words
// itself. A host may hand the same frame as input and output; the kernel reads each block of
// a row before it writes it.
void renderRow(const Frame& f, unsigned y)
{
    const std::size_t first = std::size_t{y} * f.width;
    LookRowRgba8(const_cast<LookRows*>(&f.look), 0, static_cast<int32_t>(y), static_cast<int32_t>(f.width),
        f.in + first, f.out + first);
}

// Takes blocks of rows until none is left.
void work(Frame& f)
{
    for (;;) {
        const unsigned first = f.nextRow.fetch_add(f.rowsPerBlock);
        if (first >= f.height) return;
        const unsigned last = std::min(f.height, first + f.rowsPerBlock);
        for (unsigned y = first; y < last; ++y) renderRow(f, y);
    }
}

// The instance's threads. The thread that calls update works too; the others wait for a frame.
class Pool {
public:
    explicit Pool(unsigned threads)
    {
        try {
            for (unsigned t = 1; t < threads; ++t) workers_.emplace_back([this] { serve(); });
        } catch (...) {
            // Fewer threads than asked: the ones there are (and the caller) do the work.
        }
    }
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Renders the frame with every thread; returns when all its rows are written. Alone, the
    // calling thread takes no lock.
    void run(Frame& frame)
    {
        if (workers_.empty()) {
            work(frame);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frame_ = &frame;
            busy_ = static_cast<unsigned>(workers_.size());
            ++generation_;
        }
        wake_.notify_all();
        work(frame);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        frame_ = nullptr;
    }

private:
    void serve()
    {
        uint64_t seen = 0;
        for (;;) {
            Frame* frame;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
                frame = frame_;
            }
            work(*frame);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Frame* frame_ = nullptr;
    unsigned busy_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

// One parameter beyond the effect's ten, the last: the width of the layer the look is made for
// when the frames are wider than it. FFmpeg 5.1 hands the filter frames whose rows are padded
// unless the width is a multiple of 16; a chain pads the frame to such a width, names the real
// one here and crops back (`trellion frei0r-params --for ffmpeg --width N`). 0: the frame's.
constexpr int kLayerWidthIndex = kParamCount;
constexpr int kModuleParamCount = kParamCount + 1;
constexpr const char* kLayerWidthName = "Layer Width";
constexpr const char* kLayerWidthExplanation =
    "The layer's width in pixels when the frame is padded wider (0, the default: the frame's own width)";

struct Instance {
    unsigned width = 0, height = 0;
    double values[kParamCount];
    std::string text[kParamCount];  // what f0r_get_param_value hands out
    Pool pool;
    unsigned layer_width = 0;  // 0: the frame's width
    std::string layer_text = "0";

    Instance(unsigned w, unsigned h) : width(w), height(h), pool(threadCount(h))
    {
        for (int i = 0; i < kParamCount; ++i) {
            values[i] = kParams[i].dflt;
            text[i] = valueText(texts().choices[i], kParams[i], values[i]);
        }
    }

    void set(int index, const char* given)
    {
        if (index == kLayerWidthIndex) {
            // A whole number of pixels up to the frame's width; anything else leaves it as it was.
            const char* end = given + std::strlen(given);
            unsigned asked = 0;
            const auto [p, ec] = std::from_chars(given, end, asked);
            if (ec != std::errc() || p != end || asked > width) return;
            layer_width = asked;
            layer_text = std::to_string(asked);
            return;
        }
        const ParamRow& row = kParams[index];
        const std::vector<std::string>& choices = texts().choices[index];
        if (row.type == FX_PARAM_POPUP) {
            const int c = readChoiceText(given, choices);
            if (c == 0) return;
            values[index] = c;
        } else {
            const SliderReading r = readSliderText(given, row.low, row.high);
            if (r.verdict != SliderText::Value) return;
            values[index] = r.value;
        }
        text[index] = valueText(choices, row, values[index]);
    }

    void update(const uint32_t* inframe, uint32_t* outframe)
    {
        Frame frame;
        prepareLookRows(MakeLookInfo(values, layer_width != 0 ? layer_width : width, height), &frame.look);
        frame.width = width;
        frame.height = height;
        frame.rowsPerBlock = std::max(1u, height / (pool.threads() * kBlocksPerThread));
        frame.in = inframe;
        frame.out = outframe;
        pool.run(frame);
    }
};

}  // namespace

TRELLION_FREI0R_EXPORT int f0r_init()
{
    try {
        texts();
        return 1;
    } catch (...) {
        return 0;
    }
}

TRELLION_FREI0R_EXPORT void f0r_deinit()
{
}

TRELLION_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    if (info == nullptr) return;
    info->name = "Trellion";
    info->author = "Sorvanex";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = kMajorVersion;
    info->minor_version = kMinorVersion;
    info->num_params = kModuleParamCount;
    info->explanation = GetStringPtr(StrDescription);
}

TRELLION_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index)
{
    if (info == nullptr || index < 0 || index >= kModuleParamCount) return;
    if (index == kLayerWidthIndex) {
        info->name = kLayerWidthName;
        info->type = F0R_PARAM_STRING;
        info->explanation = kLayerWidthExplanation;
        return;
    }
    try {
        info->name = GetStringPtr(kParams[index].name);
        info->type = F0R_PARAM_STRING;
        info->explanation = texts().explanations[index].c_str();
    } catch (...) {
        info->explanation = "";
    }
}

TRELLION_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    // Pixel positions are 32-bit signed numbers in the look.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
    try {
        return new Instance(width, height);
    } catch (...) {
        return nullptr;
    }
}

TRELLION_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance)
{
    delete static_cast<Instance*>(instance);
}

TRELLION_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    if (instance == nullptr || param == nullptr || index < 0 || index >= kModuleParamCount) return;
    const char* text = *static_cast<const f0r_param_string*>(param);
    if (text == nullptr) return;
    try {
        static_cast<Instance*>(instance)->set(index, text);
    } catch (...) {
        // Out of memory for the text: the value stays as it was.
    }
}

TRELLION_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    if (instance == nullptr || param == nullptr || index < 0 || index >= kModuleParamCount) return;
    const Instance* i = static_cast<Instance*>(instance);
    const std::string& text = index == kLayerWidthIndex ? i->layer_text : i->text[index];
    *static_cast<f0r_param_string*>(param) = const_cast<char*>(text.c_str());
}

TRELLION_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe, uint32_t* outframe)
{
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    static_cast<Instance*>(instance)->update(inframe, outframe);
}
