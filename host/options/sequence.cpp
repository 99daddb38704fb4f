/*
 * Converts between text and frame numbers: patterns to file names, range text to sets of frames,
 * and back. parse_frame_pattern splits a name around its one field; frame_path fills that field,
 * and frames_on_disk reads it back out of the names in a folder. parse_frame_range reduces its
 * list to merged spans, then passes the frames through frame_set, which keeps a listing only where
 * there are gaps. The code that reads a FrameRange relies on that form: an empty listing means
 * every frame between the bounds, and a filled one is ascending and distinct.
 */
#include "host/options/sequence.h"

#include "host/errors.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace trellion {
namespace {

constexpr int64_t kMaxFrame = 999999999;  // nine digits: any frame number a shot uses
// Eighteen digits fit an int64_t, whose largest value has nineteen.
constexpr int kMaxWidth = 18;

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

[[noreturn]] void bad_range(const std::string& whole, const std::string& why)
{
    throw UsageError("--frames: \"" + whole + "\" " + why);
}

[[noreturn]] void not_a_range(const std::string& whole)
{
    bad_range(whole,
        "is not FIRST-LAST, FIRST-LASTxSTEP or a comma-separated list of them, with frame numbers from 0 to " +
            std::to_string(kMaxFrame));
}

// At most nine digits are taken, so the result cannot pass kMaxFrame or overflow. Empty text is
// refused, which is how "5-", "-5" and a stray comma fail. Leading zeros are accepted: "007" is 7.
int64_t read_frame_number(const std::string& text, const std::string& whole)
{
    if (text.empty() || text.size() > 9) not_a_range(whole);
    int64_t n = 0;
    for (char c : text) {
        if (!digit(c)) not_a_range(whole);
        n = n * 10 + (c - '0');
    }
    return n;
}

// The digits frame_path() writes for n in a field of this width.
bool is_frame_digits(const std::string& digits, int width)
{
    if (digits.empty() || digits.size() > 18) return false;
    for (char c : digits)
        if (!digit(c)) return false;
    // Each number has one accepted spelling. With width 4, "0042" and "12345" pass, while "42" is
    // too short and "01234" has a zero that padding would not add. With width 0, "7" and "0" pass
    // and "07" does not.
    if (static_cast<int>(digits.size()) <= width) return static_cast<int>(digits.size()) == width;
    return digits[0] != '0' || digits.size() == 1;
}

}  // namespace

