// `trellion render`: a still, a frame range of an image sequence, or a clip, through the
// plug-in; the clip renders are the video module's, the others the render module's.
#pragma once

#include "host/module/plugin_host.h"
#include "host/render/render.h"
#include "host/video/video_render.h"

#include <cstdint>
#include <string>

namespace trellion {

// A render's options as the command line gives them: the texts are parsed when it runs.
struct RenderCommand : RenderOptions {
    video::VideoOptions video;
    std::string frames_text;       // --frames
    std::string save_preset_path;  // --save-preset; empty: none
    int64_t start_number_given = -1;
};

// The whole command. Throws UsageError or Failure.
void render_command(const Plugin& plugin, RenderCommand& command);

}  // namespace trellion
