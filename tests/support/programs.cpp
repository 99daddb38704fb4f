/*
 * Starts programs by fork and exec and gathers their exit status and output. A launch is first
 * turned into a Prepared, whose strings and pointers the child uses without allocating. The child
 * sets itself up in become, while the parent waits in started on a pipe that either closes at exec
 * or delivers an errno. run_program captures output in files and run_in_terminal reads it from a
 * pseudo-terminal; both then call wait_program. The trellion runners at the end build a command
 * line and environment and go through run_program.
 */
#include "tests/support/programs.h"

#include "tests/support/support.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace trellion_test {

namespace {

// Used as both the user and the group id.
constexpr uid_t kNobody = 65534;

// The file exec would run for name, looked up on this process's PATH as a shell does; empty if
// there is none.
std::string find_program(const std::string& name)
{
    // A name with a slash is not searched for on PATH.
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    // The bound is inclusive so that an empty last entry counts: for "/bin:" the second round
    // starts at 5, the length, and looks in ".", as an empty entry means the current folder.
    for (size_t at = 0; at <= folders.size();) {
        const size_t colon = std::min(folders.find(':', at), folders.size());
        const std::string folder = colon > at ? folders.substr(at, colon - at) : ".";
        const std::string file = folder + "/" + name;
        struct stat st { };
        // Folders can pass the execute check too, so the file type is tested as well.
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return file;
        at = colon + 1;
    }
    return "";
}

// A launch with every string and pointer the child needs made in advance: the test process
// has threads (OpenImageIO's, the test's own), and the child of a threaded process may not
// allocate before exec.
struct Prepared {
    explicit Prepared(const Launch& l)
        : launch(l), file(find_program(l.argv.empty() ? "" : l.argv[0])), args(l.argv), vars(l.env)
    {
        if (l.argv.empty()) throw std::runtime_error("nothing to run");
        if (file.empty()) throw std::runtime_error("cannot start " + l.argv[0] + ": no such program on PATH");
        // These pointers lead into args and vars, so neither vector nor its strings may change
        // from here on.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
    }
    // Held by reference: the caller's Launch must outlive this object.
    const Launch& launch;
    std::string file;
    std::vector<std::string> args, vars;
    std::vector<char*> argv, envp;
};

bool redirect(int target, const std::string& path, int flags)
{
    if (path.empty()) return true;
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return false;
    // open returns the lowest free descriptor, which is the target itself if that was closed.
    // Closing it then would undo the redirection.
    if (fd == target) return true;
    const bool moved = dup2(fd, target) == target;
    close(fd);
    return moved;
}

// In the child: its streams (unless a terminal holds them already), folder, signals and user,
// then the program. A failure before exec is written to report as errno.
[[noreturn]] void become(const Prepared& p, bool streams, int report)
{
    const Launch& l = p.launch;
    const int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
    // From here on the first failure skips the remaining steps, so errno still holds its reason
    // when it is reported below. An out_fd of 0 or more wins over out. Streams are opened before
    // the folder changes, so relative names are taken from the test's folder.
    bool ready = !streams ||
        (redirect(0, l.in, O_RDONLY) && (l.out_fd >= 0 ? dup2(l.out_fd, 1) == 1 : redirect(1, l.out, write_flags)) &&
            redirect(2, l.err, write_flags));
    ready = ready && (l.folder.empty() || chdir(l.folder.c_str()) == 0);
    // Ignored signals stay ignored across exec, unlike handlers.
    for (int s : l.ignored) ready = ready && signal(s, SIG_IGN) != SIG_ERR;
    // The user id goes last, since giving up root also gives up the right to change groups.
    if (ready && l.as_nobody && geteuid() == 0)
        ready = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
    // execve returns only if it failed, so reaching the next line means there is an error to
    // report.
    if (ready) execve(p.file.c_str(), p.argv.data(), p.envp.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(report, &error, sizeof error);
    // Leaves without running the exit handlers or flushing the stdio buffers copied from the test
    // process.
    _exit(127);
}

// After fork, in the parent: the child's pid once it runs its program, else the reason it
// could not, thrown.
pid_t started(pid_t pid, const Prepared& p, int report[2])
{
    // The parent's own write end must be closed first, or the read below would not see the end of
    // the pipe.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        throw std::runtime_error("cannot start " + p.args[0] + ": " + std::strerror(errno));
    }
    int error = 0;
    ssize_t n = 0;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    close(report[0]);
    // A successful exec closes the child's write end, so the read gives 0 bytes; a full int is the
    // errno of a failed step.
    if (n != sizeof error) return pid;
    // The child has reported and is exiting; waiting for it here leaves no zombie, as the caller
    // gets no pid.
    wait_program(pid);
    throw std::runtime_error("cannot start " + p.args[0] + ": " + std::strerror(error));
}

void open_report(int report[2])
{
    // Close-on-exec is what makes a successful exec show up as the end of the pipe.
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
}

}  // namespace

