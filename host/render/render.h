// The render of stills and frame sequences: the loop that reads, renders and writes each
// frame of a planned render.
#pragma once

#include "host/io/frame.h"
#include "host/module/plugin_host.h"
#include "host/render/render_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trellion {

// Makes the missing folders of a planned output (a frame pattern, a still, a clip), and says
// which. Throws Failure.
void make_output_folders(const RenderJob& job);
void make_output_folders(const std::string& output);

// The identities of the job's inputs; a Failure listing those that are missing (for a single
// still, the image library's reason it cannot be read).
std::vector<FileId> check_inputs(const RenderJob& job);

// Render depth for a frame stored as type, given --bits (0 if not given) and the plug-in.
int render_depth(SampleType type, int bits_option, bool plugin_deep);

// How the plug-in sees a frame stored as width x height pixels, rendered at 1/downsample of
// that: on the layer, the display window stored says, with each pixel at its place on it (at
// 1/downsample, the block a pixel averages is placed by its first stored pixel), or
// (LayerMode::Data, or no display window known) as a layer of its own. A
// Failure naming name for a window too far from the pixels for 32-bit columns and rows.
RenderView layer_view(
    const FrameHeader& stored, int32_t width, int32_t height, int downsample, LayerMode layer, const std::string& name);

// Reads frame index of source (stored as header says) into frame at its render depth and
// renders it through the plug-in in place: the output world lies over the input's pixels, so a
// frame is held once, not twice (the host's iteration hands the plug-in each input row as it
// was; see host/module/iterate.h). frame is reused from call to call.
void render_source_frame(const Plugin& plugin, const std::vector<ParamValue>& values, const RenderOptions& options,
    FrameSource& source, int64_t index, const FrameHeader& header, Frame& frame, HostContext& context);

// Renders every frame from source to sink. Checks run before anything is written.
void render_frames(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source, FrameSink& sink,
    const RenderOptions& options);

// Checks the outputs of a planned still or sequence before any is written: their folder made
// (said), none of them an input (inputs), none replaced without -y, a format that is written.
void check_outputs(const RenderJob& job, const std::vector<FileId>& inputs);

// Renders a planned still, sequence or pipe: checks the files, then renders. Throws UsageError
// or Failure.
void run_render(const Plugin& plugin, const RenderJob& job);

// The whole render of a still, a sequence or a pipe: planned (plan_still), then run.
void run_render(const Plugin& plugin, const RenderOptions& options);

}  // namespace trellion
