// What the tests of the trellion program share: scratch folders, running programs (the built
// trellion among them) and whole files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trellion_test {

// A fresh empty folder, removed with everything in it by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> list() const;  // names in the folder, sorted

private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error
};

// Starts argv (no shell; argv[0] is looked up on PATH) with this environment, standard input
// from /dev/null and its outputs into these files (a daemon it leaves behind holds no pipe
// open); returns its pid, for the caller to wait for. Throws std::runtime_error if it cannot.
pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
    const std::string& out_path, const std::string& err_path);

// This process's environment, as NAME=VALUE strings.
std::vector<std::string> environment();

// Runs argv (no shell; argv[0] is looked up on PATH) with standard input from /dev/null and
// collects its outputs.
RunResult run_program(const std::vector<std::string>& argv);

// Runs the built trellion with args; TRELLION_PLUGIN is set to plugin_env when not empty, unset
// otherwise.
RunResult run_trellion(const std::vector<std::string>& args, const std::string& plugin_env = "");

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace trellion_test
