// Handing a farm job's work to the scheduler: the scripts written into the job folder, the
// jobs queued, and their ids kept in the manifest for status, resume and cancel.
#pragma once

#include "host/farm/manifest.h"
#include "host/farm/scheduler.h"

#include <string>
#include <vector>

namespace trellion::farm {

// Queues the array of the ranges as submission number sub, and the encode job after it. A dry
// run prints the scripts and the commands that would queue them instead.
void queue_ranges(
    const Scheduler& scheduler, Manifest& m, int sub, const std::vector<FrameRange>& ranges, bool encode, bool dry_run);

// Queues the encode job of a clip output, to start once job `after` ended well (at once when
// `after` is empty).
void queue_encode(const Scheduler& scheduler, Manifest& m, const std::string& after);

}  // namespace trellion::farm
