/*
 * Turns the render options into pairs of input and output paths and renders them. run_render() is
 * the entry: it resolves the parameter values, plans the job, checks all inputs and outputs, and
 * only then starts rendering. A single image goes through render_frames(), one frame after another
 * with progress from inside the render, while two or more go to render_sequence(), which overlaps
 * them. Both paths choose the sample depth of each frame with render_depth().
 */
#include "cli/render.h"

#include "cli/errors.h"
#include "cli/image_io.h"
#include "cli/params.h"
#include "cli/pipeline.h"
#include "cli/progress.h"
#include "cli/safe_output.h"

#include <optional>

namespace trellion {
namespace {

constexpr int64_t kMaxFramesPerRun = 1000000;
constexpr int64_t kLargeFrame = 4000000;   // pixels: a still this large shows progress
constexpr size_t kMissingListed = 20;

}  // namespace

// inputs[i] and outputs[i] of the job belong to the same frame. For "in.%04d.png", "out.####.png"
// and frames 9-10 the pairs are in.0009.png to out.0009.png and in.0010.png to out.0010.png.
// Mixing a pattern with a plain file is refused in either direction.
RenderJob plan_render(const RenderOptions& options)
{
    const auto in_pattern = parse_frame_pattern(options.input);
    const auto out_pattern = parse_frame_pattern(options.output);
    RenderJob job;
    if (!in_pattern) {
        if (out_pattern) throw UsageError(options.output + ": OUTPUT is a frame pattern but INPUT is one file");
        if (options.frames) throw UsageError("--frames needs INPUT and OUTPUT to be frame patterns");
        job.inputs.push_back(options.input);
        job.outputs.push_back(options.output);
        return job;
    }
    if (!out_pattern) throw UsageError(options.output + ": INPUT is a frame pattern, so OUTPUT must be one too");
    if (!options.frames) throw UsageError(options.input + ": a frame pattern needs --frames FIRST-LAST");
    // Checked before the loop, which stores two path strings for each frame.
    if (options.frames->count() > kMaxFramesPerRun)
        throw UsageError("--frames: more than " + std::to_string(kMaxFramesPerRun) + " frames in one run");
    for (int64_t n = options.frames->first; n <= options.frames->last; ++n) {
        job.inputs.push_back(frame_path(*in_pattern, n));
        job.outputs.push_back(frame_path(*out_pattern, n));
    }
    return job;
}

// An explicit 8 or 16 wins over the file's own type, so 8 also reduces a deeper file. With any
// other option value the file decides: UInt8 gives 8 and every other type 16, but a plug-in
// without deep color gets 8 for all.
int render_depth(SampleType type, int bits_option, bool plugin_deep)
{
    if (bits_option == 16 && !plugin_deep) throw UsageError("--bits 16: the plug-in does not render 16 bits per channel");
    if (bits_option == 8 || bits_option == 16) return bits_option;
    if (!plugin_deep) return 8;
    return type == SampleType::UInt8 ? 8 : 16;
}

void render_source_frame(const Plugin& plugin, const std::vector<ParamValue>& values, const RenderOptions& options,
                         FrameSource& source, int64_t index, const FrameHeader& header, Frame& in, Frame& out,
                         HostContext& context)
{
    const int bits = render_depth(header.type, options.bits, plugin.deep_color());
    source.read(index, bits, in);
    // The output takes its size from the frame just read, so the read has to come first.
    out.allocate(in.width, in.height, bits);
    out.source = in.source;
    out.extras = in.extras;
    FxWorld src = in.world();
    FxWorld dst = out.world();
    render_frame(plugin, values, src, dst, context);
}

void render_frames(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source,
                   FrameSink& sink, const RenderOptions& options)
{
    const int64_t count = source.frame_count();
    const bool wanted = progress_wanted(options.quiet);
    // Empty until the first header is known, because the unit and the total depend on the picture
    // size.
    std::optional<Progress> progress;
    int64_t index = 0;

    // A sequence counts frames; a single frame counts its megapixels.
    double unit_scale = 1;
    HostContext context;
    context.threads = options.threads;
    context.stop = &stop_requested();
    // Captures by reference, so it sees the current index and scale each time the render reports.
    // Halfway through the frame at index 2 of a sequence it reports 2.5 frames; halfway through a
    // 6 megapixel still it reports 3. The test on end and base also prevents a division by zero.
    context.progress = [&](int32_t current, int32_t base, int32_t end) {
        if (progress && end > base)
            progress->update((static_cast<double>(index) + double(current - base) / double(end - base)) * unit_scale);
    };

    for (index = 0; index < count; ++index) {
        const FrameHeader header = source.header(index);
        if (!progress) {
            const bool still = count == 1;
            if (still) unit_scale = static_cast<double>(header.width * header.height) / 1e6;
            // A still under 4,000,000 pixels gets a disabled bar, whereas a sequence shows one
            // whatever its frame size.
            progress.emplace(static_cast<double>(count) * unit_scale, still ? "Mpx" : "frames",
                             wanted && (!still || header.width * header.height >= kLargeFrame));
        }
        Frame in, out;
        render_source_frame(plugin, values, options, source, index, header, in, out, context);
        sink.write(index, out);
        progress->update(static_cast<double>(index + 1) * unit_scale);
    }
    if (progress) progress->finish();
}

void run_render(const Plugin& plugin, const RenderOptions& options)
{
    // Parameter errors surface here, before any path is looked at.
    const std::vector<ParamValue> values = resolve_values(plugin.params, options.given);
    const RenderJob job = plan_render(options);

    // Ids of all inputs are gathered first, so that each output is checked against the whole set
    // and not just against its own frame's input.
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
        if (job.inputs.size() == 1) {
            read_image_header(job.inputs[0]);   // names the file and the reason
            // Reached only if the header read returns without throwing, for instance when the file
            // has appeared in the meantime.
            throw Failure(job.inputs[0] + ": cannot read");
        }
        std::string list;
        // With 25 frames missing, 20 are named and the last line says "and 5 more".
        for (size_t i = 0; i < missing.size() && i < kMissingListed; ++i) list += "\n  " + missing[i];
        if (missing.size() > kMissingListed) list += "\n  and " + std::to_string(missing.size() - kMissingListed) + " more";
        throw Failure(std::to_string(missing.size()) + " of " + std::to_string(job.inputs.size()) +
                      " input frames are missing:" + list);
    }
    for (const auto& path : job.outputs) check_output(path, inputs, options.overwrite);
    // front() needs at least one output, which plan_render() gives for a single file and for any
    // range with first <= last.
    check_output_format(job.outputs.front());   // the frames of a pattern share one extension

    ImageFileSource source(job.inputs, options.max_pixels);
    if (job.inputs.size() < 2) {
        ImageFileSink sink(job.outputs, options.overwrite);
        render_frames(plugin, values, source, sink, options);
        return;
    }
    // Image files are read and written independently of one another: a sequence overlaps them.
    ImageFileStager sink(job.outputs, options.overwrite);
    Progress progress(static_cast<double>(job.inputs.size()), "frames", progress_wanted(options.quiet));
    // render_sequence() calls this on the thread that called it, never from a worker, so Progress
    // needs no lock. If it throws, finish() is skipped and the destructor of progress erases the
    // bar.
    render_sequence(plugin, values, source, sink, options,
                    [&](int64_t complete) { progress.update(static_cast<double>(complete)); });
    progress.finish();
}

}  // namespace trellion
