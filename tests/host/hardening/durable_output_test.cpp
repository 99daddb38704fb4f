// Every output reaches the disk before its name does: trellion run under strace, and the order
// of its syncs and renames read from the trace. For a still, a clip and a preset the temporary
// file is synced, then renamed to the output, then the output's folder is synced, so that after
// a crash the output is either absent (or the old file) or complete.
#include <gtest/gtest.h>

#include "tests/support/images.h"
#include "tests/support/support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using trellion_test::read_file;
using trellion_test::run_program;
using Folder = trellion_test::TempDir;

struct Call {
    std::string name;      // fsync, fdatasync, rename, renameat, renameat2
    std::string fd_path;   // the synced file or folder (strace -y)
    std::string from, to;  // a rename's two names
};

// The calls of a trace written by strace -f -y -qq, in the order they started.
std::vector<Call> read_trace(const std::string& text)
{
    static const std::regex sync(R"re((fsync|fdatasync)\(\d+<([^>]*)>)re");
    static const std::regex rename(
        R"re((rename|renameat|renameat2)\((?:[^,"]*, )?"([^"]*)", (?:[^,"]*, )?"([^"]*)")re");
    std::vector<Call> calls;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("resumed>") != std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, sync))
            calls.push_back({m[1], m[2], "", ""});
        else if (std::regex_search(line, m, rename) && line.find("= -1") == std::string::npos)
            calls.push_back({m[1], "", m[2], m[3]});
    }
    return calls;
}

struct CommitCase {
    std::string name;
    // Makes the inputs in the folder and gives trellion's arguments and the output to follow.
    std::function<std::vector<std::string>(const Folder&, std::string& output)> setup;
};

void PrintTo(const CommitCase& c, std::ostream* os)
{
    *os << c.name;
}

class Commit : public ::testing::TestWithParam<CommitCase> { };

TEST_P(Commit, SyncsTheFileThenRenamesThenSyncsTheFolder)
{
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/install-deps --tests)";
    Folder dir;
    const std::string folder = fs::canonical(dir.path()).string();
    std::string output;
    std::vector<std::string> args = GetParam().setup(dir, output);
    output = dir.file(output);
    const std::string trace = folder + "/trace.txt";
    // LeakSanitizer stops a traced process, so a sanitizer build is traced without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv{"/usr/bin/env",
        "ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != 0 ? std::string(asan) + ":" : "") + "detect_leaks=0",
        "/usr/bin/strace", "-f", "-y", "-qq", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", trace,
        TRELLION_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = run_program(argv);
    if (run.status != 0 && run.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(output));

    const std::vector<Call> calls = read_trace(read_file(trace));
    size_t renamed = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
        if (!calls[i].to.empty() && calls[i].to == output) renamed = i;
    ASSERT_LT(renamed, calls.size()) << "no rename to " << output << " in\n" << read_file(trace);
    EXPECT_EQ(fs::path(calls[renamed].from).parent_path(), fs::path(output).parent_path())
        << "the temporary is beside the output";
    // strace names a synced file by its resolved path.
    const std::string temporary = folder + "/" + fs::path(calls[renamed].from).filename().string();

    bool synced_before = false;
    for (size_t i = 0; i < renamed; ++i) synced_before = synced_before || calls[i].fd_path == temporary;
    EXPECT_TRUE(synced_before) << temporary << " is not synced before its rename:\n" << read_file(trace);
    bool folder_after = false;
    for (size_t i = renamed + 1; i < calls.size(); ++i) folder_after = folder_after || calls[i].fd_path == folder;
    EXPECT_TRUE(folder_after) << folder << " is not synced after the rename:\n" << read_file(trace);
}

std::string still(const Folder& dir)
{
    trellion_test::write_test_image(dir.file("in.png"), 64, 48, 3, 8);
    return dir.file("in.png");
}

INSTANTIATE_TEST_SUITE_P(Outputs, Commit,
    ::testing::Values(CommitCase{"Still",
                          [](const Folder& dir, std::string& output) {
                              output = "out.png";
                              return std::vector<std::string>{"render", still(dir), dir.file(output), "-q"};
                          }},
        CommitCase{"Clip",
            [](const Folder& dir, std::string& output) {
                for (int n = 1; n <= 3; ++n)
                    trellion_test::write_test_image(dir.file("in." + std::to_string(n) + ".png"), 64, 48, 3, 8);
                output = "out.mkv";
                return std::vector<std::string>{
                    "render", dir.file("in.%d.png"), dir.file(output), "--frames", "1-3", "-q"};
            }},
        CommitCase{"Preset",
            [](const Folder& dir, std::string& output) {
                output = "look.preset";
                return std::vector<std::string>{
                    "render", still(dir), dir.file("out.png"), "-q", "--save-preset", dir.file(output)};
            }}),
    [](const ::testing::TestParamInfo<CommitCase>& info) { return info.param.name; });

}  // namespace
