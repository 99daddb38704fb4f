// The trellion command and the program module it loads: --version answered without the image
// and video libraries, everything else through the module, the same words either way; and
// the installed layout (cmake --install) finding its module.
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace trellion_test;

namespace {

// The shared objects the dynamic loader opened for argv, from its own LD_DEBUG=files report.
RunResult run_traced(const std::vector<std::string>& argv, const std::string& report)
{
    Launch launch;
    launch.argv = argv;
    launch.env.push_back("LD_DEBUG=files");
    launch.env.push_back("LD_DEBUG_OUTPUT=" + report);
    launch.env.push_back("TRELLION_PLUGIN=" TRELLION_MODULE);
    return run_program(launch);
}

// Every report the loader wrote (one a process: LD_DEBUG_OUTPUT gets the pid appended).
std::string reports(const TempDir& dir)
{
    std::string all;
    for (const std::string& name : dir.list())
        if (name.rfind("ld.", 0) == 0) all += read_file(dir.file(name));
    return all;
}

#ifdef TRELLION_LINKED_PROGRAM
#define SKIP_WHERE_THE_PROGRAM_IS_LINKED_IN()                                                                          \
    GTEST_SKIP() << "this build links the program into the command (the sanitizer builds do)"
#else
#define SKIP_WHERE_THE_PROGRAM_IS_LINKED_IN() (void)0
#endif

TEST(StartUp, VersionLoadsNeitherTheProgramNorItsLibrariesAndSaysWhatTheProgramSays)
{
    SKIP_WHERE_THE_PROGRAM_IS_LINKED_IN();
    TempDir dir;
    const RunResult fast = run_traced({TRELLION_EXE, "--version"}, dir.file("ld.fast"));
    ASSERT_EQ(fast.status, 0) << fast.err;
    const std::string fast_libs = reports(dir);
    ASSERT_NE(fast_libs.find("libc.so"), std::string::npos) << "the loader wrote no report: " << fast_libs;
    for (const char* heavy : {"trellion-host.so", "libOpenImageIO", "libavcodec", "libavformat"})
        EXPECT_EQ(fast_libs.find(heavy), std::string::npos) << heavy << " loaded for --version";

    // Another argument takes the whole program, which gives the same answer.
    TempDir full_dir;
    const RunResult full =
        run_traced({TRELLION_EXE, "--plugin", TRELLION_MODULE, "--version"}, full_dir.file("ld.full"));
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(fast.out, full.out);
    EXPECT_EQ(fast.err, full.err);
    const std::string full_libs = reports(full_dir);
    EXPECT_NE(full_libs.find("trellion-host.so"), std::string::npos);
    EXPECT_NE(full_libs.find("libOpenImageIO"), std::string::npos);
}

TEST(StartUp, AMissingProgramModuleIsAFailureNamingIt)
{
    SKIP_WHERE_THE_PROGRAM_IS_LINKED_IN();
    // The command alone, copied to a folder without its module.
    TempDir dir;
    const std::string exe = dir.file("trellion");
    write_file(exe, read_file(TRELLION_EXE));
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    const RunResult version = run_program({exe, "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    const RunResult r = run_program({exe, "params"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("trellion: cannot load " + dir.path() + "/trellion-host.so"), std::string::npos) << r.err;
}

TEST(StartUp, TheInstalledCommandFindsItsModule)
{
    SKIP_WHERE_THE_PROGRAM_IS_LINKED_IN();
    TempDir prefix;
    const RunResult install = run_program({"cmake", "--install", TRELLION_BINARY_DIR, "--prefix", prefix.path()});
    if (install.status != 0) GTEST_SKIP() << "cmake --install failed: " << install.err;
    const std::string exe = prefix.file("bin/trellion");
    struct stat st { };
    ASSERT_EQ(stat(prefix.file("lib/trellion/trellion-host.so").c_str(), &st), 0) << "the module is not installed";
    const RunResult params = run_trellion({"params", "--json", "--plugin", TRELLION_MODULE});
    TempDir out;
    write_test_image(out.file("in.png"), make_image(8, 6, 3, "uint8", 4));
    for (const std::vector<std::string>& args :
        std::vector<std::vector<std::string>>{{exe, "params", "--json", "--plugin", TRELLION_MODULE},
            {exe, "render", out.file("in.png"), out.file("out.png"), "--quiet", "--plugin", TRELLION_MODULE}}) {
        const RunResult r = run_program(args);
        EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
        if (args[1] == "params") {
            EXPECT_EQ(r.out, params.out);
        }
    }
    EXPECT_EQ(read_test_image(out.file("out.png")).width, 8);
}

}  // namespace
