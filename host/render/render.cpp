#include "host/render/render.h"

#include "host/render/downsample.h"
#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/io/pipes.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/render/pipeline.h"
#include "host/log/notice.h"
#include "host/render/progress.h"
#include "host/io/safe_output.h"

#include <algorithm>
#include <cctype>
#include <climits>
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
    std::vector<std::string> differing;
    for (int64_t i = 0; i < options.frames->count(); ++i) {
        const int64_t n = options.frames->at(i);
        if (out_pattern) {
            std::string output = frame_path(*out_pattern, n + shift);
            if (options.skip_existing && std::filesystem::is_regular_file(output)) {
                // A frame that records other settings is not kept; one that records none (a
                // format without a place for them, an earlier render) is, as always.
                const std::string recorded = records_settings(output) ? recorded_look(output) : "";
                if (recorded.empty() || options.images.look.empty() || recorded == options.images.look)
                    ++job.kept;
                else
                    differing.push_back(output);
                continue;
            }
            job.outputs.push_back(std::move(output));
        }
        if (in_pattern) job.inputs.push_back(frame_path(*in_pattern, n));
    }
    if (!differing.empty()) {
        std::string list;
        for (size_t i = 0; i < differing.size() && i < kMissingListed; ++i) list += "\n  " + differing[i];
        if (differing.size() > kMissingListed)
            list += "\n  and " + std::to_string(differing.size() - kMissingListed) + " more";
        throw Failure("--skip-existing: " + std::to_string(differing.size()) + " output frame" +
            (differing.size() == 1 ? " on disk was" : "s on disk were") +
            " made with other settings than these, so they are not kept; remove them to render them again, or "
            "give -y without --skip-existing to render every frame:" +
            list);
    }
    return job;
}

bool records_settings(const std::string& output)
{
    std::string ext = std::filesystem::path(output).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".exr" || ext == ".png" || ext == ".tif" || ext == ".tiff";
}

