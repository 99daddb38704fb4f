// The one way the host runs work side by side: the rows of a frame, the frames of a sequence,
// the reading, rendering and writing of a clip. Every use keeps the same two rules.
//  - Stop rule: items are started in order, and none is started once a stop is asked (the
//    flag given: SIGINT or SIGTERM) or an item has failed; an item already started ends.
//  - First-error rule: of the items that failed, the first in order is the one reported, and
//    every item before it is completed (for a run in order: committed).
// The threads are started once and kept for the life of the program, so that a frame of a
// sequence does not pay for starting a thread per core. A run on `threads` threads is the
// calling thread and up to threads - 1 of them, and runs inside runs (the rows of frames in
// flight) share those places: --threads N is at most N threads at work, a thread waiting on its
// turn leaves its cores to the rows of the frames that are rendering.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace trellion {

// Number of worker threads for a request of n (0: every core).
int resolve_thread_count(int n);

// Runs body(i) for every i in [0, count) on up to `threads` threads, the caller's included, each
// taking `block` consecutive items at a time: many small blocks keep the threads busy to the end
// when items differ in cost. progress(done) is called on the calling thread after each of its
// blocks, with the number of items done so far. Items after a failed one are skipped. Rethrows
// the first failure in item order, else throws Interrupted if stop skipped an item.
void for_each_item(int threads, int64_t count, int64_t block, const std::function<void(int64_t)>& body,
    const std::atomic<bool>* stop = nullptr, const std::function<void(int64_t)>& progress = {});

namespace detail {
void run_in_order(int carriers, int threads, const std::function<bool(int)>& produce,
    const std::function<void(int)>& work, const std::function<void(int)>& commit, const std::atomic<bool>* stop);
}

// Runs items through three stages with at most `in_flight` items at once: produce() makes the
// next item (one call at a time, in order; false: there is none), work() runs for several items
// side by side, and commit() takes them one at a time in the order they were made. So memory
// holds `in_flight` items whatever the length of the run, and what is committed at any moment
// is the first items, each complete. An item of type Item is kept for each of the items in
// flight and reused: produce() sets the whole of it. Throws as for_each_item() does; an item
// after the failed one is not committed.
template <class Item>
void run_in_order(int in_flight, int threads, const std::function<bool(Item&)>& produce,
    const std::function<void(Item&)>& work, const std::function<void(Item&)>& commit, const std::atomic<bool>* stop)
{
    std::vector<Item> items(static_cast<size_t>(in_flight < 1 ? 1 : in_flight));
    detail::run_in_order(
        static_cast<int>(items.size()), threads, [&](int slot) { return produce(items[size_t(slot)]); },
        [&](int slot) { work(items[size_t(slot)]); }, [&](int slot) { commit(items[size_t(slot)]); }, stop);
}

}  // namespace trellion
