#include "host/farm/farm.h"

#include "host/farm/job_plan.h"
#include "host/farm/manifest.h"

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/io/safe_output.h"
#include "host/options/sequence.h"
#include "host/log/notice.h"
#include "host/video/sound_track.h"
#include "host/video/video_format.h"
#include "host/video/video_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace trellion::farm {
namespace {

namespace fs = std::filesystem;

std::string ranges_text(const std::vector<FrameRange>& ranges)
{
    std::string t;
    for (const auto& r : ranges) t += (t.empty() ? "" : " ") + frame_range_text(r);
    return t;
}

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

// A name as a comment may show it: the manifest holds no control character, and this keeps
// it so should one ever come another way.
std::string comment_text(const std::string& text)
{
    std::string t = text;
    for (char& c : t)
        if (control_character(std::string(1, c)) != std::string::npos) c = '?';
    return t;
}

std::string script_header(const Scheduler& scheduler, const Manifest& m, const std::string& what)
{
    return "#!/bin/bash\n# trellion farm, " + what + ": " + comment_text(m.get("input")) + " -> " +
        comment_text(m.get("output")) + "\n# Queued by `trellion farm` through " + scheduler.name() +
        "; `trellion farm status " + shell_quote(m.dir()) + "` tells how it went.\nset -u\n";
}

// Records how a task ended, for status to read after the scheduler has forgotten it. A task
// killed by a signal (scancel) records nothing: its frames are simply not there.
std::string record_exit(const std::string& file)
{
    return "status=$?\necho \"$status\" > " + file + ".part && mv -f " + file + ".part " + file +
        "\nexit \"$status\"\n";
}

// The array's script: task i renders ranges[i].
std::string render_script(
    const Scheduler& scheduler, const Manifest& m, int submission, const std::vector<FrameRange>& ranges)
{
    const std::string tag = std::to_string(submission);
    std::string s = script_header(scheduler, m, "render tasks, submission " + tag);
    s += "ranges=(" + ranges_text(ranges) + ")\n";
    s += "task=${" + scheduler.task_index_variable() + ":?this script runs as a task of a job array}\n";
    s += "range=${ranges[$task]}\n";
    s += "threads=" + scheduler.task_cores_expression() + "\n";
    s += render_command(m) + "\n";
    s += record_exit(shell_quote(m.dir() + "/tasks/" + tag) + ".\"$task\".exit");
    return s;
}

std::string encode_script(const Scheduler& scheduler, const Manifest& m)
{
    std::string s = script_header(scheduler, m, "encode job");
    s += "threads=" + scheduler.task_cores_expression() + "\n";
    s += encode_command(m) + "\n";
    // The frames are the clip's once it is made: they go then, unless asked to stay. Only the
    // job folder's own frames, by their names, whatever the manifest says.
    const std::string frames = m.dir() + "/frames";
    if (m.get("keep-frames") != "1" && m.get("task-output") == m.dir() + "/" + kClipFrames) {
        s += "status=$?\n";
        s += "if [ \"$status\" -eq 0 ]; then\n";
        s += "    find " + shell_quote(frames) + " -maxdepth 1 -name 'frame.*.png' -delete && rmdir " +
            shell_quote(frames) + "\n";
        s += "fi\n";
        s += "(exit \"$status\")\n";
    }
    s += record_exit(shell_quote(m.dir() + "/tasks/encode.exit"));
    return s;
}

Submission array_submission(const Manifest& m, const std::string& script, int submission, size_t tasks)
{
    Submission s;
    s.name = "trellion:" + fs::path(m.get("output")).filename().string();
    s.script = script;
    s.log_pattern = m.dir() + "/logs/" + std::to_string(submission) + ".%a.log";
    for (size_t i = 0; i < tasks; ++i) s.tasks.push_back(static_cast<int>(i));
    s.max_running = static_cast<int>(m.number("max-running"));
    s.work_dir = m.dir();
    SchedulerSettings& o = s.settings;
    o.partition = m.get("partition");
    o.time = m.get("time");
    o.cpus_per_task = static_cast<int>(m.number("cpus-per-task"));
    o.mem = m.get("mem");
    o.account = m.get("account");
    o.qos = m.get("qos");
    o.extra = m.numbered("sbatch-arg");  // one a line, "sbatch-arg-N ARG"
    return s;
}

Submission encode_submission(const Manifest& m, const std::string& after)
{
    Submission s = array_submission(m, m.dir() + "/encode.sh", 0, 0);
    s.name += ":encode";
    s.log_pattern = m.dir() + "/logs/encode.log";
    s.tasks.clear();
    s.max_running = 0;
    s.after_ok = after;
    return s;
}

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
    constexpr std::streamoff kTail = 64 * 1024;
    if (!regular_file(log)) return {};
    std::ifstream in(log, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size > kTail)
        in.seekg(size - kTail);
    else
        in.seekg(0);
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

// What became of each frame, from the files on disk, the tasks' recorded exits and the
// scheduler's queue.
struct FrameState {
    enum Kind { Complete, Queued, Running, Failed, Missing, Unknown } kind = Missing;
    std::string why;
};
constexpr int kKinds = 6;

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

// How one task of a submission stands, when the scheduler answered.
FrameState task_word(const Manifest& m, const Scheduler& scheduler, const std::map<int, Task>& queue,
    const std::string& id, int sub, size_t t, bool& active)
{
    const std::string tag = std::to_string(sub);
    FrameState word;
    const auto q = queue.find(static_cast<int>(t));
    const std::string who = "task " + std::to_string(t) + " of " + scheduler.name() + " job " + id;
    int exit_status = 0;
    if (q != queue.end() && q->second.state == TaskState::Queued) {
        word.kind = FrameState::Queued;
        if (!q->second.reason.empty()) word.why = who + " waits: " + comment_text(q->second.reason);
        active = true;
    } else if (q != queue.end() && q->second.state == TaskState::Running) {
        word.kind = FrameState::Running;
        active = true;
    } else if (read_exit(m.dir() + "/tasks/" + tag + "." + std::to_string(t) + ".exit", exit_status)) {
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
        if (!job.encode_job.empty()) queue = scheduler.tasks(job.encode_job);
    } catch (const SchedulerUnavailable& e) {
        unanswered = e.what();
        if (job.scheduler_error.empty()) job.scheduler_error = unanswered;
    }
    if (!unanswered.empty() && !(exit_known && exit_status == 0 && present)) {
        job.encode_unknown = true;
        job.encode_state = "unknown: cannot tell whether " + scheduler.name() + " job " + job.encode_job +
            " is queued, running or ended (" + unanswered + ")";
    } else if (!queue.empty() && queue.begin()->second.state == TaskState::Running) {
        job.encode_state = "running";
        job.tasks_active = true;
    } else if (!queue.empty() && queue.begin()->second.state == TaskState::Queued) {
        job.encode_state = "queued, waiting for the frames";
        if (!queue.begin()->second.reason.empty())
            job.encode_state += " (" + comment_text(queue.begin()->second.reason) + ")";
        job.tasks_active = true;
    } else if (exit_known && exit_status == 0 && present) {
        job.clip_complete = true;
        job.encode_state = "complete";
    } else if (exit_known && exit_status != 0) {
        job.encode_state = "failed (exit status " + std::to_string(exit_status) +
            "): " + last_error_line(m.dir() + "/logs/encode.log");
    } else {
        job.encode_state = "not made (the encode job waits for every frame; it never ran or was cancelled)";
    }
}

JobState judge(const Manifest& m, const Scheduler& scheduler)
{
    JobState job;
    job.frames = all_frames(m);
    job.states.resize(job.frames.size());
    const auto pattern = parse_frame_pattern(m.get("task-output"));
    const int64_t not_before = m.get("overwrite") == "1" ? m.number("submitted") : 0;
    const int64_t first = job.frames.front();
    for (size_t i = 0; i < job.frames.size(); ++i)
        if (frame_complete(*pattern, job.frames[i], not_before)) job.states[i].kind = FrameState::Complete;

    // Later submissions tell the latest word on the frames they cover. The manifest's ranges
    // lie within its frames (Manifest::parse checks that).
    const int submissions = m.submissions();
    for (int sub = 1; sub <= submissions; ++sub) {
        const std::string id = m.get("job-" + std::to_string(sub));
        const std::vector<FrameRange> ranges = m.ranges(sub);
        std::map<int, Task> queue;
        std::string unanswered;
        try {
            queue = scheduler.tasks(id);
        } catch (const SchedulerUnavailable& e) {
            unanswered = e.what();
            if (job.scheduler_error.empty()) job.scheduler_error = unanswered;
        }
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

const char* kind_name(FrameState::Kind k)
{
    switch (k) {
    case FrameState::Complete:
        return "complete";
    case FrameState::Queued:
        return "queued";
    case FrameState::Running:
        return "running";
    case FrameState::Failed:
        return "failed";
    case FrameState::Missing:
        return "missing";
    case FrameState::Unknown:
        return "unknown";
    }
    return "";
}

// Queues the array of the ranges as submission number sub, and the encode job after it.
void queue_ranges(
    const Scheduler& scheduler, Manifest& m, int sub, const std::vector<FrameRange>& ranges, bool encode, bool dry_run)
{
    const std::string tag = std::to_string(sub);
    const std::string script = m.dir() + (sub == 1 ? std::string("/render.sh") : "/resume-" + tag + ".sh");
    const std::string text = render_script(scheduler, m, sub, ranges);
    const Submission array = array_submission(m, script, sub, ranges.size());
    if (dry_run) {
        std::cout << "# " << script << "\n"
                  << text << "\n# queued with\n"
                  << shell_words(scheduler.submit_command(array)) << "\n";
        if (encode) {
            const Submission enc = encode_submission(m, "ARRAY_JOB_ID");
            std::cout << "\n# " << enc.script << "\n"
                      << encode_script(scheduler, m) << "\n# queued with\n"
                      << shell_words(scheduler.submit_command(enc)) << "\n";
        }
        return;
    }
    write_text_output(script, text, true, true);
    m.set("ranges-" + tag, ranges_text(ranges));
    m.save();
    const std::string id = scheduler.submit(array);
    m.set("job-" + tag, id);
    m.save();
    std::cout << "queued " << scheduler.name() << " job " << id << ": " << ranges.size() << " task"
              << (ranges.size() == 1 ? "" : "s") << " (" << ranges_text(ranges) << ")\n";
    if (encode) {
        std::remove((m.dir() + "/tasks/encode.exit").c_str());
        write_text_output(m.dir() + "/encode.sh", encode_script(scheduler, m), true, true);
        const std::string enc = scheduler.submit(encode_submission(m, id));
        m.set("encode-job", enc);
        m.save();
        std::cout << "queued " << scheduler.name() << " job " << enc << ": the encode of " << m.get("output")
                  << ", after job " << id << "\n";
    }
}

// A submit that failed half way (sbatch refusing the array, or the encode job after it)
// leaves nothing behind: what it queued is cancelled, and the job folder, which was empty or
// absent when it began, goes.
void undo_submit(const Scheduler& scheduler, const Manifest& m, bool made_dir)
{
    std::vector<std::string> queued;
    for (int sub = 1; sub <= m.submissions(); ++sub) queued.push_back(m.get("job-" + std::to_string(sub)));
    if (!m.get("encode-job").empty()) queued.push_back(m.get("encode-job"));
    if (!queued.empty()) {
        try {
            scheduler.cancel(queued);
        } catch (const Failure& e) {
            std::cerr << "trellion: could not cancel what was queued: " << e.what() << "\n";
        }
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m.dir(), ec)) fs::remove_all(entry.path(), ec);
    if (made_dir) fs::remove(m.dir(), ec);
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

void set_fields(Manifest& m, const std::string& key, const Fields& fields)
{
    for (size_t i = 0; i < fields.size(); ++i)
        m.set(key + std::to_string(i + 1), fields[i].first + " " + fields[i].second);
}

// The scheduler's resources the job asks for.
void set_resources(Manifest& m, const SubmitOptions& o)
{
    const SchedulerSettings& s = o.settings;
    if (!s.partition.empty()) m.set("partition", s.partition);
    if (!s.time.empty()) m.set("time", s.time);
    if (s.cpus_per_task > 0) m.set("cpus-per-task", std::to_string(s.cpus_per_task));
    if (!s.mem.empty()) m.set("mem", s.mem);
    if (!s.account.empty()) m.set("account", s.account);
    if (!s.qos.empty()) m.set("qos", s.qos);
    for (size_t i = 0; i < s.extra.size(); ++i) m.set("sbatch-arg-" + std::to_string(i + 1), s.extra[i]);
}

Manifest job_manifest(const Scheduler& scheduler, const RenderJob& job, const JobPlace& place, const SubmitOptions& o,
    const Fields& options, const Fields& encoding)
{
    const RenderOptions& r = job.options;
    Manifest m;
    m.set_dir(place.dir);
    m.set("scheduler", scheduler.name());
    m.set("trellion", place.trellion);
    m.set("module", place.module);
    m.set("input", r.input);
    m.set("output", r.output);
    m.set("frames", frame_range_text(*r.frames));
    m.set("chunk", std::to_string(o.chunk));
    m.set("task-output", place.task_output);
    m.set("clip-output", job.clip_output ? "1" : "0");
    m.set("overwrite", r.overwrite ? "1" : "0");
    m.set("submitted",
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count()));
    set_fields(m, "option-", options);
    set_fields(m, "encode-option-", encoding);
    if (o.max_running > 0) m.set("max-running", std::to_string(o.max_running));
    if (job.clip_output && o.keep_frames) m.set("keep-frames", "1");
    set_resources(m, o);
    return m;
}

std::vector<FrameRange> chunks_of(const FrameRange& frames, int64_t chunk)
{
    std::vector<FrameRange> chunks;
    for (int64_t n = frames.first; n <= frames.last; n += chunk)
        chunks.push_back({n, std::min(n + chunk - 1, frames.last), {}});
    return chunks;
}

// Writes the job folder and queues the job: the scheduler's word first, so that a partition,
// a number of cores, an amount of memory or a time that no node and partition have is said
// now, not left pending. A failure on the way undoes what was done.
void queue_job(const Scheduler& scheduler, Manifest& m, const std::vector<FrameRange>& chunks, bool clip_output)
{
    scheduler.check(array_submission(m, m.dir() + "/render.sh", 1, chunks.size()));
    std::error_code ec;
    const bool made_dir = !fs::exists(m.dir(), ec);
    try {
        for (const char* sub : {"logs", "tasks", "frames"}) {
            if (std::string(sub) == "frames" && !clip_output) continue;
            fs::create_directories(fs::path(m.dir()) / sub, ec);
            if (ec) throw Failure(m.dir() + "/" + sub + ": cannot make the folder: " + ec.message());
        }
        m.save();
        queue_ranges(scheduler, m, 1, chunks, clip_output, false);
    } catch (...) {
        undo_submit(scheduler, m, made_dir);
        throw;
    }
    std::cout << "job folder " << m.dir() << "\n";
}

}  // namespace

void submit(const Plugin& plugin, const SubmitOptions& o)
{
    if (uses_pipes(o.render)) throw UsageError("-: the tasks of a farm job read and write files, not pipes");
    const std::unique_ptr<Scheduler> scheduler = make_scheduler(o.scheduler);
    if (o.chunk < 1) throw UsageError("--chunk must be at least 1");
    RenderJob job = plan_job(plugin, o);
    const std::vector<FileId> inputs = plan_job_inputs(job);
    check_job_outputs(job, o, inputs);
    const JobPlace place = job_place(plugin, job, o);
    const Fields options = task_options(plugin, job, o);
    const Fields encoding = encode_options(job, o);
    check_job_texts(job, place, options, encoding, o.settings);

    Manifest m = job_manifest(*scheduler, job, place, o, options, encoding);
    const std::vector<FrameRange> chunks = chunks_of(*job.options.frames, o.chunk);
    m.set("chunks", ranges_text(chunks));
    if (o.dry_run)
        queue_ranges(*scheduler, m, 1, chunks, job.clip_output, true);
    else
        queue_job(*scheduler, m, chunks, job.clip_output);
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
        complete = job.clip_complete;
    }
    const bool unknown = counts[FrameState::Unknown] > 0 || job.encode_unknown;
    std::cout << "state: "
              << (complete         ? "complete"
                         : unknown ? "unknown (" + scheduler->name() + " did not answer: " + job.scheduler_error + ")"
                         : job.tasks_active ? "in progress"
                                            : "incomplete (trellion farm resume mends it)")
              << "\n";
    return complete;
}

