// How a farm job stands, told from its job folder (the frames on disk, the exits its tasks
// recorded, their logs) and from the scheduler's queue.
#pragma once

#include "host/farm/manifest.h"
#include "host/farm/scheduler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trellion::farm {

// What became of one frame, and why when it is not complete.
struct FrameState {
    enum Kind { Complete, Queued, Running, Failed, Missing, Unknown } kind = Missing;
    std::string why;
};
constexpr int kKinds = 6;
static_assert(FrameState::Unknown + 1 == kKinds, "one status word a kind");

struct JobState {
    std::vector<int64_t> frames;
    std::vector<FrameState> states;
    bool tasks_active = false;
    bool clip_output = false;
    bool clip_complete = false;
    bool encode_unknown = false;
    std::string encode_state;  // for a clip output: how the encode job stands
    std::string encode_job;
    std::string scheduler_error;  // the first failure of the scheduler to answer, if any
};

// Every frame of the job as it stands now, and the encode job of a clip output.
JobState judge(const Manifest& m, const Scheduler& scheduler);

}  // namespace trellion::farm
