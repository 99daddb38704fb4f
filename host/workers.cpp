#include "host/workers.h"

#include "host/errors.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace trellion {
namespace {

// The threads, kept for the life of the program. A run hands out tickets, one per helper it
// wants, and works on its job itself; any thread of the pool takes any ticket, but only while
// one of the program's places at work is free, so that the threads at work, the callers'
// included, are never more than the thread count asked for. Places free up as jobs end: the
// rows of a frame rendered while others wait on their turn take the places those leave. A
// ticket still untaken when its run's caller has finished is withdrawn, so that no run waits
// for a thread that never came, and nested runs (the rows of a frame in flight) cannot lock up.
class Pool {
public:
    // Never destroyed: a library that ends the program from one of these threads (libjpeg
    // calls exit) must not find its own thread to join.
    static Pool& instance()
    {
        static Pool* pool = new Pool;
        return *pool;
    }

    // Runs job on the calling thread and on up to `helpers` others, for a program of at most
    // `threads` threads at work; returns once every run of it has ended. job must not throw.
    void run(int helpers, int threads, const std::function<void()>& job)
    {
        Group group;
        int posted = 0;
        if (helpers > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads - 1 > places_) {
                free_ += threads - 1 - places_;
                places_ = threads - 1;
            }
            for (int i = 0; i < helpers; ++i) {
                tickets_.push_back(Ticket{&job, &group});
                if (idle_ < std::min<int>(static_cast<int>(tickets_.size()), free_)) {
                    try {
                        threads_.emplace_back([this] { work(); });
                        ++idle_;
                    } catch (...) {
                        // No thread to spare: the threads there are do the work.
                    }
                }
            }
            posted = helpers;
            group.left = helpers;
        }
        for (int i = 0; i < posted; ++i) wake_.notify_one();
        job();
        if (posted == 0) return;
        std::unique_lock<std::mutex> lock(mutex_);
        const auto before = tickets_.size();
        tickets_.erase(
            std::remove_if(tickets_.begin(), tickets_.end(), [&](const Ticket& t) { return t.group == &group; }),
            tickets_.end());
        group.left -= static_cast<int>(before - tickets_.size());
        group.done.wait(lock, [&] { return group.left == 0; });
    }

private:
    struct Group {
        int left = 0;  // tickets posted and not yet withdrawn or finished
        std::condition_variable done;
    };
    struct Ticket {
        const std::function<void()>* job;
        Group* group;
    };

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !tickets_.empty() && free_ > 0; });
            const Ticket ticket = tickets_.front();
            tickets_.pop_front();
            --idle_;
            --free_;
            lock.unlock();
            (*ticket.job)();
            lock.lock();
            ++idle_;
            ++free_;
            if (--ticket.group->left == 0) ticket.group->done.notify_all();
            // The place this thread leaves may be what a waiting ticket needs.
            if (!tickets_.empty()) wake_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Ticket> tickets_;
    std::vector<std::thread> threads_;
    int idle_ = 0;    // threads not running a job
    int places_ = 0;  // places at work for the pool's threads: the most threads asked for, less the caller
    int free_ = 0;    // of those, not taken
};

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

// The first failure in item order, whichever thread finds it.
class FirstFailure {
public:
    void record(int64_t index, std::exception_ptr error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < index_.load()) {
            index_.store(index);
            error_ = std::move(error);
        }
    }
    // The failed item's index, kNone while none failed.
    int64_t index() const { return index_.load(std::memory_order_acquire); }
    void rethrow()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::atomic<int64_t> index_{kNone};
    std::exception_ptr error_;
};

bool stopped(const std::atomic<bool>* stop)
{
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

}  // namespace

int resolve_thread_count(int n)
{
    if (n > 0) return n;
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

void for_each_item(int threads, int64_t count, int64_t block, const std::function<void(int64_t)>& body,
    const std::atomic<bool>* stop, const std::function<void(int64_t)>& progress)
{
    if (count <= 0) return;
    block = std::max<int64_t>(1, block);
    const int64_t blocks = (count + block - 1) / block;
    const int n = static_cast<int>(std::clamp<int64_t>(threads, 1, blocks));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<bool> interrupted{false};
    FirstFailure failure;

    const std::function<void()> job = [&] {
        const bool on_caller = std::this_thread::get_id() == caller;
        for (;;) {
            const int64_t start = next.fetch_add(block);
            if (start >= count) return;
            if (stopped(stop)) {
                interrupted.store(true);
                return;
            }
            const int64_t end = std::min(count, start + block);
            for (int64_t i = start; i < end && i < failure.index(); ++i) {
                try {
                    body(i);
                } catch (...) {
                    failure.record(i, std::current_exception());
                    break;
                }
            }
            const int64_t total = done.fetch_add(end - start) + (end - start);
            if (on_caller && progress) progress(total);
        }
    };
    Pool::instance().run(n - 1, threads, job);
    failure.rethrow();
    if (interrupted.load()) throw Interrupted();
}

namespace detail {

void run_in_order(int carriers, int threads, const std::function<bool(int)>& produce,
    const std::function<void(int)>& work, const std::function<void(int)>& commit, const std::atomic<bool>* stop)
{
    std::mutex produce_mutex;
    int64_t produced = 0;    // under produce_mutex
    bool exhausted = false;  // under produce_mutex
    std::atomic<bool> interrupted{false};
    std::atomic<int> next_slot{0};
    FirstFailure failure;

    std::mutex turn_mutex;
    std::condition_variable turn_changed;
    int64_t turn = 0;  // the item whose commit comes next

    // Each carrier takes an item through the three stages, then the next one.
    const std::function<void()> carry = [&] {
        const int slot = next_slot.fetch_add(1);
        if (slot >= carriers) return;
        for (;;) {
            int64_t index;
            {
                std::lock_guard<std::mutex> lock(produce_mutex);
                if (exhausted || failure.index() != kNone) return;
                if (stopped(stop)) {
                    interrupted.store(true);
                    exhausted = true;
                    return;
                }
                index = produced;
                try {
                    if (!produce(slot)) {
                        exhausted = true;
                        return;
                    }
                } catch (...) {
                    failure.record(index, std::current_exception());
                    exhausted = true;
                    return;
                }
                ++produced;
            }
            bool made = true;
            try {
                work(slot);
            } catch (...) {
                failure.record(index, std::current_exception());
                made = false;
            }
            {
                std::unique_lock<std::mutex> lock(turn_mutex);
                turn_changed.wait(lock, [&] { return turn == index; });
            }
            // Every item before this one has had its turn, so a failure among them is known.
            if (made && failure.index() > index) {
                try {
                    commit(slot);
                } catch (...) {
                    failure.record(index, std::current_exception());
                }
            }
            {
                std::lock_guard<std::mutex> lock(turn_mutex);
                ++turn;
            }
            turn_changed.notify_all();
        }
    };
    Pool::instance().run(carriers - 1, threads, carry);
    failure.rethrow();
    if (interrupted.load()) throw Interrupted();
}

}  // namespace detail
}  // namespace trellion
