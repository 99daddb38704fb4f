// The render command when a clip is read or written: clip to clip, clip to frames, frames to
// clip. Reading, rendering and writing run on their own threads with a few frames between
// them, so decoding and encoding overlap with the plug-in's work.
#pragma once

#include "host/module/plugin_host.h"
#include "host/render/render.h"
#include "host/video/video_plan.h"

namespace trellion::video {

// Renders a planned render that reads or writes a clip: the clip or the images opened and
// checked, then the pipelined render. --frames FIRST-LAST picks frames of a clip counted from
// 0; the copied audio and subtitles are cut to the same span and the clip starts at time 0.
// Throws UsageError or Failure.
void run_video_render(const Plugin& plugin, VideoPlan plan);

// The whole of a render involving a clip: planned (plan_video_render), then run.
void run_video_render(const Plugin& plugin, const RenderOptions& options, const VideoOptions& video);

// The render command, whatever INPUT and OUTPUT are: planned once (the ends, the pipes, the
// frames found, then the plan of a still or a sequence, or of a clip), then run. Throws
// UsageError or Failure.
void run_render_command(const Plugin& plugin, const RenderOptions& options, const VideoOptions& video);

}  // namespace trellion::video
