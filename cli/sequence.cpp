/*
 * Parses frame patterns and frame ranges from the command line and builds file names from them,
 * without touching the file system. parse_frame_pattern() splits a name into prefix, digit width
 * and suffix, and frame_path() puts the three together again around a number. Malformed text ends
 * in a UsageError that quotes it.
 */
#include "cli/sequence.h"

#include "cli/errors.h"

#include <cctype>

namespace trellion {
namespace {

constexpr int64_t kMaxFrame = 999999999;   // nine digits: any frame number a shot uses
constexpr int kMaxWidth = 18;

bool digit(char c) { return c >= '0' && c <= '9'; }

// text is one side of the range and whole is the full argument, quoted in the message. The length
// limit of nine characters bounds the value at kMaxFrame and rules out overflow; leading zeros
// count towards it.
int64_t read_frame_number(const std::string& text, const std::string& whole)
{
    if (text.empty() || text.size() > 9)
        throw UsageError("--frames: \"" + whole + "\" is not FIRST-LAST with frame numbers from 0 to " +
                         std::to_string(kMaxFrame));
    int64_t n = 0;
    for (char c : text) {
        if (!digit(c))
            throw UsageError("--frames: \"" + whole + "\" is not FIRST-LAST with frame numbers from 0 to " +
                             std::to_string(kMaxFrame));
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

std::optional<FramePattern> parse_frame_pattern(const std::string& text)
{
    std::optional<FramePattern> found;
    std::string literal;
    // Closes the prefix: what was collected so far moves into the pattern, and the cleared literal
    // goes on to collect the suffix. "shot.%04d.png" gives "shot.", width 4 and ".png".
    auto take_field = [&](int width) {
        if (found) throw UsageError("\"" + text + "\" has more than one frame number field");
        found = FramePattern{literal, "", width};
        literal.clear();
    };
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '%') {
            if (i + 1 < text.size() && text[i + 1] == '%') {
                literal += '%';
                i += 2;
                continue;
            }
            size_t j = i + 1;
            std::string digits;
            while (j < text.size() && digit(text[j])) digits += text[j++];
            if (j >= text.size() || text[j] != 'd') {
                // Not a frame field: "100%.png" names a still.
                literal += '%';
                // Steps over the '%' alone, so the digits after it are read again as plain text
                // and a '#' after it can still start a field.
                ++i;
                continue;
            }
            // Only zero padding names a file the same way on every machine: "%4d" pads with spaces.
            if (!digits.empty() && digits[0] != '0')
                throw UsageError("\"" + text + "\" has a malformed frame field: use %04d, %d or ####");
            int width = 0;
            if (!digits.empty()) {
                // The length test comes first and keeps std::stoi within range. "%018d" passes,
                // "%019d" is too wide, and "%0004d" is refused for its four digits although its
                // value is small.
                if (digits.size() > 3 || std::stoi(digits) > kMaxWidth)
                    throw UsageError("\"" + text + "\" asks for too many frame digits");
                width = std::stoi(digits);
            }
            take_field(width);
            i = j + 1;
        } else if (c == '#') {
            size_t j = i;
            while (j < text.size() && text[j] == '#') ++j;
            // A run of '#' is one field as wide as the run. Two runs apart, as in "#.#", fail in
            // take_field().
            if (static_cast<int>(j - i) > kMaxWidth) throw UsageError("\"" + text + "\" asks for too many frame digits");
            take_field(static_cast<int>(j - i));
            i = j;
        } else {
            literal += c;
            ++i;
        }
    }
    if (found) found->suffix = literal;
    return found;
}

// Width is a minimum and leaves the sign out: with width 4, 7 becomes "0007" and 12345 stays
// whole; with width 3, -5 becomes "-005".
std::string frame_path(const FramePattern& pattern, int64_t n)
{
    std::string digits = std::to_string(n < 0 ? -n : n);
    if (static_cast<int>(digits.size()) < pattern.width)
        digits.insert(0, static_cast<size_t>(pattern.width) - digits.size(), '0');
    return pattern.prefix + (n < 0 ? "-" : "") + digits + pattern.suffix;
}

FrameRange parse_frame_range(const std::string& text)
{
    // Splits at the first dash, so "-5" has an empty first side and "1-2-3" a second side of
    // "2-3"; both are refused. A lone "7" becomes 7 to 7.
    size_t dash = text.find('-');
    FrameRange r;
    if (dash == std::string::npos) {
        r.first = r.last = read_frame_number(text, text);
    } else {
        r.first = read_frame_number(text.substr(0, dash), text);
        r.last = read_frame_number(text.substr(dash + 1), text);
    }
    // Ensures that count() is at least 1 for every range returned.
    if (r.first > r.last) throw UsageError("--frames: \"" + text + "\" ends before it starts");
    return r;
}

}  // namespace trellion
