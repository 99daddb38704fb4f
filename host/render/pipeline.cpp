#include "host/render/pipeline.h"

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/iterate.h"
#include "host/workers.h"
#include "host/io/safe_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstring>
#include <limits>

namespace trellion {
namespace {

// Each worker holds a temporary output; the safe-output registry has room for 64.
constexpr int kMaxWorkers = 32;

// The temporary file is written through a descriptor held open on it, not by its name.
// Several frames are written at once: if an interrupt removes the temporary files while one
// writer is between creating its file and opening it for the image, opening the name would
// make the file anew after the cleanup. The descriptor's /proc link cannot: it reaches the
// removed file or nothing.
class StagedImageFile : public StagedOutput {
public:
    StagedImageFile(const std::string& path, bool overwrite, const Frame& frame, const ImageSettings& settings)
        : temp_(path), overwrite_(overwrite)
    {
        fd_ = open(temp_.path().c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw Failure(path + ": cannot write: " + std::strerror(errno));
        const std::string through = "/proc/self/fd/" + std::to_string(fd_);
        write_image(access(through.c_str(), W_OK) == 0 ? through : temp_.path(), path, frame, settings);
    }
    ~StagedImageFile() override
    {
        if (fd_ >= 0) close(fd_);
    }
    void commit() override { temp_.commit(overwrite_); }

private:
    TempOutput temp_;
    bool overwrite_;
    int fd_ = -1;
};

}  // namespace

ImageFileStager::ImageFileStager(std::vector<std::string> paths, bool overwrite, ImageSettings settings)
    : paths_(std::move(paths)), overwrite_(overwrite), settings_(std::move(settings))
{
}

std::unique_ptr<StagedOutput> ImageFileStager::prepare(int64_t index, const Frame& frame)
{
    return std::make_unique<StagedImageFile>(paths_.at(index), overwrite_, frame, settings_);
}

uint64_t default_memory_budget()
{
    constexpr uint64_t kMost = uint64_t(1) << 30;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return kMost;
    return std::min(kMost, uint64_t(pages) / 8 * uint64_t(page));
}

int frames_in_flight(int threads, int64_t count, uint64_t frame_bytes, uint64_t budget)
{
    int64_t n = std::min<int64_t>({int64_t(std::max(1, threads)), int64_t(kMaxWorkers), std::max<int64_t>(1, count)});
    if (frame_bytes > 0) n = std::min<int64_t>(n, int64_t(std::min<uint64_t>(budget / frame_bytes, INT32_MAX)));
    return static_cast<int>(std::max<int64_t>(1, n));
}

uint64_t frame_bytes(const FrameHeader& header, int bits)
{
    const uint64_t pixels =
        uint64_t(std::max<int64_t>(0, header.width)) * uint64_t(std::max<int64_t>(0, header.height));
    const uint64_t per_pixel = bits == 16 ? sizeof(PF_Pixel16) : sizeof(PF_Pixel);
    const uint64_t sample = header.type == SampleType::Float ? 4 : header.type == SampleType::UInt8 ? 1 : 2;
    // Measured (bench/memory_bench.py): a frame of stored samples S bytes takes about 4 S
    // beyond its two frames, the copy of its channels and the image library's decoding and
    // encoding buffers among them.
    const uint64_t stored = 4 * sample * uint64_t(std::clamp(header.channels, 0, 1024));
    if (pixels > std::numeric_limits<uint64_t>::max() / (2 * per_pixel + stored))
        return std::numeric_limits<uint64_t>::max();
    return pixels * (2 * per_pixel + stored);
}

uint64_t parse_memory_size(const std::string& text)
{
    const auto refuse = [&] {
        return UsageError("--max-memory " + text + ": give a size from 16M to 1024G, such as 512M or 4G");
    };
    size_t digits = 0;
    while (digits < text.size() && digits < 16 && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0 || digits == 16) throw refuse();
    uint64_t n = std::stoull(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    const int shift = unit.empty()   ? 0
        : unit == "K" || unit == "k" ? 10
        : unit == "M" || unit == "m" ? 20
        : unit == "G" || unit == "g" ? 30
                                     : -1;
    if (shift < 0 || n > (uint64_t(1) << 40 >> shift)) throw refuse();
    n <<= shift;
    if (n < (uint64_t(16) << 20) || n > (uint64_t(1) << 40)) throw refuse();
    return n;
}

void render_sequence(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source, StagedSink& sink,
    const RenderOptions& options, const std::function<void(int64_t)>& done)
{
    const int64_t count = source.frame_count();
    if (count <= 0) return;
    const FrameHeader first = source.header(0);
    const int threads = resolve_thread_count(options.threads);
    const int in_flight = frames_in_flight(threads, count,
        frame_bytes(first, render_depth(first.type, options.bits, plugin.deep_color())),
        options.max_memory > 0 ? options.max_memory : default_memory_budget());

    struct InFlight {
        int64_t index = 0;
        HostContext context;
        Frame frame;
        std::unique_ptr<StagedOutput> staged;
    };
    int64_t next = 0;
    int64_t committed = 0;
    run_in_order<InFlight>(
        in_flight, threads,
        [&](InFlight& frame) {
            if (next == count) return false;
            frame.index = next++;
            // With a frame in flight per core each render keeps to its own thread; with fewer
            // (large frames), the renders take the cores the others leave.
            frame.context.threads = threads;
            frame.context.stop = &stop_requested();
            frame.staged.reset();
            return true;
        },
        [&](InFlight& frame) {
            const FrameHeader header = frame.index == 0 ? first : source.header(frame.index);
            render_source_frame(plugin, values, options, source, frame.index, header, frame.frame, frame.context);
            frame.staged = sink.prepare(frame.index, frame.frame);
        },
        [&](InFlight& frame) {
            frame.staged->commit();
            frame.staged.reset();
            if (done) done(++committed);
        },
        &stop_requested());
}

}  // namespace trellion
