// The plan of a render that reads or writes a clip: the render's own plan, with what only a
// clip has (its encoder's settings, the frames it is assembled from, its frame rate), read
// from the options once and checked before anything is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/module/plugin_host.h"
#include "host/render/render_plan.h"
#include "host/video/video_writer.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace trellion::video {

// The options only a clip has, as given on the command line (empty: not given).
struct VideoOptions {
    std::string codec;        // --codec NAME
    std::string crf;          // --crf N
    std::string bitrate;      // --bitrate 8M
    std::string pix_fmt;      // --pix-fmt NAME: the output's pixel format
    std::string fps;          // --fps: the rate of a clip made from frames
    std::string audio;        // --audio FILE: the sound track of a clip OUTPUT (in place of a clip's own)
    std::string timecode;     // --timecode HH:MM:SS:FF: the first output frame's
    std::string audio_codec;  // --audio-codec NAME: the sound (a clip INPUT's own, or FILE's) encoded with it
    // --rendered-frames PATTERN: the pictures were rendered already, as these lossless frames
    // numbered as the input's; the clip is assembled from them instead of rendering again
    // (the encode step of a farm job). Sound, time stamps and tags still come from INPUT.
    std::string rendered_frames;
    // --timecode-at N: the clip frame --timecode is the timecode of (default: the first of
    // --frames). A farm task renders one chunk of a range, whose first frame is not the task's.
    int64_t timecode_at = -1;
};

struct VideoPlan {
    RenderJob job;
    VideoOptions video;
    EncodeSettings encode;                 // a clip OUTPUT's
    std::optional<FramePattern> rendered;  // --rendered-frames
    AVRational fps{24, 1};                 // the rate of a clip made from frames
};

// The first step of every plan, knowing clips: what INPUT and OUTPUT are (plan_ends).
RenderJob render_ends(const RenderOptions& options);

// True when INPUT or OUTPUT is a clip rather than a still or a frame pattern.
bool is_video_render(const RenderOptions& options);

// Refuses (UsageError) a video option that does not apply: --codec, --crf, --bitrate, --pix-fmt
// and --audio without a clip OUTPUT, --fps unless frames are made into a clip.
void check_video_options(const VideoOptions& video, bool clip_input, bool clip_output);

// Refuses (UsageError) --audio-codec without a clip OUTPUT, or without a sound to encode.
void check_audio_codec(const VideoOptions& video, bool clip_input, bool clip_output);

// The plan of a render that reads or writes a clip, from its ends (render_ends, and for a
// command resolve_frames). Throws UsageError or Failure.
VideoPlan plan_video_render(const Plugin& plugin, RenderJob job, const VideoOptions& video);

}  // namespace trellion::video
