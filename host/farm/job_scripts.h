// What a farm job queues: the scripts its tasks and its encode run, and the submissions that
// hand them to the scheduler, all rebuilt from the manifest alone.
#pragma once

#include "host/farm/manifest.h"
#include "host/farm/scheduler.h"

#include <string>
#include <vector>

namespace trellion::farm {

// The ranges as one line, separated by spaces, as the manifest and the scripts hold them.
std::string ranges_text(const std::vector<FrameRange>& ranges);

// A name as a comment or a status line may show it, every control character a '?'.
std::string comment_text(const std::string& text);

// The array's script: task i renders ranges[i].
std::string render_script(
    const Scheduler& scheduler, const Manifest& m, int submission, const std::vector<FrameRange>& ranges);

// The script of the encode job that makes a clip of the frames.
std::string encode_script(const Scheduler& scheduler, const Manifest& m);

// The array of submission number `submission`, `tasks` tasks running `script`.
Submission array_submission(const Manifest& m, const std::string& script, int submission, size_t tasks);

// The encode job, queued to start once job `after` ended well (at once when empty).
Submission encode_submission(const Manifest& m, const std::string& after);

}  // namespace trellion::farm
