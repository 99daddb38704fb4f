// Slurm through its own commands: sbatch to queue, squeue to look. Nothing needs the
// accounting daemon, which small clusters often lack.
#include "host/farm/scheduler.h"

#include "host/errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Submissions and job ids become argument lists, run without a shell, and what the commands print
// becomes job ids, task states or a Failure. submit_command() builds the sbatch call for both
// submit(), which runs it unchanged, and check(), which turns it into a trial.
// run_program_result() starts the child and reports failure in its result; run_program() turns
// that into an exception, while tasks() and check() read the result themselves to choose their own
// error. The Slurm class holds no state, so what a call does depends on its arguments and the
// cluster's answer.
extern char** environ;

namespace trellion::farm {
namespace {

// The order given is kept, with no sorting or merging: {1,2,3,7,9,10} gives "1-3,7,9-10", but
// {3,2} gives "3,2".
std::string joined_tasks(const std::vector<int>& tasks)
{
    // Runs of consecutive indices as "A-B", so that a large array stays a short argument.
    std::string text;
    for (size_t i = 0; i < tasks.size();) {
        size_t j = i;
        while (j + 1 < tasks.size() && tasks[j + 1] == tasks[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(tasks[i]);
        if (j > i) text += '-' + std::to_string(tasks[j]);
        i = j + 1;
    }
    return text;
}

// squeue's answer for an id it does not hold (never queued, or forgotten since it ended): the
// one failure that means the job is gone.
bool no_such_job(const std::string& err)
{
    // The whole text must match once its end is trimmed. A further line beside it makes this
    // another failure, so that a job is not taken for gone while its tasks may still run.
    std::string e = err;
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return e == "slurm_load_jobs error: Invalid job id specified";
}

// A task index as squeue prints it; indices past this are not a job of ours.
bool read_index(const std::string& text, int& index)
{
    // Seven digits at most keep the sum below within an int: 9999999 is the largest it can reach
    // before the final test refuses it.
    if (text.empty() || text.size() > 7) return false;
    index = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        index = index * 10 + (c - '0');
    }
    return index <= 1000000;
}

// Words are matched in full, and one not listed counts as ended. COMPLETING is still running,
// since processes of the task may remain.
TaskState state_of(const std::string& state)
{
    if (state == "PENDING" || state == "REQUEUED" || state == "REQUEUE_HOLD" || state == "REQUEUE_FED" ||
        state == "SUSPENDED" || state == "CONFIGURING" || state == "RESIZING")
        return TaskState::Queued;
    if (state == "RUNNING" || state == "COMPLETING" || state == "STAGE_OUT" || state == "SIGNALING")
        return TaskState::Running;
    return TaskState::Ended;
}

// "ID STATE REASON", where ID is "123" (a job, task -1), "123_4" (task 4 of array 123) or
// "123_[5-9,12%2]" (tasks not yet split off, all pending), and REASON the rest of the line
// ("None" when there is none).
bool read_queue_line(const std::string& job_id, const std::string& line, std::map<int, Task>& states)
{
    // A false return can leave states partly filled; tasks() then throws and drops the map.
    std::istringstream words(line);
    std::string id, state, reason;
    if (!(words >> id >> state)) return false;
    // A line without a reason is still good: the read fails and reason stays empty.
    std::getline(words >> std::ws, reason);
    if (reason == "None" || reason == "(null)") reason.clear();
    const Task task{state_of(state), reason.substr(0, 200)};
    if (id == job_id) {
        states[-1] = task;
        return true;
    }
    // The underscore is part of the comparison, so job 12 does not accept "123_4".
    if (id.compare(0, job_id.size() + 1, job_id + "_") != 0) return false;
    const std::string rest = id.substr(job_id.size() + 1);
    int index = 0;
    if (read_index(rest, index)) {
        states[index] = task;
        return true;
    }
    if (rest.size() < 3 || rest.front() != '[' || rest.back() != ']') return false;
    std::string list = rest.substr(1, rest.size() - 2);
    // Drops the limit on running tasks: "5-9,12%2" becomes "5-9,12".
    list = list.substr(0, list.find('%'));
    std::istringstream items(list);
    std::string item;
    size_t count = 0;
    while (std::getline(items, item, ',')) {
        const size_t dash = item.find('-');
        int first = 0, last = 0;
        if (!read_index(item.substr(0, dash), first)) return false;
        last = first;
        if (dash != std::string::npos && !read_index(item.substr(dash + 1), last)) return false;
        if (last < first) return false;
        // Counted before the map is filled, and over the whole line, so that a few wide ranges
        // cannot make it grow without bound.
        count += static_cast<size_t>(last - first) + 1;
        if (count > 1000000) return false;
        for (int i = first; i <= last; ++i) states[i] = {TaskState::Queued, task.reason};
    }
    // A list with nothing in it, as in "[%2]", is not an answer.
    return count > 0;
}

class Slurm : public Scheduler {
public:
    std::string name() const override { return "slurm"; }

    std::vector<std::string> submit_command(const Submission& s) const override
    {
        // Each element reaches sbatch as one argument, so a space in a name or path needs no
        // quoting. check() relies on the program being first and the script last.
        std::vector<std::string> argv = {"sbatch", "--parsable", "--job-name=" + s.name, "--chdir=" + s.work_dir};
        std::string log = s.log_pattern;
        // A single job has no index, so "log-%a.txt" becomes "log-0.txt"; for an array the pattern
        // is left for sbatch to fill in.
        for (size_t at = log.find("%a"); at != std::string::npos; at = log.find("%a", at + 2))
            if (s.tasks.empty()) log.replace(at, 2, "0");
        argv.push_back("--output=" + log);
        if (!s.tasks.empty()) {
            std::string array = "--array=" + joined_tasks(s.tasks);
            // Tasks 0, 1 and 2 with a limit of 2 give "--array=0-2%2".
            if (s.max_running > 0) array += "%" + std::to_string(s.max_running);
            argv.push_back(array);
        }
        if (!s.after_ok.empty()) argv.push_back("--dependency=afterok:" + s.after_ok);
        const SchedulerSettings& o = s.settings;
        if (!o.partition.empty()) argv.push_back("--partition=" + o.partition);
        if (!o.time.empty()) argv.push_back("--time=" + o.time);
        if (o.cpus_per_task > 0) argv.push_back("--cpus-per-task=" + std::to_string(o.cpus_per_task));
        if (!o.mem.empty()) argv.push_back("--mem=" + o.mem);
        if (!o.account.empty()) argv.push_back("--account=" + o.account);
        if (!o.qos.empty()) argv.push_back("--qos=" + o.qos);
        // Before the script, because sbatch hands whatever follows the script to the script
        // itself.
        argv.insert(argv.end(), o.extra.begin(), o.extra.end());
        argv.push_back(s.script);
        return argv;
    }

    std::string submit(const Submission& s) const override
    {
        std::string out = run_program(submit_command(s));
        // --parsable prints "ID" or "ID;CLUSTER".
        std::string id = out.substr(0, out.find_first_of(";\n"));
        // Digits only, because the id is later put into --jobs and --dependency and compared with
        // the ids squeue prints.
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            throw Failure("sbatch printed no job id: " + out);
        return id;
    }

    std::map<int, Task> tasks(const std::string& job_id) const override
    {
        // The format's order, id, state, reason, is the one read_queue_line() takes apart.
        const std::vector<std::string> argv = {
            "squeue", "--noheader", "--array", "--jobs=" + job_id, "--format=%i %T %r"};
        const ProgramResult r = run_program_result(argv);
        // Tested before the general failure, which would otherwise report a forgotten job as
        // unavailable.
        if (r.started && r.status != 0 && no_such_job(r.err)) return {};
        if (!r.started || r.status != 0) throw SchedulerUnavailable(failure_text("squeue", r));
        std::map<int, Task> states;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find_first_not_of(' ') == std::string::npos) continue;
            // One unreadable line voids the whole answer: skipping it could hide a task that is
            // still running.
            if (!read_queue_line(job_id, line, states))
                throw SchedulerUnavailable("squeue answered \"" + line.substr(0, 200) + "\" for job " + job_id +
                    ", which is not a task and its state");
        }
        return states;
    }

