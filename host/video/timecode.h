// SMPTE timecode of clips and frames: read from a clip's tags and from image headers (the
// packed word OpenEXR and DPX store), moved to a range's first frame, and given to what is
// written. A timecode is held as its text, HH:MM:SS:FF (HH:MM:SS;FF when it drops frames).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace trellion::video {

// The timecode a clip declares (its video stream's tag, else the container's, else another
// stream's, such as a QuickTime timecode track's); none when it declares none.
std::optional<std::string> clip_timecode(const AVFormatContext* container, int video_stream);

// Refuses (VideoUsageError) a --timecode that is not HH:MM:SS:FF or HH:MM:SS;FF with minutes and
// seconds below 60.
void check_timecode_text(const std::string& text);

// The timecode `frames` frames after `start` at `rate`; a VideoUsageError naming what for a
// timecode that does not fit the rate (frames past its count, drop frames at a rate without).
std::string timecode_after(const std::string& start, AVRational rate, int64_t frames, const std::string& what);

// The image header's SMPTE word (the first of OpenEXR's and DPX's two: time and flags) of the
// timecode `frames` after start.
uint32_t smpte_word(const std::string& start, AVRational rate, int64_t frames);

// The text of an image header's SMPTE word, at rate (which tells a drop-frame count).
std::string timecode_of_word(uint32_t word, AVRational rate);

}  // namespace trellion::video
