/*
 * Judges how each frame of a farm job stands and prints the result. judge() looks first at the
 * frame files on disk, then takes the submissions in order, asking the scheduler about each one's
 * tasks and turning to the recorded exits and logs for tasks it no longer holds queued or running.
 * The encode job of a clip output is weighed last, since a finished clip settles the frames too.
 * status() then counts, groups and prints the JobState that judge() returns. A frame complete on
 * disk keeps that state whatever its task says, and a scheduler that cannot answer makes a frame
 * unknown, not failed.
 */
#include "host/farm/job_status.h"

#include "host/farm/farm.h"
#include "host/farm/job_plan.h"
#include "host/farm/job_scripts.h"

#include "host/errors.h"
#include "host/options/sequence.h"

#include <fstream>
#include <iostream>
#include <sys/stat.h>

namespace trellion::farm {
namespace {

// Position i holds frame first + i, which judge() relies on to turn a frame number into an index.
// The list is never empty for a parsed manifest, because a range whose first frame is above its
// last is refused there.
std::vector<int64_t> all_frames(const Manifest& m)
{
    const FrameRange r = m.frames();
    std::vector<int64_t> frames;
    for (int64_t n = r.first; n <= r.last; ++n) frames.push_back(n);
    return frames;
}

// A frame is complete when its file is in place; with -y an older file of the same name is
// one the job has yet to replace.
bool frame_complete(const FramePattern& pattern, int64_t n, int64_t not_before)
{
    struct stat st;
    if (::stat(frame_path(pattern, n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Both sides count whole seconds, so a file written in the very second of the submission
    // passes: with not_before 1000, a time of 999 fails and 1000 is complete. Zero turns the age
    // test off.
    return not_before == 0 || st.st_mtime >= not_before;
}

// Job folder files are opened only when they are regular files: a FIFO or a device put in
// their place must not hang or flood status.
bool regular_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last error a task printed, from the end of its log.
std::string last_error_line(const std::string& log)
{
    // Only the tail is read, so a huge log costs no more than a small one. The first line after
    // the seek may be cut at its start, and then it merely fails to match the prefix below.
    constexpr std::streamoff kTail = 64 * 1024;
    if (!regular_file(log)) return {};
    std::ifstream in(log, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size > kTail)
        in.seekg(size - kTail);
    else
        in.seekg(0);
    // `found` keeps the latest "trellion: " line with the indented lines after it joined on:
    // "trellion: cannot read x" and then "  no such file" give "trellion: cannot read x; no such
    // file". `last` is the fallback for a task that died without such a line, say in the shell.
    std::string line, found, last;
    while (std::getline(in, line)) {
        line = comment_text(line);
        if (line.empty()) continue;
        last = line;
        if (line.rfind("trellion: ", 0) == 0)
            found = line;
        else if (!found.empty() && line.rfind("  ", 0) == 0)
            found += "; " + line.substr(2);
    }
    return found.empty() ? last : found;
}

bool read_exit(const std::string& file, int& status)
{
    if (!regular_file(file)) return false;
    std::ifstream in(file);
    return static_cast<bool>(in >> status);
}

// How one task of a submission stands, when the scheduler answered.
FrameState task_word(const Manifest& m, const Scheduler& scheduler, const std::map<int, Task>& queue,
    const std::string& id, int sub, size_t t, bool& active)
{
    const std::string tag = std::to_string(sub);
    FrameState word;
    // The queue is asked before the exit file: a task the scheduler holds as queued or running is
    // judged by that, even when an exit was recorded for the same index.
    const auto q = queue.find(static_cast<int>(t));
    const std::string who = "task " + std::to_string(t) + " of " + scheduler.name() + " job " + id;
    int exit_status = 0;
    if (q != queue.end() && q->second.state == TaskState::Queued) {
        word.kind = FrameState::Queued;
        if (!q->second.reason.empty()) word.why = who + " waits: " + comment_text(q->second.reason);
        // Set but never cleared, so one live task in any submission is enough for the job to count
        // as in progress.
        active = true;
    } else if (q != queue.end() && q->second.state == TaskState::Running) {
        word.kind = FrameState::Running;
        active = true;
    } else if (read_exit(m.dir() + "/tasks/" + tag + "." + std::to_string(t) + ".exit", exit_status)) {
        // An exit of 0 still gives Missing, because judge() applies this word only to frames not
        // found complete on disk: the task ended well and the frame is not there.
        word.kind = exit_status == 0 ? FrameState::Missing : FrameState::Failed;
        word.why = exit_status == 0 ? who + " ended well but did not write it"
                                    : who + " failed (exit status " + std::to_string(exit_status) +
                "): " + last_error_line(m.dir() + "/logs/" + tag + "." + std::to_string(t) + ".log");
    } else {
        word.kind = FrameState::Missing;
        word.why = who + " ended without finishing (cancelled, killed, or never run)";
    }
    return word;
}

// How the encode job of a clip output stands. Its recorded exit and the clip on disk say it
// is complete even when the scheduler cannot answer.
void judge_encode(const Manifest& m, const Scheduler& scheduler, JobState& job)
{
    job.encode_job = m.get("encode-job");
    struct stat st;
    int exit_status = -1;
    const bool exit_known = read_exit(m.dir() + "/tasks/encode.exit", exit_status);
    const bool present = ::stat(m.get("output").c_str(), &st) == 0;
    std::map<int, Task> queue;
    std::string unanswered;
    try {
        // An empty id means no encode job was queued; the queue then stays empty and the files
        // alone decide.
        if (!job.encode_job.empty()) queue = scheduler.tasks(job.encode_job);
    } catch (const SchedulerUnavailable& e) {
        unanswered = e.what();
        if (job.scheduler_error.empty()) job.scheduler_error = unanswered;
    }
    // Local proof outranks a silent scheduler: a recorded exit of 0 together with the clip on disk
    // falls through to the complete branch below.
    if (!unanswered.empty() && !(exit_known && exit_status == 0 && present)) {
        job.encode_unknown = true;
        job.encode_state = "unknown: cannot tell whether " + scheduler.name() + " job " + job.encode_job +
            " is queued, running or ended (" + unanswered + ")";
    } else if (!queue.empty() && queue.begin()->second.state == TaskState::Running) {
        // The encode is a single job, not an array, so the first entry of the map speaks for it.
        job.encode_state = "running";
        job.tasks_active = true;
    } else if (!queue.empty() && queue.begin()->second.state == TaskState::Queued) {
        job.encode_state = "queued, waiting for the frames";
        if (!queue.begin()->second.reason.empty())
            job.encode_state += " (" + comment_text(queue.begin()->second.reason) + ")";
        job.tasks_active = true;
    } else if (exit_known && exit_status == 0 && present) {
        // The clip's presence alone would not do, as a file of that name may be there from before
        // the job; the recorded exit of 0 is needed as well.
        job.clip_complete = true;
        job.encode_state = "complete";
    } else if (exit_known && exit_status != 0) {
        job.encode_state = "failed (exit status " + std::to_string(exit_status) +
            "): " + last_error_line(m.dir() + "/logs/encode.log");
    } else {
        job.encode_state = "not made (the encode job waits for every frame; it never ran or was cancelled)";
    }
}

// The words status prints, in the order of FrameState::Kind.
const char* kind_name(FrameState::Kind k)
{
    static const char* const names[kKinds] = {"complete", "queued", "running", "failed", "missing", "unknown"};
    return names[k];
}

}  // namespace

JobState judge(const Manifest& m, const Scheduler& scheduler)
{
    JobState job;
    job.frames = all_frames(m);
    job.states.resize(job.frames.size());
    // Dereferenced below without a test: the manifest's parser accepts a task-output only when
    // this same call yields a pattern.
    const auto pattern = parse_frame_pattern(m.get("task-output"));
    const int64_t not_before = m.get("overwrite") == "1" ? m.number("submitted") : 0;
    const int64_t first = job.frames.front();
    for (size_t i = 0; i < job.frames.size(); ++i)
        if (frame_complete(*pattern, job.frames[i], not_before)) job.states[i].kind = FrameState::Complete;

    // Later submissions tell the latest word on the frames they cover. The manifest's ranges
    // lie within its frames (Manifest::parse checks that).
    const int submissions = m.submissions();
    // Going upwards lets a resume overrule what came before: if submission 1 failed on 1-10 and
    // submission 2 has 6-10 queued, 1-5 stay failed and 6-10 read queued.
    for (int sub = 1; sub <= submissions; ++sub) {
        const std::string id = m.get("job-" + std::to_string(sub));
        const std::vector<FrameRange> ranges = m.ranges(sub);
        std::map<int, Task> queue;
        std::string unanswered;
        // Caught for each submission on its own, so one unanswered query leaves the others judged.
        try {
            queue = scheduler.tasks(id);
        } catch (const SchedulerUnavailable& e) {
            unanswered = e.what();
            if (job.scheduler_error.empty()) job.scheduler_error = unanswered;
        }
        // The array's task indices start at 0 and match the positions in the ranges, so task t is
        // the one that renders ranges[t].
        for (size_t t = 0; t < ranges.size(); ++t) {
            FrameState word;
            if (unanswered.empty()) {
                word = task_word(m, scheduler, queue, id, sub, t, job.tasks_active);
            } else {
                word.kind = FrameState::Unknown;
                word.why = "task " + std::to_string(t) + " of " + scheduler.name() + " job " + id +
                    ": cannot tell whether it is queued, running or ended (" + unanswered + ")";
            }
            for (int64_t n = ranges[t].first; n <= ranges[t].last; ++n) {
                // For frames 101-200, frame 150 lands at index 49. A range outside the job's
                // frames would write past the vector.
                FrameState& s = job.states[static_cast<size_t>(n - first)];
                if (s.kind != FrameState::Complete) s = word;
            }
        }
    }

    job.clip_output = m.get("clip-output") == "1";
    if (job.clip_output) judge_encode(m, scheduler, job);
    // A clip made holds every frame, whether its frames were kept or not.
    if (job.clip_complete)
        for (FrameState& s : job.states) s = {FrameState::Complete, {}};
    return job;
}

bool status(const std::string& job_dir)
{
    const Manifest m = Manifest::load(absolute(job_dir));
    const std::unique_ptr<Scheduler> scheduler = make_scheduler(m.get("scheduler"));
    const JobState job = judge(m, *scheduler);

    size_t counts[kKinds] = {};
    for (const auto& s : job.states) ++counts[s.kind];
    std::cout << "job " << m.dir() << ": " << m.get("input") << " -> " << m.get("output") << ", frames "
              << m.get("frames") << "\n";
    for (int k = 0; k < kKinds; ++k)
        std::cout << "  " << kind_name(static_cast<FrameState::Kind>(k)) << ": " << counts[k] << "\n";

    // Every frame not complete, in runs that share one reason.
    const auto pattern = parse_frame_pattern(m.get("task-output"));
    // A reason names its task, so a run with reasons ends where the task changes, while running
    // frames carry no reason and join across tasks. Frames 1-4 with 2 and 3 alike print as one
    // line for 2-3.
    for (size_t i = 0; i < job.frames.size();) {
        if (job.states[i].kind == FrameState::Complete) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < job.frames.size() && job.states[j + 1].kind == job.states[i].kind &&
            job.states[j + 1].why == job.states[i].why)
            ++j;
        std::cout << kind_name(job.states[i].kind) << " " << frame_range_text({job.frames[i], job.frames[j], {}})
                  << ": " << frame_path(*pattern, job.frames[i]) << (j > i ? " ..." : "");
        if (!job.states[i].why.empty()) std::cout << "\n  " << job.states[i].why;
        std::cout << "\n";
        i = j + 1;
    }
    bool complete = counts[FrameState::Complete] == job.frames.size();
    if (job.clip_output) {
        std::cout << "clip " << m.get("output") << ": " << job.encode_state << "\n";
        // For a clip output the clip decides: having every frame on disk is not yet the end of the
        // job.
        complete = job.clip_complete;
    }
    // The order of the tests below matters: complete wins over unknown, and unknown over in
    // progress, since a partial answer cannot vouch for the rest.
    const bool unknown = counts[FrameState::Unknown] > 0 || job.encode_unknown;
    std::cout << "state: "
              << (complete         ? "complete"
                         : unknown ? "unknown (" + scheduler->name() + " did not answer: " + job.scheduler_error + ")"
                         : job.tasks_active ? "in progress"
                                            : "incomplete (trellion farm resume mends it)")
              << "\n";
    return complete;
}

}  // namespace trellion::farm
