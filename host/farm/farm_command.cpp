/*
 * Hands the parsed farm commands on to the functions that do the work, with submit's frame range
 * parsed first.
 */
#include "host/farm/farm_command.h"

#include "host/errors.h"
#include "host/options/sequence.h"

namespace trellion::farm {

void submit_command(const Plugin& plugin, SubmitCommand& command)
{
    if (command.render.threads > 0)
        throw UsageError("--threads: each task renders with the cores the scheduler gives it (--cpus-per-task)");
    // Without --frames the range stays unset, and planning takes it from the clip or the files on
    // disk.
    if (!command.frames_text.empty()) command.render.frames = parse_frame_range(command.frames_text);
    submit(plugin, command);
}

int status_command(const JobCommand& command)
{
    return status(command.job_dir) ? 0 : 3;
}

void resume_command(const JobCommand& command)
{
    resume(command.job_dir, command.dry_run, command.settings, command.max_running);
}

void cancel_command(const JobCommand& command)
{
    cancel(command.job_dir);
}

}  // namespace trellion::farm
