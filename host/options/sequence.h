// Frame patterns ("shot.%04d.png", "shot.####.png") and frame sets ("1-100", "1001-1100x2",
// "1001,1005,1010-1020"). Pure parsing, but for the look for a pattern's frames on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellion {

struct FramePattern {
    std::string prefix;
    std::string suffix;
    int width = 0;  // digits at least, zero-padded; 0 for "%d"
};

// The pattern in text if it holds exactly one frame field ("%04d", "%d", a run of '#'); std::nullopt
// if it holds none. "%%" is a '%', as is a '%' that starts no field. Throws UsageError for more
// than one field or a space-padded one ("%4d").
std::optional<FramePattern> parse_frame_pattern(const std::string& text);

// The file name of frame n.
std::string frame_path(const FramePattern& pattern, int64_t n);

// The most frames one run takes (stills, sequences, clips, the preview), so that a typing
// slip cannot ask for a billion.
constexpr int64_t kMaxFramesPerRun = 1000000;

// The frames of a run, ascending and each once. first and last bound them; a set that is not
// every frame from first to last lists its frames.
struct FrameRange {
    int64_t first = 0;
    int64_t last = 0;             // inclusive
    std::vector<int64_t> listed;  // empty: every frame first..last
    int64_t count() const { return listed.empty() ? last - first + 1 : static_cast<int64_t>(listed.size()); }
    bool contiguous() const { return listed.empty(); }
    int64_t at(int64_t i) const { return listed.empty() ? first + i : listed[static_cast<size_t>(i)]; }
    bool contains(int64_t n) const;
};

// A comma-separated list of "N", "FIRST-LAST" (inclusive) and "FIRST-LASTxSTEP" (every STEP-th
// frame from FIRST, none past LAST), frame numbers from 0, in any order; a frame named twice is
// rendered once. Throws UsageError.
FrameRange parse_frame_range(const std::string& text);

// Refuses (UsageError) a range of more than kMaxFramesPerRun frames.
void check_frames_per_run(const FrameRange& range);

// "1001-1100", "1001-1100x2", "1001,1005,1010-1020": the set in the shortest of these forms.
std::string frame_range_text(const FrameRange& range);

// The numbers of the files on disk that the pattern names (only its last path component may
// hold the field), ascending. A name counts if its digits are what frame_path() writes for
// that number. A missing folder holds none.
std::vector<int64_t> frames_on_disk(const FramePattern& pattern);

// The set of these frames, ascending and distinct, kept as a range when there is no gap.
FrameRange frame_set(std::vector<int64_t> frames);

}  // namespace trellion
