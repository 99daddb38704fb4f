#include "host/farm/job_scripts.h"

#include "host/farm/job_plan.h"
#include "host/text/shell_words.h"

#include <filesystem>

namespace trellion::farm {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

std::string ranges_text(const std::vector<FrameRange>& ranges)
{
    std::string t;
    for (const auto& r : ranges) t += (t.empty() ? "" : " ") + frame_range_text(r);
    return t;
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

}  // namespace trellion::farm
