// The command line as people use it, through the built binary: mistakes answered with the
// closest word, the last of a repeated option, --quiet, sequences found on disk, frame sets,
// --skip-existing and --start-number, the folders of an output pattern, params --json, and a
// progress bar that fits a narrow terminal.
#include "plugin/Trellion_Params.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace trellion_test;

namespace {

// A sequence of small frames, each its own pixels.
void make_sequence(const TempDir& dir, const std::string& name, const std::vector<int>& frames)
{
    // The number goes into make_image as well as into the name, so a frame written under the wrong
    // number shows when files are compared byte for byte.
    for (int n : frames) {
        char file[64];
        // The name itself is the format, so it must hold exactly one integer conversion such as
        // %04d; a #### pattern would not be filled in. A result of 64 characters or more would be
        // cut.
        std::snprintf(file, sizeof file, name.c_str(), n);
        write_test_image(dir.file(file), make_image(6, 4, 3, "uint8", uint32_t(n)));
    }
}

// Each row is a command line that must end with status 2 and a message holding the given text. The
// rows cover both spellings of an option's value (apart and after =), misspelt commands,
// subcommands and choices, and words with several close matches or none.
TEST(Mistakes, AreAnsweredWithTheClosestWordInTheOrderGiven)
{
    TempDir dir;
    write_test_image(dir.file("in.png"), make_image(4, 4, 3, "uint8", 1));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages are searched for as substrings, so a row may hold only the part that matters. The
    // line feed after frobnicate is part of its text: it shows that no suggestion follows when
    // nothing is close.
    const Case cases[] = {
        {{"render", dir.file("in.png"), dir.file("out.png"), "--dogde", "100"},
            "render: unknown option --dogde; did you mean --dodge?"},
        {{"render", dir.file("in.png"), dir.file("out.png"), "--dogde=100"},
            "render: unknown option --dogde; did you mean --dodge?"},
        {{"render", dir.file("in.png"), dir.file("out.png"), "--x-proces-type", "bw"},
            "did you mean --x-process-type?"},
        {{"contact-sheet", dir.file("in.png"), dir.file("out.png"), "--thumbwidth", "20"},
            "contact-sheet: unknown option --thumbwidth; did you mean --thumb-width?"},
        {{"render", dir.file("in.png"), dir.file("out.png"), "extra"}, "render: unexpected argument \"extra\""},
        {{"rendr", dir.file("in.png"), dir.file("out.png")}, "unknown command \"rendr\"; did you mean render?"},
        {{"--plugin", TRELLION_MODULE, "parmas"}, "unknown command \"parmas\"; did you mean params?"},
        {{"frobnicate"}, "unknown command \"frobnicate\"\n"},
        // A command under a command, a name begun, a short option and a choice.
        {{"farm", "sumbit", dir.file("in.png"), dir.file("out.png")},
            "farm: unknown command \"sumbit\"; did you mean submit?"},
        {{"farm"}, "farm: a command is required: submit, status, resume"},
        {{"render", dir.file("in.png"), dir.file("out.png"), "--vignette", "100"},
            "unknown option --vignette; did you mean --vignetting-radius or --vignetting-amount?"},
        {{"render", dir.file("in.png"), dir.file("out.png"), "-Y"}, "unknown option -Y; did you mean -y?"},
        {{"render", dir.file("in.png"), dir.file("out.png"), "--x-process-type", "vintag"},
            "\"vintag\" is not a choice for X-Process Type (choices: Type1, Type2, Type3, Type4, Type5, E6C41, BW, "
            "Vintage, or 1 to 8); did you mean Vintage?"},
        {{"render", dir.file("in.png"), dir.file("out.png"), "--lens-type", "warm len"}, "did you mean Warm Lens?"},
    };
    for (const Case& c : cases) {
        const RunResult run = run_trellion(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        // rfind from position 0 can match only at the start, so this asks whether the message
        // begins with the program's name.
        EXPECT_EQ(run.err.rfind("trellion: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Arguments are to be named in the order given; a message with the value ahead of its
        // option would have turned them round.
        EXPECT_EQ(run.err.find("100 --dogde"), std::string::npos) << run.err;
    }
    // The input is still the only file in the folder, so none of the refused commands left an
    // output or a partial file behind.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.png"});

    // One letter off a short option is another option: -Q means -q, never -h; -Z means nothing.
    const RunResult q = run_trellion({"render", dir.file("in.png"), dir.file("out.png"), "-Q"});
    EXPECT_EQ(q.status, 2);
    EXPECT_NE(q.err.find("unknown option -Q; did you mean -q?"), std::string::npos) << q.err;
    const RunResult z = run_trellion({"render", dir.file("in.png"), dir.file("out.png"), "-Z"});
    EXPECT_EQ(z.status, 2);
    EXPECT_NE(z.err.find("unknown option -Z"), std::string::npos) << z.err;
    EXPECT_EQ(z.err.find("did you mean"), std::string::npos) << z.err;
}

// Two renders whose last values agree must give the same bytes. The earlier --dodge 10 and
// --bits=8 may leave no trace, the forms with a space and with = count as one option, and a quiet
// flag given twice is no error.
TEST(RepeatedOptions, TakeTheLastValue)
{
    TempDir dir;
    write_test_image(dir.file("in.png"), make_image(16, 12, 3, "uint8", 2));
    RunResult once =
        run_trellion({"render", dir.file("in.png"), dir.file("once.png"), "--dodge", "150", "--bits", "16"});
    ASSERT_EQ(once.status, 0) << once.err;
    RunResult twice = run_trellion({"render", dir.file("in.png"), dir.file("twice.png"), "--dodge", "10", "--bits=8",
        "--dodge=150", "-q", "--quiet", "--bits", "16"});
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(read_file(dir.file("once.png")), read_file(dir.file("twice.png")));
    // The same two values the other way round end on 10 and must give a different picture. This
    // shows that --dodge reaches the pixels, without which the equality above would prove little.
    RunResult other =
        run_trellion({"render", dir.file("in.png"), dir.file("other.png"), "--dodge", "150", "--dodge", "10"});
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(read_file(dir.file("once.png")), read_file(dir.file("other.png")));
}

// A pattern without --frames takes every frame on disk and says which; the output's folders
// are made and named; --quiet keeps all of it off standard error, on every command.
TEST(Sequences, FindTheirFramesOnDiskAndMakeTheOutputFolders)
{
    TempDir dir;
    // Frame 1004 is left out so that the notice has to write both a run and a single number,
    // 1001-1003,1005, and count four frames.
    make_sequence(dir, "s.%04d.png", {1001, 1002, 1003, 1005});
    // Neither graded nor graded/v1 exists yet, so two levels of folder have to be made.
    RunResult run = run_trellion({"render", dir.file("s.%04d.png"), dir.file("graded/v1/o.%04d.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("frames 1001-1003,1005 found on disk (4 frames)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("made the folder " + dir.file("graded/v1")), std::string::npos) << run.err;
    for (const char* n : {"1001", "1002", "1003", "1005"})
        EXPECT_TRUE(read_file(dir.file("graded/v1/o." + std::string(n) + ".png")).size() > 0) << n;

    // The #### form names the same four-digit files as %04d. The folder q is missing as well, so
    // this run makes one and still has to say nothing.
    RunResult quiet = run_trellion({"render", dir.file("s.####.png"), dir.file("q/o.####.png"), "-q"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    // Quiet changes only what is said: the last frame has the same bytes as in the run above.
    EXPECT_EQ(read_file(dir.file("q/o.1005.png")), read_file(dir.file("graded/v1/o.1005.png")));

    // A sheet is made from one frame, so a pattern needs --frame to pick it; the same command
    // without it is refused further down with a message that names the option.
    RunResult sheet = run_trellion({"contact-sheet", dir.file("s.%04d.png"), dir.file("sheet.png"), "--frame", "1002",
        "--sweep", "dodge=0,255", "--thumb-width", "6", "-q"});
    EXPECT_EQ(sheet.status, 0) << sheet.err;
    EXPECT_EQ(sheet.err, "");
    RunResult no_frame = run_trellion({"contact-sheet", dir.file("s.%04d.png"), dir.file("sheet2.png")});
    EXPECT_EQ(no_frame.status, 2);
    EXPECT_NE(no_frame.err.find("--frame"), std::string::npos) << no_frame.err;
    RunResult plot = run_trellion({"plot", dir.file("plot.png"), "-q"});
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(plot.err, "");

    // No file matches this pattern, so there is no frame to take. The refusal has to come before
    // the output folder is made, which the check on x below depends on.
    RunResult none = run_trellion({"render", dir.file("t.%04d.png"), dir.file("x/o.%04d.png")});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--frames"), std::string::npos) << none.err;
    struct stat st;
    EXPECT_NE(stat(dir.file("x").c_str(), &st), 0) << "nothing made for a render that did not start";
}

// A still's missing folders are made as a pattern's are, and named; from a pipe too.
TEST(Stills, MakeTheOutputFolderAsPatternsDo)
{
    TempDir dir;
    write_test_image(dir.file("in.png"), make_image(6, 4, 3, "uint8", 4));
    const RunResult run = run_trellion({"render", dir.file("in.png"), dir.file("new/folder/out.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The text searched for runs to the line feed, so the notice must name the whole nested path
    // in one line and not one line for each level.
    EXPECT_NE(run.err.find("made the folder " + dir.file("new/folder") + " for the output\n"), std::string::npos)
        << run.err;
    EXPECT_FALSE(read_file(dir.file("new/folder/out.png")).empty());
    // The shell is there for the redirection, and - as the input makes render read standard input.
    // The paths stand unquoted in the command, so the temporary folder's name must hold no spaces
    // or shell characters.
    const RunResult piped = run_program({"sh", "-c",
        std::string(TRELLION_EXE) + " render - " + dir.file("piped/out.png") + " -q < " + dir.file("in.png")});
    ASSERT_EQ(piped.status, 0) << piped.err;
    // The same picture gives the same bytes whether it was read from a named file or from standard
    // input.
    EXPECT_EQ(read_file(dir.file("piped/out.png")), read_file(dir.file("new/folder/out.png")));
}

// Frames piped one after another to a still render are refused, not taken as the first alone;
// bytes after a single image's end are left to the reader, as before.
TEST(Stills, RefuseSeveralImagesThroughAPipe)
{
    TempDir dir;
    write_test_image(dir.file("a.png"), make_image(6, 4, 3, "uint8", 1));
    write_test_image(dir.file("b.png"), make_image(6, 4, 3, "uint8", 2));
    // Three whole PNG files back to back, which is what the message must count, although the first
    // and the last are the same picture.
    write_file(dir.file("three.png"),
        read_file(dir.file("a.png")) + read_file(dir.file("b.png")) + read_file(dir.file("a.png")));
    // What follows this image is no second PNG, so the render below must go through with status 0.
    write_file(dir.file("tail.png"), read_file(dir.file("a.png")) + "trailing words\n");
    const std::string exe = TRELLION_EXE;
    const RunResult three =
        run_program({"sh", "-c", exe + " render - " + dir.file("out.png") + " < " + dir.file("three.png")});
    EXPECT_EQ(three.status, 2) << three.err;
    EXPECT_NE(three.err.find("standard input: holds 3 PNG images one after another, but a pipe carries one still"),
        std::string::npos)
        << three.err;
    // One line feed means one line: the refusal stands alone, with no second complaint after it.
    EXPECT_EQ(std::count(three.err.begin(), three.err.end(), '\n'), 1) << three.err;
    struct stat st;
    EXPECT_NE(stat(dir.file("out.png").c_str(), &st), 0) << "nothing written";
    const RunResult tail =
        run_program({"sh", "-c", exe + " render - " + dir.file("out.png") + " -q < " + dir.file("tail.png")});
    EXPECT_EQ(tail.status, 0) << tail.err;
}

// Gives the names that begin with the prefix, in the order the folder is listed. The comparisons
// below are with lists in name order, so they depend on dir.list() being sorted. The dot at the
// end of a prefix keeps similar names apart, such as s. and step.
std::vector<std::string> outputs(const TempDir& dir, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& name : dir.list())
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    return out;
}

TEST(Sequences, TakeStepsListsSkipExistingAndStartNumber)
{
    TempDir dir;
    make_sequence(dir, "s.%04d.png", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // A render of all ten frames serves as the reference: later runs must give the same bytes for
    // the same input frame, however the frame was chosen.
    ASSERT_EQ(run_trellion({"render", dir.file("s.%04d.png"), dir.file("all.%04d.png"), "-q"}).status, 0);

    // A step counts from the first frame: 1-10x4 takes 1, 5 and 9, and the next, 13, lies past the
    // end.
    RunResult step = run_trellion({"render", dir.file("s.%04d.png"), dir.file("step.%04d.png"), "--frames", "1-10x4"});
    ASSERT_EQ(step.status, 0) << step.err;
    EXPECT_EQ(outputs(dir, "step."), (std::vector<std::string>{"step.0001.png", "step.0005.png", "step.0009.png"}));

    // The list is out of order on purpose. The folder shows only which frames were made, 2, 4, 5
    // and 9, not the order in which they were rendered.
    RunResult list = run_trellion({"render", dir.file("s.%04d.png"), dir.file("list.%04d.png"), "--frames", "9,2,4-5"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(outputs(dir, "list."),
        (std::vector<std::string>{"list.0002.png", "list.0004.png", "list.0005.png", "list.0009.png"}));
    // Choosing a frame from a list must not shift the input: output 9 is still made from input 9.
    EXPECT_EQ(read_file(dir.file("list.0009.png")), read_file(dir.file("all.0009.png")));

    // 3-9x3 is 3, 6 and 9. The first becomes 1001 and the others move by the same 998, which gives
    // 1004 and 1007; output 1007 therefore holds input 9, as the comparison below checks.
    RunResult renumbered = run_trellion(
        {"render", dir.file("s.%04d.png"), dir.file("re.%d.png"), "--frames", "3-9x3", "--start-number", "1001"});
    ASSERT_EQ(renumbered.status, 0) << renumbered.err;
    EXPECT_EQ(outputs(dir, "re."), (std::vector<std::string>{"re.1001.png", "re.1004.png", "re.1007.png"}));
    EXPECT_EQ(read_file(dir.file("re.1007.png")), read_file(dir.file("all.0009.png")));
    // A list keeps its distances from the first frame, as the README's example says.
    RunResult picks = run_trellion(
        {"render", dir.file("s.%04d.png"), dir.file("pick.%d.png"), "--frames", "2,4-5,9", "--start-number", "1"});
    ASSERT_EQ(picks.status, 0) << picks.err;
    // The first frame, 2, becomes 1, so each number drops by one: 2, 4, 5 and 9 are written as 1,
    // 3, 4 and 8, with the gaps kept.
    EXPECT_EQ(
        outputs(dir, "pick."), (std::vector<std::string>{"pick.1.png", "pick.3.png", "pick.4.png", "pick.8.png"}));
    // The README's sentence is tied to this behaviour, so its wording cannot change without this
    // test. Its numbers follow the same rule with a shift of 1000: 1005 becomes 5 and 1010-1020
    // becomes 10-20.
    const std::string readme = read_file(TRELLION_SOURCE_DIR "/README.md");
    EXPECT_NE(readme.find("(1001,1005,1010-1020 is written as 1, 5, 10-20)"), std::string::npos);

    // A re-run after an interruption: the frames already there are kept as they are.
    write_file(dir.file("part.0004.png"), "complete already");
    // The text is not a PNG, so a frame is kept because its file is there and not because of what
    // it holds. A render over it would replace the words, which the comparison below would show.
    write_file(dir.file("part.0007.png"), "complete already");
    RunResult resumed = run_trellion({"render", dir.file("s.%04d.png"), dir.file("part.%04d.png"), "--skip-existing"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("kept 2 output frames"), std::string::npos) << resumed.err;
    // Two frames were kept and eight rendered, which makes up all ten.
    EXPECT_EQ(outputs(dir, "part.").size(), 10u);
    EXPECT_EQ(read_file(dir.file("part.0004.png")), "complete already");
    EXPECT_EQ(read_file(dir.file("part.0005.png")), read_file(dir.file("all.0005.png")));
    // With all ten outputs in place there is nothing left to render, and that counts as success,
    // not as an error.
    RunResult again = run_trellion({"render", dir.file("s.%04d.png"), dir.file("part.%04d.png"), "--skip-existing"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("kept 10 output frames"), std::string::npos) << again.err;

    // Three kinds of refusal: two options that exclude each other, a step of zero, and a range
    // without its end. The first word of each is the option that the message must name.
    for (const std::vector<std::string>& bad :
        {std::vector<std::string>{"--skip-existing", "-y"}, {"--frames", "1-4x0"}, {"--frames", "3,1-"}}) {
        std::vector<std::string> args = {"render", dir.file("s.%04d.png"), dir.file("bad.%04d.png")};
        args.insert(args.end(), bad.begin(), bad.end());
        RunResult refused = run_trellion(args);
        EXPECT_EQ(refused.status, 2) << bad[0];
        EXPECT_NE(refused.err.find(bad[0]), std::string::npos) << refused.err;
    }
    // A clip is made from FIRST-LAST.
    RunResult clip = run_trellion({"render", dir.file("s.%04d.png"), dir.file("bad.mkv"), "--frames", "1-9x2"});
    EXPECT_EQ(clip.status, 2);
    EXPECT_NE(clip.err.find("--frames 1-9x2: a clip OUTPUT is made of one run of frames FIRST-LAST"), std::string::npos)
        << clip.err;
    // The frames come from the disk here, without --frames. Since 3 is missing, 1, 2 and 4 are not
    // one run, and a clip is refused just as it is for the stepped set above.
    TempDir gaps;
    make_sequence(gaps, "g.%04d.png", {1, 2, 4});
    RunResult gap = run_trellion({"render", gaps.file("g.%04d.png"), gaps.file("g.mkv")});
    EXPECT_EQ(gap.status, 2);
    EXPECT_NE(gap.err.find("the frames on disk have gaps"), std::string::npos) << gap.err;

    // The input is one file and not a pattern, so there is no sequence to renumber; the option is
    // refused and not passed over in silence.
    RunResult still = run_trellion({"render", dir.file("s.0001.png"), dir.file("one.png"), "--start-number", "5"});
    EXPECT_EQ(still.status, 2);
    EXPECT_NE(still.err.find("--start-number"), std::string::npos) << still.err;
    // Covers the refused runs above that were to write under this prefix, the clip included: none
    // may leave a file behind.
    EXPECT_TRUE(outputs(dir, "bad.").empty());
}

TEST(Params, ListAsJsonForScripts)
{
    const RunResult run = run_trellion({"params", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    TempDir dir;
    write_file(dir.file("params.json"), run.out);
    // Python's own JSON reader is the judge of the syntax; what it reads must be the table.
    const std::string check = "import json,sys; p=json.load(open(sys.argv[1])); "
                              "d={x[\"option\"]: x for x in p}; "
                              "assert len(p) == " +
        std::to_string(kParamCount) +
        "; assert d[\"--brightness\"][\"min\"] == 0.1 and d[\"--brightness\"][\"max\"] == 1.9; "
        "assert d[\"--dodge\"][\"default\"] == 129; assert d[\"--lens-type\"][\"choices\"][3] == \"Warm Lens\"; "
        "assert d[\"--x-process-type\"][\"default\"] == \"Type2\" and d[\"--x-process-type\"][\"default_number\"] == "
        "2";
    // The skip stands after the run of params --json, so a machine without Python still checks
    // that the command succeeds; only the contents go unread.
    if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    // In the check, p is the list as read and d holds the same entries keyed by option. Index 3
    // counts from zero and so means the fourth choice, while default_number counts from 1, which
    // makes Type2 number 2. A failed assert ends Python with a status other than 0 and leaves its
    // traceback in checked.err.
    const RunResult checked = run_program({"python3", "-c", check, dir.file("params.json")});
    EXPECT_EQ(checked.status, 0) << checked.err << run.out;
}

// What trellion writes to a terminal of this many columns (COLUMNS unset, so that it asks the
// terminal): a line per redraw (carriage return, no line feed), each narrower than the
// terminal, until the last.
RunResult trellion_in_terminal(const std::vector<std::string>& args, int columns)
{
    Launch launch;
    launch.argv = trellion_argv(args);
    launch.env = without_variable(launch.env, "COLUMNS");
    // Callers look for the bar and the notices in the result's out, whereas the tests that run
    // without a terminal read the notices from err.
    return run_in_terminal(launch, columns);
}

// Rebuilds the lines a person would have seen one after another. Escape sequences go first, so
// that a line's length counts what is shown, and then each carriage return or line feed ends a
// line. Empty pieces are dropped: a return followed by a line feed ends one line and does not add
// a blank one.
std::vector<std::string> drawn_lines(const std::string& output)
{
    // Matches an escape, a bracket, digits or semicolons, and a closing letter, as in ESC[K or
    // ESC[0;32m. Sequences of another shape, such as ESC[?25l, stay in the text and add to its
    // length.
    static const std::regex escape("\x1b\\[[0-9;]*[A-Za-z]");
    const std::string plain = std::regex_replace(output, escape, "");
    std::vector<std::string> lines;
    std::string line;
    for (char c : plain) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Text after the last return or line feed is a line too, so a bar that was not closed still
    // gets checked.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(Progress, CoversReadingRenderingAndWritingAndFitsANarrowTerminal)
{
    TempDir dir;
    // Above the size from which a single frame shows its progress.
    write_test_image(dir.file("big.png"), make_image(2400, 1800, 3, "uint8", 3));
    const RunResult still = trellion_in_terminal({"render", dir.file("big.png"), dir.file("out.png")}, 50);
    ASSERT_EQ(still.status, 0) << still.out;
    const std::vector<std::string> lines = drawn_lines(still.out);
    ASSERT_FALSE(lines.empty());
    bool reading = false, rendering = false, writing = false;
    for (const auto& line : lines) {
        // Strictly narrower than the terminal: a line that wrapped would leave the next carriage
        // return at the start of the wrong row, and the redraw would not cover the old line.
        EXPECT_LT(line.size(), 50u) << line;
        // The three flags gather over the whole run, because a single redraw shows just one stage.
        // The bracket in the prefix makes sure that it is a bar and not some other message.
        reading = reading || line.rfind("reading [", 0) == 0;
        rendering = rendering || line.rfind("rendering [", 0) == 0;
        writing = writing || line.rfind("writing [", 0) == 0;
        if (line.rfind("reading", 0) == 0) {
            // The two spaces matter: 10% or 100% also ends in 0% but would not match. The figure
            // stays at zero for as long as the frame is being read.
            EXPECT_NE(line.find("  0%"), std::string::npos) << line;
        }
        if (line.rfind("writing", 0) == 0) {
            // Two thirds cut down to a whole percent: reading and rendering are behind it, and
            // writing is the last of three stages.
            EXPECT_NE(line.find(" 66%"), std::string::npos) << line;
        }
        EXPECT_EQ(line.find("left"), std::string::npos) << "a single frame claims no time left: " << line;
    }
    EXPECT_TRUE(reading && rendering && writing) << still.out;
    EXPECT_NE(lines.back().find("100%"), std::string::npos) << lines.back();
    // Redraws go back with a carriage return alone; a second line feed would mean that the bar had
    // scrolled down the screen instead of being redrawn in place.
    EXPECT_EQ(std::count(still.out.begin(), still.out.end(), '\n'), 1) << "one line feed, at the end";

    make_sequence(dir, "s.%04d.png", {1, 2, 3, 4, 5, 6});
    const RunResult sequence = trellion_in_terminal({"render", dir.file("s.%04d.png"), dir.file("o.%04d.png")}, 50);
    ASSERT_EQ(sequence.status, 0) << sequence.out;
    // Searched for and not matched whole, so 2.5/6 frames would pass through its 5/6. That is why
    // the loop below looks for a full stop separately.
    static const std::regex count("(\\d+)/6 frames");
    int counted = 0;
    for (const auto& line : drawn_lines(sequence.out)) {
        if (line.find("trellion: ") == 0) continue;  // the notice naming the frames found
        EXPECT_LT(line.size(), 50u) << line;
        std::smatch m;
        if (std::regex_search(line, m, count)) ++counted;
        // Without a rate, the expected position is npos, so the line may hold no full stop: 3/6
        // frames passes and 2.5/6 frames fails. With a rate, both sides are the same search and
        // the check passes, since a rate may have decimals.
        EXPECT_EQ(line.find('.'), line.find(" frames/s") == std::string::npos ? std::string::npos : line.find('.'))
            << line;
    }
    // The loop would also pass on output without a bar; this makes sure that at least one line
    // with a count was seen.
    EXPECT_GT(counted, 0) << sequence.out;
}

// A run of frames ends on a terminal with what was done and how fast, after the bar.
TEST(Progress, EndsARunOfFramesWithASummary)
{
    TempDir dir;
    make_sequence(dir, "s.%04d.png", {1, 2, 3, 4, 5, 6});
    const RunResult run = trellion_in_terminal({"render", dir.file("s.%04d.png"), dir.file("o.%04d.png")}, 80);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> lines = drawn_lines(run.out);
    ASSERT_FALSE(lines.empty());
    // regex_match covers the whole line, so nothing may follow the summary. The rate in brackets
    // is optional: 6 frames in 0:01 is accepted with or without it.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("trellion: 6 frames in \\d+:\\d\\d( \\(.* frames/s\\))?")))
        << lines.back();
    // -q: nothing, the summary included.
    const RunResult quiet = trellion_in_terminal({"render", dir.file("s.%04d.png"), dir.file("q.%04d.png"), "-q"}, 80);
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "");
}

// Ctrl-C in the middle of a sequence: a closing line says how many output frames are on disk
// (each complete) and that --skip-existing renders the rest, which it then does.
TEST(Interrupt, NamesTheFramesKeptAndSkipExisting)
{
    TempDir dir;
    std::vector<int> numbers;
    for (int n = 1; n <= 24; ++n) numbers.push_back(n);
    // Noise at 16 bits does not compress: each frame takes a while to write.
    for (int n : numbers) {
        char file[64];
        std::snprintf(file, sizeof file, "s.%04d.png", n);
        write_test_image(dir.file(file), make_image(900, 700, 3, "uint16", uint32_t(n)));
    }
    // The folder is made beforehand because complete_frames looks into it straight away, and
    // directory_iterator throws when the folder does not exist.
    mkdir(dir.file("out").c_str(), 0755);
    Launch render;
    render.argv = trellion_argv({"render", dir.file("s.%04d.png"), dir.file("out/o.%04d.png"), "--threads", "2"});
    render.out = dir.file("run.out");
    render.err = dir.file("run.err");
    // The render runs beside the test from here on, with its messages going to a file. The process
    // must be waited for below, both to learn how it ended and before that file is read.
    const pid_t pid = start_program(render);
    // Names holding .trellion- are left out, as they belong to files not yet finished. Each
    // comparison adds 1 or 0 to the count.
    const auto complete_frames = [&] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
            n += entry.path().filename().string().find(".trellion-") == std::string::npos;
        return n;
    };
    // Waits for two finished frames, so that the signal finds something to keep and something
    // still to do. After 60 seconds the signal is sent regardless, so a stuck render cannot hold
    // up the loop for good.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (complete_frames() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGINT);
    int status = 0;
    // Reading run.err only after the process has ended makes sure that the closing line is in it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string err = read_file(dir.file("run.err"));
    // A fast machine may finish all 24 frames before the signal arrives. There is then no
    // interruption to examine, so the test is skipped and does not fail.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "the render ended before the interrupt";
    // The program must die of the signal itself and not exit with a status of its own, so that a
    // shell or script that started it can tell it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m,
        std::regex("trellion: interrupted: (\\d+) of 24 output frames are on disk, each complete; the same command "
                   "with --skip-existing renders the other (\\d+)\n")))
        << err;
    const size_t said = std::stoul(m[1].str());
    // A frame may be committed between the count and the signal: the line never claims more.
    EXPECT_LE(said, complete_frames());
    // Together with the line above, this allows a difference of one frame: with 5 on disk the
    // message may say 5 or 4, but not 6 or 3.
    EXPECT_GE(said + 1, complete_frames());
    // The two numbers in the message must add up to 24, even when a frame was committed after the
    // count.
    EXPECT_EQ(std::stoul(m[2].str()), 24 - said);

    // The first entry is the program, which run_trellion supplies itself, so only the arguments
    // are taken over. The rest is the same command again, as the message promises.
    std::vector<std::string> again(render.argv.begin() + 1, render.argv.end());
    again.push_back("--skip-existing");
    const RunResult rest = run_trellion(again);
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(complete_frames(), 24u);
}

}  // namespace

namespace {

TEST(Progress, CountsWholeFramesOfAClip)
{
    if (!on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    // ffmpeg's own test picture serves as the source; its 100 frames are the total that the
    // pattern below looks for in the bar.
    ASSERT_EQ(
        run_program({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-frames:v",
                        "100", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", dir.file("clip.mp4")})
            .status,
        0);
    const RunResult clip = trellion_in_terminal({"render", dir.file("clip.mp4"), dir.file("out.mkv")}, 50);
    ASSERT_EQ(clip.status, 0) << clip.out;
    // The second group takes whatever stands before the slash, so 33.5/100 is caught and then
    // fails the digits-only match below. Had the pattern asked for digits here, such a line would
    // have been skipped unnoticed.
    static const std::regex count("(^|\\s)(\\S+)/100 frames");
    int counted = 0;
    for (const auto& line : drawn_lines(clip.out)) {
        if (line.find("trellion: ") == 0) continue;
        EXPECT_LT(line.size(), 50u) << line;
        std::smatch m;
        if (!std::regex_search(line, m, count)) continue;
        ++counted;
        EXPECT_TRUE(std::regex_match(m[2].str(), std::regex("\\d+"))) << "whole frames: " << line;
    }
    // Lines without a count are passed over in the loop, so this makes sure that some were really
    // checked.
    EXPECT_GT(counted, 0) << clip.out;
}

}  // namespace

namespace {

// Frame N of a clip on a sheet is the frame `render --frames N-N` reads: rendered with the
// neutral look (which changes nothing) into a PNG, that frame makes the same sheet.
TEST(ContactSheetFrame, OfAClipIsTheFrameARenderReads)
{
    if (!on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    ASSERT_EQ(
        run_program({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v",
                        "20", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", dir.file("clip.mp4")})
            .status,
        0);
    // Brightness is neutral at 1 and the other amounts at 0; the lens type is given by its number.
    // If any of these changed a pixel, the sheet made from the extracted frame would differ from
    // the clip's.
    const std::vector<std::string> neutral = {"--vignetting-amount", "0", "--dodge", "0", "--x-process", "0",
        "--contrast", "0", "--color", "0", "--brightness", "1", "--lens-type", "1"};
    // The frame keeps its number in the output, so it is written as f.0012.png and --frame 12
    // finds it again through the pattern.
    std::vector<std::string> extract = {"render", dir.file("clip.mp4"), dir.file("f.%04d.png"), "--frames", "12-12"};
    extract.insert(extract.end(), neutral.begin(), neutral.end());
    ASSERT_EQ(run_trellion(extract).status, 0);
    const std::vector<std::string> sweep = {"--sweep", "x-process-type=BW,Vintage", "--thumb-width", "48", "-q"};
    // Makes a sheet with the shared sweep and returns its bytes, so that two calls differ only in
    // input and frame. A failed run is reported with EXPECT because ASSERT can be used only in a
    // function that returns void.
    const auto sheet = [&](const std::string& input, const std::string& frame, const std::string& out) {
        std::vector<std::string> args = {"contact-sheet", input, dir.file(out), "--frame", frame};
        args.insert(args.end(), sweep.begin(), sweep.end());
        const RunResult run = run_trellion(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return read_file(dir.file(out));
    };
    const std::string from_clip = sheet(dir.file("clip.mp4"), "12", "clip.png");
    const std::string from_frames = sheet(dir.file("f.%04d.png"), "12", "frames.png");
    // Two empty results would be equal as well, so the comparison below means something only once
    // this holds.
    EXPECT_FALSE(from_clip.empty());
    EXPECT_EQ(from_clip, from_frames);
    EXPECT_NE(sheet(dir.file("clip.mp4"), "3", "three.png"), from_clip) << "another frame, another sheet";
    // Frames of a clip count from 0, so 20 frames end at 19 and 20 is the first number past the
    // end; the message has to give the range that can be asked for.
    const RunResult past = run_trellion({"contact-sheet", dir.file("clip.mp4"), dir.file("past.png"), "--frame", "20"});
    EXPECT_EQ(past.status, 2);
    EXPECT_NE(past.err.find("0-19"), std::string::npos) << past.err;
}

}  // namespace
