// Frame patterns ("shot.%04d.png", "shot.####.png") and frame ranges ("1-100"). Pure parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trellion {

struct FramePattern {
    std::string prefix;
    std::string suffix;
    int width = 0;   // digits at least, zero-padded; 0 for "%d"
};

// The pattern in text if it holds exactly one frame field ("%04d", "%d", a run of '#'); std::nullopt
// if it holds none. "%%" is a '%', as is a '%' that starts no field. Throws UsageError for more
// than one field or a space-padded one ("%4d").
std::optional<FramePattern> parse_frame_pattern(const std::string& text);

// The file name of frame n.
std::string frame_path(const FramePattern& pattern, int64_t n);

struct FrameRange {
    int64_t first = 0;
    int64_t last = 0;   // inclusive
    int64_t count() const { return last - first + 1; }
};

// "FIRST-LAST" or "N", non-negative, first <= last. Throws UsageError.
FrameRange parse_frame_range(const std::string& text);

}  // namespace trellion
