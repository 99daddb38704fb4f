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

// POSIX leaves this declaration to the program; run_program() hands it on so that the child gets
// this process's environment, PATH included.
extern char** environ;

namespace trellion::farm {
namespace {

// Tasks {0,1,2,5,7,8} give "0-2,5,7-8". Only neighbours that rise by one are merged, so the ranges
// are short only when the indices are in ascending order.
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
        // Continues after the run, so no index is written twice.
        i = j + 1;
    }
    return text;
}

class Slurm : public Scheduler {
public:
    std::string name() const override { return "slurm"; }

    std::vector<std::string> submit_command(const Submission& s) const override
    {
        std::vector<std::string> argv = {"sbatch", "--parsable", "--job-name=" + s.name, "--chdir=" + s.work_dir};
        // A single job has no array index, so "task_%a.log" becomes "task_0.log"; for an array the
        // pattern is left for Slurm to fill in.
        std::string log = s.log_pattern;
        for (size_t at = log.find("%a"); at != std::string::npos; at = log.find("%a", at + 2))
            if (s.tasks.empty()) log.replace(at, 2, "0");
        argv.push_back("--output=" + log);
        if (!s.tasks.empty()) {
            std::string array = "--array=" + joined_tasks(s.tasks);
            // Tasks 0 to 9 with a limit of 4 give "--array=0-9%4".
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
        // These must stand before the script: sbatch hands whatever follows the script's path to
        // the script as its own arguments.
        argv.insert(argv.end(), o.extra.begin(), o.extra.end());
        argv.push_back(s.script);
        return argv;
    }

    std::string submit(const Submission& s) const override
    {
        std::string out = run_program(submit_command(s));
        // --parsable prints "ID" or "ID;CLUSTER".
        std::string id = out.substr(0, out.find_first_of(";\n"));
        // The id goes into later --jobs and --dependency arguments, so anything but digits is
        // refused here. "4711;alpha" has already been cut to "4711".
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            throw Failure("sbatch printed no job id: " + out);
        return id;
    }

    // Asks squeue for one "id state" line per task and sorts Slurm's states into the few the farm
    // knows.
    std::map<int, TaskState> tasks(const std::string& job_id) const override
    {
        std::map<int, TaskState> states;
        std::string out;
        try {
            out = run_program({"squeue", "--noheader", "--array", "--jobs=" + job_id, "--format=%i %T"});
        } catch (const Failure&) {
            return states;  // squeue refuses an id it no longer holds
        }
        std::istringstream lines(out);
        std::string id, state;
        while (lines >> id >> state) {
            // "123_4" is task 4 of array 123; "123_[5-9%2]" are tasks not yet split off.
            int first = -1, last = -1;
            const size_t underscore = id.find('_');
            if (underscore != std::string::npos) {
                std::string rest = id.substr(underscore + 1);
                if (!rest.empty() && rest[0] == '[') {
                    // In "[5-9%2]" the '%' is at 4, so 3 characters from 1 on give "5-9"; the
                    // limit on running tasks is dropped.
                    rest = rest.substr(1, rest.find_first_of("%]") - 1);
                    std::istringstream ranges(rest);
                    std::string range;
                    const TaskState t = TaskState::Queued;
                    while (std::getline(ranges, range, ',')) {
                        const size_t dash = range.find('-');
                        // "3,7-8" marks tasks 3, 7 and 8; a range without a dash is its own first
                        // and last.
                        first = std::stoi(range.substr(0, dash));
                        last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
                        for (int i = first; i <= last; ++i) states[i] = t;
                    }
                    continue;
                }
                first = last = std::stoi(rest);
            }
            // A task still COMPLETING counts as running. States not named here, such as FAILED or
            // TIMEOUT, count as ended.
            TaskState t = TaskState::Unknown;
            if (state == "PENDING" || state == "REQUEUED" || state == "SUSPENDED" || state == "CONFIGURING")
                t = TaskState::Queued;
            else if (state == "RUNNING" || state == "COMPLETING")
                t = TaskState::Running;
            else
                t = TaskState::Ended;
            // An id without an underscore leaves first at -1, the key of a job that is not an
            // array.
            states[first] = t;
        }
        return states;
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

// Collects both output streams until the child closes them, then reaps it and judges its exit.
// argv must hold at least the program's name.
std::string run_program(const std::vector<std::string>& argv)
{
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of started programs; the copies that dup2 makes as
    // descriptors 1 and 2 stay open in the child.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw Failure(std::string("cannot run ") + argv[0] + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed before reading, or the pipes would never reach their
    // end and the loop would wait forever.
    close(out[1]);
    close(err[1]);
    std::string text[2];
    if (r == 0) {
        // Both pipes are watched together: a child that fills one while the parent waits on the
        // other would block.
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
                if (n > 0) {
                    text[i].append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // poll() skips a negative descriptor, so a finished stream is not reported
                    // again.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    close(out[0]);
    close(err[0]);
    // posix_spawnp returns its error number, so r is used here and not errno. The pipes are
    // already closed by now.
    if (r != 0) throw Failure(std::string("cannot run ") + argv[0] + ": " + std::strerror(r));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child killed by a signal has not exited normally and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string message = text[1].empty() ? text[0] : text[1];
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw Failure(argv[0] + " failed" + (message.empty() ? std::string() : ": " + message));
    }
    return text[0];
}

// "it's" becomes 'it'\''s': the quotes close, an escaped quote follows, and they open again. An
// empty word becomes '', so that it is not lost.
std::string shell_quote(const std::string& word)
{
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=/.,:%@") ==
            std::string::npos)
        return word;
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string shell_words(const std::vector<std::string>& argv)
{
    std::string line;
    // Even an empty first word is quoted to two characters, so an empty line means that no word
    // has been added yet.
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + shell_quote(a);
    return line;
}

}  // namespace trellion::farm
