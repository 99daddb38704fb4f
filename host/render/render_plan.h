// The plan of a render: what was asked, read once and checked before anything runs, as the
// one value that the still, sequence, pipe and clip renders (and a farm job) are driven by.
#pragma once

#include "host/io/image_settings.h"
#include "host/io/pipes.h"
#include "host/io/safe_output.h"
#include "host/module/plugin_host.h"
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

// What a render reads and writes, planned once for stills, pipes, frame sequences and clips:
// the input and output file names of every frame, the patterns checked against --frames.
// Frames whose output is kept by --skip-existing are left out and listed. A clip is one input
// or one output; the frames of a clip INPUT are known only once it is open, so a frame
// pattern OUTPUT of one without --frames has no outputs planned yet (plan_clip_frames).
struct RenderJob {
    RenderOptions options;           // as planned: the frames found, what the outputs record
    std::vector<ParamValue> values;  // the look's, resolved from options.given
    bool clip_input = false;
    bool clip_output = false;
    StillPipes pipes;  // standard input or output in place of a file
    std::optional<FramePattern> input_pattern;
    std::optional<FramePattern> output_pattern;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<int64_t> kept;  // the numbers of the input frames whose outputs are kept
    int64_t shift = 0;          // an output frame's number is its input frame's plus this (--start-number)
    ImageSettings written;      // what the outputs are written with (output_settings)

    bool uses_pipes() const { return pipes.in || pipes.out; }
    bool video() const { return clip_input || clip_output; }
    std::string output_frame(int64_t n) const { return frame_path(*output_pattern, n + shift); }
};

// What INPUT and OUTPUT are: frame patterns, clips (is_clip_input / is_clip_output say which
// names are, for a name that is not a pattern; none: no clips), or files. The first step of
// every plan; the patterns are parsed here only.
using ClipName = bool (*)(const std::string& path);
RenderJob plan_ends(const RenderOptions& options, ClipName is_clip_input = nullptr, ClipName is_clip_output = nullptr);

// Every frame of an input pattern on disk (UsageError: none, or more than a run takes), and
// the notice of them. The first without the limit of a run, for a caller that limits the
// frames it takes itself (the preview's slider takes one run).
FrameRange frames_found_on_disk(const std::string& input, const FramePattern& pattern);
FrameRange find_frames_on_disk(const std::string& input, const FramePattern& pattern);
void notice_frames_found(const std::string& input, const FrameRange& found);
// found, with its notice, for a caller that takes one run of frames without gaps; else a
// UsageError that ends with taker, what the caller does with one run and what to give instead.
FrameRange one_run_found(const std::string& input, const FrameRange& found, const std::string& taker);

// Finds the pipes ("-") of a planned render: a UsageError for --format without one, and for
// a pipe with a frame pattern. The formats and the terminal are checked by plan_still.
void find_pipes(RenderJob& job);

// Completes what was asked before a render: an input frame pattern without --frames takes
// every frame found on disk (said in a notice, UsageError if there is none), and the options
// of frame sequences are checked against what INPUT and OUTPUT are (whether a clip is read or
// written).
void resolve_frames(RenderJob& job);

// The files of the plan: the rules of what may be rendered to what (UsageError), then the
// input and output of every frame when --frames says them, with the frames --skip-existing
// keeps (a Failure for outputs on disk made with other settings).
void plan_files(RenderJob& job);

// The outputs of frames 0 to count - 1 of a clip INPUT opened without --frames, into a frame
// pattern: those --skip-existing keeps are any already on disk.
void plan_clip_frames(RenderJob& job, int64_t count);

// The plan of a still, a frame sequence or a pipe (after plan_ends, find_pipes and, for a
// command, resolve_frames): what the outputs record, the look, the image and colour options
// and the files. Throws UsageError or Failure.
void plan_still(const Plugin& plugin, RenderJob& job);

// The files of a render of options (no pipes, no clips unless said): plan_ends and plan_files.
RenderJob plan_render(const RenderOptions& options, bool clip_input = false, bool clip_output = false);

// Paths one a line, as a message lists them (the first few, and how many more).
std::string path_list(const std::vector<std::string>& paths);

// Whether the format of an output frame records the settings that made it (OpenEXR, PNG, TIFF).
bool records_settings(const std::string& output);

// The settings that make a render's pixels, as recorded in its outputs: the look's options as a
// preset gives them, and the render's own settings that are not the default as comment lines.
std::string look_record(const Plugin& plugin, const RenderOptions& options);

// The options with what a render records in its outputs: Software naming trellion and its
// version, and the look (look_record) unless given.
RenderOptions recorded(const Plugin& plugin, const RenderOptions& options);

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

// Whether INPUT or OUTPUT is a pipe ("-"); a UsageError for --format without one, and for a
// pipe with a frame pattern.
bool uses_pipes(const RenderOptions& options);

}  // namespace trellion