std::optional<FramePattern> parse_frame_pattern(const std::string& text)
{
    std::optional<FramePattern> found;
    std::string literal;
    // What has been collected so far becomes the prefix; clearing literal lets the same string
    // collect the suffix.
    auto take_field = [&](int width) {
        if (found) throw UsageError("\"" + text + "\" has more than one frame number field");
        found = FramePattern{literal, "", width};
        literal.clear();
    };
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '%') {
            // Must be tested before the field, so that "%%04d" gives the plain text "%04d".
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
                // Only the '%' is consumed; what follows is scanned afresh, so "50%##.png" still
                // has a field, with prefix "50%" and width 2.
                ++i;
                continue;
            }
            // Only zero padding names a file the same way on every machine: "%4d" pads with spaces.
            if (!digits.empty() && digits[0] != '0')
                throw UsageError("\"" + text + "\" has a malformed frame field: use %04d, %d or ####");
            int width = 0;
            if (!digits.empty()) {
                // The length test comes first and keeps stoi within range. "%018d" is the widest
                // field accepted.
                if (digits.size() > 3 || std::stoi(digits) > kMaxWidth)
                    throw UsageError("\"" + text + "\" asks for too many frame digits");
                width = std::stoi(digits);
            }
            take_field(width);
            i = j + 1;
        } else if (c == '#') {
            // A whole run is one field: "####" has width 4, but "#_#" holds two fields and is
            // refused.
            size_t j = i;
            while (j < text.size() && text[j] == '#') ++j;
            if (static_cast<int>(j - i) > kMaxWidth)
                throw UsageError("\"" + text + "\" asks for too many frame digits");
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

// The width counts digits without the sign, and the sign goes before the padding: -7 with width 4
// gives "-0007".
std::string frame_path(const FramePattern& pattern, int64_t n)
{
    std::string digits = std::to_string(n < 0 ? -n : n);
    if (static_cast<int>(digits.size()) < pattern.width)
        digits.insert(0, static_cast<size_t>(pattern.width) - digits.size(), '0');
    return pattern.prefix + (n < 0 ? "-" : "") + digits + pattern.suffix;
}

FrameRange parse_frame_range(const std::string& text)
{
    struct Span {
        int64_t first, last, step;
        int64_t count() const { return (last - first) / step + 1; }
    };
    std::vector<Span> spans;
    // The bound includes text.size(), so empty text and a trailing comma each produce an empty
    // item, which read_frame_number refuses.
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        Span span{0, 0, 1};
        const size_t x = item.find('x');
        const std::string bounds = item.substr(0, x);
        const size_t dash = bounds.find('-');
        if (dash == std::string::npos) {
            // A step needs a range to act on: "5x2" is refused.
            if (x != std::string::npos) not_a_range(text);
            span.first = span.last = read_frame_number(bounds, text);
        } else {
            span.first = read_frame_number(bounds.substr(0, dash), text);
            span.last = read_frame_number(bounds.substr(dash + 1), text);
            if (x != std::string::npos) span.step = read_frame_number(item.substr(x + 1), text);
        }
        if (span.first > span.last) bad_range(text, "ends before it starts");
        // Must come before count() is used, since count() divides by the step.
        if (span.step < 1) bad_range(text, "has a step of 0");
        // In "1-9x3" the count is 8 / 3 + 1 = 3, so last drops from 9 to 7. The merge below relies
        // on last being a frame of the span.
        span.last = span.first + (span.count() - 1) * span.step;  // the last frame the span holds
        spans.push_back(span);
    }
    const auto too_many = [&] { bad_range(text, "holds more than " + std::to_string(kMaxFramesPerRun) + " frames"); };
    // The limit counts frames, each once: spans on the same lattice (one step, one remainder)
    // are merged first, so "1-1000000,1-1000000" is the million frames it names, and what is
    // left is listed in bounded memory, duplicates removed as it grows.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        if (a.step != b.step) return a.step < b.step;
        if (a.first % a.step != b.first % b.step) return a.first % a.step < b.first % b.step;
        return a.first < b.first;
    });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        Span* m = merged.empty() ? nullptr : &merged.back();
        // Adding one step joins spans that touch as well as those that overlap: "1-5,6-10" becomes
        // 1-10. "1-10x3" and "2-11x3" have remainders 1 and 2 and stay apart.
        if (m && m->step == s.step && m->first % m->step == s.first % s.step && s.first <= m->last + m->step)
            m->last = std::max(m->last, s.last);
        else
            merged.push_back(s);
    }
    // Refusing an oversized span here, before it is listed, bounds what the loop below can add for
    // each span.
    for (const Span& s : merged)
        if (s.count() > kMaxFramesPerRun) too_many();
    if (merged.size() == 1 && merged[0].step == 1) return FrameRange{merged[0].first, merged[0].last, {}};
    std::vector<int64_t> frames;
    const auto distinct = [&] {
        std::sort(frames.begin(), frames.end());
        frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
        if (static_cast<int64_t>(frames.size()) > kMaxFramesPerRun) too_many();
    };
    for (const Span& s : merged) {
        for (int64_t n = s.first; n <= s.last; n += s.step) frames.push_back(n);
        // At most two million frames are held between spans and one span adds at most a million,
        // so the vector never passes three million entries.
        if (static_cast<int64_t>(frames.size()) > 2 * kMaxFramesPerRun) distinct();
    }
    distinct();
    // Spans of different lattices may close each other's gaps: "1-9x2,2-10x2" comes back as the
    // plain range 1-10.
    return frame_set(std::move(frames));
}

