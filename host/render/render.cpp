#include "host/render/render.h"

#include "host/render/downsample.h"
#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/io/pipes.h"
#include "host/module/params.h"
#include "host/render/pipeline.h"
#include "host/render/progress.h"
#include "host/io/safe_output.h"

#include <filesystem>
#include <optional>

namespace trellion {
namespace {

constexpr int64_t kLargeFrame = 4000000;  // pixels: a still this large shows progress
constexpr size_t kMissingListed = 20;

}  // namespace

RenderJob plan_render(const RenderOptions& options, bool clip_input, bool clip_output)
{
    RenderJob job;
    job.input_pattern = parse_frame_pattern(options.input);
    job.output_pattern = parse_frame_pattern(options.output);
    job.clip_input = clip_input && !job.input_pattern;
    job.clip_output = clip_output && !job.output_pattern;
    const auto& in_pattern = job.input_pattern;
    const auto& out_pattern = job.output_pattern;
    if (job.clip_input || job.clip_output) {
        if (!job.clip_input && !in_pattern)
            throw UsageError(
                options.input + ": INPUT is one image; a clip is made from a frame pattern such as shot.%04d.png");
        if (job.clip_input && !job.clip_output && !out_pattern)
            throw UsageError(options.output + ": INPUT is a clip, so OUTPUT must be a clip or a frame pattern");
    } else if (!in_pattern) {
        if (out_pattern) throw UsageError(options.output + ": OUTPUT is a frame pattern but INPUT is one file");
        if (options.frames) throw UsageError("--frames needs INPUT and OUTPUT to be frame patterns");
        if (options.skip_existing || options.start_number)
            throw UsageError(std::string(options.skip_existing ? "--skip-existing" : "--start-number") +
                " needs INPUT and OUTPUT to be frame patterns");
        job.inputs.push_back(options.input);
        job.outputs.push_back(options.output);
        return job;
    } else if (!out_pattern) {
        throw UsageError(options.output + ": INPUT is a frame pattern, so OUTPUT must be one too");
    }
    if (in_pattern && !options.frames) throw UsageError(options.input + ": a frame pattern needs --frames FIRST-LAST");
    if (options.frames) check_frames_per_run(*options.frames);
    if (job.clip_input) job.inputs.push_back(options.input);
    if (job.clip_output) job.outputs.push_back(options.output);
    if (!options.frames) return job;
    const int64_t shift = options.start_number ? *options.start_number - options.frames->first : 0;
    for (int64_t i = 0; i < options.frames->count(); ++i) {
        const int64_t n = options.frames->at(i);
        if (out_pattern) {
            std::string output = frame_path(*out_pattern, n + shift);
            if (options.skip_existing && std::filesystem::is_regular_file(output)) {
                ++job.kept;
                continue;
            }
            job.outputs.push_back(std::move(output));
        }
        if (in_pattern) job.inputs.push_back(frame_path(*in_pattern, n));
    }
    return job;
}

void resolve_render_frames(RenderOptions& options, bool video)
{
    const auto in_pattern = parse_frame_pattern(options.input);
    const bool found_on_disk = in_pattern && !options.frames;
    if (found_on_disk) {
        std::vector<int64_t> on_disk = frames_on_disk(*in_pattern);
        if (on_disk.empty())
            throw UsageError(options.input + ": no file on disk matches the frame pattern; give --frames FIRST-LAST");
        FrameRange found = frame_set(std::move(on_disk));
        if (found.count() > kMaxFramesPerRun)
            throw UsageError(options.input + ": more than " + std::to_string(kMaxFramesPerRun) +
                " frames on disk; give --frames FIRST-LAST");
        notice(options.input + ": frames " + frame_range_text(found) + " found on disk (" +
            std::to_string(found.count()) + (found.count() == 1 ? " frame)" : " frames)"));
        options.frames = std::move(found);
    }
    if (options.skip_existing && options.overwrite)
        throw UsageError("--skip-existing keeps outputs; -y replaces them: give one");
    // A clip read into frames takes what a sequence does; a clip made is one whole run of frames.
    if (!video || parse_frame_pattern(options.output)) return;
    if (options.frames && !options.frames->contiguous())
        throw UsageError(found_on_disk ? options.input +
                    ": the frames on disk have gaps; a clip is made from frames "
                    "FIRST-LAST without one: give --frames"
                                       : "--frames " + frame_range_text(*options.frames) +
                    ": a clip OUTPUT is made of one run of frames FIRST-LAST; a step or a "
                    "list applies to frames written as images");
    if (options.skip_existing)
        throw UsageError("--skip-existing applies to frames written as images; a clip OUTPUT is written whole");
    if (options.start_number)
        throw UsageError("--start-number applies to frames written as images; a clip OUTPUT has no frame numbers");
}

void notice_kept_frames(int64_t kept, int64_t to_render)
{
    if (kept > 0)
        notice("kept " + std::to_string(kept) + " output frame" + (kept == 1 ? "" : "s") +
            " already on disk (--skip-existing); " + std::to_string(to_render) + " to render");
}

void check_image_options(const ImageSettings& images, const std::string& output, bool clip_input, bool clip_output)
{
    if (clip_output && (!images.quality.empty() || !images.compression.empty()))
        throw UsageError(std::string(images.quality.empty() ? "--compression" : "--quality") +
            " applies to an image OUTPUT; a clip's encoder takes --crf or --bitrate");
    if ((clip_input || clip_output) && !images.colorspace.empty())
        throw UsageError("--colorspace applies when image files are read and written, not to a clip");
    check_image_settings(images, output);
}

void make_output_folders(const std::string& output)
{
    // A still's folder is made as a pattern's is: the output names where it goes.
    const char* what = parse_frame_pattern(output) ? "the output frames" : "the output";
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    if (folder.empty()) return;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    if (!std::filesystem::create_directories(folder, error) && error)
        throw Failure(parse_frame_pattern(output)
                ? folder.string() + ": cannot make the folder for the output frames: " + error.message()
                : output + ": cannot make its folder " + folder.string() + ": " + error.message());
    notice("made the folder " + folder.string() + " for " + what);
}

int render_depth(SampleType type, int bits_option, bool plugin_deep)
{
    if (bits_option == 16 && !plugin_deep)
        throw UsageError("--bits 16: the plug-in does not render 16 bits per channel");
    if (bits_option == 8 || bits_option == 16) return bits_option;
    if (!plugin_deep) return 8;
    return type == SampleType::UInt8 ? 8 : 16;
}

void render_source_frame(const Plugin& plugin, const std::vector<ParamValue>& values, const RenderOptions& options,
    FrameSource& source, int64_t index, const FrameHeader& header, Frame& in, Frame& out, HostContext& context)
{
    const int bits = render_depth(header.type, options.bits, plugin.deep_color());
    source.read(index, bits, in);
    RenderView view;
    if (options.downsample > 1) {
        view = RenderView{in.width, in.height, static_cast<uint32_t>(options.downsample), nullptr};
        Frame reduced;
        downsample_frame(in, options.downsample, reduced);
        in = std::move(reduced);
    }
    out.allocate(in.width, in.height, bits);
    out.source = in.source;
    out.extras = in.extras;
    FxWorld src = in.world();
    FxWorld dst = out.world();
    render_frame(plugin, values, src, dst, context, view);
}

void render_frames(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source, FrameSink& sink,
    const RenderOptions& options)
{
    const int64_t count = source.frame_count();
    const bool wanted = progress_wanted(options.quiet);
    std::optional<Progress> progress;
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
        if (still && !rendering) {
            rendering = true;
            progress->step("rendering");
        }
        const double part = double(current - base) / double(end - base);
        progress->update(still ? 1 + part : static_cast<double>(index) + part);
    };

