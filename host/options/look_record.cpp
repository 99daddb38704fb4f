/*
 * Keeps one look at the end of a text field, locating it by the first words of a preset at the
 * start of a line.
 */
#include "host/options/look_record.h"

#include <algorithm>

namespace trellion {
namespace {

// The first words of every preset (preset_text), so of every look recorded.
constexpr const char* kLookStart = "# Trellion preset:";

size_t look_start(const std::string& text)
{
    // Searching backwards from position 0 tests the beginning of text only.
    if (text.rfind(kLookStart, 0) == 0) return 0;
    const size_t at = text.rfind(std::string("\n") + kLookStart);
    return at == std::string::npos ? std::string::npos : at + 1;
}

}  // namespace

std::string text_with_look(const std::string& text, const std::string& look)
{
    // Without a look, min turns npos into the full length, keeping all the text.
    std::string own = text.substr(0, std::min(look_start(text), text.size()));
    while (!own.empty() && (own.back() == '\n' || own.back() == ' ')) own.pop_back();
    return own.empty() ? look : own + "\n\n" + look;
}

std::string look_in_text(const std::string& text)
{
    const size_t at = look_start(text);
    return at == std::string::npos ? std::string() : text.substr(at);
}

}  // namespace trellion
