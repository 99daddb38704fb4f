// The render command when a clip is read or written: clip to clip, clip to frames, frames to
// clip. Reading, rendering and writing run on their own threads with a few frames between
// them, so decoding and encoding overlap with the plug-in's work.
#pragma once

#include <cstdint>
#include <string>

#include "host/module/plugin_host.h"
#include "host/render/render.h"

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

// True when INPUT or OUTPUT is a clip rather than a still or a frame pattern.
bool is_video_render(const RenderOptions& options);

// Refuses (UsageError) a video option that does not apply: --codec, --crf, --bitrate, --pix-fmt
// and --audio without a clip OUTPUT, --fps unless frames are made into a clip.
void check_video_options(const VideoOptions& video, bool clip_input, bool clip_output);

// The whole command for a render involving a clip: checks (before anything is written), then
// the pipelined render. --frames FIRST-LAST picks frames of a clip counted from 0; the copied
// audio and subtitles are cut to the same span and the clip starts at time 0. Throws
// UsageError or Failure.
void run_video_render(const Plugin& plugin, const RenderOptions& options, const VideoOptions& video);

}  // namespace trellion::video
