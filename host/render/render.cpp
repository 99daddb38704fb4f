/*
 * Carries out a planned render: run_render checks the inputs, makes and checks the outputs,
 * chooses where frames come from and go to, and starts the work. Two or more inputs go to
 * run_sequence, where reading and writing overlap; otherwise render_frames takes frames one after
 * another. There render_source_frame reads a frame at the depth render_depth picks, places it with
 * layer_view, shrinks it if asked and renders it over its own pixels. The file checks come first,
 * so a missing input stops the run before rendering starts.
 */
#include "host/render/render.h"

#include "host/render/downsample.h"
#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/io/pipes.h"
#include "host/render/pipeline.h"
#include "host/render/progress.h"
#include "host/io/safe_output.h"
#include "host/log/notice.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>

namespace trellion {
namespace {

constexpr int64_t kLargeFrame = 4000000;  // pixels: a still this large shows progress

}  // namespace

void make_output_folders(const RenderJob& job)
{
    // A still's folder is made as a pattern's is: the output names where it goes.
    const std::string& output = job.options.output;
    const bool frames = job.output_pattern.has_value();
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    if (folder.empty()) return;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    // A false result alone is no failure: create_directories also returns false when there was
    // nothing left to make, as when another process made the folder just before.
    if (!std::filesystem::create_directories(folder, error) && error)
        throw Failure(frames ? folder.string() + ": cannot make the folder for the output frames: " + error.message()
                             : output + ": cannot make its folder " + folder.string() + ": " + error.message());
    notice("made the folder " + folder.string() + " for " + (frames ? "the output frames" : "the output"));
}

void make_output_folders(const std::string& output)
{
    RenderOptions options;
    options.output = output;
    make_output_folders(plan_ends(options));
}

int render_depth(SampleType type, int bits_option, bool plugin_deep)
{
    // This test has to come first, as the next one returns 16 without looking at the plug-in. With
    // bits_option 0, a UInt8 frame renders at 8; other types render at 16 if the plug-in is deep,
    // else at 8.
    if (bits_option == 16 && !plugin_deep)
        throw UsageError("--bits 16: the plug-in does not render 16 bits per channel");
    if (bits_option == 8 || bits_option == 16) return bits_option;
    if (!plugin_deep) return 8;
    return type == SampleType::UInt8 ? 8 : 16;
}

RenderView layer_view(
    const FrameHeader& stored, int32_t width, int32_t height, int downsample, LayerMode layer, const std::string& name)
{
    const bool display = layer == LayerMode::Display && stored.layer_width > 0 && stored.layer_height > 0;
    const int64_t factor = std::max(1, downsample);
    // A reduced render's first pixel stands for the factor x factor block it averages.
    const auto reduced = [factor](int64_t n) { return n >= 0 ? n / factor : -((-n + factor - 1) / factor); };
    const int64_t layer_width = display ? stored.layer_width : width;
    const int64_t layer_height = display ? stored.layer_height : height;
    // The window's position is negated to get the first pixel's place on the layer, counted in
    // reduced pixels: layer_x = 10 at factor 4 gives reduced(-10) = -3. The layer's own size stays
    // unreduced.
    const int64_t origin_x = display ? reduced(-stored.layer_x) : 0;
    const int64_t origin_y = display ? reduced(-stored.layer_y) : 0;
    const auto fits = [](int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; };
    // The sums are made in 64 bits, so the far edge is tested before it could wrap in 32.
    if (!fits(layer_width) || !fits(layer_height) || !fits(origin_x) || !fits(origin_y) || !fits(origin_x + width) ||
        !fits(origin_y + height))
        throw Failure(name + ": its display window lies too far from its pixels to render on it; give --layer data");
    RenderView view;
    // A default view is enough at full size without a display window; a reduced frame needs its
    // size and factor filled in even then.
    if (factor == 1 && !display) return view;
    view.layer_width = static_cast<int32_t>(layer_width);
    view.layer_height = static_cast<int32_t>(layer_height);
    view.downsample = static_cast<uint32_t>(factor);
    view.origin_x = static_cast<int32_t>(origin_x);
    view.origin_y = static_cast<int32_t>(origin_y);
    return view;
}

void render_source_frame(const Plugin& plugin, const std::vector<ParamValue>& values, const RenderOptions& options,
    FrameSource& source, int64_t index, const FrameHeader& header, Frame& frame, HostContext& context)
{
    const int bits = render_depth(header.type, options.bits, plugin.deep_color());
    source.read(index, bits, frame);
    // Worked out before the reduction below replaces frame, because layer_view takes the stored
    // width and height, not the reduced ones.
    const RenderView view = layer_view(
        frame.source, frame.width, frame.height, options.downsample, options.layer, source.frame_name(index));
    if (options.downsample > 1) {
        Frame reduced;
        downsample_frame(frame, options.downsample, reduced);
        frame = std::move(reduced);
    }
    // Every pixel of the output is made (the extent hint is the whole frame), each from the
    // input pixel of its own place, read before that row is written.
    FxWorld src = frame.world();
    FxWorld dst = frame.world();
    render_frame(plugin, values, src, dst, context, view);
}

void render_frames(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source, FrameSink& sink,
    const RenderOptions& options)
{
    const int64_t count = source.frame_count();
    const bool wanted = progress_wanted(options.quiet);
    std::optional<Progress> progress;
    // Declared outside the loop because the progress callback captures it by reference to know
    // which frame is being rendered.
    int64_t index = 0;

    // A sequence counts frames. A single large frame goes through three steps of one share
    // each (reading, rendering, writing): its read and write take as long as its render.
    const bool still = count == 1;
    const double shares = still ? 3 : 1;
    HostContext context;
    context.threads = options.threads;
    context.stop = &stop_requested();
    bool rendering = false;
    context.progress = [&](int32_t current, int32_t base, int32_t end) {
        if (!progress || end <= base) return;
        // Reading and rendering both happen inside render_source_frame, so the first report from
        // the render is what marks the end of reading.
        if (still && !rendering) {
            rendering = true;
            progress->step("rendering");
        }
        const double part = double(current - base) / double(end - base);
        // A quarter of the way through its render, a still shows 1.25 of its 3 shares, and the
        // third frame of a sequence (index 2) shows 2.25 frames.
        progress->update(still ? 1 + part : static_cast<double>(index) + part);
    };

    for (index = 0; index < count; ++index) {
        const FrameHeader header = source.header(index);
        // Made once the first header is read, because a still's size decides whether a bar is
        // shown: 2500 x 1600 pixels is just enough.
        if (!progress) {
            progress.emplace(static_cast<double>(count) * shares, "frames",
                wanted && (!still || header.width * header.height >= kLargeFrame));
            if (still) progress->step("reading");
            progress->observe(options.progress);
        }
        Frame frame;
        render_source_frame(plugin, values, options, source, index, header, frame, context);
        if (still) progress->step("writing");
        sink.write(index, frame);
        if (!still) progress->update(static_cast<double>(index + 1));
    }
    if (progress) progress->finish();
}

std::vector<FileId> check_inputs(const RenderJob& job)
{
    std::vector<FileId> inputs;
    std::vector<std::string> missing;
    for (const auto& path : job.inputs) {
        check_input_file(path);
        FileId id;
        if (file_id(path, id))
            inputs.push_back(id);
        else
            missing.push_back(path);
    }
    if (!missing.empty()) {
        // Reading the header is expected to throw with the reason; the throw after it covers a
        // file that can be read after all, such as one that has just appeared.
        if (job.inputs.size() == 1 && !job.clip_output) {
            read_image_header(job.inputs[0], "");  // names the file and the reason
            throw Failure(job.inputs[0] + ": cannot read");
        }
        throw Failure(std::to_string(missing.size()) + " of " + std::to_string(job.inputs.size()) +
            " input frames are missing:" + path_list(missing));
    }
    return inputs;
}

namespace {

// The frames read: standard input, or image files.
std::unique_ptr<FrameSource> make_source(const RenderJob& job)
{
    const RenderOptions& o = job.options;
    if (job.pipes.in)
        return std::make_unique<ImageBytesSource>(
            read_standard_input(job.pipes.in_format, o.max_pixels), o.max_pixels, o.part, o.images.colorspace, o.alpha);
    return std::make_unique<ImageFileSource>(job.inputs, o.max_pixels, o.part, o.images.colorspace, o.alpha);
}

// A sequence: image files are read and written independently of one another, so their reading
// and writing overlap.
void run_sequence(const Plugin& plugin, const RenderJob& job, FrameSource& source)
{
    const RenderOptions& options = job.options;
    ImageFileStager sink(job.outputs, options.overwrite, job.written);
    Progress progress(static_cast<double>(job.inputs.size()), "frames", progress_wanted(options.quiet));
    progress.observe(options.progress);
    // Kept frames count as done on disk but not on the progress bar: with 3 kept and 7 to render,
    // 4 complete gives 7 of 10 on disk and 4 of 7 on the bar.
    const int64_t kept = static_cast<int64_t>(job.kept.size());
    const int64_t total = kept + static_cast<int64_t>(job.outputs.size());
    note_frames_on_disk(kept, total);
    render_sequence(plugin, job.values, source, sink, options, [&](int64_t complete) {
        note_frames_on_disk(kept + complete, total);
        progress.update(static_cast<double>(complete));
    });
    progress.finish();
}

}  // namespace

void check_outputs(const RenderJob& job, const std::vector<FileId>& inputs)
{
    make_output_folders(job);
    for (const auto& path : job.outputs) check_output(path, inputs, job.options.overwrite);
    check_output_format(job.outputs.front());  // the frames of a pattern share one extension
}

void run_render(const Plugin& plugin, const RenderJob& job)
{
    // A piped job is left out of this because plan_pipes empties outputs for standard output,
    // which does not mean that there is nothing to render.
    if (!job.uses_pipes()) {
        notice_kept_frames(static_cast<int64_t>(job.kept.size()), static_cast<int64_t>(job.outputs.size()));
        if (job.outputs.empty()) return;
    }
    // Comes before check_outputs, which needs these identities to refuse an output that is one of
    // the inputs.
    const std::vector<FileId> inputs = check_inputs(job);
    if (!job.pipes.out) check_outputs(job, inputs);
    const std::unique_ptr<FrameSource> source = make_source(job);
    if (job.inputs.size() >= 2) return run_sequence(plugin, job, *source);
    std::unique_ptr<FrameSink> sink;
    if (job.pipes.out)
        sink = std::make_unique<StandardOutputSink>(job.pipes.out_format, job.written);
    else
        sink = std::make_unique<ImageFileSink>(job.outputs, job.options.overwrite, job.written);
    render_frames(plugin, job.values, *source, *sink, job.options);
}

void run_render(const Plugin& plugin, const RenderOptions& options)
{
    // resolve_frames is not part of this path and no clip names are recognized: an input pattern
    // must come with options.frames, or planning throws UsageError.
    RenderJob job = plan_ends(options);
    find_pipes(job);
    plan_still(plugin, job);
    run_render(plugin, job);
}

}  // namespace trellion
