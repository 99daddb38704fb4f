// "-" for INPUT and OUTPUT: trellion between other programs in real shell pipelines, its bytes
// the same as a render from file to file, and every way a pipe goes wrong refused in words.
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace trellion_test;

namespace {

// Runs the program under sh in a temporary folder and compares the bytes that come out of a pipe
// with those of a render from file to file. Command lines are written in a short form that shell
// expands and run_shell carries out. Two parameterised suites cover the formats and the refusals;
// separate tests cover conversion, multi-part input, other commands, readers that leave early and
// terminals. The settings here reach the reference render as an argument list and the piped
// renders through look_args, so both sides of a comparison get the same look.
const std::vector<std::string> kLook = {"--dodge", "40", "--x-process-type", "5", "--lens-type", "3"};

// A shell command line with trellion (and its module) in it: "T" stands for the program.
std::string shell(const std::string& line)
{
    // Each capital T is replaced wherever it stands, so file names and options in a line must not
    // contain one. "T plot -" becomes TRELLION_PLUGIN='module' 'program' plot -, where the
    // assignment holds for that one command of the pipeline. The result is built in a separate
    // string, so a T inside the inserted paths is not expanded again.
    std::string out;
    for (char c : line)
        out += c == 'T' ? std::string("TRELLION_PLUGIN='") + TRELLION_MODULE + "' '" + TRELLION_EXE + "'"
                        : std::string(1, c);
    return out;
}

RunResult run_shell(const std::string& folder, const std::string& line)
{
    // The && keeps the line from running in the wrong folder if cd fails. The status returned is
    // that of the last command in the pipeline, which matters to callers whose line ends in cat.
    return run_program({"sh", "-c", "cd '" + folder + "' && " + shell(line)});
}

std::string look_args()
{
    // Each argument gets a space in front, so the result can be appended directly to a word: "png"
    // + look_args() gives "png --dodge 40 ...".
    std::string s;
    for (const auto& a : kLook) s += " " + a;
    return s;
}

// One format under test, with the shape of the image written as its input.
struct Format {
    const char* name;  // for --format and the file's extension
    int channels, bits;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Format. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}

class PipeFormats : public ::testing::TestWithParam<Format> { };

// The same bytes as the render of the same file to a file, whichever end is the pipe.
TEST_P(PipeFormats, PipelineGivesTheBytesOfTheFileRender)
{
    const Format f = GetParam();
    TempDir dir;
    const std::string ext = f.name;
    write_test_image(dir.file("in." + ext), 61, 37, f.channels, f.bits);
    std::vector<std::string> args = {"render", dir.file("in." + ext), dir.file("ref." + ext), "-q"};
    args.insert(args.end(), kLook.begin(), kLook.end());
    // The test picture's colour is not within its alpha, as colour multiplied by alpha (an
    // EXR's convention) is: it is read as stored, straight.
    const std::string alpha = ext == "exr" ? " --alpha straight" : "";
    if (!alpha.empty()) args.insert(args.end(), {"--alpha", "straight"});
    const RunResult ref = run_trellion(args, TRELLION_MODULE);
    ASSERT_EQ(ref.status, 0) << ref.err;
    std::string expected = read_file(dir.file("ref." + ext));
    // A DPX header names its file; through a pipe there is none.
    if (ext == "dpx") std::fill(expected.begin() + 36, expected.begin() + 136, '\0');

    const std::vector<std::string> lines = {
        "cat in." + ext + " | T render - - --format " + ext + look_args() + alpha + " | cat > out." + ext,
        "T render - - --format " + ext + look_args() + alpha + " < in." + ext + " > out." + ext,
        "cat in." + ext + " | T render - " + ext + ":-" + look_args() + alpha + " | cat > out." +
            ext,  // found from its bytes
        "T render in." + ext + " - --format " + ext + look_args() + alpha + " | cat > out." + ext,
    };
    for (const std::string& line : lines) {
        const RunResult run = run_shell(dir.path(), line);
        ASSERT_EQ(run.status, 0) << line << "\n" << run.err;
        EXPECT_EQ(run.err, "") << line;
        EXPECT_TRUE(read_file(dir.file("out." + ext)) == expected) << line;
    }
    // Standard input to a file is a file render like any other.
    const RunResult to_file =
        run_shell(dir.path(), "cat in." + ext + " | T render - file." + ext + look_args() + alpha + " -q");
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    std::string file = read_file(dir.file("file." + ext));
    if (ext == "dpx") std::fill(file.begin() + 36, file.begin() + 136, '\0');
    EXPECT_TRUE(file == expected);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"file." + ext, "in." + ext, "out." + ext, "ref." + ext}));
}