    for (index = 0; index < count; ++index) {
        const FrameHeader header = source.header(index);
        if (!progress) {
            progress.emplace(static_cast<double>(count) * shares, "frames",
                wanted && (!still || header.width * header.height >= kLargeFrame));
            if (still) progress->step("reading");
            progress->observe(options.progress);
        }
        Frame in, out;
        render_source_frame(plugin, values, options, source, index, header, in, out, context);
        if (still) progress->step("writing");
        sink.write(index, out);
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
        if (job.inputs.size() == 1 && !job.clip_output) {
            read_image_header(job.inputs[0], "");  // names the file and the reason
            throw Failure(job.inputs[0] + ": cannot read");
        }
        std::string list;
        for (size_t i = 0; i < missing.size() && i < kMissingListed; ++i) list += "\n  " + missing[i];
        if (missing.size() > kMissingListed)
            list += "\n  and " + std::to_string(missing.size() - kMissingListed) + " more";
        throw Failure(std::to_string(missing.size()) + " of " + std::to_string(job.inputs.size()) +
            " input frames are missing:" + list);
    }
    return inputs;
}

bool uses_pipes(const RenderOptions& options)
{
    const bool pipes = any_pipe(options.input, options.output, options.format);
    if (pipes && (parse_frame_pattern(options.input) || parse_frame_pattern(options.output)))
        throw UsageError("-: a pipe carries one still; frame patterns are read and written as files");
    return pipes;
}

