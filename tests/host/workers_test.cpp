// The host's one scheduler: its stop rule, its first-error rule, commits in order, and the bounds
// on items in flight and threads at work, for every thread count.
#include "host/errors.h"
#include "host/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace trellion {
namespace {

// How many callers are inside at once, at most.
class Gauge {
public:
    // The peak is raised without a lock: a failed exchange reloads the stored peak into seen, so
    // the loop ends once this caller's count is stored or another thread has stored one at least
    // as high.
    void enter()
    {
        const int now = ++inside_;
        int seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) { }
        // Staying inside for a moment makes callers overlap, so a scheduler running too many at
        // once shows up in the peak.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void leave() { --inside_; }
    int most() const { return most_.load(); }

private:
    std::atomic<int> inside_{0}, most_{0};
};

TEST(Workers, ForEachRunsEveryItemOnceOnAtMostTheThreadsAsked)
{
    for (int threads : {1, 2, 5, 16}) {
        std::vector<std::atomic<int>> runs(1000);
        Gauge gauge;
        std::mutex mutex;
        std::set<std::thread::id> ids;
        for_each_item(threads, 1000, 7, [&](int64_t i) {
            gauge.enter();
            runs[size_t(i)]++;
            {
                // The set is shared by the workers and needs the lock; the run counts are atomic
                // and do not.
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(std::this_thread::get_id());
            }
            gauge.leave();
        });
        for (auto& r : runs) ASSERT_EQ(r.load(), 1);
        EXPECT_LE(gauge.most(), threads);
        EXPECT_LE(static_cast<int>(ids.size()), threads);
    }
}

TEST(Workers, ForEachReportsTheFirstFailureAndMakesEveryItemBeforeIt)
{
    for (int threads : {1, 3, 8}) {
        std::vector<std::atomic<int>> runs(500);
        try {
            for_each_item(threads, 500, 3, [&](int64_t i) {
                runs[size_t(i)]++;
                // With several threads 301 or 400 may throw before 123 does, yet the lowest index
                // must be the one reported.
                if (i == 400 || i == 123 || i == 301) throw std::runtime_error("item " + std::to_string(i));
            });
            FAIL() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 123") << threads;
        }
        // The count goes up before the throw, so item 123 itself must also read 1. Later items are
        // left unchecked, since other threads may already have run some.
        for (int i = 0; i <= 123; ++i) EXPECT_EQ(runs[size_t(i)].load(), 1) << i;
    }
}

TEST(Workers, ForEachStartsNothingOnceAStopIsAsked)
{
    std::atomic<bool> stop{true};
    std::atomic<int> runs{0};
    EXPECT_THROW(for_each_item(
                     4, 100, 1, [&](int64_t) { runs++; }, &stop),
        Interrupted);
    EXPECT_EQ(runs.load(), 0);
}

struct Item {
    int64_t index = -1;
    bool fails = false;
};

// A run of `count` items, with failures at the given stage and items.
struct Outcome {
    std::vector<int64_t> committed;
    // Stays empty when the run ends without an exception.
    std::string error;
    // Peak number of items produced but not yet committed.
    int most_in_flight = 0;
};

// Both next and outcome are plain variables, so this relies on the scheduler never overlapping two
// produce calls or two commit calls. Only in_hand is touched by both stages, hence atomic.
Outcome run(int in_flight, int64_t count, const std::set<int64_t>& failing, const std::string& stage,
    const std::atomic<bool>* stop = nullptr)
{
    Outcome outcome;
    int64_t next = 0;
    std::atomic<int> in_hand{0};
    auto fail_at = [&](const std::string& where, int64_t i) {
        if (stage == where && failing.count(i)) throw std::runtime_error(where + " " + std::to_string(i));
    };
    try {
        run_in_order<Item>(
            in_flight, in_flight,
            [&](Item& item) {
                // Returning false tells the scheduler that there are no more items.
                if (next == count) return false;
                // Throws before next advances and before the item is counted as in hand.
                fail_at("produce", next);
                item.index = next++;
                const int now = ++in_hand;
                outcome.most_in_flight = std::max(outcome.most_in_flight, now);
                return true;
            },
            [&](Item& item) {
                // Later items finish first: commits must still come in order.
                std::this_thread::sleep_for(std::chrono::microseconds(50 * ((count - item.index) % 5)));
                // Failing after the wait lets a later item fail first. With a count of 60, items 1
                // to 5 wait 200, 150, 100, 50 and 0 microseconds.
                fail_at("work", item.index);
            },
            [&](Item& item) {
                // Throws before the push, so an item whose commit fails is absent from the
                // committed list.
                fail_at("commit", item.index);
                outcome.committed.push_back(item.index);
                --in_hand;
            },
            stop);
    } catch (const Interrupted&) {
        outcome.error = "interrupted";
    } catch (const std::runtime_error& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// The indices 0 to n-1, the commits expected when item n is the first to fail: first(9) ends at 8.
std::vector<int64_t> first(int64_t n)
{
    std::vector<int64_t> v;
    for (int64_t i = 0; i < n; ++i) v.push_back(i);
    return v;
}

TEST(Workers, InOrderCommitsEveryItemInOrderWithABoundInFlight)
{
    for (int in_flight : {1, 2, 4, 16}) {
        // An empty stage name matches none of the three stages, so nothing fails.
        const Outcome o = run(in_flight, 60, {}, "");
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.committed, first(60)) << in_flight;
        EXPECT_LE(o.most_in_flight, in_flight);
    }
}

TEST(Workers, InOrderKeepsExactlyTheItemsBeforeTheFirstFailureAtEveryStage)
{
    for (const std::string stage : {"produce", "work", "commit"}) {
        for (int in_flight : {1, 3, 8}) {
            // Item 9 is the lowest of the three, so whichever stage fails, exactly items 0 to 8
            // must be committed.
            const Outcome o = run(in_flight, 50, {37, 9, 21}, stage);
            EXPECT_EQ(o.error, stage + " 9") << in_flight;
            EXPECT_EQ(o.committed, first(9)) << stage << " " << in_flight;
        }
    }
}

TEST(Workers, InOrderStartsNothingOnceAStopIsAsked)
{
    std::atomic<bool> stop{true};
    // The flag is set before the run begins, so the outcome does not depend on timing.
    const Outcome o = run(4, 20, {}, "", &stop);
    EXPECT_EQ(o.error, "interrupted");
    EXPECT_TRUE(o.committed.empty());
}

}  // namespace
}  // namespace trellion