    void check(const Submission& s) const override
    {
        // The job as it will be queued, but for a stand-in script: the real one is written
        // only once everything has been checked.
        Submission probe = s;
        // The empty script still takes the last place in the arguments, which pop_back() then
        // removes to make room for --wrap.
        probe.script.clear();
        std::vector<std::string> argv = submit_command(probe);
        argv.pop_back();
        argv.insert(argv.begin() + 1, "--test-only");
        argv.push_back("--wrap=true");
        const ProgramResult r = run_program_result(argv);
        if (!r.started || r.status != 0)
            throw Failure(
                "the cluster cannot run these tasks as asked (" + failure_text("sbatch --test-only", r) + ")");
    }

    void cancel(const std::vector<std::string>& job_ids) const override
    {
        std::vector<std::string> argv = {"scancel"};
        argv.insert(argv.end(), job_ids.begin(), job_ids.end());
        run_program(argv);
    }

    std::string task_index_variable() const override { return "SLURM_ARRAY_TASK_ID"; }
    // Without --cpus-per-task a task is given one core; SLURM_CPUS_ON_NODE says how many.
    std::string task_cores_expression() const override { return "${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}"; }
};

}  // namespace

std::unique_ptr<Scheduler> make_scheduler(const std::string& name)
{
    if (name == "slurm") return std::make_unique<Slurm>();
    throw Failure("unknown scheduler \"" + name + "\" (this trellion knows slurm)");
}