// The last argument turns each format name into the end of the test's name, such as .../png.
// GoogleTest requires these to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Pipes, PipeFormats,
    ::testing::Values(Format{"png", 4, 16}, Format{"tif", 3, 16}, Format{"exr", 4, 16}, Format{"jpg", 3, 8},
        Format{"dpx", 3, 16}, Format{"tga", 4, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe may carry one format in and another out: the input is known from its bytes.
TEST(Pipes, ConvertsBetweenFormatsLikeFiles)
{
    TempDir dir;
    write_test_image(dir.file("in.exr"), 40, 30, 4, 16);
    ASSERT_EQ(run_trellion({"render", dir.file("in.exr"), dir.file("ref.png"), "-q"}, TRELLION_MODULE).status, 0);
    // The program is the last command here, with no cat after it, so the status checked below is
    // its own.
    const RunResult run = run_shell(dir.path(), "cat in.exr | T render - - --format png -q > out.png");
    // --format names both ends when both are pipes: the EXR on standard input is not a PNG.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("standard input: cannot be read as an image"), std::string::npos) << run.err;
    // The png: prefix speaks for the output alone, which leaves the input to be recognised as EXR.
    const RunResult converted = run_shell(dir.path(), "cat in.exr | T render - png:- -q | cat > out.png");
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(read_file(dir.file("out.png")) == read_file(dir.file("ref.png")));
}

// The other parts of a multi-part EXR come through the pipe as they do from a file.
TEST(Pipes, KeepsTheOtherPartsOfAMultiPartInput)
{
    TempDir dir;
    const std::string in = dir.file("in.exr");
    {
        namespace OIIO = OIIO_NAMESPACE;
        // The parts differ in channel count and in type, so one cannot pass for the other.
        OIIO::ImageSpec specs[2] = {
            OIIO::ImageSpec(8, 6, 4, OIIO::TypeDesc::HALF), OIIO::ImageSpec(8, 6, 1, OIIO::TypeDesc::FLOAT)};
        specs[0].attribute("name", "beauty");
        specs[1].attribute("name", "depth");
        specs[1].channelnames = {"Z"};
        auto out = OIIO::ImageOutput::create(in);
        // Both parts are declared at once because an EXR file holds the headers of its parts
        // before any pixels. The later call with AppendSubimage then moves on to the second part.
        ASSERT_TRUE(out && out->open(in, 2, specs));
        // Sized for the larger part, 8 * 6 * 4 = 192 floats. The one-channel part reads just the
        // first 48 of them.
        std::vector<float> pixels(8 * 6 * 4);
        // A ramp from 0 to 1 that starts again after 97 values: i = 96 gives 1 and i = 97 gives 0.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i % 97) / 96.0f;
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        ASSERT_TRUE(out->open(in, specs[1], OIIO::ImageOutput::AppendSubimage));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        // The file has to be complete before another process reads it, hence the checked close.
        ASSERT_TRUE(out->close());
    }
    ASSERT_EQ(run_trellion({"render", in, dir.file("ref.exr"), "-q"}, TRELLION_MODULE).status, 0);
    const RunResult run = run_shell(dir.path(), "cat in.exr | T render - - --format exr -q > out.exr");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_file(dir.file("out.exr")) == read_file(dir.file("ref.exr")));
    auto written = OIIO_NAMESPACE::ImageInput::open(dir.file("out.exr"));
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->seek_subimage(1, 0));
    // Equal bytes alone would also be found if both renders had dropped the second part, so the
    // part is looked up in the output by its channel.
    EXPECT_EQ(written->spec().channelnames, std::vector<std::string>{"Z"});
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.exr", "out.exr", "ref.exr"}));
}

