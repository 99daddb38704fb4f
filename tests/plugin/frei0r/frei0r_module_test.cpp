// The frei0r module loaded by path, as hosts load it: its parameters as the effect's table
// gives them, the values it takes and refuses, and its frames against the look run here.
extern "C" {
#include <frei0r.h>
}

#include "core/param_text.h"
#include "plugin/Trellion_Params.h"
#include "tests/support/settings.h"
#include "look/look.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The module's entry points, found by name in the shared library. The struct owns the handle and
// closes it when destroyed. If the library does not load, every pointer stays null, so callers
// check the handle and complete() before they call through any of them.
struct Module {
    void* handle = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*plugin_info)(f0r_plugin_info_t*) = nullptr;
    void (*param_info)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

    Module()
    {
        // RTLD_NOW resolves the module's undefined functions during the load, so one that cannot
        // be found makes dlopen fail here instead of ending a later test in the middle of a call.
        // RTLD_LOCAL keeps the module's names out of the lookup for libraries loaded afterwards.
        handle = dlopen(TRELLION_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        // dlsym gives null for a name the library does not export, and complete() catches that.
        // The decltype casts take each signature from the member's declaration, so it is written
        // in one place.
        init = reinterpret_cast<decltype(init)>(dlsym(handle, "f0r_init"));
        deinit = reinterpret_cast<decltype(deinit)>(dlsym(handle, "f0r_deinit"));
        plugin_info = reinterpret_cast<decltype(plugin_info)>(dlsym(handle, "f0r_get_plugin_info"));
        param_info = reinterpret_cast<decltype(param_info)>(dlsym(handle, "f0r_get_param_info"));
        construct = reinterpret_cast<decltype(construct)>(dlsym(handle, "f0r_construct"));
        destruct = reinterpret_cast<decltype(destruct)>(dlsym(handle, "f0r_destruct"));
        set = reinterpret_cast<decltype(set)>(dlsym(handle, "f0r_set_param_value"));
        get = reinterpret_cast<decltype(get)>(dlsym(handle, "f0r_get_param_value"));
        update = reinterpret_cast<decltype(update)>(dlsym(handle, "f0r_update"));
    }
    ~Module()
    {
        if (handle != nullptr) dlclose(handle);
    }
    // True when all nine entry points were found. SetUp asserts it, which is why the tests call
    // through the pointers without checking them again.
    bool complete() const
    {
        return init && deinit && plugin_info && param_info && construct && destruct && set && get && update;
    }
};

Module& module()
{
    // Loaded on the first call and kept until the program exits. The tests of one run therefore
    // share a single loaded copy, and whatever global state the module has lasts from one test to
    // the next, apart from what f0r_init and f0r_deinit reset.
    static Module m;
    return m;
}

class Frei0rModule : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, but GoogleTest still calls
    // TearDown.
    void SetUp() override
    {
        ASSERT_NE(module().handle, nullptr) << dlerror();
        ASSERT_TRUE(module().complete());
        ASSERT_EQ(module().init(), 1);
    }
    void TearDown() override
    {
        // The thread-count test leaves its last value in the environment, also when an assertion
        // ends it early. Clearing it here keeps that count from reaching the next test.
        unsetenv("TRELLION_FREI0R_THREADS");
        // Checked again because TearDown also runs after a SetUp that found no module or no
        // f0r_deinit.
        if (module().handle != nullptr && module().deinit) module().deinit();
    }
};

// Reads a parameter as text. The module writes a char pointer through the address it is given, and
// the text is copied into a std::string at once, so the result outlives the instance. A pointer
// left null becomes "(null)", since a std::string cannot be made from null.
std::string get_text(f0r_instance_t instance, int index)
{
    f0r_param_string text = nullptr;
    module().get(instance, &text, index);
    return text == nullptr ? "(null)" : text;
}

// frei0r passes a string parameter as the address of a char pointer, not as the pointer itself,
// hence the local variable. The cast is there because f0r_param_string is not const.
void set_text(f0r_instance_t instance, int index, const char* text)
{
    f0r_param_string value = const_cast<char*>(text);
    module().set(instance, &value, index);
}

using trellion_test::param_index;

// Pixels in frei0r's RGBA8888 order, every byte value, alpha included.
std::vector<uint32_t> random_frame(unsigned width, unsigned height, unsigned seed)
{
    std::vector<uint32_t> frame(std::size_t{width} * height);
    std::mt19937 random(seed);
    // One 32-bit draw fills the four channels of a pixel. The seed is the caller's, so a failing
    // frame comes out the same on the next run.
    for (auto& p : frame) p = static_cast<uint32_t>(random());
    return frame;
}

