// How the tests start programs (the built trellion among them): one way, fork and exec with
// everything made ready first, so that a test can say what the program gets (its environment,
// standard streams, folder, ignored signals, user) and wait for it by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trellion_test {

// This process's environment, as NAME=VALUE strings.
std::vector<std::string> environment();

// env with NAME set to value (replacing what it held), or without NAME.
std::vector<std::string> with_variable(std::vector<std::string> env, const std::string& name, const std::string& value);
std::vector<std::string> without_variable(std::vector<std::string> env, const std::string& name);

// Whether name is a program exec would find on PATH (or, with a slash, an executable file).
bool on_path(const std::string& name);

// What a program is started with. A stream's file is opened by the child before anything else
// (as the test's user); an empty name keeps the test's own stream.
struct Launch {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    std::vector<std::string> env = environment();
    std::string in = "/dev/null";
    std::string out;
    std::string err;
    int out_fd = -1;           // instead of out: a descriptor (a pipe's write end) for standard output
    std::string folder;        // the folder it starts in; empty: the test's
    std::vector<int> ignored;  // signals it starts with ignored, as under nohup
    bool as_nobody = false;    // root drops to the user nobody first; any other user runs as itself
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error
};

// Starts the program and returns its pid, for the caller to wait for. Throws std::runtime_error
// if it cannot start (no such program, a stream or folder that cannot be opened).
pid_t start_program(const Launch& launch);

// Waits for pid; its exit status, or 128 + the signal that ended it.
int wait_program(pid_t pid);

// Runs the program to its end, its outputs collected through files (so that a daemon it leaves
// behind holds no pipe open); the launch's out and err are not used.
RunResult run_program(const Launch& launch);
RunResult run_program(const std::vector<std::string>& argv);

// Runs the program with a terminal of this many columns (0: the terminal's own size) as its
// standard input, output and error; out holds what the terminal received.
RunResult run_in_terminal(const Launch& launch, int columns = 0);

// The built trellion's command line for args.
std::vector<std::string> trellion_argv(const std::vector<std::string>& args);

// Runs the built trellion with args; TRELLION_PLUGIN is set to plugin_env when not empty, unset
// otherwise.
RunResult run_trellion(const std::vector<std::string>& args, const std::string& plugin_env = "");

// `trellion render` with args, run as run_trellion runs it.
RunResult run_render(const std::vector<std::string>& args);

}  // namespace trellion_test