bool on_path(const std::string& name)
{
    return !find_program(name).empty();
}

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

std::vector<std::string> without_variable(std::vector<std::string> env, const std::string& name)
{
    // The equals sign keeps longer names apart: removing PATH leaves PATHS=x in place.
    const std::string prefix = name + "=";
    std::vector<std::string> kept;
    for (std::string& e : env)
        if (e.compare(0, prefix.size(), prefix) != 0) kept.push_back(std::move(e));
    return kept;
}

std::vector<std::string> with_variable(std::vector<std::string> env, const std::string& name, const std::string& value)
{
    // Old entries go first, so the name ends up in the list once, even if it was there twice.
    env = without_variable(std::move(env), name);
    env.push_back(name + "=" + value);
    return env;
}

pid_t start_program(const Launch& launch)
{
    // Made before the fork, so a missing program throws here and no child is created.
    const Prepared p(launch);
    int report[2];
    open_report(report);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        become(p, true, report[1]);
    }
    return started(pid, p, report);
}

int wait_program(pid_t pid)
{
    int status = 0;
    // A signal caught by the test can interrupt the wait, which is then repeated. A child ended by
    // SIGKILL (9) gives 137.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("cannot wait for process " + std::to_string(pid));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run_program(const Launch& launch)
{
    TempDir capture;
    Launch captured = launch;
    captured.out = capture.file("out");
    captured.err = capture.file("err");
    // become prefers out_fd over out, so a descriptor left set would bypass the capture file.
    captured.out_fd = -1;
    RunResult result;
    result.status = wait_program(start_program(captured));
    result.out = read_file(captured.out);
    result.err = read_file(captured.err);
    return result;
}

RunResult run_program(const std::vector<std::string>& argv)
{
    Launch launch;
    launch.argv = argv;
    return run_program(launch);
}

RunResult run_in_terminal(const Launch& launch, int columns)
{
    const Prepared p(launch);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    int report[2];
    open_report(report);
    int terminal = -1;
    // forkpty makes the terminal the child's standard input, output and error, so become is told
    // to leave the streams alone, and the launch's in, out, err and out_fd have no effect here.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (pid == 0) {
        close(report[0]);
        become(p, false, report[1]);
    }
    RunResult result;
    try {
        started(pid, p, report);
    } catch (...) {
        if (terminal >= 0) close(terminal);
        throw;
    }
    char buffer[4096];
    // The read ends in EIO once the child has closed the terminal.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) result.out.append(buffer, size_t(n));
    close(terminal);
    result.status = wait_program(pid);
    return result;
}

std::vector<std::string> trellion_argv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {TRELLION_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult run_trellion(const std::vector<std::string>& args, const std::string& plugin_env)
{
    Launch launch;
    launch.argv = trellion_argv(args);
    // An empty plugin_env removes the variable even if the test process has it set, so the result
    // does not depend on the tester's environment.
    launch.env = plugin_env.empty() ? without_variable(environment(), "TRELLION_PLUGIN")
                                    : with_variable(environment(), "TRELLION_PLUGIN", plugin_env);
    return run_program(launch);
}

RunResult run_render(const std::vector<std::string>& args)
{
    std::vector<std::string> render = {"render"};
    render.insert(render.end(), args.begin(), args.end());
    return run_trellion(render);
}

}  // namespace trellion_test
