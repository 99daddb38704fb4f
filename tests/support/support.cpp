/*
 * Runs child programs for tests and hands back their exit status and output as values. The calls
 * that wait go through one helper, which makes a scratch folder, spawns the child with its output
 * sent to files there, reaps it and then reads the files. Because the output goes to files and not
 * pipes, a child that writes a lot cannot block on a reader. Failures to create the folder, to
 * spawn or to wait are thrown as std::runtime_error, while a child's own failure shows only in the
 * returned status.
 */
#include "tests/support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace trellion_test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in this buffer, so the pattern
    // holds the real path afterwards.
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/trellion-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a folder's contents before the folder, since remove fails on a non-empty
    // one; FTW_PHYS removes symbolic links themselves and does not follow them out of the tree.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> TempDir::list() const
{
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

pid_t start_program(const std::vector<std::string>& argv_s, const std::vector<std::string>& env,
    const std::string& out_path, const std::string& err_path)
{
    // posix_spawnp wants mutable char pointers, hence the copies; they must outlive the call and
    // stay unchanged once their pointers are taken.
    std::vector<std::string> args = argv_s, vars = env;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : vars) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number, so rc is read here and not errno.
    if (rc != 0) throw std::runtime_error("cannot start " + argv_s[0] + ": " + std::strerror(rc));
    return pid;
}

namespace {

// Starts argv with this environment, its outputs into files, and waits for it.
RunResult run(const std::vector<std::string>& argv_s, const std::vector<std::string>& env)
{
    TempDir capture;
    const std::string out_path = capture.file("out"), err_path = capture.file("err");
    const pid_t pid = start_program(argv_s, env, out_path, err_path);
    int status = 0;
    // A signal handled by this process can interrupt the wait, which is then retried.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + argv_s[0]);
    RunResult result;
    // An exit code of 3 gives 3; death by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

}  // namespace

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

RunResult run_program(const std::vector<std::string>& argv)
{
    if (argv.empty()) throw std::runtime_error("nothing to run");
    return run(argv, environment());
}

RunResult run_trellion(const std::vector<std::string>& args, const std::string& plugin_env)
{
    std::vector<std::string> env;
    // The 16 characters compared include the equals sign, so a longer name such as
    // TRELLION_PLUGIN_X is kept. Dropping the inherited entry first leaves no duplicate beside the
    // one added below.
    for (const std::string& e : environment())
        if (e.compare(0, 16, "TRELLION_PLUGIN=") != 0) env.push_back(e);
    if (!plugin_env.empty()) env.push_back("TRELLION_PLUGIN=" + plugin_env);
    std::vector<std::string> argv = {TRELLION_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

}  // namespace trellion_test
