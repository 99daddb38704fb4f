// The seam between the farm and a batch scheduler. The farm knows job folders, chunks and
// frames; a Scheduler knows how to queue an array of tasks, how to make one job wait for
// another, and what it remembers of a job. Slurm is the one there is; another scheduler is a
// second implementation of this class and a name in make_scheduler().
#pragma once

#include "host/errors.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trellion::farm {

// The settings a user passes through to the scheduler, as given (empty: not given).
struct SchedulerSettings {
    std::string partition;
    std::string time;
    int cpus_per_task = 0;  // 0: not given
    std::string mem;
    std::string account;
    std::string qos;
    std::vector<std::string> extra;  // further arguments, passed on as they are
};

// One submission: a script run once per task index, each task knowing its index from the
// environment the scheduler gives it.
struct Submission {
    std::string name;         // the job's name in the queue
    std::string script;       // path of the job script
    std::string log_pattern;  // where a task's output goes; "%a" stands for its index
    std::vector<int> tasks;   // the task indices to run; empty: a single job, not an array
    int max_running = 0;      // 0: no limit
    std::string after_ok;     // a job this one waits for, which must succeed; empty: none
    std::string work_dir;
    SchedulerSettings settings;
};

// What the scheduler still knows of a job's tasks.
enum class TaskState { Queued, Running, Ended, Unknown };
struct Task {
    TaskState state = TaskState::Unknown;
    std::string reason;  // why a queued task waits, in the scheduler's words; empty: none given
};

// The scheduler could not say what became of a job (its controller unreachable, its command
// failing or answering what cannot be read): the job's tasks are unknown, neither gone nor
// still there.
struct SchedulerUnavailable : Failure {
    using Failure::Failure;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::string name() const = 0;
    // The command that queues the submission, for --dry-run and for messages.
    virtual std::vector<std::string> submit_command(const Submission& submission) const = 0;
    // Queues it and returns the job's id. Throws Failure with the scheduler's own message.
    virtual std::string submit(const Submission& submission) const = 0;
    // The state of each task of a job the scheduler still holds (task index -> state; a job
    // that is not an array is task -1). Empty once the job has left the queue or was forgotten,
    // which only the scheduler's own "no such job" tells; SchedulerUnavailable for any other
    // failure.
    virtual std::map<int, Task> tasks(const std::string& job_id) const = 0;
    // Asks the scheduler whether it could ever run the submission (its partition, cores,
    // memory and time within what some node and partition have), queueing nothing. Failure
    // with the scheduler's reason when not.
    virtual void check(const Submission& submission) const = 0;
    // Cancels the jobs, whatever state their tasks are in. Failure with the scheduler's message.
    virtual void cancel(const std::vector<std::string>& job_ids) const = 0;
    // The environment variables of a task's script: its index and its cores.
    virtual std::string task_index_variable() const = 0;
    virtual std::string task_cores_expression() const = 0;
};

// The scheduler of that name ("slurm"); Failure for an unknown one.
std::unique_ptr<Scheduler> make_scheduler(const std::string& name);

struct ProgramResult {
    bool started = false;
    int status = -1;  // exit status, or -1 when it did not exit (a signal)
    std::string out, err;
    std::string start_error;  // why it did not start
};

// Runs a program (looked up on PATH) and collects what it printed.
ProgramResult run_program_result(const std::vector<std::string>& argv);
// Returns its standard output; a failure to start it or a non-zero exit is a Failure holding
// its standard error.
std::string run_program(const std::vector<std::string>& argv);
// Why the program failed, for a message: "squeue failed: ..." or "cannot run squeue: ...".
std::string failure_text(const std::string& program, const ProgramResult& r);

}  // namespace trellion::farm