// One row of the look, run here through the same pixel function the effect's host calls.
std::vector<uint8_t> reference_row(const LookInfo& info, const uint32_t* row, unsigned width, unsigned y)
{
    std::vector<uint8_t> out(std::size_t{width} * 4);
    // info is const, while the pixel function is handed a writable address, so it gets a copy.
    LookInfo local = info;
    for (unsigned x = 0; x < width; ++x) {
        uint8_t s[4];
        // Copying the bytes takes them in memory order, red first, whatever the processor's byte
        // order; shifting the 32-bit value would not.
        std::memcpy(s, &row[x], 4);
        // PF_Pixel starts with alpha, so the frame's fourth byte goes first. The result is put
        // back as red, green, blue, alpha below.
        const PF_Pixel in{s[3], s[0], s[1], s[2]};
        PF_Pixel result;
        MySimpleGainFunc8(&local, static_cast<int32_t>(x), static_cast<int32_t>(y), &in, &result);
        out[x * 4 + 0] = result.red;
        out[x * 4 + 1] = result.green;
        out[x * 4 + 2] = result.blue;
        out[x * 4 + 3] = result.alpha;
    }
    return out;
}

// A look away from every default: a Type2 tint, contrast, brightness above 1, a weak cross-process.
const std::vector<std::pair<const char*, const char*>> kLook = {{"Vignetting Radius", "120.5"},
    {"Vignetting Amount", "180"}, {"Dodge", "40"}, {"Color", "-33.25"}, {"Color Type", "Type2"}, {"Contrast", "90"},
    {"Brightness", "1.45"}, {"X-Process", "140"}, {"X-Process Type", "Type4"}, {"Lens Type", "F.Zuiko"}};

// The same look as the effect's settings: a slider's text read as a number, a choice by its text.
LookInfo look_info(unsigned width, unsigned height)
{
    // Starts from the settings' own defaults and replaces those kLook names. The parameter's type
    // in the effect's table picks the overload: text for a pop-up, a number for a slider.
    trellion_test::Settings settings;
    for (const auto& [name, text] : kLook) {
        if (kParams[param_index(name)].type == FX_PARAM_POPUP)
            settings.with(name, text);
        else
            settings.with(name, std::strtod(text, nullptr));
    }
    return settings.info(width, height);
}

}  // namespace

TEST_F(Frei0rModule, DescribesAFilterWithTheEffectsParametersAndTheLayerWidth)
{
    f0r_plugin_info_t info{};
    module().plugin_info(&info);
    EXPECT_STREQ(info.name, "Trellion");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    // The effect's parameters, then the layer's width for frames padded wider than it.
    ASSERT_EQ(info.num_params, kParamCount + 1);
    for (int i = 0; i < kParamCount; ++i) {
        f0r_param_info_t p{};
        module().param_info(&p, i);
        EXPECT_STREQ(p.name, GetStringPtr(kParams[i].name));
        EXPECT_EQ(p.type, F0R_PARAM_STRING);
        ASSERT_NE(p.explanation, nullptr);
        EXPECT_NE(std::string(p.explanation).find("default"), std::string::npos) << p.explanation;
    }
    f0r_param_info_t layer{};
    module().param_info(&layer, kParamCount);
    EXPECT_STREQ(layer.name, "Layer Width");
    EXPECT_EQ(layer.type, F0R_PARAM_STRING);
    f0r_param_info_t untouched{"x", 99, "y"};
    module().param_info(&untouched, kParamCount + 1);
    module().param_info(&untouched, -1);
    EXPECT_EQ(untouched.type, 99);
}

TEST_F(Frei0rModule, StartsAtTheEffectsDefaults)
{
    f0r_instance_t instance = module().construct(16, 9);
    ASSERT_NE(instance, nullptr);
    // A slider's text reads back as its default; a pop-up's is the default choice as listed.
    for (int i = 0; i < kParamCount; ++i) {
        const ParamRow& row = kParams[i];
        const std::string text = get_text(instance, i);
        if (row.type == FX_PARAM_POPUP)
            EXPECT_EQ(text, splitChoices(GetStringPtr(row.choices)).at(static_cast<size_t>(row.dflt) - 1)) << i;
        else
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), static_cast<double>(row.dflt)) << i << ": " << text;
    }
    EXPECT_EQ(get_text(instance, param_index("Brightness")), "1");
    EXPECT_EQ(get_text(instance, param_index("X-Process Type")), "Type2");
    module().destruct(instance);
}

