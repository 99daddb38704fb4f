// The pure pieces behind the command line's manners: frame sets, the frames a pattern finds on
// disk, "did you mean", numbers as people read them, the progress line's fit, the JSON listing.
#include "host/errors.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/render/progress.h"
#include "host/options/sequence.h"
#include "host/options/suggest.h"
#include "tests/support/params.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace trellion;
using trellion_test::popup;
using trellion_test::slider;

namespace {

// Walks the set through count() and at(), the way a caller steps over frames by index, so the
// tests below hold whatever way the set is stored.
std::vector<int64_t> frames_of(const FrameRange& r)
{
    std::vector<int64_t> out;
    for (int64_t i = 0; i < r.count(); ++i) out.push_back(r.at(i));
    return out;
}

TEST(FrameSet, TakesStepsAndListsInOrderAndOnce)
{
    // frames is the set in rising order without repeats, and shortest is the text frame_range_text
    // must give for it, which may differ from the text that was parsed.
    struct Case {
        const char* text;
        std::vector<int64_t> frames;
        const char* shortest;
    };
    // An end that the step misses is pulled back: 1001-1011x3 reaches 1010, the next step would be
    // 1013, so the set ends at 1010 and prints that way. Ranges that touch are joined, as 1-4,5-8
    // becomes 1-8.
    const Case cases[] = {
        {"1001-1010x3", {1001, 1004, 1007, 1010}, "1001-1010x3"},
        {"1001-1011x3", {1001, 1004, 1007, 1010}, "1001-1010x3"},
        {"1001,1005,1010-1013", {1001, 1005, 1010, 1011, 1012, 1013}, "1001,1005,1010-1013"},
        {"9,3,5-6,3", {3, 5, 6, 9}, "3,5-6,9"},
        {"1-4,5-8", {1, 2, 3, 4, 5, 6, 7, 8}, "1-8"},
        {"7", {7}, "7"},
        {"0-4x1", {0, 1, 2, 3, 4}, "0-4"},
        {"10-10x5", {10}, "10"},
    };
    for (const Case& c : cases) {
        const FrameRange r = parse_frame_range(c.text);
        EXPECT_EQ(frames_of(r), c.frames) << c.text;
        EXPECT_EQ(r.first, c.frames.front()) << c.text;
        // last is the final frame really in the set, not the end that was typed.
        EXPECT_EQ(r.last, c.frames.back()) << c.text;
        EXPECT_EQ(frame_range_text(r), c.shortest) << c.text;
        EXPECT_EQ(frames_of(parse_frame_range(frame_range_text(r))), c.frames) << "reads back: " << c.text;
    }
    EXPECT_TRUE(parse_frame_range("1001-1100").contiguous());
    EXPECT_FALSE(parse_frame_range("1001-1100x2").contiguous());
    // The frames are 1001, 1003 and so on to 1099: (1100 - 1001) / 2 rounds down to 49 steps, plus
    // the first frame.
    EXPECT_EQ(parse_frame_range("1001-1100x2").count(), 50);
    // One bad item refuses the whole text, so 3-1,4 throws although 4 alone would parse. A step
    // needs a range before it and must be above zero, and spaces are not skipped.
    for (const char* bad :
        {"1,", ",1", "1,,2", "1-5x0", "1-5x", "5x2", "1-5x2x2", "3-1,4", "1-2x-1", "0-999999999x1", "1 ,2", "1-5:2"})
        EXPECT_THROW(parse_frame_range(bad), UsageError) << bad;
}

// The limit on frames in one run counts each frame once, however often the list names it.
TEST(FrameSet, TheFrameLimitCountsEachFrameOnce)
{
    // This range alone fills the limit exactly, so a single further frame must be refused while
    // repeats of its own frames must not.
    const std::string all = "1-" + std::to_string(kMaxFramesPerRun);
    // With N for the limit, 1-Nx2 gives N/2 frames and 1-2Nx4 another N/2, but half of those lie
    // below N and are already listed, which leaves N/2 + N/4, or three quarters of N. In the last
    // case the odd frames give N/2 and the even ones up to N+2 give N/2 + 1, one too many.
    const struct {
        std::string text;
        int64_t count;  // 0: refused
    } cases[] = {
        {all + "," + all, kMaxFramesPerRun},
        {all + "," + all + "x2," + all + "x3,5", kMaxFramesPerRun},
        {all + "x2,2-" + std::to_string(kMaxFramesPerRun) + "x2", kMaxFramesPerRun},
        {all + "x2,1-" + std::to_string(2 * kMaxFramesPerRun) + "x4", kMaxFramesPerRun * 3 / 4},
        {all + "," + std::to_string(kMaxFramesPerRun + 1), 0},
        {"0-" + std::to_string(kMaxFramesPerRun), 0},
        {"1-" + std::to_string(4 * kMaxFramesPerRun) + "x2", 0},
        {all + "x2,2-" + std::to_string(kMaxFramesPerRun + 2) + "x2", 0},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 80);
        if (c.count == 0) {
            EXPECT_THROW(parse_frame_range(c.text), UsageError) << shown;
        } else {
            EXPECT_EQ(parse_frame_range(c.text).count(), c.count) << shown;
        }
    }
}

