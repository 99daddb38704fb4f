#include "host/render/pipeline.h"

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/iterate.h"
#include "host/io/safe_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace trellion {
namespace {

// Frames in flight share this much memory at most (input and output frames).
constexpr uint64_t kFrameBudget = uint64_t(1) << 30;
// Each worker holds a temporary output; the safe-output registry has room for 64.
constexpr int kMaxWorkers = 32;

uint64_t frame_bytes_of(const FrameHeader& header, int bits)
{
    const uint64_t pixels = uint64_t(std::max<int64_t>(0, header.width)) * uint64_t(std::max<int64_t>(0, header.height));
    const uint64_t per_pixel = bits == 16 ? sizeof(PF_Pixel16) : sizeof(PF_Pixel);
    if (pixels > std::numeric_limits<uint64_t>::max() / (2 * per_pixel)) return std::numeric_limits<uint64_t>::max();
    return 2 * pixels * per_pixel;
}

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

// Turns taken in frame order: frame i goes once every frame before it has gone, or gives up
// once a frame before it has failed.
class Turns {
public:
    // True when it is frame i's turn; false when an earlier frame failed.
    bool wait(int64_t i)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return next_ == i || failed_before_ <= i; });
        return next_ == i && failed_before_ > i;
    }
    void pass()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++next_;
        }
        changed_.notify_all();
    }
    // Frame i failed: no later frame takes its turn.
    void fail(int64_t i)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_before_ = std::min(failed_before_, i + 1);
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t next_ = 0;
    int64_t failed_before_ = std::numeric_limits<int64_t>::max();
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

int frames_in_flight(int threads, int64_t count, uint64_t frame_bytes)
{
    int64_t n = std::min<int64_t>({int64_t(std::max(1, threads)), int64_t(kMaxWorkers), std::max<int64_t>(1, count)});
    if (frame_bytes > 0) n = std::min<int64_t>(n, int64_t(kFrameBudget / frame_bytes));
    return static_cast<int>(std::max<int64_t>(1, n));
}

void render_sequence(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source,
                     StagedSink& sink, const RenderOptions& options, const std::function<void(int64_t)>& done)
{
    const int64_t count = source.frame_count();
    if (count <= 0) return;
    const FrameHeader first = source.header(0);
    const int workers = frames_in_flight(resolve_thread_count(options.threads), count,
                                         frame_bytes_of(first, render_depth(first.type, options.bits, plugin.deep_color())));

    // With a frame in flight per core each render keeps to its worker's thread; with fewer
    // (large frames), the renders share out the cores.
    const int render_threads = std::max(1, resolve_thread_count(options.threads) / workers);

    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    Turns commit_turns;
    std::mutex mutex;
    std::condition_variable changed;
    int64_t committed = 0;
    int finished = 0;
    int launched = -1;  // known once every worker has been started
    int64_t error_index = std::numeric_limits<int64_t>::max();
    std::exception_ptr error;

    auto work = [&] {
        HostContext context;
        context.threads = render_threads;
        context.stop = &stop_requested();
        Frame in, out;
        for (;;) {
            if (failed.load() || stop_requested().load()) break;
            const int64_t index = next.fetch_add(1);
            if (index >= count) break;
            try {
                const FrameHeader header = index == 0 ? first : source.header(index);
                render_source_frame(plugin, values, options, source, index, header, in, out, context);
                std::unique_ptr<StagedOutput> staged = sink.prepare(index, out);
                if (!commit_turns.wait(index)) break;
                staged->commit();
                commit_turns.pass();
                std::lock_guard<std::mutex> lock(mutex);
                ++committed;
            } catch (...) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (index < error_index) {
                        error_index = index;
                        error = std::current_exception();
                    }
                }
                failed.store(true);
                commit_turns.fail(index);
            }
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        changed.notify_all();
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    try {
        for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    } catch (...) {
        // No thread to spare: the workers already started finish the sequence.
        if (threads.empty()) throw;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        launched = static_cast<int>(threads.size());
        int64_t reported = 0;
        for (;;) {
            if (committed != reported && done) {
                reported = committed;
                lock.unlock();
                done(reported);
                lock.lock();
                continue;
            }
            if (finished == launched) break;
            changed.wait(lock);
        }
    }
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace trellion