// What a host sends and what the parameter holds afterwards: what trellion's options take,
// as they take it; numbers out of range or not finite, and texts that are neither a number
// nor a choice, leave the value as it was (the default, or the value sent before).
TEST_F(Frei0rModule, TakesWhatTheOptionsTakeAndKeepsItsValueForTheRest)
{
    struct Case {
        const char* param;
        const char* sent;
        const char* holds;
        const char* before = nullptr;  // a value sent first
    } cases[] = {
        {"Vignetting Radius", "300", "170"},
        {"Vignetting Radius", "300", "40", "40"},
        {"Vignetting Radius", "255.001", "170"},
        {"Vignetting Radius", "-0.001", "170"},
        {"Vignetting Radius", "nan", "170"},
        {"Vignetting Radius", "NaN", "170"},
        {"Vignetting Radius", "-nan", "170"},
        {"Vignetting Radius", "inf", "170"},
        {"Vignetting Radius", "-inf", "12.5", "12.5"},
        {"Vignetting Radius", "infinity", "170"},
        {"Vignetting Radius", "1e999", "170"},
        {"Vignetting Radius", "-1e999", "170"},
        {"Vignetting Radius", "1e-999", "170"},
        {"Vignetting Radius", "255", "255"},
        {"Vignetting Radius", "0", "0", "40"},
        {"Vignetting Radius", "2.5e2", "250"},
        {"Vignetting Radius", "5.", "5"},
        {"Vignetting Radius", "abc", "170"},
        {"Vignetting Radius", "", "170"},
        {"Vignetting Radius", " 5", "170"},
        {"Vignetting Radius", "5 ", "170"},
        {"Vignetting Radius", "+-5", "170"},
        {"Vignetting Radius", "0x10", "170"},
        {"Vignetting Radius", "+12.5", "12.5"},
        {"Vignetting Radius", ".5", "0.5"},
        {"Vignetting Radius", "254.9999", "254.9999"},
        {"Vignetting Radius", "254.99999999", "255"},  // rounds to the bound in single precision
        {"Color", "-500", "0"},
        {"Color", "-500", "-30", "-30"},
        {"Color", "-127", "-127"},
        {"Color", "-126.9999", "-126.9999"},
        {"Brightness", "0.05", "1"},
        {"Brightness", "0.1", "0.10000000149011612"},
        {"Brightness", "1.9000000001", "1.899999976158142"},
        {"Color Type", "type2", "Type2"},
        {"Color Type", "2", "Type2"},
        {"Color Type", "Type3", "Type1"},
        {"Color Type", "0", "Type1"},
        {"X-Process Type", "e6c41", "E6C41"},
        {"X-Process Type", "7", "BW"},
        {"X-Process Type", "0008", "Vintage"},
        {"X-Process Type", "9", "Type2"},
        {"X-Process Type", "-1", "Type2"},
        {"X-Process Type", "nan", "Type2"},
        {"X-Process Type", "1234567", "Type2"},
        {"X-Process Type", "9", "BW", "BW"},
        {"Lens Type", "expired film", "Expired Film"},
        {"Lens Type", "Expired", "Normal"},
        {"Lens Type", "Warm Lens|", "Normal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " <- \"" + c.sent + "\"");
        f0r_instance_t instance = module().construct(8, 8);
        ASSERT_NE(instance, nullptr);
        const int index = param_index(c.param);
        ASSERT_GE(index, 0);
        if (c.before != nullptr) set_text(instance, index, c.before);
        set_text(instance, index, c.sent);
        EXPECT_EQ(get_text(instance, index), c.holds);
        module().destruct(instance);
    }
}

TEST_F(Frei0rModule, IgnoresCallsItCannotServe)
{
    EXPECT_EQ(module().construct(0, 10), nullptr);
    EXPECT_EQ(module().construct(10, 0), nullptr);
    f0r_instance_t instance = module().construct(4, 4);
    ASSERT_NE(instance, nullptr);
    f0r_param_string none = nullptr;
    module().set(instance, &none, 0);
    module().set(instance, nullptr, 0);
    set_text(instance, kParamCount + 1, "1");
    set_text(instance, -1, "1");
    module().get(instance, nullptr, 0);
    EXPECT_EQ(get_text(instance, 0), "170");
    std::vector<uint32_t> frame(16);
    module().update(instance, 0, nullptr, frame.data());
    module().update(instance, 0, frame.data(), nullptr);
    module().update(nullptr, 0, frame.data(), frame.data());
    module().destruct(instance);
    module().destruct(nullptr);
}