std::string look_record(const Plugin& plugin, const RenderOptions& options)
{
    std::string text = preset_text(plugin.params, resolve_values(plugin.params, options.given));
    // What else decides the pixels, where it is not the default.
    const auto line = [&](const std::string& name, const std::string& value) {
        if (!value.empty()) text += "# " + name + " = " + value + "\n";
    };
    line("bits", options.bits ? std::to_string(options.bits) : "");
    line("downsample", options.downsample > 1 ? std::to_string(options.downsample) : "");
    line("colorspace", options.images.colorspace);
    line("output-colorspace", options.output_colorspace);
    line("alpha",
        options.alpha == AlphaMode::Straight            ? "straight"
            : options.alpha == AlphaMode::Premultiplied ? "premultiplied"
                                                        : "");
    line("layer", options.layer == LayerMode::Data ? "data" : "");
    return text;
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

void check_colour_options(const RenderOptions& options, bool clip_input)
{
    if (clip_input && !options.images.colorspace.empty())
        throw UsageError("--colorspace names the space of image files read; a clip's pictures are display-referred "
                         "sRGB (--output-colorspace NAME writes its frames in another space)");
    if (options.output_colorspace.empty()) return;
    try {
        colour_processor(options.output_colorspace, false);
    } catch (const UsageError& e) {
        const std::string text = e.what();
        throw UsageError("--output-colorspace" + text.substr(std::string("--colorspace").size()));
    }
}

ImageSettings output_settings(const RenderOptions& options, bool clip_output)
{
    ImageSettings settings = options.images;
    if (clip_output) settings.colorspace.clear();
    if (!options.output_colorspace.empty())
        settings.colorspace = options.output_colorspace == kLookColorSpace ? "" : options.output_colorspace;
    return settings;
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

RenderView layer_view(
    const FrameHeader& stored, int32_t width, int32_t height, int downsample, LayerMode layer, const std::string& name)
{
    const bool display = layer == LayerMode::Display && stored.layer_width > 0 && stored.layer_height > 0;
    const int64_t factor = std::max(1, downsample);
    // A reduced render's first pixel stands for the factor x factor block it averages.
    const auto reduced = [factor](int64_t n) { return n >= 0 ? n / factor : -((-n + factor - 1) / factor); };
    const int64_t layer_width = display ? stored.layer_width : width;
    const int64_t layer_height = display ? stored.layer_height : height;
    const int64_t origin_x = display ? reduced(-stored.layer_x) : 0;
    const int64_t origin_y = display ? reduced(-stored.layer_y) : 0;
    const auto fits = [](int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; };
    if (!fits(layer_width) || !fits(layer_height) || !fits(origin_x) || !fits(origin_y) || !fits(origin_x + width) ||
        !fits(origin_y + height))
        throw Failure(name + ": its display window lies too far from its pixels to render on it; give --layer data");
    RenderView view;
    if (factor == 1 && !display) return view;
    view.layer_width = static_cast<int32_t>(layer_width);
    view.layer_height = static_cast<int32_t>(layer_height);
    view.downsample = static_cast<uint32_t>(factor);
    view.origin_x = static_cast<int32_t>(origin_x);
    view.origin_y = static_cast<int32_t>(origin_y);
    return view;
}

void render_source_frame(const Plugin& plugin, const std::vector<ParamValue>& values, const RenderOptions& options,
    FrameSource& source, int64_t index, const FrameHeader& header, Frame& in, Frame& out, HostContext& context)
{
    const int bits = render_depth(header.type, options.bits, plugin.deep_color());
    source.read(index, bits, in);
    const RenderView view =
        layer_view(in.source, in.width, in.height, options.downsample, options.layer, source.frame_name(index));
    if (options.downsample > 1) {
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
    check_colour_options(options, false);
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
            options.max_pixels, options.part, options.images.colorspace, options.alpha);
    else
        source = std::make_unique<ImageFileSource>(std::vector<std::string>{options.input}, options.max_pixels,
            options.part, options.images.colorspace, options.alpha);
    std::unique_ptr<FrameSink> sink;
    if (pipes.out)
        sink = std::make_unique<StandardOutputSink>(pipes.out_format, output_settings(options));
    else
        sink = std::make_unique<ImageFileSink>(
            std::vector<std::string>{options.output}, options.overwrite, output_settings(options));
    render_frames(plugin, values, *source, *sink, options);
}

}  // namespace

RenderOptions recorded(const Plugin& plugin, const RenderOptions& given)
{
    RenderOptions options = given;
    options.images.software = "trellion " TRELLION_VERSION;
    if (options.images.look.empty()) options.images.look = look_record(plugin, options);
    return options;
}

void run_render(const Plugin& plugin, const RenderOptions& given)
{
    const RenderOptions options = recorded(plugin, given);
    if (uses_pipes(options)) {
        run_pipe_render(plugin, options);
        return;
    }
    check_image_options(options.images, options.output, false, false);
    check_colour_options(options, false);
    const std::vector<ParamValue> values = resolve_values(plugin.params, options.given);
    const RenderJob job = plan_render(options);
    if (job.kept > 0) notice_kept_frames(job.kept, static_cast<int64_t>(job.outputs.size()));
    if (job.outputs.empty()) return;

    const std::vector<FileId> inputs = check_inputs(job);
    make_output_folders(options.output);
    for (const auto& path : job.outputs) check_output(path, inputs, options.overwrite);
    check_output_format(job.outputs.front());  // the frames of a pattern share one extension

    ImageFileSource source(job.inputs, options.max_pixels, options.part, options.images.colorspace, options.alpha);
    if (job.inputs.size() < 2) {
        ImageFileSink sink(job.outputs, options.overwrite, output_settings(options));
        render_frames(plugin, values, source, sink, options);
        return;
    }
    // Image files are read and written independently of one another: a sequence overlaps them.
    ImageFileStager sink(job.outputs, options.overwrite, output_settings(options));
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
