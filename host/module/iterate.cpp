#include "host/module/iterate.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace trellion {
namespace {

// Threads started once and reused by every iteration: a frame of a sequence must not pay
// for starting a thread per core.
class Pool {
public:
    static Pool& instance()
    {
        static Pool pool;
        return pool;
    }

    // Runs job on n threads, the calling one included; returns when every run has ended.
    void run(int n, const std::function<void()>& job)
    {
        if (n <= 1) {
            job();
            return;
        }
        std::lock_guard<std::mutex> one_at_a_time(run_mutex_);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (static_cast<int>(workers_.size()) < n - 1) {
                int index = static_cast<int>(workers_.size());
                workers_.emplace_back([this, index] { work(index); });
            }
            job_ = &job;
            wanted_ = n - 1;
            running_ = n - 1;
            ++generation_;
        }
        wake_.notify_all();
        job();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return running_ == 0; });
        job_ = nullptr;
    }

    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }

private:
    void work(int index)
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || (generation_ != seen && index < wanted_); });
            if (quit_) return;
            seen = generation_;
            const std::function<void()>* job = job_;
            lock.unlock();
            (*job)();
            lock.lock();
            if (--running_ == 0) done_.notify_one();
        }
    }

    std::mutex run_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    const std::function<void()>* job_ = nullptr;
    uint64_t generation_ = 0;
    int wanted_ = 0;
    int running_ = 0;
    bool quit_ = false;
};

bool deep(const FxWorld* w) { return (w->flags & FX_WORLD_FLAG_DEEP) != 0; }

template <class Pixel>
bool holds(const FxWorld* w, const FxRect& r)
{
    return w->data != nullptr && r.right <= w->width && r.bottom <= w->height && w->row_bytes >= 0 &&
           static_cast<int64_t>(w->row_bytes) >= static_cast<int64_t>(w->width) * int64_t(sizeof(Pixel));
}

template <class Pixel, class PixelFn>
FxErr iterate_rows(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
                   const FxRect* area, void* reference, PixelFn fn, FxWorld* dst, bool want_deep)
{
    if (in == nullptr || src == nullptr || dst == nullptr || fn == nullptr) return FX_ERR_BAD_ARGUMENT;
    if (deep(src) != want_deep || deep(dst) != want_deep) return FX_ERR_BAD_ARGUMENT;
    const FxRect r = area != nullptr ? *area : dst->extent_hint;
    if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom) return FX_ERR_BAD_ARGUMENT;
    if (!holds<Pixel>(src, r) || !holds<Pixel>(dst, r)) return FX_ERR_BAD_ARGUMENT;

    HostContext* context = static_cast<HostContext*>(in->host_private);
    const std::atomic<bool>* stop = context != nullptr ? context->stop : nullptr;
    auto report = [&](int64_t rows_done, int64_t rows) {
        if (context == nullptr || !context->progress) return;
        int64_t span = int64_t(progress_end) - progress_base;
        int64_t current = rows == 0 ? progress_end : progress_base + span * rows_done / rows;
        context->progress(static_cast<int32_t>(current), progress_base, progress_end);
    };

    const int32_t rows = r.bottom - r.top;
    const int32_t columns = r.right - r.left;
    report(0, rows);
    if (rows == 0 || columns == 0) {
        report(rows, rows);
        return FX_ERR_NONE;
    }

    const int requested = resolve_thread_count(context != nullptr ? context->threads : 0);
    const int threads = static_cast<int>(std::min<int64_t>(requested, rows));
    // Many small blocks per thread keep the threads busy to the end when rows differ in cost
    // (the look's centre and corners do); taking one costs a single atomic add.
    const int32_t block = std::max<int32_t>(1, rows / (threads * 16));

    const char* src_base = static_cast<const char*>(src->data);
    char* dst_base = static_cast<char*>(dst->data);
    const std::thread::id caller = std::this_thread::get_id();

    std::atomic<int32_t> next{0};
    std::atomic<int64_t> rows_done{0};
    std::atomic<bool> interrupted{false};
    // The first failing pixel in row order wins, whatever the thread count: rows before it
    // are still made, rows after it are skipped.
    std::atomic<int64_t> first_error{std::numeric_limits<int64_t>::max()};
    std::mutex error_mutex;
    FxErr error_code = FX_ERR_NONE;

    auto record_error = [&](int64_t position, FxErr code) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (position < first_error.load()) {
            first_error.store(position);
            error_code = code;
        }
    };

    std::function<void()> job = [&] {
        const bool on_caller = std::this_thread::get_id() == caller;
        for (;;) {
            const int32_t start = next.fetch_add(block);
            if (start >= rows) return;
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                interrupted.store(true);
                return;
            }
            const int32_t stop_row = std::min<int32_t>(rows, start + block);
            for (int32_t i = start; i < stop_row; ++i) {
                if (int64_t(i) * columns >= first_error.load(std::memory_order_relaxed)) break;
                const int32_t y = r.top + i;
                const Pixel* s = reinterpret_cast<const Pixel*>(src_base + int64_t(y) * src->row_bytes) + r.left;
                Pixel* d = reinterpret_cast<Pixel*>(dst_base + int64_t(y) * dst->row_bytes) + r.left;
                for (int32_t x = r.left; x < r.right; ++x, ++s, ++d) {
                    const FxErr e = fn(reference, x, y, s, d);
                    if (e != FX_ERR_NONE) {
                        record_error(int64_t(i) * columns + (x - r.left), e);
                        break;
                    }
                }
            }
            const int64_t total = rows_done.fetch_add(stop_row - start) + (stop_row - start);
            if (on_caller) report(total, rows);
        }
    };
    Pool::instance().run(threads, job);

    if (error_code != FX_ERR_NONE) return error_code;
    if (interrupted.load()) return FX_ERR_INTERRUPTED;
    report(rows, rows);
    return FX_ERR_NONE;
}

