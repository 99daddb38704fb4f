// The render command: what was asked, as a value a command can reuse, and the loop that
// reads, renders and writes each frame.
#pragma once

#include "host/io/frame.h"
#include "host/io/image_settings.h"
#include "host/module/plugin_host.h"
#include "host/io/safe_output.h"
#include "host/options/sequence.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trellion {

constexpr uint64_t kDefaultMaxPixels = 100000000;  // 100 megapixels

struct RenderOptions {
    std::string input;
    std::string output;
    std::optional<FrameRange> frames;
    int threads = 0;  // 0: every core
    int bits = 0;     // 0: from the input; 8 or 16
    bool quiet = false;
    bool overwrite = false;
    bool skip_existing = false;           // keep the output frames already there, render the others
    std::optional<int64_t> start_number;  // the first output frame's number; others keep their offsets
    uint64_t max_pixels = kDefaultMaxPixels;
    std::string part;                          // --part: the part of a multi-part input that is rendered
    std::string format;                        // --format: the image format of "-", standard input or output
    std::map<std::string, std::string> given;  // option name (no "--") -> text, as given
    int downsample = 1;                        // render at 1/downsample of the size (stills and frame patterns)
    ImageSettings images;                      // --quality, --compression, --colorspace (image files only)
    LayerMode layer = LayerMode::Display;      // --layer: what the look is framed on
    AlphaMode alpha = AlphaMode::Auto;         // --alpha: how colour stands to alpha in image files
    std::string output_colorspace;             // --output-colorspace: the outputs' space; empty: the input's
    uint64_t max_memory = 0;                   // --max-memory: what frames in flight share; 0: the default
    std::function<void(double done, double total)> progress;  // may be empty; told as the bar is
};

// What a render reads and writes, planned once for stills, frame sequences and clips: the
// input and output file names of every frame, the patterns checked against --frames. Frames
// whose output is kept by --skip-existing are left out and counted. A clip is one input or
// one output; the frames of a clip INPUT are known only once it is open, so a frame pattern
// OUTPUT of one without --frames has no outputs planned yet.
struct RenderJob {
    bool clip_input = false;
    bool clip_output = false;
    std::optional<FramePattern> input_pattern;
    std::optional<FramePattern> output_pattern;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    int64_t kept = 0;
};
// clip_input / clip_output: INPUT / OUTPUT is a clip (the video module knows which names are).
// Throws UsageError for a combination that cannot be rendered.
RenderJob plan_render(const RenderOptions& options, bool clip_input = false, bool clip_output = false);

// Whether an output frame's format records the settings that made it (OpenEXR, PNG).
bool records_settings(const std::string& output);

// The settings that make a render's pixels, as recorded in its outputs: the look's options as a
// preset gives them, and the render's own settings that are not the default as comment lines.
std::string look_record(const Plugin& plugin, const RenderOptions& options);

// The options with what a render records in its outputs: Software naming trellion and its
// version, and the look (look_record) unless given.
RenderOptions recorded(const Plugin& plugin, const RenderOptions& options);

// Completes what was asked before a render: an input frame pattern without --frames takes
// every frame found on disk (said in a notice, UsageError if there is none), and the options
// of frame sequences are checked against what INPUT and OUTPUT are (video: whether a clip is
// read or written).
void resolve_render_frames(RenderOptions& options, bool video);

// Checks --quality, --compression and --colorspace (UsageError): the first two against the
// format of an image OUTPUT, the last for a render of image files alone (a clip's pictures are
// display-referred already).
void check_image_options(const ImageSettings& images, const std::string& output, bool clip_input, bool clip_output);

// The colour options of a local render, where frames and clips meet: --colorspace names the
// space of image files read (a clip's pictures are display-referred sRGB already, so it is
// refused for a clip INPUT), --output-colorspace that of what is written, image files or a
// clip's pictures. UsageError naming the option.
void check_colour_options(const RenderOptions& options, bool clip_input);

// What the outputs are written with: the image settings, their colour space the one of
// --output-colorspace (none for the look's own sRGB), else the input's; a clip's pictures are
// display-referred, so for a clip OUTPUT, else none.
ImageSettings output_settings(const RenderOptions& options, bool clip_output = false);

// The notice of the output frames --skip-existing keeps (none: no notice).
void notice_kept_frames(int64_t kept, int64_t to_render);

// Makes the missing folders of an output frame pattern, and says which. Throws Failure.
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

// Reads frame index of source (stored as header says) into in at its render depth and renders
// it through the plug-in into out; both frames are reused from call to call.
void render_source_frame(const Plugin& plugin, const std::vector<ParamValue>& values, const RenderOptions& options,
    FrameSource& source, int64_t index, const FrameHeader& header, Frame& in, Frame& out, HostContext& context);

// Renders every frame from source to sink. Checks run before anything is written.
void render_frames(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source, FrameSink& sink,
    const RenderOptions& options);

// Whether INPUT or OUTPUT is a pipe ("-"); a UsageError for --format without one, and for a
// pipe with a frame pattern.
bool uses_pipes(const RenderOptions& options);

// The whole command: plan, check, render. Throws UsageError or Failure.
void run_render(const Plugin& plugin, const RenderOptions& options);

}  // namespace trellion
