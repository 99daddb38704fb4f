// Presets: a saved preset renders the same bytes as the options it was saved from, options on
// the command line win over a preset, every shipped preset is usable, and a bad line is
// reported with the file name and its line number.
#include "tests/support/images.h"
#include "tests/support/support.h"

#include "host/module/preset.h"

#include <gtest/gtest.h>

#include <ostream>

#include <dirent.h>

namespace {

using trellion_test::run_trellion;
using trellion_test::TempDir;

TEST(Preset, SavedPresetRendersTheSameBytesAndTheCommandLineWins)
{
    TempDir dir;
    const std::string input = dir.file("in.png"), preset = dir.file("look.preset");
    trellion_test::write_test_image(input, 40, 30, 4, 16);
    // Values that need every digit to come back: a preset written with fewer would render
    // other bytes.
    const std::vector<std::string> look = {"--vignetting-radius", "100.1", "--dodge", "12.345678901234567", "--color",
        "-33.3", "--color-type", "type2", "--brightness", "1.9", "--x-process", "0.000123", "--x-process-type", "e6c41",
        "--lens-type", "3"};
    std::vector<std::string> save{"render", input, dir.file("a.png"), "--save-preset", preset};
    save.insert(save.end(), look.begin(), look.end());
    trellion_test::RunResult run = run_trellion(save);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = trellion_test::read_file(preset);
    EXPECT_NE(text.find("lens-type = Expired Film\n"), std::string::npos) << text;
    EXPECT_NE(text.find("color-type = Type2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dodge = 12.345678901234567\n"), std::string::npos) << text;
    // The top of the range, held in single precision, in the few digits people wrote.
    EXPECT_NE(text.find("brightness = 1.9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("vignetting-radius = 100.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("x-process = 0.000123\n"), std::string::npos) << text;

    run = run_trellion({"render", input, dir.file("b.png"), "--preset", preset});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(trellion_test::read_file(dir.file("a.png")), trellion_test::read_file(dir.file("b.png")));

    // One option overridden: the same as the full look with that option changed.
    run = run_trellion({"render", input, dir.file("c.png"), "--preset", preset, "--lens-type", "normal"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> direct{"render", input, dir.file("d.png")};
    direct.insert(direct.end(), look.begin(), look.end() - 2);
    direct.insert(direct.end(), {"--lens-type", "normal"});
    run = run_trellion(direct);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(trellion_test::read_file(dir.file("c.png")), trellion_test::read_file(dir.file("d.png")));
    EXPECT_NE(trellion_test::read_file(dir.file("c.png")), trellion_test::read_file(dir.file("b.png")));

    // An existing preset is replaced only with -y, like any output.
    run = run_trellion({"render", input, dir.file("e.png"), "--save-preset", preset});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(trellion_test::read_file(preset), text);
}

TEST(Preset, CommentsBlanksAndQuotesAreAccepted)
{
    const trellion::Preset preset = trellion::parse_preset(
        "\xEF\xBB\xBF# a warm look\n\n  lens-type = \"Warm Lens\"   # the lens\r\ndodge=40\n\t# done", "warm.preset");
    ASSERT_EQ(preset.entries.size(), 2u);
    EXPECT_EQ(preset.entries[0].option, "lens-type");
    EXPECT_EQ(preset.entries[0].value, "Warm Lens");
    EXPECT_EQ(preset.entries[0].line, 3);
    EXPECT_EQ(preset.entries[1].option, "dodge");
    EXPECT_EQ(preset.entries[1].value, "40");
    EXPECT_EQ(preset.entries[1].line, 4);
}

struct BadLine {
    const char* name;
    const char* text;  // the third line of the preset
    const char* reason;
};

// Test names, not bytes, in listings.
void PrintTo(const BadLine& c, std::ostream* os)
{
    *os << c.name;
}

class PresetErrors : public ::testing::TestWithParam<BadLine> { };

TEST_P(PresetErrors, NameTheFileAndLineAndRenderNothing)
{
    TempDir dir;
    const std::string preset = dir.file("bad.preset");
    trellion_test::write_file(
        preset, std::string("# a look\ndodge = 40\n") + GetParam().text + "\nlens-type = normal\n");
    trellion_test::write_test_image(dir.file("in.png"), 8, 8, 3, 8);
    for (const char* command : {"render", "contact-sheet", "plot"}) {
        std::vector<std::string> args{command};
        if (std::string(command) != "plot") args.push_back(dir.file("in.png"));
        args.insert(args.end(), {dir.file("out.png"), "--preset", preset});
        const trellion_test::RunResult run = run_trellion(args);
        EXPECT_EQ(run.status, 2) << command << ": " << run.err;
        EXPECT_NE(run.err.find(preset + ":3: "), std::string::npos) << command << ": " << run.err;
        EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << command << ": " << run.err;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"bad.preset", "in.png"})) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Bad, PresetErrors,
    ::testing::ValuesIn(std::vector<BadLine>{
        {"NoEquals", "lens-type warm", "expected 'option = value'"},
        {"UnknownOption", "sparkle = 3", "unknown option 'sparkle'"},
        {"OptionWithDashes", "--color = 3", "without '--'"},
        {"NoValue", "color =  # later", "no value"},
        {"OutOfRange", "color = 128", "-127 to 127"},
        {"NotANumber", "brightness = bright", "Brightness"},
        {"UnknownChoice", "x-process-type = Type9", "Vintage"},
        {"SetTwice", "dodge = 41", "already set on line 2"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A preset that cannot be read is a failure naming it; an endless one (a device) is not read
// into memory.
TEST(Preset, UnreadableFileIsAFailureNamingIt)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 8, 8, 3, 8);
    for (const std::string& preset : {dir.file("none.preset"), dir.file(""), std::string("/dev/zero")}) {
        const trellion_test::RunResult run =
            run_trellion({"render", dir.file("in.png"), dir.file("out.png"), "--preset", preset});
        EXPECT_EQ(run.status, 1) << preset << ": " << run.err;
        EXPECT_NE(run.err.find(preset + ": "), std::string::npos) << run.err;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.png"});
    }
}

// Every look shipped in presets/ reads, applies and renders.
TEST(Preset, ShippedPresetsRender)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 16, 12, 3, 8);
    std::vector<std::string> names;
    if (DIR* d = opendir(TRELLION_PRESETS_DIR)) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".preset") == 0) names.push_back(name);
        }
        closedir(d);
    }
    ASSERT_GE(names.size(), 4u);
    for (const std::string& name : names) {
        const trellion_test::RunResult run = run_trellion({"render", dir.file("in.png"), dir.file("out.png"), "-y",
            "--preset", std::string(TRELLION_PRESETS_DIR) + "/" + name});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    }
}

}  // namespace