// A frame padded wider than its layer (as FFmpeg's chain pads it): with the layer's width
// named, its first columns are the layer's own render; a width that is not a whole number of
// pixels up to the frame's is ignored, and 0 is the frame's width again.
TEST_F(Frei0rModule, LayerWidthMakesAPaddedFrameTheLayersRender)
{
    const unsigned width = 37, padded = 48, height = 9;
    const std::vector<uint32_t> layer = random_frame(width, height, 5);
    std::vector<uint32_t> wide(std::size_t{padded} * height, 0xFF0000FFu);
    for (unsigned y = 0; y < height; ++y)
        std::memcpy(&wide[std::size_t{y} * padded], &layer[std::size_t{y} * width], width * 4);
    const LookInfo info = look_info(width, height);
    f0r_instance_t instance = module().construct(padded, height);
    ASSERT_NE(instance, nullptr);
    for (const auto& [name, value] : kLook) set_text(instance, param_index(name), value);
    EXPECT_EQ(get_text(instance, kParamCount), "0");
    for (const char* ignored : {"49", "-1", "12.5", "", "37 "}) {
        set_text(instance, kParamCount, ignored);
        EXPECT_EQ(get_text(instance, kParamCount), "0") << ignored;
    }
    set_text(instance, kParamCount, "37");
    EXPECT_EQ(get_text(instance, kParamCount), "37");
    std::vector<uint32_t> out(wide.size());
    module().update(instance, 0, wide.data(), out.data());
    for (unsigned y = 0; y < height; ++y) {
        const std::vector<uint8_t> row = reference_row(info, &layer[std::size_t{y} * width], width, y);
        ASSERT_EQ(std::memcmp(&out[std::size_t{y} * padded], row.data(), row.size()), 0) << "row " << y;
    }
    module().destruct(instance);
}

