// Files through the look as `trellion render` renders them: stills, frame patterns and clips,
// with the same checks, in the same order, before anything is written.
#pragma once

#include "host/module/plugin_host.h"
#include "host/render/render.h"
#include "host/video/video_render.h"

namespace trellion::python {

// The render command's steps after its options are parsed (video::run_render_command).
// options.given holds the look (keywords and preset resolved by the caller). A pipe ("-") is
// refused: a script hands pixels over as arrays. Throws UsageError or Failure.
void render_files(const Plugin& plugin, const RenderOptions& options, const video::VideoOptions& video_options);

}  // namespace trellion::python