int ansi_format(char* buffer, size_t size, const char* format, ...)
{
    if (format == nullptr || (buffer == nullptr && size != 0)) return -1;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

const FxAnsiSuite1 kAnsiSuite = {ansi_format};
const FxIterate8Suite1 kIterate8Suite = {iterate8};
const FxIterate16Suite1 kIterate16Suite = {iterate16};

const void* find_suite(const char* name, int32_t version)
{
    if (name == nullptr || version != FX_SUITE_VERSION1) return nullptr;
    if (std::strcmp(name, FX_ANSI_SUITE) == 0) return &kAnsiSuite;
    if (std::strcmp(name, FX_ITERATE8_SUITE) == 0) return &kIterate8Suite;
    if (std::strcmp(name, FX_ITERATE16_SUITE) == 0) return &kIterate16Suite;
    return nullptr;
}

}  // namespace

int resolve_thread_count(int n)
{
    if (n > 0) return n;
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

FxErr iterate8(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
               const FxRect* area, void* reference, FxPixelFn8 fn, FxWorld* dst)
{
    return iterate_rows<PF_Pixel>(in, progress_base, progress_end, src, area, reference, fn, dst, false);
}

FxErr iterate16(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
                const FxRect* area, void* reference, FxPixelFn16 fn, FxWorld* dst)
{
    return iterate_rows<PF_Pixel16>(in, progress_base, progress_end, src, area, reference, fn, dst, true);
}

FxErr acquire_suite(const SPBasicSuite* self, const char* name, int32_t version, const void** suite)
{
    if (suite == nullptr) return FX_ERR_BAD_ARGUMENT;
    const void* found = find_suite(name, version);
    if (found == nullptr) return FX_ERR_UNKNOWN_SUITE;
    *suite = found;
    if (self != nullptr && self->host != nullptr) static_cast<HostContext*>(self->host)->suites_held++;
    return FX_ERR_NONE;
}

FxErr release_suite(const SPBasicSuite* self, const char* name, int32_t version)
{
    if (find_suite(name, version) == nullptr) return FX_ERR_UNKNOWN_SUITE;
    if (self != nullptr && self->host != nullptr) static_cast<HostContext*>(self->host)->suites_held--;
    return FX_ERR_NONE;
}

SPBasicSuite make_basic_suite(HostContext& context)
{
    SPBasicSuite basic{};
    basic.acquire = acquire_suite;
    basic.release = release_suite;
    basic.host = &context;
    return basic;
}

}  // namespace trellion
