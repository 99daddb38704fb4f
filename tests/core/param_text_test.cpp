// The one reading of parameter values that the trellion program and the frei0r filter share.
#include "core/letter_case.h"
#include "core/param_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Checks the shared text readers against tables of inputs and expected results. splitChoices cuts
// a pop-up's list at its bars, and readChoiceText then finds a choice in the resulting vector by
// name or number. readSliderText needs no list: it takes a text and two bounds and returns a
// verdict with a value. The letter-case helpers are held to ASCII.
TEST(ParamText, ChoiceListsSplitAtEveryBar)
{
    using List = std::vector<std::string>;
    // Empty pieces count, so a list has one choice more than it has bars: a||b gives three, and a
    // list with no text gives one empty choice.
    const std::pair<const char*, List> cases[] = {{"Type1|Type2", {"Type1", "Type2"}}, {"Normal", {"Normal"}},
        {"", {""}}, {"a||b", {"a", "", "b"}}, {"Warm Lens|", {"Warm Lens", ""}}, {"|x", {"", "x"}}};
    for (const auto& [list, choices] : cases) EXPECT_EQ(splitChoices(list), choices) << list;
}

TEST(ParamText, SlidersTakeFiniteDecimalsInRangeAndTheRestIsRefusedWithItsReason)
{
    // Bounds are floats, and a value is compared after rounding to single precision. As doubles,
    // 1.9 lies above 1.9f (about 1.89999998) and 0.1 below 0.1f, so both bounds would be refused
    // without that step.
    const struct {
        const char* text;
        float low, high;
        SliderText verdict;
        double value;
    } cases[] = {
        {"170", 0, 255, SliderText::Value, 170},
        {"+12.5", 0, 255, SliderText::Value, 12.5},
        {".5", 0, 255, SliderText::Value, 0.5},
        {"5.", 0, 255, SliderText::Value, 5},
        {"2.5e2", 0, 255, SliderText::Value, 250},
        {"-0", -127, 127, SliderText::Value, -0.0},
        {"254.99999999", 0, 255, SliderText::Value, 255},  // the bound once in single precision
        {"1.9", 0.1f, 1.9f, SliderText::Value, double(1.9f)},
        {"0.1", 0.1f, 1.9f, SliderText::Value, double(0.1f)},
        {"255.001", 0, 255, SliderText::OutOfRange, 0},
        {"-0.001", 0, 255, SliderText::OutOfRange, 0},
        {"0.05", 0.1f, 1.9f, SliderText::OutOfRange, 0},
        {"1e999", 0, 255, SliderText::OutOfRange, 0},  // beyond the doubles
        {"-1e999", 0, 255, SliderText::OutOfRange, 0},
        {"1e-999", 0, 255, SliderText::OutOfRange, 0},  // below the smallest double
        {"nan", 0, 255, SliderText::NotFinite, 0},
        {"-NaN", 0, 255, SliderText::NotFinite, 0},
        {"inf", 0, 255, SliderText::NotFinite, 0},
        {"-Infinity", 0, 255, SliderText::NotFinite, 0},
        {"+inf", 0, 255, SliderText::NotFinite, 0},
        {"", 0, 255, SliderText::NotDecimal, 0},
        {" 5", 0, 255, SliderText::NotDecimal, 0},
        {"5 ", 0, 255, SliderText::NotDecimal, 0},
        {"+-5", 0, 255, SliderText::NotDecimal, 0},
        {"0x10", 0, 255, SliderText::NotDecimal, 0},
        {"1,5", 0, 255, SliderText::NotDecimal, 0},
        {"e5", 0, 255, SliderText::NotDecimal, 0},
        {"5e", 0, 255, SliderText::NotDecimal, 0},
        {"Type2", 0, 255, SliderText::NotDecimal, 0},
    };
    for (const auto& c : cases) {
        const SliderReading r = readSliderText(c.text, c.low, c.high);
        EXPECT_EQ(r.verdict, c.verdict) << '"' << c.text << '"';
        // The zero in a refused row is filler and is not compared.
        if (c.verdict == SliderText::Value) {
            EXPECT_EQ(r.value, c.value) << c.text;
            // -0.0 equals 0.0, so only the sign bit shows that -0 kept its sign.
            EXPECT_EQ(std::signbit(r.value), std::signbit(c.value)) << c.text;
        }
    }
}

TEST(ParamText, PopUpsTakeAChoiceInAnyLetterCaseOrItsNumber)
{
    const std::vector<std::string> lens = splitChoices("Normal|F.Zuiko|Expired Film|Warm Lens");
    // Choices count from 1, and 0 means that nothing matched. Leading zeros are accepted at six
    // digits but refused at seven.
    const std::pair<const char*, int> cases[] = {{"Normal", 1}, {"f.zuiko", 2}, {"EXPIRED FILM", 3}, {"warm lens", 4},
        {"4", 4}, {"0004", 4}, {"000004", 4}, {"0000004", 0}, {"0", 0}, {"5", 0}, {"-1", 0}, {"+1", 0}, {"2.0", 0},
        {"Warm", 0}, {"Warm Lens|", 0}, {"", 0}, {"99999999999999999999", 0}};
    for (const auto& [text, choice] : cases) EXPECT_EQ(readChoiceText(text, lens), choice) << '"' << text << '"';
}

TEST(ParamText, LetterCaseFoldsAsciiLettersAlone)
{
    EXPECT_EQ(asciiLowerCase("X-Process Type 2"), "x-process type 2");
    EXPECT_EQ(asciiLowerCase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // the bytes of other letters stay
    EXPECT_EQ(asciiUpperCase("webp 2"), "WEBP 2");
    EXPECT_EQ(asciiUpperCase("\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");
    EXPECT_TRUE(equalIgnoringCase("E6C41", "e6c41"));
    EXPECT_FALSE(equalIgnoringCase("E6C41", "e6c4"));
    // The two bytes, 0x5B and 0x7B, differ by 0x20 just as A and a do, so a comparison that
    // ignored that bit would call them equal.
    EXPECT_FALSE(equalIgnoringCase("[", "{"));  // a case apart in the bytes, not a letter
}

}  // namespace