TEST(FrameSet, FindsThePatternsFramesOnDisk)
{
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not
    // a pointer to a literal.
    char folder[] = "/tmp/trellion-disk-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    for (const char* name : {"s.0998.png", "s.1001.png", "s.1002.png", "s.12345.png", "s.007.png", "s.00999.png",
             "s.1003.png.tmp", "t.1004.png", "s.x100.png", "s.1005.exr"})
        std::ofstream(dir + "/" + name) << "x";
    std::filesystem::create_directory(dir + "/s.1006.png");  // a folder is not a frame
    // A name counts only if the pattern would write that number the same way. %04d pads to at
    // least four digits, so 0998 and 12345 match, while 007 and 00999 do not, since 7 is written
    // 0007 and 999 is written 0999.
    EXPECT_EQ(
        frames_on_disk(*parse_frame_pattern(dir + "/s.%04d.png")), (std::vector<int64_t>{998, 1001, 1002, 12345}));
    EXPECT_EQ(frames_on_disk(*parse_frame_pattern(dir + "/s.%d.png")), (std::vector<int64_t>{1001, 1002, 12345}));
    EXPECT_EQ(frames_on_disk(*parse_frame_pattern(dir + "/s.###.png")), (std::vector<int64_t>{7, 1001, 1002, 12345}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(frames_on_disk(*parse_frame_pattern(dir + "/missing/s.%04d.png")).empty());
    const FrameRange found = frame_set(frames_on_disk(*parse_frame_pattern(dir + "/s.%04d.png")));
    EXPECT_EQ(frame_range_text(found), "998,1001-1002,12345");
    std::filesystem::remove_all(dir);
}

// An empty string is the answer when no word is near enough.
TEST(DidYouMean, SuggestsTheClosestWordOnlyWhenClose)
{
    const std::vector<std::string> options = {
        "--dodge", "--color", "--color-type", "--contrast", "--frames", "--threads"};
    EXPECT_EQ(closest_word("--dogde", options), "--dodge");
    EXPECT_EQ(closest_word("--colour", options), "--color");
    EXPECT_EQ(closest_word("--frame", options), "--frames");
    EXPECT_EQ(closest_word("--sharpness", options), "");
    const std::vector<std::string> commands = {"render", "contact-sheet", "plot", "params", "about"};
    EXPECT_EQ(closest_word("rendr", commands), "render");
    EXPECT_EQ(closest_word("parmas", commands), "params");
    EXPECT_EQ(closest_word("contactsheet", commands), "contact-sheet");
    EXPECT_EQ(closest_word("xyz", commands), "");
    // Two neighbouring letters swapped count as one edit; counted as plain replacements, this pair
    // would be 2 apart.
    EXPECT_EQ(edit_distance("dogde", "dodge"), 1);
    EXPECT_EQ(edit_distance("", "abc"), 3);
}

// Shortest text for people, and still exactly the value: parsed back, it is the same double.
TEST(ValueText, IsTheShortestTextThatReadsBackAsTheSameValue)
{
    // The bounds are floats: 0.1f widened to double is about 0.1000000015, slightly above the
    // double 0.1, yet typing 0.1 must still show as 0.1.
    const ParamInfo brightness = slider("Brightness", 0.1f, 1.9f, 1.0f);
    const auto shown = [&](const std::string& given) {
        return value_text(brightness, parse_slider_value(brightness, given).value);
    };
    EXPECT_EQ(shown("0.1"), "0.1") << "the bound, held in single precision";
    EXPECT_EQ(shown("1.9"), "1.9");
    EXPECT_EQ(shown("0.3"), "0.3");
    EXPECT_EQ(shown("1"), "1");
    EXPECT_EQ(shown("0.30000001192092896"), "0.30000001192092896") << "a different double needs its digits";
    EXPECT_EQ(shown("1.25e-0"), "1.25");

    std::mt19937 random(14);
    std::uniform_real_distribution<double> spread(0.1, 1.9);
    for (int i = 0; i < 20000; ++i) {
        // Odd turns take a full double, even turns one rounded to single precision first, since
        // both kinds must survive the trip through text.
        const double v = i % 2 ? spread(random) : double(static_cast<float>(spread(random)));
        const ParamValue value{v, 0};
        const std::string text = value_text(brightness, value);
        const ParsedValue back = parse_slider_value(brightness, text);
        ASSERT_TRUE(back.ok) << text;
        ASSERT_EQ(back.value.number, v) << text;
        // Seventeen significant digits are enough to tell any double apart, so with the leading
        // zero and the point 25 characters leave room to spare.
        ASSERT_LE(text.size(), 25u) << text;
    }
}

TEST(ProgressLine, FitsTheTerminalWithoutWrapping)
{
    ProgressView view;
    view.fraction = 0.42;
    view.done = 42;
    view.total = 100;
    view.unit = "frames";
    view.rate = 3.25;
    view.time = "0:18 left";
    const std::string wide = progress_line(view, 120);
    EXPECT_NE(wide.find("42/100 frames"), std::string::npos) << wide;
    EXPECT_NE(wide.find("3.25 frames/s"), std::string::npos) << wide;
    EXPECT_NE(wide.find("0:18 left"), std::string::npos) << wide;
    for (int columns : {200, 80, 50, 40, 30, 20, 10, 1}) {
        const std::string line = progress_line(view, columns);
        // The line stays strictly shorter than the terminal, leaving the last column free; at one
        // column it must therefore be empty.
        EXPECT_LT(static_cast<int>(line.size()), std::max(columns, 1)) << columns << ": " << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // Parts are given up as the width shrinks: the count must last down to 40 columns and the
        // percentage down to 20, and below that only the fit is checked.
        if (columns >= 40) {
            EXPECT_NE(line.find("42/100"), std::string::npos) << columns << ": " << line;
        }
        if (columns >= 20) {
            EXPECT_NE(line.find("42%"), std::string::npos) << columns << ": " << line;
        }
    }
    EXPECT_NE(progress_line(view, 50).find('['), std::string::npos) << "a bar still fits in 50 columns";

    // A named step has no total or rate, so its line opens with the name instead of a count.
    ProgressView step;
    step.step = "writing";
    step.fraction = 2.0 / 3;
    step.time = "0:04";
    const std::string line = progress_line(step, 50);
    EXPECT_EQ(line.rfind("writing [", 0), 0u) << line;
    // The percentage is cut, not rounded: 2/3 is 66.67 and shows as 66, so a line does not claim
    // more than is done.
    EXPECT_NE(line.find(" 66%"), std::string::npos) << line;
    EXPECT_EQ(line.find('/'), std::string::npos) << "a step shows no count: " << line;
}

TEST(ParamsJson, ListsEveryParameterWithNumbersAndChoices)
{
    // The default counts choices from 1, so 2 is "Warm Lens". The quotes in the name check two
    // things: they are dropped from the option's name and escaped in the JSON text.
    const ParamInfo type = popup("Lens \"Type\"", {"Normal", "Warm Lens"}, 2);
    const std::string json = params_json({slider("Brightness", 0.1f, 1.9f, 1.0f), type});
    // The whole text is compared, so key order, indentation and the final line break are all fixed
    // here. The float bounds must print as 0.1 and 1.9, without the digits that widening adds.
    EXPECT_EQ(json,
        "[\n"
        "  {\"option\": \"--brightness\", \"name\": \"Brightness\", \"kind\": \"slider\", \"help\": \"A brightness "
        "curve: 1 leaves the tones alone, above 1 brightens, below 1 darkens\", \"min\": 0.1, \"max\": 1.9, "
        "\"default\": 1},\n"
        // A parameter the host has no text for: its help and its choices' are empty.
        "  {\"option\": \"--lens-type\", \"name\": \"Lens \\\"Type\\\"\", \"kind\": \"pop-up\", \"help\": \"\", "
        "\"choices\": [\"Normal\", \"Warm Lens\"], \"choice_help\": [\"\", \"\"], \"default\": \"Warm Lens\", "
        "\"default_number\": 2}\n"
        "]\n");
    EXPECT_EQ(params_json({}), "[]\n");
}

}  // namespace
