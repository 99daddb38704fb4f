/*
 * Turns typed text into a slider number or a choice number, reporting unusable text through the
 * return value. Slider text must pass a strict syntax check before conversion, and the number is
 * then matched to the bounds before the plain range test. Choice text is compared with the names
 * first and read as a number only when none matches.
 */
#include "core/param_text.h"

#include "core/letter_case.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A sign, digits with at most one point, an optional exponent: from_chars alone would also
// take "inf", "nan" and hexadecimal digits.
bool isDecimal(std::string_view t)
{
    std::size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && isDigit(t[i])) ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && isDigit(t[i])) ++i, ++digits;
    }
    // Refuses "", "+" and ".", so readSliderText can look at text[0] after this check.
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < n && isDigit(t[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == n;
}

// Whether v, converted to single precision, is the bound: a double beyond the floats has no
// such conversion.
bool roundsTo(double v, float bound)
{
    // Converting a double beyond the float range is undefined, so this comes before the cast; the
    // negated form also stops NaN.
    if (!(std::fabs(v) <= static_cast<double>(FLT_MAX))) return false;
    return static_cast<float>(v) == bound;
}

}  // namespace

std::vector<std::string> splitChoices(std::string_view list)
{
    std::vector<std::string> choices;
    for (std::size_t start = 0;;) {
        const std::size_t bar = list.find('|', start);
        // An empty piece is kept: "A|" gives "A" and "".
        choices.emplace_back(list.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return choices;
        start = bar + 1;
    }
}

SliderReading readSliderText(std::string_view text, float low, float high)
{
    if (!isDecimal(text)) {
        const std::string lower = asciiLowerCase(text);
        const bool special = lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos;
        return {special ? SliderText::NotFinite : SliderText::NotDecimal, 0};
    }
    double v = 0;
    // from_chars takes a leading minus but not a plus.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, v);
    if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return {SliderText::NotDecimal, 0};
    // On a range error from_chars leaves v at 0, which a range containing 0 would otherwise
    // accept.
    if (ec == std::errc::result_out_of_range || !std::isfinite(v)) return {SliderText::OutOfRange, 0};
    // With low 0.1f, about 0.1000000015, the text "0.1" is below low as a double, yet gives low.
    if (roundsTo(v, low)) return {SliderText::Value, low};
    if (roundsTo(v, high)) return {SliderText::Value, high};
    if (v >= low && v <= high) return {SliderText::Value, v};
    return {SliderText::OutOfRange, 0};
}

int readChoiceText(std::string_view text, const std::vector<std::string>& choices)
{
    // The first match wins, so a choice spelled "2" in first place gives 1.
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (equalIgnoringCase(choices[i], text)) return static_cast<int>(i + 1);
    // Six digits keep n within 999999, so it cannot overflow.
    if (text.empty() || text.size() > 6) return 0;
    int n = 0;
    for (char c : text) {
        if (!isDigit(c)) return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && static_cast<std::size_t>(n) <= choices.size() ? n : 0;
}
