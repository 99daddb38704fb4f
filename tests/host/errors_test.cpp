// Every way a render can be refused or fail, through the built binary: the exit status, a
// message on standard error that names the file or option and the reason, and nothing left
// behind in the output folder.
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

using namespace trellion_test;

namespace {

// One row of the table. The test body runs setup, starts the built program with args, then
// compares the exit status and looks for each message part. args, message and plugin_env all pass
// through expand, because the folder's path is known only once the test is running.
struct ErrorCase {
    const char* name;
    // Null where in.png is enough; the body checks for that before calling it. Files made here
    // count as already present, since the folder is listed only afterwards.
    std::function<void(const TempDir&)> setup;  // in.png (8 x 8 RGBA) exists already
    std::vector<std::string> args;              // "@" starts a path inside the folder
    // The rows expect 2 where the command line itself is refused, such as a bad value, an unknown
    // option or an output that is also the input, and 1 where an input, output or module cannot be
    // used.
    int status;
    std::vector<std::string> message;  // each must appear on standard error; "@" as above
    // The default lets a row end after its message list; MissingModuleFromEnvironment is the row
    // that sets it.
    std::string plugin_env = "";
};

// Replaces every '@', not just a leading one: with the folder /tmp/t, "--plugin=@text.so" becomes
// "--plugin=/tmp/t/text.so". There is no escape, so a row cannot hold a literal '@'. An empty
// string stays empty.
std::string expand(const std::string& s, const TempDir& dir)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '@')
            out += dir.path() + "/";
        else
            out += s[i];
    }
    return out;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state; it exists so that TEST_P can hand each row to the body through GetParam.
class RenderError : public ::testing::TestWithParam<ErrorCase> { };

// Each row gets a folder of its own. The order of the steps matters: the image, then setup, then
// the listing, then the run, so that the last check sees just what the program itself added or
// removed.
TEST_P(RenderError, ExplainsItselfAndLeavesNothingBehind)
{
    const ErrorCase& c = GetParam();
    TempDir dir;
    // TooManyPixels depends on this size: 8 x 8 is 64 pixels, one more than the 63 that row
    // allows, and its message must state both numbers.
    write_test_image(dir.file("in.png"), make_image(8, 8, 4, "uint8", 5));
    if (c.setup) c.setup(dir);
    const auto before = dir.list();
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a, dir));

    RunResult run = run_trellion(args, expand(c.plugin_env, dir));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    // The parts are searched for separately, so their order and the words between them are free to
    // change.
    for (const auto& m : c.message) EXPECT_NE(run.err.find(expand(m, dir)), std::string::npos) << run.err;
    // Our message is one line of its own; a library (libpng) may have printed before it.
    EXPECT_TRUE(run.err.rfind("trellion: ", 0) == 0 || run.err.find("\ntrellion: ") != std::string::npos) << run.err;
    // This compares names, not contents: a file that was there before and got overwritten would
    // not show here. ExistingOutputIsLeftAsItWas reads the bytes for that reason.
    EXPECT_EQ(dir.list(), before);
}

// Cuts a valid PNG at half its length. Unlike the plain text of NotAnImage, the result still
// starts as a PNG, so the program has to notice the failure while reading on. big.png stays in the
// folder and is part of the listing taken before the run.
void truncated_png(const TempDir& dir)
{
    write_test_image(dir.file("big.png"), make_image(64, 64, 3, "uint8", 9));
    std::string bytes = read_file(dir.file("big.png"));
    write_file(dir.file("cut.png"), bytes.substr(0, bytes.size() / 2));
}