void resume(const std::string& job_dir, bool dry_run, const SchedulerSettings& changes, int max_running)
{
    Manifest m = Manifest::load(absolute(job_dir));
    const std::unique_ptr<Scheduler> scheduler = make_scheduler(m.get("scheduler"));
    const JobState job = judge(m, *scheduler);
    // Only the scheduler's own word that a task is gone lets its frames be queued again: a task
    // it could not tell of may still be running them.
    const bool unknown = job.encode_unknown ||
        std::any_of(
            job.states.begin(), job.states.end(), [](const FrameState& s) { return s.kind == FrameState::Unknown; });
    if (unknown)
        throw Failure(m.dir() +
            ": cannot tell whether tasks of this job are still queued or running, so nothing is "
            "queued again (" +
            job.scheduler_error + "); resume once " + scheduler->name() + " answers");
    if (job.tasks_active)
        throw UsageError(m.dir() +
            ": tasks of this job are still queued or running; wait for them, or cancel them, "
            "before resuming");
    // Each chunk again, but only its frames that are not complete: a complete frame is never
    // rendered twice.
    std::vector<FrameRange> ranges;
    const int64_t first = job.frames.front();
    for (const FrameRange& chunk : m.chunks()) {
        std::vector<int64_t> missing;
        for (int64_t n = chunk.first; n <= chunk.last; ++n)
            if (job.states[static_cast<size_t>(n - first)].kind != FrameState::Complete) missing.push_back(n);
        for (const FrameRange& run : runs_of(missing)) ranges.push_back(run);
    }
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
    if (ranges.empty()) {
        if (dry_run) {
            std::cout << shell_words(scheduler->submit_command(encode_submission(m, ""))) << "\n";
            return;
        }
        std::remove((m.dir() + "/tasks/encode.exit").c_str());
        write_text_output(m.dir() + "/encode.sh", encode_script(*scheduler, m), true, true);
        const std::string enc = scheduler->submit(encode_submission(m, ""));
        m.set("encode-job", enc);
        m.save();
        std::cout << "queued " << scheduler->name() << " job " << enc << ": the encode of " << m.get("output") << "\n";
        return;
    }
    queue_ranges(*scheduler, m, sub, ranges, encode, dry_run);
}