// A shipped preset is taken by its name alone, from the share/ folder beside the program's bin/
// (the build tree is laid out as an install); a name not shipped is refused with the names.
TEST(Preset, ShippedOnesAreFoundByName)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 48, 32, 3, 8);
    const trellion_test::RunResult by_name =
        run_trellion({"render", dir.file("in.png"), dir.file("name.png"), "--preset", "toy-camera", "-q"});
    ASSERT_EQ(by_name.status, 0) << by_name.err;
    const trellion_test::RunResult by_file = run_trellion({"render", dir.file("in.png"), dir.file("file.png"),
        "--preset", TRELLION_PRESETS_DIR "/toy-camera.preset", "-q"});
    ASSERT_EQ(by_file.status, 0) << by_file.err;
    EXPECT_EQ(trellion_test::read_file(dir.file("name.png")), trellion_test::read_file(dir.file("file.png")));

    struct Case {
        const char* word;
        const char* message;
    };
    for (const Case& c :
        {Case{"toy-camra", "no such file, nor a shipped preset of that name (did you mean 'toy-camera'?)"},
            Case{"sparkle",
                "the shipped presets: black-and-white cool-dusk cross-processed expired-film "
                "faded-vintage toy-camera"},
            Case{"looks/none.preset", "--preset looks/none.preset: cannot read: No such file or directory"}}) {
        const trellion_test::RunResult run =
            run_trellion({"render", dir.file("in.png"), dir.file("bad.png"), "--preset", c.word});
        EXPECT_NE(run.status, 0) << c.word;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.word << ": " << run.err;
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"file.png", "in.png", "name.png"}));
}
