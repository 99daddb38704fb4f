// `trellion farm submit`, `status`, `resume` and `cancel` as the command line gives them.
#pragma once

#include "host/farm/farm.h"

#include <string>

namespace trellion::farm {

struct SubmitCommand : SubmitOptions {
    std::string frames_text;  // --frames
};

// Checks what only the command line can get wrong, then submits.
void submit_command(const Plugin& plugin, SubmitCommand& command);

// A job already submitted, by its folder.
struct JobCommand {
    std::string job_dir;
    bool dry_run = false;
    SchedulerSettings settings;  // what resume changes; empty fields keep the job's
    int max_running = 0;
};

// The exit status: 0 once the job's output is complete, 3 before.
int status_command(const JobCommand& command);
void resume_command(const JobCommand& command);
void cancel_command(const JobCommand& command);

}  // namespace trellion::farm