// The contact sheet and the plot are stills too: through pipes, the bytes of their files.
TEST(Pipes, ContactSheetAndPlotGoThroughPipes)
{
    TempDir dir;
    write_test_image(dir.file("in.png"), 48, 32, 3, 8);
    // Shared by both commands, so the route of the bytes is the one thing that differs between the
    // two sheets.
    const std::string sweep = " --sweep lens-type=1,3 --thumb-width 24 -q";
    const RunResult sheet_file = run_shell(dir.path(), "T contact-sheet in.png sheet.png" + sweep);
    ASSERT_EQ(sheet_file.status, 0) << sheet_file.err;
    const RunResult sheet =
        run_shell(dir.path(), "cat in.png | T contact-sheet - - --format png" + sweep + " > piped.png");
    ASSERT_EQ(sheet.status, 0) << sheet.err;
    EXPECT_TRUE(read_file(dir.file("piped.png")) == read_file(dir.file("sheet.png")));
    const RunResult plot_file = run_shell(dir.path(), "T plot plot.png --dodge 40 -q");
    ASSERT_EQ(plot_file.status, 0) << plot_file.err;
    // A plot reads no image, so its output is the single end that can be a pipe.
    const RunResult plot = run_shell(dir.path(), "T plot png:- --dodge 40 -q | cat > piped-plot.png");
    ASSERT_EQ(plot.status, 0) << plot.err;
    EXPECT_TRUE(read_file(dir.file("piped-plot.png")) == read_file(dir.file("plot.png")));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.png", "piped-plot.png", "piped.png", "plot.png", "sheet.png"}));
}

