// `trellion farm resume`: the frames a job has not yet made, queued again.
#include "host/farm/farm.h"

#include "host/farm/job_plan.h"
#include "host/farm/job_queue.h"
#include "host/farm/job_scripts.h"
#include "host/farm/job_status.h"

#include "host/errors.h"
#include "host/text/shell_words.h"

#include <algorithm>
#include <iostream>

namespace trellion::farm {
namespace {

// Runs of consecutive frame numbers.
std::vector<FrameRange> runs_of(const std::vector<int64_t>& frames)
{
    std::vector<FrameRange> runs;
    for (int64_t n : frames) {
        if (!runs.empty() && runs.back().last + 1 == n)
            runs.back().last = n;
        else
            runs.push_back({n, n, {}});
    }
    return runs;
}

// Each chunk again, but only its frames that are not complete: a complete frame is never
// rendered twice.
std::vector<FrameRange> missing_ranges(const Manifest& m, const JobState& job)
{
    std::vector<FrameRange> ranges;
    const int64_t first = job.frames.front();
    for (const FrameRange& chunk : m.chunks()) {
        std::vector<int64_t> missing;
        for (int64_t n = chunk.first; n <= chunk.last; ++n)
            if (job.states[static_cast<size_t>(n - first)].kind != FrameState::Complete) missing.push_back(n);
        for (const FrameRange& run : runs_of(missing)) ranges.push_back(run);
    }
    return ranges;
}

// Only the scheduler's own word that a task is gone lets its frames be queued again: a task
// it could not tell of may still be running them.
void check_nothing_active(const Manifest& m, const Scheduler& scheduler, const JobState& job)
{
    const bool unknown = job.encode_unknown ||
        std::any_of(
            job.states.begin(), job.states.end(), [](const FrameState& s) { return s.kind == FrameState::Unknown; });
    if (unknown)
        throw Failure(m.dir() +
            ": cannot tell whether tasks of this job are still queued or running, so nothing is "
            "queued again (" +
            job.scheduler_error + "); resume once " + scheduler.name() + " answers");
    if (job.tasks_active)
        throw UsageError(m.dir() +
            ": tasks of this job are still queued or running; wait for them, or cancel them, "
            "before resuming");
}

// The resources a resume asks for instead of the job's: they hold for this submission and
// the later ones.
void change_resources(Manifest& m, const SchedulerSettings& changes, int max_running)
{
    const std::pair<const char*, const std::string*> texts[] = {{"partition", &changes.partition},
        {"time", &changes.time}, {"mem", &changes.mem}, {"account", &changes.account}, {"qos", &changes.qos}};
    for (const auto& [key, value] : texts) {
        if (value->empty()) continue;
        check_job_text(std::string("--") + key, *value);
        m.set(key, *value);
    }
    if (changes.cpus_per_task > 0) m.set("cpus-per-task", std::to_string(changes.cpus_per_task));
    if (max_running > 0) m.set("max-running", std::to_string(max_running));
}

}  // namespace

void resume(const std::string& job_dir, bool dry_run, const SchedulerSettings& changes, int max_running)
{
    Manifest m = Manifest::load(absolute(job_dir));
    const std::unique_ptr<Scheduler> scheduler = make_scheduler(m.get("scheduler"));
    const JobState job = judge(m, *scheduler);
    check_nothing_active(m, *scheduler, job);
    const std::vector<FrameRange> ranges = missing_ranges(m, job);
    const bool encode = job.clip_output && !job.clip_complete;
    if (ranges.empty() && !encode) {
        std::cout << "job " << m.dir() << " is complete; nothing to queue\n";
        return;
    }
    const int sub = m.submissions() + 1;
    change_resources(m, changes, max_running);
    if (!dry_run)
        scheduler->check(ranges.empty() ? encode_submission(m, "")
                                        : array_submission(m, m.dir() + "/resume.sh", sub, ranges.size()));
    if (!ranges.empty())
        queue_ranges(*scheduler, m, sub, ranges, encode, dry_run);
    else if (dry_run)
        std::cout << shell_words(scheduler->submit_command(encode_submission(m, ""))) << "\n";
    else
        queue_encode(*scheduler, m, "");
}

}  // namespace trellion::farm
