// A parameter's value as text, read by one set of rules wherever the look is offered: the
// trellion program's options and presets, and the frei0r filter's string parameters.
//
// A slider takes a decimal number (a sign, digits with at most one point, an optional
// exponent; nothing before or after) within its range. The range's bounds are single-precision
// numbers, so a number that rounds to a bound in single precision is that bound. Nothing else
// is a value: not NaN, not an infinity, not a number beyond the doubles, not one out of range.
// A pop-up takes a choice as its list spells it, in any letter case, or the choice's number
// counted from 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The choices of a list that separates them with '|': "Type1|Type2" gives Type1 and Type2.
// Every list has at least one choice, the empty text giving one empty choice.
std::vector<std::string> splitChoices(std::string_view list);

enum class SliderText {
    Value,       // a number within the range
    NotDecimal,  // not a decimal number
    NotFinite,   // a word for NaN or an infinity
    OutOfRange,  // a decimal number outside the range, or beyond the doubles
};

struct SliderReading {
    SliderText verdict;
    double value;  // the number, when verdict is Value
};

SliderReading readSliderText(std::string_view text, float low, float high);

// The number, counted from 1, of the choice the text names (its text in any letter case, or
// its number in at most six digits); 0 when it names none.
int readChoiceText(std::string_view text, const std::vector<std::string>& choices);