// The frame is the layer: every pixel what the look gives at its place in a layer of the
// frame's size, for any number of threads (the band edges move with the count).
TEST_F(Frei0rModule, FramesAreTheLookForAnyThreadCount)
{
    // 157 rows divide evenly by none of the thread counts above 1 (16 threads: 9 rows each and 13
    // left over), so uneven bands are covered too.
    const unsigned width = 203, height = 157;
    const std::vector<uint32_t> in = random_frame(width, height, 7);
    const LookInfo info = look_info(width, height);
    std::vector<uint8_t> expected;
    for (unsigned y = 0; y < height; ++y) {
        const std::vector<uint8_t> row = reference_row(info, &in[std::size_t{y} * width], width, y);
        expected.insert(expected.end(), row.begin(), row.end());
    }
    for (const char* threads : {"1", "2", "3", "5", "16", "64"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        // Set before construct, so the count is in place for the whole life of the instance.
        setenv("TRELLION_FREI0R_THREADS", threads, 1);
        f0r_instance_t instance = module().construct(width, height);
        ASSERT_NE(instance, nullptr);
        for (const auto& [name, value] : kLook) set_text(instance, param_index(name), value);
        std::vector<uint32_t> out(in.size());
        // The reference takes no time, so a frame at 1.5 has to match it just as one at 0 does.
        module().update(instance, 1.5, in.data(), out.data());
        ASSERT_EQ(std::memcmp(out.data(), expected.data(), expected.size()), 0);
        module().destruct(instance);
    }
}

// An instance keeps its threads from frame to frame: frame after frame, in place or not, with
// the settings changed between them, every frame is the look, whatever the thread count.
TEST_F(Frei0rModule, AnInstanceRendersFrameAfterFrameWithItsThreads)
{
    const unsigned width = 97, height = 131;
    for (const char* threads : {"1", "4", "64"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        setenv("TRELLION_FREI0R_THREADS", threads, 1);
        f0r_instance_t instance = module().construct(width, height);
        ASSERT_NE(instance, nullptr);
        for (const auto& [name, value] : kLook) set_text(instance, param_index(name), value);
        for (int frame = 0; frame < 12; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const bool e6c41 = frame % 3 == 2;
            set_text(instance, param_index("X-Process Type"), e6c41 ? "E6C41" : "Type4");
            std::vector<uint32_t> in = random_frame(width, height, 20 + unsigned(frame));
            LookInfo info = look_info(width, height);
            if (e6c41) info.xProcessType = kXProcessE6C41;
            std::vector<uint8_t> expected;
            for (unsigned y = 0; y < height; ++y) {
                const std::vector<uint8_t> row = reference_row(info, &in[std::size_t{y} * width], width, y);
                expected.insert(expected.end(), row.begin(), row.end());
            }
            if (frame % 2 == 0) {
                module().update(instance, frame, in.data(), in.data());
                ASSERT_EQ(std::memcmp(in.data(), expected.data(), expected.size()), 0);
            } else {
                std::vector<uint32_t> out(in.size());
                module().update(instance, frame, in.data(), out.data());
                ASSERT_EQ(std::memcmp(out.data(), expected.data(), expected.size()), 0);
            }
        }
        module().destruct(instance);
    }
}

// The threads of this process, or -1 where the system does not list them.
int thread_count()
{
    std::error_code error;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return error ? -1 : n;
}

// The threads of this process once the count has held for 20 ms (a joined thread may be
// listed a moment longer while the system finishes with it), at most 10 s.
int settled_thread_count()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = thread_count();
    for (int same = 0; same < 20 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int now = thread_count();
        same = now == n ? same + 1 : 0;
        n = now;
    }
    return n;
}

// An instance starts one thread fewer than it uses (the caller of update is one of them), and
// none when it uses one; it keeps them from frame to frame and stops them when destroyed.
TEST_F(Frei0rModule, AnInstanceStartsOneThreadFewerThanItUses)
{
    // A thread started and joined first: a runtime that starts a helper thread of its own with
    // the process's second thread (ThreadSanitizer's) has done so before the count is taken.
    std::thread([] {}).join();
    const int before = settled_thread_count();
    if (before < 1) GTEST_SKIP() << "/proc/self/task does not list this process's threads";
    const struct {
        const char* threads;
        int started;
    } cases[] = {{"1", 0}, {"2", 1}, {"5", 4}};
    const unsigned width = 41, height = 160;
    const std::vector<uint32_t> in = random_frame(width, height, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("threads ") + c.threads);
        setenv("TRELLION_FREI0R_THREADS", c.threads, 1);
        f0r_instance_t instance = module().construct(width, height);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(thread_count(), before + c.started);
        std::vector<uint32_t> out(in.size());
        module().update(instance, 0, in.data(), out.data());
        EXPECT_EQ(thread_count(), before + c.started);
        module().destruct(instance);
        // A joined thread may be listed a moment longer while the system finishes with it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (thread_count() != before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(thread_count(), before);
    }
}

TEST_F(Frei0rModule, OnePixelAndTheLargestFrames)
{
    // A single pixel, a single column and a single row, then a frame of 67,108,864 pixels, which
    // is 256 MiB for the input and as much again for the output.
    struct Size {
        unsigned width, height;
    } sizes[] = {{1, 1}, {1, 300}, {300, 1}, {8192, 8192}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const std::vector<uint32_t> in = random_frame(s.width, s.height, 11);
        f0r_instance_t instance = module().construct(s.width, s.height);
        ASSERT_NE(instance, nullptr);
        for (const auto& [name, value] : kLook) set_text(instance, param_index(name), value);
        std::vector<uint32_t> out(in.size());
        module().update(instance, 0, in.data(), out.data());
        // The output belongs to the test, so the instance can go before the comparisons, and a
        // failed assertion leaves none behind.
        module().destruct(instance);
        const LookInfo info = look_info(s.width, s.height);
        // Rows at the centre, the edges and spread between them.
        std::vector<unsigned> rows = {0, s.height / 2, s.height - 1};
        // Running the reference over the largest frame in full would be slow, so rows are sampled:
        // at height 8192 this adds 17, from 0 to 8144. Row 0 is then checked twice, and at height
        // 1 every entry is row 0, which does no harm.
        for (unsigned y = 0; y < s.height; y += 509) rows.push_back(y);
        for (unsigned y : rows) {
            const std::size_t at = std::size_t{y} * s.width;
            // The row's own y goes along with its pixels, because the look depends on the place in
            // the frame.
            const std::vector<uint8_t> expected = reference_row(info, &in[at], s.width, y);
            ASSERT_EQ(std::memcmp(&out[at], expected.data(), expected.size()), 0) << "row " << y;
        }
    }
}