namespace {

// A still through standard input or output: read whole, rendered, written whole. Files at
// the other end are checked and written as any still is.
void run_pipe_render(const Plugin& plugin, const RenderOptions& options)
{
    if (options.frames || options.skip_existing || options.start_number)
        throw UsageError(std::string(options.frames      ? "--frames"
                                 : options.skip_existing ? "--skip-existing"
                                                         : "--start-number") +
            ": a pipe carries one still, not a sequence");
    const std::vector<ParamValue> values = resolve_values(plugin.params, options.given);
    const StillPipes pipes = check_still_pipes(options.input, options.output, options.format);
    check_image_options(options.images, pipes.out ? pipes.out_format : options.output, false, false);
    std::vector<FileId> inputs;
    if (!pipes.in) {
        RenderJob job;
        job.inputs = {options.input};
        job.outputs = {options.output};
        inputs = check_inputs(job);
    }
    if (!pipes.out) {
        make_output_folders(options.output);
        check_output(options.output, inputs, options.overwrite);
        check_output_format(options.output);
    }

    std::unique_ptr<FrameSource> source;
    if (pipes.in)
        source = std::make_unique<ImageBytesSource>(read_standard_input(pipes.in_format, options.max_pixels),
            options.max_pixels, options.part, options.images.colorspace);
    else
        source = std::make_unique<ImageFileSource>(
            std::vector<std::string>{options.input}, options.max_pixels, options.part, options.images.colorspace);
    std::unique_ptr<FrameSink> sink;
    if (pipes.out)
        sink = std::make_unique<StandardOutputSink>(pipes.out_format, options.images);
    else
        sink = std::make_unique<ImageFileSink>(
            std::vector<std::string>{options.output}, options.overwrite, options.images);
    render_frames(plugin, values, *source, *sink, options);
}

}  // namespace

void run_render(const Plugin& plugin, const RenderOptions& options)
{
    if (uses_pipes(options)) {
        run_pipe_render(plugin, options);
        return;
    }
    check_image_options(options.images, options.output, false, false);
    const std::vector<ParamValue> values = resolve_values(plugin.params, options.given);
    const RenderJob job = plan_render(options);
    if (job.kept > 0) notice_kept_frames(job.kept, static_cast<int64_t>(job.outputs.size()));
    if (job.outputs.empty()) return;

    const std::vector<FileId> inputs = check_inputs(job);
    make_output_folders(options.output);
    for (const auto& path : job.outputs) check_output(path, inputs, options.overwrite);
    check_output_format(job.outputs.front());  // the frames of a pattern share one extension

    ImageFileSource source(job.inputs, options.max_pixels, options.part, options.images.colorspace);
    if (job.inputs.size() < 2) {
        ImageFileSink sink(job.outputs, options.overwrite, options.images);
        render_frames(plugin, values, source, sink, options);
        return;
    }
    // Image files are read and written independently of one another: a sequence overlaps them.
    ImageFileStager sink(job.outputs, options.overwrite, options.images);
    Progress progress(static_cast<double>(job.inputs.size()), "frames", progress_wanted(options.quiet));
    progress.observe(options.progress);
    const int64_t total = job.kept + static_cast<int64_t>(job.outputs.size());
    note_frames_on_disk(job.kept, total);
    render_sequence(plugin, values, source, sink, options, [&](int64_t complete) {
        note_frames_on_disk(job.kept + complete, total);
        progress.update(static_cast<double>(complete));
    });
    progress.finish();
}

}  // namespace trellion
