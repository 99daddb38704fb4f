/*
 * Spreads the frames of a sequence over a set of worker threads, each of which takes a frame
 * index, reads the frame, renders it and hands it to the sink. The number of workers is settled
 * once, from the core count, the frame count and the memory the first frame needs. The workers
 * share an atomic index that hands out frames, a failure flag, and counters guarded by one mutex.
 * The calling thread renders nothing: it sleeps on the condition variable, passes progress on,
 * joins the workers and rethrows the failure they recorded.
 */
#include "cli/pipeline.h"

#include "cli/iterate.h"
#include "cli/safe_output.h"

#include <algorithm>
#include <atomic>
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
    // Tested by division before the product below can wrap. The saturated result is larger than
    // the budget, which brings frames_in_flight() down to one frame.
    if (per_pixel != 0 && pixels > std::numeric_limits<uint64_t>::max() / (2 * per_pixel))
        return std::numeric_limits<uint64_t>::max();
    return 2 * pixels * per_pixel;
}

}  // namespace

int frames_in_flight(int threads, int64_t count, uint64_t frame_bytes)
{
    int64_t n = std::min<int64_t>({int64_t(std::max(1, threads)), int64_t(kMaxWorkers), std::max<int64_t>(1, count)});
    // With 16 threads, 100 frames and 300,000,000 bytes a frame, n starts at 16 and the budget of
    // 1,073,741,824 bytes lowers it to 3. A frame larger than the budget gives 0 here, which the
    // last line raises to 1.
    if (frame_bytes > 0) n = std::min<int64_t>(n, int64_t(kFrameBudget / frame_bytes));
    return static_cast<int>(std::max<int64_t>(1, n));
}

void render_sequence(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source,
                     FrameSink& sink, const RenderOptions& options, const std::function<void(int64_t)>& done)
{
    const int64_t count = source.frame_count();
    if (count <= 0) return;
    const int cores = resolve_thread_count(options.threads);
    const FrameHeader first = source.header(0);
    const int workers =
        frames_in_flight(cores, count, frame_bytes_of(first, render_depth(first.type, options.bits, plugin.deep_color())));
    // With fewer frames in flight than cores, each render spreads over the cores left.
    const int render_threads = std::max(1, cores / workers);

    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable changed;
    int64_t complete = 0;
    int running = workers;
    int64_t error_index = std::numeric_limits<int64_t>::max();
    std::exception_ptr error;

    // Runs on several threads at once, so plugin, values, source and sink are used concurrently.
    // The context and both frames belong to one worker and are reused from frame to frame.
    auto work = [&] {
        HostContext context;
        context.threads = render_threads;
        context.stop = &stop_requested();
        Frame in, out;
        for (;;) {
            if (failed.load() || stop_requested().load()) break;
            // Indexes go out in ascending order and a taken index is always tried. Once a frame
            // fails, all earlier ones have therefore been tried too, and the smallest recorded
            // index is the earliest failure.
            const int64_t index = next.fetch_add(1);
            if (index >= count) break;
            try {
                const FrameHeader header = index == 0 ? first : source.header(index);
                const int bits = render_depth(header.type, options.bits, plugin.deep_color());
                source.read(index, bits, in);
                out.allocate(in.width, in.height, bits);
                out.source = in.source;
                out.extras = in.extras;
                FxWorld src = in.world();
                FxWorld dst = out.world();
                render_frame(plugin, values, src, dst, context);
                sink.write(index, out);
                std::lock_guard<std::mutex> lock(mutex);
                ++complete;
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (index < error_index) {
                    error_index = index;
                    error = std::current_exception();
                }
                failed.store(true);
            }
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    try {
        for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    } catch (...) {
        // No thread to spare: the workers already started finish what they have.
        std::lock_guard<std::mutex> lock(mutex);
        running = static_cast<int>(threads.size());
        if (running == 0) throw;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        int64_t reported = 0;
        while (running > 0) {
            changed.wait(lock);
            if (complete != reported && done) {
                reported = complete;
                // Unlocked so that workers can go on counting while the callback runs. Several
                // frames may finish meanwhile, so done() can jump from 3 to 6.
                lock.unlock();
                done(reported);
                lock.lock();
            }
        }
    }
    // After the joins no worker can touch error, so it is read without the lock.
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace trellion
