// The pure parsers of the host: option names, parameter values, frame patterns and ranges,
// and the channel conversions between files and the plug-in's 16-bit scale.
#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/params.h"
#include "host/options/sequence.h"
#include "tests/support/params.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace trellion;
using trellion_test::popup;
using trellion_test::slider;

namespace {

TEST(OptionName, LowersAndJoinsRunsOfOtherCharactersWithOneHyphen)
{
    // A run may mix characters: the space, two hyphens and space in "A -- b..C" become one hyphen,
    // and the two dots another. Runs at either end leave none, so "  Lens   Type " gives
    // lens-type. Digits are kept like letters.
    const std::pair<const char*, const char*> cases[] = {{"Vignetting Radius", "vignetting-radius"},
        {"X-Process Type", "x-process-type"}, {"Dodge", "dodge"}, {"  Lens   Type ", "lens-type"},
        {"A -- b..C", "a-b-c"}, {"F.Zuiko 2", "f-zuiko-2"}, {"---", ""}};
    for (const auto& [name, option] : cases) EXPECT_EQ(option_name(name), option) << name;
}

TEST(SliderValue, AcceptsDecimalsInTheSinglePrecisionRange)
{
    const ParamInfo brightness = slider("Brightness", 0.1f, 1.9f, 1.0f);
    // Near 127, single-precision values lie about 0.0000076 apart. So 127.000001 is within half a
    // step of 127 and rounds to it, while 127.00001 rounds to the next value up and is past the
    // bound.
    const ParamInfo color = slider("Color", -127, 127, 0);
    // A value of -1 marks a text that must be refused. That works because none of the accepted
    // texts here is worth -1; a case that parses to -1 would need another marker.
    const struct {
        const ParamInfo& param;
        const char* text;
        double value;
    } cases[] = {
        {brightness, "1.9", double(1.9f)},  // above 1.9f as a double, equal once rounded: the bound
        {brightness, "0.1", double(0.1f)},  // below 0.1f as a double
        {brightness, "1", 1.0},
        {brightness, "1.25", 1.25},
        {brightness, "0.35e1", -1},  // 3.5: out of range
        {brightness, ".5", 0.5},
        {brightness, "5.e-1", 0.5},
        {color, "-127", -127},
        {color, "+12.5", 12.5},
        {color, "-0", 0},
        {color, "127.000001", 127},  // 127 once rounded to single precision
        {color, "127.00001", -1},
        {color, "-127.0001", -1},
        {color, "1e400", -1},
        {color, "nan", -1},
        {color, "NaN", -1},
        {color, "inf", -1},
        {color, "-Infinity", -1},
        {color, "0x10", -1},
        {color, "", -1},
        {color, " 5", -1},
        {color, "5 ", -1},
        {color, "1,5", -1},
        {color, "--5", -1},
        {color, "e5", -1},
    };
    for (const auto& c : cases) {
        ParsedValue r = parse_slider_value(c.param, c.text);
        if (c.value == -1) {
            EXPECT_FALSE(r.ok) << c.text;
            EXPECT_NE(r.error.find("--" + option_name(c.param.name)), std::string::npos) << r.error;
            EXPECT_NE(r.error.find(range_text(c.param)), std::string::npos) << r.error;
        } else {
            ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
            // Compared exactly: a text that rounds to a bound has to come back as the bound
            // itself, not as the double nearest to the text.
            EXPECT_EQ(r.value.number, c.value) << c.text;
        }
    }
}

TEST(SliderValue, SaysWhyAValueIsRefused)
{
    const ParamInfo color = slider("Color", -127, 127, 0);
    // Three reasons are told apart: the words for not-a-number and infinity, text that is no
    // decimal number, and numbers out of range. The last takes in 1e-400, which lies between -127
    // and 127 but is too small for a double.
    const std::pair<const char*, const char*> cases[] = {
        {"nan", "--color: \"nan\" is not a finite number for Color (range: -127 to 127)"},
        {"-Infinity", "--color: \"-Infinity\" is not a finite number for Color (range: -127 to 127)"},
        {"abc", "--color: \"abc\" is not a decimal number for Color (range: -127 to 127)"},
        {"", "--color: \"\" is not a decimal number for Color (range: -127 to 127)"},
        {"128", "--color: \"128\" is out of range for Color (range: -127 to 127)"},
        {"1e400", "--color: \"1e400\" is out of range for Color (range: -127 to 127)"},
        {"1e-400", "--color: \"1e-400\" is out of range for Color (range: -127 to 127)"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(parse_slider_value(color, text).error, message) << text;
    const ParamInfo lens = popup("Lens Type", {"Normal", "F.Zuiko", "Expired Film", "Warm Lens"}, 1);
    EXPECT_EQ(parse_popup_value(lens, "warm lenz").error,
        "--lens-type: \"warm lenz\" is not a choice for Lens Type (choices: Normal, F.Zuiko, Expired Film, Warm "
        "Lens, or 1 to 4); did you mean Warm Lens?");
}

TEST(PopupValue, TakesAChoiceInAnyCaseOrItsNumber)
{
    const ParamInfo lens = popup("Lens Type", {"Normal", "F.Zuiko", "Expired Film", "Warm Lens"}, 1);
    // Choices count from 1, so 0 is free to mark a refusal. Part of a name or a doubled space does
    // not match. A number may have a leading zero but no decimal point, and one too long for a
    // 64-bit integer has to be refused rather than wrap.
    const std::pair<const char*, int> cases[] = {{"Normal", 1}, {"f.zuiko", 2}, {"EXPIRED FILM", 3}, {"warm lens", 4},
        {"4", 4}, {"1", 1}, {"0", 0}, {"5", 0}, {"-1", 0}, {"Warm", 0}, {"Warm  Lens", 0}, {"", 0}, {"01", 1},
        {"2.0", 0}, {"99999999999999999999", 0}};
    for (const auto& [text, choice] : cases) {
        ParsedValue r = parse_popup_value(lens, text);
        if (choice == 0) {
            EXPECT_FALSE(r.ok) << text;
            EXPECT_NE(r.error.find("Normal, F.Zuiko, Expired Film, Warm Lens"), std::string::npos) << r.error;
        } else {
            ASSERT_TRUE(r.ok) << text;
            EXPECT_EQ(r.value.choice, choice) << text;
        }
    }
}

TEST(ResolveValues, FillsDefaultsAndRefusesTheFirstBadValue)
{
    const std::vector<ParamInfo> params = {slider("Dodge", 0, 255, 129), popup("X-Process Type", {"A", "B"}, 2)};
    auto values = resolve_values(params, {});
    EXPECT_EQ(values[0].number, 129);
    EXPECT_EQ(values[1].choice, 2);
    values = resolve_values(params, {{"dodge", "3.5"}, {"x-process-type", "a"}});
    EXPECT_EQ(values[0].number, 3.5);
    EXPECT_EQ(values[1].choice, 1);
    // One above the bound. Here a refusal is thrown, where the parsers above return it in the
    // result.
    EXPECT_THROW(resolve_values(params, {{"dodge", "256"}}), UsageError);
}

TEST(FramePattern, FindsOneZeroPaddedField)
{
    // A text without a field is a plain path and no error. A percent sign that starts no field
    // stays as it is, as in "50%_%d", and a doubled one gives a single sign: "100%%_%03d.tif"
    // becomes "100%_007.tif" for frame 7.
    const struct {
        const char* text;
        bool pattern;
        const char* frame7;
    } cases[] = {{"shot.%04d.png", true, "shot.0007.png"}, {"shot.####.png", true, "shot.0007.png"},
        {"shot.%d.png", true, "shot.7.png"}, {"s_#.exr", true, "s_7.exr"}, {"100%%_%03d.tif", true, "100%_007.tif"},
        {"still.png", false, ""}, {"dir.%02d/f.png", true, "dir.07/f.png"}, {"100%.png", false, ""},
        {"a.%x.png", false, ""}, {"50%_%d", true, "50%_7"}};
    for (const auto& c : cases) {
        auto p = parse_frame_pattern(c.text);
        ASSERT_EQ(p.has_value(), c.pattern) << c.text;
        if (p) {
            EXPECT_EQ(frame_path(*p, 7), c.frame7) << c.text;
        }
    }
    // The width is a minimum: five digits in a field of two are written in full.
    EXPECT_EQ(frame_path(*parse_frame_pattern("f.##.png"), 12345), "f.12345.png");
    for (const char* bad : {"a.%04d.%04d.png", "a.##.#.png", "a.%4d.png", "a.%d_#.png", "a.%0100d.png"})
        EXPECT_THROW(parse_frame_pattern(bad), UsageError) << bad;
}

TEST(FrameRange, IsFirstToLastInclusive)
{
    FrameRange r = parse_frame_range("1001-1100");
    EXPECT_EQ(r.first, 1001);
    EXPECT_EQ(r.last, 1100);
    EXPECT_EQ(r.count(), 100);
    EXPECT_EQ(parse_frame_range("7").count(), 1);
    EXPECT_EQ(parse_frame_range("0-0").first, 0);
    for (const char* bad : {"", "-", "5-", "-5", "3-1", "1-2-3", "a-b", "1 - 2", "1-9999999999", "+1-2", "1.5-3"})
        EXPECT_THROW(parse_frame_range(bad), UsageError) << bad;
}

TEST(ChannelConversion, RoundsHalvesUpBothWays)
{
    // v * 32768 / 65535 and back, in exact integers, against the formulas in long double.
    for (uint32_t v = 0; v <= 65535; ++v) {
        // Full intensity maps 65535 to 32768, so about two file values share one deep value: 1 and
        // 2 both give 1. Sixteen-bit values therefore do not all survive the way there and back.
        const uint16_t c = to_deep(v, 65535);
        ASSERT_EQ(c, uint16_t(std::floor(static_cast<long double>(v) * 32768 / 65535 + 0.5L))) << v;
    }
    for (uint32_t c = 0; c <= 32768; ++c) {
        ASSERT_EQ(
            from_deep(uint16_t(c), 65535), uint32_t(std::floor(static_cast<long double>(c) * 65535 / 32768 + 0.5L)));
        ASSERT_EQ(from_deep(uint16_t(c), 255), uint32_t(std::floor(static_cast<long double>(c) * 255 / 32768 + 0.5L)));
    }
    // One 8-bit step is about 128.5 on the deep scale, so rounding to a whole number cannot move a
    // value to its neighbour: 1 becomes 129, and 129 * 255 / 32768 is about 1.004, back to 1.
    for (uint32_t v = 0; v <= 255; ++v) EXPECT_EQ(from_deep(to_deep(v, 255), 255), v) << "8 bits survive";
    EXPECT_EQ(from_deep(40000, 65535), 65535u) << "beyond full intensity is limited";

    EXPECT_EQ(float_to_deep(0.5f), 16384);
    EXPECT_EQ(float_to_deep(1.0f), 32768);
    EXPECT_EQ(float_to_deep(7.5f), 32768);
    EXPECT_EQ(float_to_deep(-0.25f), 0);
    // Not-a-number needs care of its own: it fails each ordered comparison with a limit, and
    // converting it to an integer is undefined.
    EXPECT_EQ(float_to_deep(std::nanf("")), 0);
    EXPECT_EQ(float_to_deep(INFINITY), 32768);
    EXPECT_EQ(float_to_deep(1.5f / 32768), 2) << "a half rounds up";
}

}  // namespace