// One command line that must fail. The cases expect status 1 when the data on standard input is
// bad or too large, and 2 when the command line asks for something a pipe cannot do. The text in
// said may stand anywhere in the error output, so it needs just the telling part of the message.
struct Refusal {
    const char* name;
    std::string line;  // run in a folder holding in.png, cut.png, in.dpx, cut.dpx and clip.mp4
    int status;
    std::string said;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class PipeRefusals : public ::testing::TestWithParam<Refusal> { };

// Nothing reaches standard output or the folder; the message says what was wrong.
TEST_P(PipeRefusals, AreSaidAndWriteNothing)
{
    const Refusal& r = GetParam();
    TempDir dir;
    write_test_image(dir.file("in.png"), 64, 48, 3, 8);
    write_test_image(dir.file("in.dpx"), 64, 48, 3, 16);
    const std::string png = read_file(dir.file("in.png")), dpx = read_file(dir.file("in.dpx"));
    // Half of a valid file: the beginning still identifies the format, and the failure comes
    // later, when the data runs out.
    write_file(dir.file("cut.png"), png.substr(0, png.size() / 2));
    write_file(dir.file("cut.dpx"), dpx.substr(0, dpx.size() / 2));
    write_file(dir.file("garbage.bin"), std::string(5000, '\x5a') + "not an image at all");
    // An empty file is enough, since the case that names it expects clips to be refused as such
    // and not a decoding error.
    write_file(dir.file("clip.mp4"), "");
    // An EXR header whose channel list is empty: read from memory, its checks see a list of no bytes.
    write_file(dir.file("no-channels.exr"), std::string("\x76\x2f\x31\x01\x02\0\0\0channels\0chlist\0\0\0\0\0\0", 29));
    // Taken after the inputs are written and before the run, so whatever the program adds shows up
    // as a difference.
    const std::vector<std::string> before = dir.list();
    // The redirection binds to the last command of the line. A new case must therefore end with
    // the program itself, or both the status and out.bin would belong to something else.
    const RunResult run = run_shell(dir.path(), r.line + " > out.bin");
    EXPECT_EQ(run.status, r.status) << r.line << "\n" << run.err;
    EXPECT_NE(run.err.find(r.said), std::string::npos) << r.line << "\n" << run.err;
    EXPECT_EQ(read_file(dir.file("out.bin")), "") << r.line;
    std::vector<std::string> after = before;
    // The shell creates out.bin before the program starts, so it exists even though nothing is
    // written to it. Sorting puts it where the folder listing has it.
    after.push_back("out.bin");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(dir.list(), after) << r.line;
}

// With --max-pixels 10 the message speaks of 160 bytes, which is 16 for each pixel allowed. That
// limit is tried with a pipe, whose length is unknown until it has been read, and with a
// redirected file, whose size can be asked for beforehand.
INSTANTIATE_TEST_SUITE_P(Pipes, PipeRefusals,
    ::testing::Values(Refusal{"EmptyInput", "T render - - --format png < /dev/null", 1, "standard input: is empty"},
        Refusal{"GarbageInput", "cat garbage.bin | T render - png:-", 1,
            "standard input: cannot be read as an image: its bytes are of no format"},
        Refusal{"GarbageAsNamed", "cat garbage.bin | T render - - --format png", 1,
            "standard input: cannot be read as an image"},
        Refusal{"TruncatedPng", "cat cut.png | T render - - --format png", 1, "standard input: "},
        Refusal{"ExrWithoutChannels", "cat no-channels.exr | T render - png:-", 1, "standard input: "},
        Refusal{"TruncatedDpx", "cat cut.dpx | T render - dpx:-", 1, "standard input: is cut short"},
        Refusal{"MoreThanMaxPixelsAllows", "cat in.png | T render - png:- --max-pixels 10", 1,
            "standard input: more than 160 bytes"},
        Refusal{"FileOnInputLargerThanMaxPixelsAllows", "T render - png:- --max-pixels 10 < in.png", 1,
            "standard input: more than 160 bytes"},
        Refusal{"FarmJob", "cat in.png | T farm submit - out.png", 2, "tasks of a farm job"},
        Refusal{"UnknownFormat", "cat in.png | T render - - --format xyz", 2, "--format xyz: no image format"},
        Refusal{"OutputWithoutFormat", "cat in.png | T render - -", 2, "standard output has no name to say its format"},
        Refusal{"FormatWithoutPipe", "T render in.png out2.png --format png", 2, "--format png: names the format of -"},
        Refusal{"ClipFormat", "cat in.png | T render - - --format mp4", 2, "a pipe carries one still"},
        Refusal{"ClipInput", "T render clip.mp4 - --format png", 2, "a pipe carries one still"},
        Refusal{"FramePattern", "T render shot.%04d.png - --format png", 2, "a pipe carries one still"},
        Refusal{"Frames", "cat in.png | T render - png:- --frames 1-2", 2, "--frames: a pipe carries one still"},
        Refusal{"PlotWithoutFormat", "T plot -", 2, "standard output has no name to say its format"},
        Refusal{"EmptyContactSheetInput", "T contact-sheet - sheet.png < /dev/null", 1, "standard input: is empty"},
        Refusal{"ContactSheetFrameOfAPipe", "cat in.png | T contact-sheet - png:- --frame 3", 2, "--frame needs INPUT"},
        Refusal{"ReadOnlyFormat", "cat in.png | T render - - --format psd", 2, "does not write it"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away early, and a standard output that is closed, fail the render.
TEST(Pipes, WritingToAClosedPipeFails)
{
    TempDir dir;
    // Noise does not compress: far more than a pipe holds.
    write_test_image(dir.file("in.png"), make_image(512, 512, 4, "uint16", 7));
    // The pipeline's status is that of head, so the program's own is written to a file inside the
    // braces. Its messages go to a file too, since standard output is the pipe under test.
    const RunResult run = run_shell(
        dir.path(), "{ T render in.png - --format png -q 2> err; echo $? > status; } | head -c 1 > /dev/null");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir.file("status")), "1\n");
    EXPECT_NE(
        read_file(dir.file("err")).find("standard output: the pipe was closed by its reader after"), std::string::npos)
        << read_file(dir.file("err"));
    // >&- closes descriptor 1 before the program starts, so there is no reader to lose and the
    // failure is an ordinary write error. No pipe follows, so the status is the program's.
    const RunResult closed = run_shell(dir.path(), "T render in.png - --format png -q >&-");
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("standard output: cannot write:"), std::string::npos) << closed.err;
}

// Run with a terminal as standard input, output and error.
RunResult trellion_in_terminal(const std::vector<std::string>& args)
{
    Launch launch;
    launch.argv = trellion_argv(args);
    launch.env = with_variable(launch.env, "TRELLION_PLUGIN", TRELLION_MODULE);
    return run_in_terminal(launch);
}

TEST(Pipes, AnImageIsNeitherWrittenToNorReadFromATerminal)
{
    TempDir dir;
    write_test_image(dir.file("in.png"), 32, 24, 3, 8);
    const RunResult out = trellion_in_terminal({"render", dir.file("in.png"), "-", "--format", "png"});
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.out.find("standard output is a terminal"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("PNG"), std::string::npos) << "image bytes reached the terminal";
    const RunResult in = trellion_in_terminal({"render", "-", dir.file("out.png")});
    EXPECT_EQ(in.status, 2);
    EXPECT_NE(in.out.find("standard input is a terminal"), std::string::npos) << in.out;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.png"}));
}

}  // namespace
