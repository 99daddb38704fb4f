// `trellion farm`: a render spread over a batch scheduler as an array of tasks, each task a
// `trellion render` of one chunk of the frames. A job folder holds everything about the job
// (manifest, scripts, logs, the frames of a clip); status and resume read it and the files on
// disk, so both work after the scheduler has forgotten the job.
#pragma once

#include "host/farm/scheduler.h"
#include "host/module/plugin_host.h"
#include "host/render/render.h"
#include "host/video/video_render.h"

#include <string>

namespace trellion::farm {

struct SubmitOptions {
    RenderOptions render;  // input, output, frames, look (preset already applied), ...
    video::VideoOptions video;
    bool bits_given = false;
    bool max_pixels_given = false;
    int64_t chunk = 10;   // frames per task
    std::string job_dir;  // empty: beside the output
    int max_running = 0;
    bool dry_run = false;
    bool keep_frames = false;  // a clip output's frames stay in the job folder after the encode
    std::string scheduler = "slurm";
    SchedulerSettings settings;
};

// Checks everything, writes the job folder and queues the array (and, for a clip output, the
// encode job after it). Prints what it did. Throws UsageError or Failure before anything is
// queued if anything is wrong.
void submit(const Plugin& plugin, const SubmitOptions& options);

// Prints which frames are complete, queued, running, failed or missing. Returns true when the
// job's output is complete.
bool status(const std::string& job_dir);

// Queues again only the frames that are missing (and the encode job of a clip). Throws
// UsageError while tasks of the job are still queued or running, and Failure while the
// scheduler cannot tell whether they are.
// Resources given in changes (and max_running when above 0) replace the job's own for this
// submission and the later ones.
void resume(const std::string& job_dir, bool dry_run, const SchedulerSettings& changes = {}, int max_running = 0);

// Cancels every job of the folder that still has tasks queued or running (the encode job of a
// clip too). Frames already written stay; resume queues the rest again.
void cancel(const std::string& job_dir);

}  // namespace trellion::farm