void cancel(const std::string& job_dir)
{
    const Manifest m = Manifest::load(absolute(job_dir));
    const std::unique_ptr<Scheduler> scheduler = make_scheduler(m.get("scheduler"));
    std::vector<std::string> ids;
    for (int sub = 1; sub <= m.submissions(); ++sub) ids.push_back(m.get("job-" + std::to_string(sub)));
    if (!m.get("encode-job").empty()) ids.push_back(m.get("encode-job"));
    // Only the jobs the scheduler still holds queued or running tasks of; a failure to answer
    // is said (SchedulerUnavailable), not taken for a job gone.
    std::vector<std::string> active;
    for (const std::string& id : ids) {
        const std::map<int, Task> tasks = scheduler->tasks(id);
        if (std::any_of(tasks.begin(), tasks.end(), [](const auto& t) {
                return t.second.state == TaskState::Queued || t.second.state == TaskState::Running;
            }))
            active.push_back(id);
    }
    if (active.empty()) {
        std::cout << "job " << m.dir() << ": no task is queued or running; nothing to cancel\n";
        return;
    }
    scheduler->cancel(active);
    std::string list;
    for (const std::string& id : active) list += " " + id;
    std::cout << "cancelled " << scheduler->name() << " job" << (active.size() == 1 ? "" : "s") << list
              << "; complete frames stay, and `trellion farm resume " << m.dir() << "` queues the rest again\n";
}

}  // namespace trellion::farm
