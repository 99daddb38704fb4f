// Small clips for the video tests: made with the ffmpeg program, described with libavformat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/support.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace trellion_test {

// Runs Debian's ffmpeg program with args, quiet but for errors, never asking (output files are
// replaced).
RunResult run_ffmpeg(const std::vector<std::string>& args);

// Makes a clip of `frames` frames of 64x48 moving test pattern at 10 fps with a 440 Hz sine
// track, encoded with the given ffmpeg output arguments (codec, pixel format, tags...).
// Fails the calling test (via an exception) when ffmpeg does.
void make_clip(const std::string& path, const std::vector<std::string>& encode_args, int frames = 10, bool audio = true,
    const std::string& size = "64x48");

// Makes a Motion JPEG clip of `seconds` seconds at 24 frames a second whose timecode starts at
// 01:00:00:00. Fails the calling test (via an exception) when ffmpeg does.
void make_timecoded_clip(const std::string& path, int seconds);

// Copies a clip's streams into `out` with a display matrix on its video stream that turns it
// by `degrees` (what phones write for a portrait clip).
void remux_rotated(const std::string& in, const std::string& out, double degrees);

// Copies a clip into `out` (Matroska, which allows it) with the time stamps of its 6th audio
// packet set to the 5th's, as some camera files have them.
void remux_repeated_audio_time(const std::string& in, const std::string& out);

// What a clip holds, read with libavformat.
struct StreamFacts {
    std::string type;  // "video", "audio", "subtitle"
    std::string codec;
    int64_t packets = 0;
    int64_t first_pts = 0, last_pts = 0;  // in time_base
    AVRational time_base{0, 1};
    int64_t bytes_hash = 0;  // FNV of the packets' bytes
};
struct ClipFacts {
    std::vector<StreamFacts> streams;
    int width = 0, height = 0;
    AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
    AVRational frame_rate{0, 1};
    AVRational sample_aspect{0, 1};
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    double rotation = 0;       // degrees from the display matrix, 0 without one
    int64_t video_frames = 0;  // decoded
    const StreamFacts* first(const std::string& type) const;
};
ClipFacts probe_clip(const std::string& path);

// Every frame of a clip or image (or frame pattern) as raw pixels of pix_fmt ("rgb24",
// "rgb48le"), decoded by the ffmpeg program.
std::string raw_frames(
    const std::string& input, const std::string& pix_fmt, const std::vector<std::string>& input_args = {});

// The timecode tag of path's first picture stream ("timecode", or Matroska's "TIMECODE"), as
// ffprobe reads it; "" if none.
std::string clip_timecode(const std::string& path);

// The timecode an image header holds, as oiiotool reads it; "" if none (or no oiiotool).
std::string frame_timecode(const std::string& path);

// Whether Debian's ffmpeg program (and so its libraries) has the encoder of this name.
bool has_encoder(const std::string& name);

}  // namespace trellion_test