ProgramResult run_program_result(const std::vector<std::string>& argv)
{
    ProgramResult result;
    int out[2], err[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile; a copy of a write
    // end held there would delay the end of the output. The copies made as 1 and 2 below do not
    // carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        result.start_error = std::strerror(errno);
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        result.start_error = std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    // The strings are borrowed from argv, which must outlive the call and hold at least the
    // program's name.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The error is the return value, not errno, hence strerror(r) further down.
    const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends before reading, or the pipes would never report their
    // end.
    close(out[1]);
    close(err[1]);
    std::string* text[2] = {&result.out, &result.err};
    if (r == 0) {
        // Both pipes are watched together: reading one to its end first could block for ever once
        // the child had filled the other.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open_fds = 2;
        while (open_fds > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                // Output past the limit is still read but thrown away, so the child does not stall
                // on a full pipe.
                if (n > 0) {
                    // A scheduler's answer is small; past this it is not one.
                    if (text[i]->size() < (64u << 20)) text[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // poll() ignores a negative descriptor; the real one is still in out or err
                    // and is closed after the loop.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    close(out[0]);
    close(err[0]);
    if (r != 0) {
        result.start_error = std::strerror(r);
        return result;
    }
    result.started = true;
    int status = 0;
    // Reaps the child, which would otherwise stay a zombie; a signal arriving here only restarts
    // the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string failure_text(const std::string& program, const ProgramResult& r)
{
    if (!r.started) return "cannot run " + program + ": " + r.start_error;
    // Standard output stands in when standard error is empty. With status 1 and "bad time\n",
    // squeue gives "squeue failed: bad time".
    std::string message = r.err.empty() ? r.out : r.err;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    const std::string how = r.status < 0 ? " was killed" : " failed";
    return program + how + (message.empty() ? std::string() : ": " + message);
}

std::string run_program(const std::vector<std::string>& argv)
{
    const ProgramResult r = run_program_result(argv);
    if (!r.started || r.status != 0) throw Failure(failure_text(argv[0], r));
    return r.out;
}

}  // namespace trellion::farm