// Rows are filled by position: name, setup, args, status, message and, if needed, plugin_env. The
// lambda at the end turns name into the test's name, so names must be unique and made of letters
// and digits. The FAKE_ paths go through expand like any other string and so must not contain '@'.
INSTANTIATE_TEST_SUITE_P(Cases, RenderError,
    ::testing::Values(
        // Values of the plug-in's parameters.
        ErrorCase{"SliderAboveRange", nullptr, {"render", "@in.png", "@out.png", "--brightness", "1.95"}, 2,
            {"--brightness", "1.95", "Brightness", "0.1 to 1.9"}},
        ErrorCase{"SliderBelowRange", nullptr, {"render", "@in.png", "@out.png", "--color", "-127.5"}, 2,
            {"--color", "-127.5", "-127 to 127"}},
        ErrorCase{
            "SliderNaN", nullptr, {"render", "@in.png", "@out.png", "--dodge=nan"}, 2, {"--dodge", "nan", "0 to 255"}},
        ErrorCase{"SliderInfinity", nullptr, {"render", "@in.png", "@out.png", "--contrast", "-inf"}, 2,
            {"--contrast", "-inf"}},
        ErrorCase{"SliderNotANumber", nullptr, {"render", "@in.png", "@out.png", "--x-process", "12abc"}, 2,
            {"--x-process", "12abc"}},
        ErrorCase{"UnknownChoice", nullptr, {"render", "@in.png", "@out.png", "--lens-type", "Fisheye"}, 2,
            {"--lens-type", "Fisheye", "Normal, F.Zuiko, Expired Film, Warm Lens", "1 to 4"}},
        ErrorCase{"ChoiceNumberTooLarge", nullptr, {"render", "@in.png", "@out.png", "--x-process-type", "9"}, 2,
            {"--x-process-type", "E6C41", "1 to 8"}},
        ErrorCase{"UnknownOption", nullptr, {"render", "@in.png", "@out.png", "--sharpness", "3"}, 2, {"--sharpness"}},
        ErrorCase{"BadBits", nullptr, {"render", "@in.png", "@out.png", "--bits", "12"}, 2, {"--bits"}},
        ErrorCase{"FramesForAStill", nullptr, {"render", "@in.png", "@out.png", "--frames", "1-3"}, 2, {"--frames"}},
        ErrorCase{"PatternWithoutFrames", nullptr, {"render", "@in.%04d.png", "@out.%04d.png"}, 2, {"--frames"}},
        ErrorCase{"BackwardFrameRange", nullptr, {"render", "@in.%04d.png", "@out.%04d.png", "--frames", "9-3"}, 2,
            {"--frames", "9-3"}},
        // Inputs.
        ErrorCase{"MissingInput", nullptr, {"render", "@nothing.png", "@out.png"}, 1, {"@nothing.png", "No such file"}},
        ErrorCase{"NotAnImage", [](const TempDir& d) { write_file(d.file("notes.png"), "just some words\n"); },
            {"render", "@notes.png", "@out.png"}, 1, {"@notes.png"}},
        ErrorCase{"TruncatedImage", truncated_png, {"render", "@cut.png", "@out.png"}, 1, {"@cut.png"}},
        ErrorCase{"FolderAsInput", [](const TempDir& d) { mkdir(d.file("sub").c_str(), 0755); },
            {"render", "@sub", "@out.png"}, 1, {"@sub", "folder"}},
        ErrorCase{"TooManyPixels", nullptr, {"render", "@in.png", "@out.png", "--max-pixels", "63"}, 1,
            {"@in.png", "64 pixels", "63"}},
        ErrorCase{"MissingFramesAreNamed",
            [](const TempDir& d) {
                // Of frames 1-4 only 1 and 3 exist, so the message must count 2 of 4 missing and
                // name 0002, a gap in the middle, and 0004, one at the end.
                write_test_image(d.file("s.0001.png"), make_image(4, 4, 3, "uint8", 1));
                write_test_image(d.file("s.0003.png"), make_image(4, 4, 3, "uint8", 1));
            },
            {"render", "@s.####.png", "@o.####.png", "--frames", "1-4"}, 1, {"2 of 4", "@s.0002.png", "@s.0004.png"}},
        // Outputs.
        ErrorCase{"OutputFolderUnderAFile", [](const TempDir& d) { write_file(d.file("plain"), "x"); },
            {"render", "@in.png", "@plain/sub/out.png"}, 1,
            {"@plain/sub/out.png", "cannot make its folder @plain/sub"}},
        ErrorCase{"OutputFolderIsAFile", [](const TempDir& d) { write_file(d.file("plain"), "x"); },
            {"render", "@in.png", "@plain/out.png"}, 1, {"@plain/out.png"}},
        ErrorCase{"ExistingOutput", [](const TempDir& d) { write_file(d.file("out.png"), "keep me"); },
            {"render", "@in.png", "@out.png"}, 1, {"@out.png", "exists", "-y"}},
        ErrorCase{"OutputIsAPipe", [](const TempDir& d) { mkfifo(d.file("pipe.png").c_str(), 0666); },
            {"render", "@in.png", "@pipe.png", "-y"}, 1, {"@pipe.png", "not a regular file"}},
        ErrorCase{"OutputIsInput", nullptr, {"render", "@in.png", "@in.png", "-y"}, 2, {"@in.png", "input"}},
        ErrorCase{"OutputIsInputThroughDot", nullptr, {"render", "@in.png", "@./in.png", "-y"}, 2, {"input"}},
        ErrorCase{"OutputIsInputThroughSymlink",
            [](const TempDir& d) {
                // Without the link, link.png would be just a new output name and the row would
                // test something else, so a failure here stops the whole test program.
                if (symlink(d.file("in.png").c_str(), d.file("link.png").c_str()) != 0) std::abort();
            },
            {"render", "@in.png", "@link.png", "-y"}, 2, {"@link.png", "input"}},
        ErrorCase{"UnknownOutputFormat", nullptr, {"render", "@in.png", "@out.nosuchformat"}, 1, {"@out.nosuchformat"}},
        // The module.
        ErrorCase{"MissingModule", nullptr, {"--plugin", "@none.so", "render", "@in.png", "@out.png"}, 1,
            {"@none.so", "cannot be loaded"}},
        ErrorCase{"MissingModuleFromEnvironment", nullptr, {"params"}, 1, {"@gone.so"}, "@gone.so"},
        ErrorCase{"NotAModule", [](const TempDir& d) { write_file(d.file("text.so"), "not a module"); },
            {"render", "@in.png", "@out.png", "--plugin=@text.so"}, 1, {"@text.so", "cannot be loaded"}},
        ErrorCase{"ModuleWithoutEffectMain", nullptr, {"--plugin", FAKE_NO_EFFECT_MAIN, "about"}, 1,
            {FAKE_NO_EFFECT_MAIN, "lacks the entry point EffectMain"}},
        ErrorCase{"ModuleOfAnotherKind", nullptr, {"--plugin", FAKE_WRONG_KIND, "render", "@in.png", "@out.png"}, 1,
            {FAKE_WRONG_KIND, "0x41454750", "not an effect"}},
        ErrorCase{"ModuleOfAnotherInterface", nullptr, {"--plugin", FAKE_OLD_INTERFACE, "params"}, 1,
            {FAKE_OLD_INTERFACE, "interface version 12.25"}},
        ErrorCase{"ModuleParameterTakesAHostOption", nullptr, {"--plugin", FAKE_HOST_OPTION, "params"}, 1,
            {FAKE_HOST_OPTION, "\"Skip Existing\" would reuse the option --skip-existing"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The same refusal as the ExistingOutput row, run without -y, but here the file's content is read
// back.
TEST(RenderError, ExistingOutputIsLeftAsItWas)
{
    TempDir dir;
    write_test_image(dir.file("in.png"), make_image(8, 8, 3, "uint8", 5));
    write_file(dir.file("out.png"), "keep me");
    EXPECT_EQ(run_trellion({"render", dir.file("in.png"), dir.file("out.png")}).status, 1);
    EXPECT_EQ(read_file(dir.file("out.png")), "keep me");
}

TEST(RenderError, UnwritableFolderIsRefused)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    TempDir dir;
    write_test_image(dir.file("in.png"), make_image(8, 8, 3, "uint8", 5));
    // Mode 0555 lets the folder be entered and listed, but no file can be created in it.
    mkdir(dir.file("locked").c_str(), 0555);
    RunResult run = run_trellion({"render", dir.file("in.png"), dir.file("locked/out.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    // Without write permission nothing inside the folder could be deleted. The checks above are
    // EXPECT, not ASSERT, so this line is reached even when they fail.
    chmod(dir.file("locked").c_str(), 0755);
    EXPECT_EQ(TempDir().list().size(), 0u);
}

// An interrupt while the output is being written leaves neither the output nor the
// temporary file it was being written to.
TEST(RenderError, InterruptLeavesNoPartialFile)
{
    // Counts the renders that a signal really stopped. A render may finish first, so one of the
    // two is enough, but with none the test would have proved nothing.
    int interrupted = 0;
    for (int signal_number : {SIGINT, SIGTERM}) {
        TempDir dir;
        // Noise does not compress: writing it takes long enough to be caught in the act.
        write_test_image(dir.file("in.png"), make_image(2400, 2400, 3, "uint16", 11));
        const std::string out = dir.file("out.png");
        Launch launch;
        launch.argv = trellion_argv({"render", dir.file("in.png"), out, "-q"});
        // Returns while the program is still running, which lets the loop below watch the folder.
        const pid_t pid = start_program(launch);

        bool caught = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The temporary file exists only while the output is being written, hence the short pause
        // between looks. The image holds 2400 x 2400 x 3 samples of 2 bytes, about 34.6 MB, which
        // keeps that time long enough to hit.
        while (!caught && std::chrono::steady_clock::now() < give_up) {
            for (const auto& name : dir.list())
                if (name.find(".trellion-") != std::string::npos) caught = true;
            if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(caught) << "the temporary file never appeared";
        // The process has not been waited for yet, so its pid cannot have passed to another
        // process, even if the render has just ended.
        kill(pid, signal_number);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // finished first: nothing to check
        // The program must die of the signal itself. Catching it, cleaning up and exiting with a
        // code such as 130 would fail here, because the parent would then see an ordinary exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        // An exact list, so both a partial out.png and a leftover temporary file fail it.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.png"});
        ++interrupted;
    }
    EXPECT_GT(interrupted, 0) << "every render finished before it could be interrupted";
}

}  // namespace
