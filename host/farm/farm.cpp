#include "host/farm/farm.h"

#include "host/farm/job_plan.h"
#include "host/farm/job_queue.h"
#include "host/farm/job_scripts.h"
#include "host/farm/manifest.h"

#include "host/errors.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

namespace trellion::farm {
namespace {

namespace fs = std::filesystem;

// Every job the folder's manifest names: its arrays, then the encode job of a clip.
std::vector<std::string> job_ids(const Manifest& m)
{
    std::vector<std::string> ids;
    for (int sub = 1; sub <= m.submissions(); ++sub) ids.push_back(m.get("job-" + std::to_string(sub)));
    if (!m.get("encode-job").empty()) ids.push_back(m.get("encode-job"));
    return ids;
}

// A submit that failed half way (sbatch refusing the array, or the encode job after it)
// leaves nothing behind: what it queued is cancelled, and the job folder, which was empty or
// absent when it began, goes.
void undo_submit(const Scheduler& scheduler, const Manifest& m, bool made_dir)
{
    const std::vector<std::string> queued = job_ids(m);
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

void cancel(const std::string& job_dir)
{
    const Manifest m = Manifest::load(absolute(job_dir));
    const std::unique_ptr<Scheduler> scheduler = make_scheduler(m.get("scheduler"));
    const std::vector<std::string> ids = job_ids(m);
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