FrameRange frame_set(std::vector<int64_t> frames)
{
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    FrameRange r;
    if (frames.empty()) return r;
    r.first = frames.front();
    r.last = frames.back();
    // Distinct ascending frames have no gap exactly when their count equals the width of the
    // range: 3,4,5 gives 3 = 5 - 3 + 1, while 3,5 gives 2 against 3 and is listed. The bounds are
    // read before the move empties frames.
    if (static_cast<int64_t>(frames.size()) != r.last - r.first + 1) r.listed = std::move(frames);
    return r;
}

bool FrameRange::contains(int64_t n) const
{
    if (listed.empty()) return n >= first && n <= last;
    // Binary search needs the ascending order that frame_set gives the list.
    return std::binary_search(listed.begin(), listed.end(), n);
}

std::string frame_range_text(const FrameRange& range)
{
    if (range.contiguous())
        return range.first == range.last ? std::to_string(range.first)
                                         : std::to_string(range.first) + "-" + std::to_string(range.last);
    // Runs of one step, each as short as it can be written.
    std::string out;
    const std::vector<int64_t>& f = range.listed;
    // Takes the longest run of equal steps from i, writes it, and goes on after its last frame.
    // For 1,3,5,6 the first run ends at 5 and is written "1-5x2"; 6 is left alone, giving
    // "1-5x2,6".
    for (size_t i = 0; i < f.size();) {
        size_t j = i + 1;
        if (j < f.size()) {
            const int64_t step = f[j] - f[i];
            while (j + 1 < f.size() && f[j + 1] - f[j] == step) ++j;
            if (j - i < 2 && step != 1) j = i;  // two frames a step apart read better as a list
        } else {
            j = i;
        }
        if (!out.empty()) out += ',';
        out += std::to_string(f[i]);
        if (j > i) {
            out += "-" + std::to_string(f[j]);
            if (f[j] - f[j - 1] != 1) out += "x" + std::to_string(f[j] - f[j - 1]);
        }
        i = j + 1;
    }
    return out;
}

std::vector<int64_t> frames_on_disk(const FramePattern& pattern)
{
    std::vector<int64_t> found;
    // The field then sits in a folder's name, and only one folder is searched.
    if (pattern.suffix.find('/') != std::string::npos) return found;
    const size_t slash = pattern.prefix.rfind('/');
    // The slash is kept so that a pattern directly under the root searches "/" and not an empty
    // path.
    const std::string folder = slash == std::string::npos ? "." : pattern.prefix.substr(0, slash + 1);
    const std::string start = slash == std::string::npos ? pattern.prefix : pattern.prefix.substr(slash + 1);
    std::error_code error;
    // A folder that cannot be opened sets error, so the body does not run; an error part-way ends
    // the scan and keeps what was found.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test demands at least one character between prefix and suffix and keeps the
        // subtraction below from wrapping around. "shot.0042.png" with "shot." and ".png" leaves
        // 13 - 5 - 4 = 4 digits.
        if (name.size() <= start.size() + pattern.suffix.size() || name.compare(0, start.size(), start) != 0 ||
            name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0)
            continue;
        const std::string digits = name.substr(start.size(), name.size() - start.size() - pattern.suffix.size());
        // Nine digits is also the most that parse_frame_range accepts.
        if (!is_frame_digits(digits, pattern.width) || digits.size() > 9) continue;
        // Kept apart from error, so that a failed type query on one entry does not stop the loop.
        std::error_code type_error;
        if (it->is_directory(type_error)) continue;
        found.push_back(std::stoll(digits));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// parse_frame_range limits its own result, but frame_set does not, so a set built directly from a
// vector needs this check.
void check_frames_per_run(const FrameRange& range)
{
    if (range.count() > kMaxFramesPerRun)
        throw UsageError("--frames: more than " + std::to_string(kMaxFramesPerRun) + " frames in one run");
}

}  // namespace trellion
