/*
 * Turns the options of a render into a RenderJob and refuses combinations that cannot be rendered.
 * plan_ends comes first, as the later steps read the patterns and clip flags it sets; find_pipes
 * and resolve_frames then fill in pipes and frames, and plan_still settles the values, what is
 * recorded and the files. plan_files lists inputs and outputs through plan_frames, which a clip
 * opened without a frame range reaches later, through plan_clip_frames. The steps pass one job
 * along and report problems by throwing.
 */
#include "host/render/render_plan.h"

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/log/notice.h"

#include <filesystem>

namespace trellion {

std::string path_list(const std::vector<std::string>& paths)
{
    constexpr size_t kListed = 20;
    std::string list;
    // Each path brings its own line break, so callers append the list straight after their text.
    // 23 paths give 20 lines and then "and 3 more".
    for (size_t i = 0; i < paths.size() && i < kListed; ++i) list += "\n  " + paths[i];
    if (paths.size() > kListed) list += "\n  and " + std::to_string(paths.size() - kListed) + " more";
    return list;
}

RenderJob plan_ends(const RenderOptions& options, ClipName is_clip_input, ClipName is_clip_output)
{
    RenderJob job;
    job.options = options;
    job.input_pattern = parse_frame_pattern(options.input);
    job.output_pattern = parse_frame_pattern(options.output);
    // A pattern is never a clip, and a null test means no clips; the order of the conditions keeps
    // a null function from being called.
    job.clip_input = !job.input_pattern && is_clip_input && is_clip_input(options.input);
    job.clip_output = !job.output_pattern && is_clip_output && is_clip_output(options.output);
    return job;
}

void find_pipes(RenderJob& job)
{
    const RenderOptions& o = job.options;
    const bool pipes = any_pipe(o.input, o.output, o.format);
    if (pipes && (job.input_pattern || job.output_pattern))
        throw UsageError("-: a pipe carries one still; frame patterns are read and written as files");
    // Settles just which ends are pipes, hence the empty format; plan_pipes later replaces
    // job.pipes with the result of check_pipe_ends, which is given the real one.
    job.pipes.in = pipe_end(o.input, "").pipe;
    job.pipes.out = pipe_end(o.output, "").pipe;
}

bool uses_pipes(const RenderOptions& options)
{
    RenderJob job = plan_ends(options);
    find_pipes(job);
    return job.uses_pipes();
}

FrameRange frames_found_on_disk(const std::string& input, const FramePattern& pattern)
{
    std::vector<int64_t> on_disk = frames_on_disk(pattern);
    if (on_disk.empty())
        throw UsageError(input + ": no file on disk matches the frame pattern; give --frames FIRST-LAST");
    return frame_set(std::move(on_disk));
}

FrameRange find_frames_on_disk(const std::string& input, const FramePattern& pattern)
{
    FrameRange found = frames_found_on_disk(input, pattern);
    if (found.count() > kMaxFramesPerRun)
        throw UsageError(
            input + ": more than " + std::to_string(kMaxFramesPerRun) + " frames on disk; give --frames FIRST-LAST");
    return found;
}

void notice_frames_found(const std::string& input, const FrameRange& found)
{
    notice(input + ": frames " + frame_range_text(found) + " found on disk (" + std::to_string(found.count()) +
        (found.count() == 1 ? " frame)" : " frames)"));
}

FrameRange one_run_found(const std::string& input, const FrameRange& found, const std::string& taker)
{
    if (!found.contiguous())
        throw UsageError(input + ": the frames on disk (" + frame_range_text(found) + ") have gaps; " + taker);
    notice_frames_found(input, found);
    return found;
}

namespace {

// A clip made is one whole run of frames: what applies to frames written as images does not.
void check_clip_output_frames(const RenderOptions& options, bool found_on_disk)
{
    // options.frames may have been filled from disk by resolve_frames, so the message quotes the
    // range as --frames only when it was given.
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

}  // namespace

void resolve_frames(RenderJob& job)
{
    RenderOptions& options = job.options;
    // Taken before options.frames is filled in below, after which frames found on disk and frames
    // given look the same.
    const bool found_on_disk = job.input_pattern && !options.frames;
    if (found_on_disk) {
        options.frames = find_frames_on_disk(options.input, *job.input_pattern);
        notice_frames_found(options.input, *options.frames);
    }
    if (options.skip_existing && options.overwrite)
        throw UsageError("--skip-existing keeps outputs; -y replaces them: give one");
    // A clip read into frames takes what a sequence does.
    if (job.video() && !job.output_pattern) check_clip_output_frames(options, found_on_disk);
}

namespace {

// What may be rendered to what: a clip to a clip or frames, frames to a clip or frames, a
// still to a still. True for a still, whose one input and output are then planned.
bool check_ends(const RenderJob& job)
{
    const RenderOptions& options = job.options;
    const auto& in_pattern = job.input_pattern;
    const auto& out_pattern = job.output_pattern;
    // Clips are sorted out first, since the branches below treat an INPUT that is not a pattern as
    // a still.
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
        return true;
    } else if (!out_pattern) {
        throw UsageError(options.output + ": INPUT is a frame pattern, so OUTPUT must be one too");
    }
    // Also reached by a pattern that is made into a clip. A clip INPUT passes without --frames, as
    // it has no input pattern.
    if (in_pattern && !options.frames) throw UsageError(options.input + ": a frame pattern needs --frames FIRST-LAST");
    return false;
}

// Whether an output frame on disk that --skip-existing finds may be kept: one that records
// other settings than these is not; one that records none (a format without a place for them,
// an earlier render) is, as always. compare: whether what it records is looked at.
bool same_settings(const RenderJob& job, const std::string& output, bool compare)
{
    const std::string& look = job.options.images.look;
    // The order of the conditions leaves the record unread when compare is false or the format
    // keeps none; the empty text then counts as a match. So does an empty look, which plan_render
    // does not fill in.
    const std::string recorded = compare && records_settings(output) ? recorded_look(output) : "";
    return recorded.empty() || look.empty() || recorded == look;
}

// The outputs of the frames numbered at(0) to at(count - 1), those on disk kept.
template <class At> void plan_frames(RenderJob& job, int64_t count, At at, bool compare)
{
    std::vector<std::string> differing;
    for (int64_t i = 0; i < count; ++i) {
        // n is the input frame's number: output_frame adds the shift to it, while kept stores it
        // unshifted.
        const int64_t n = at(i);
        if (job.output_pattern) {
            std::string output = job.output_frame(n);
            if (job.options.skip_existing && std::filesystem::is_regular_file(output)) {
                if (same_settings(job, output, compare))
                    job.kept.push_back(n);
                else
                    differing.push_back(std::move(output));
                // Leaves out the input as well, so that in an image sequence inputs[k] and
                // outputs[k] still belong to the same frame.
                continue;
            }
            job.outputs.push_back(std::move(output));
        }
        if (job.input_pattern) job.inputs.push_back(frame_path(*job.input_pattern, n));
    }
    // Raised after the loop so that the message covers all the outputs that differ, not just the
    // first.
    if (differing.empty()) return;
    throw Failure("--skip-existing: " + std::to_string(differing.size()) + " output frame" +
        (differing.size() == 1 ? " on disk was" : "s on disk were") +
        " made with other settings than these, so they are not kept; remove them to render them again, or "
        "give -y without --skip-existing to render every frame:" +
        path_list(differing));
}

}  // namespace

void plan_files(RenderJob& job)
{
    const RenderOptions& options = job.options;
    // The lists are appended to from here on, so the job must come in with empty ones.
    if (check_ends(job)) {
        job.inputs.push_back(options.input);
        job.outputs.push_back(options.output);
        return;
    }
    // Comes before the lists are built, so a range refused here fills nothing.
    if (options.frames) check_frames_per_run(*options.frames);
    if (job.clip_input) job.inputs.push_back(options.input);
    if (job.clip_output) job.outputs.push_back(options.output);
    // With --frames 101-110 and --start-number 1 the shift is 1 - 101 = -100, and frame 105 is
    // written as 5. A clip without --frames counts from 0, so --start-number 1001 shifts by 1001.
    if (options.start_number) job.shift = *options.start_number - (options.frames ? options.frames->first : 0);
    // Left here is a clip INPUT without --frames; if OUTPUT is a pattern, plan_clip_frames adds
    // the outputs.
    if (!options.frames) return;
    const FrameRange& frames = *options.frames;
    plan_frames(
        job, frames.count(), [&](int64_t i) { return frames.at(i); }, true);
}

void plan_clip_frames(RenderJob& job, int64_t count)
{
    // Uses the shift plan_files worked out, so it has to run after it: 5 frames with
    // --start-number 10 become 10 to 14. With compare false, what existing files record is not
    // looked at.
    plan_frames(
        job, count, [](int64_t i) { return i; }, false);
}

RenderJob plan_render(const RenderOptions& options, bool clip_input, bool clip_output)
{
    RenderJob job = plan_ends(options);
    // A caller's clip flag yields to a pattern, as in plan_ends. The values, the look and the
    // written settings are not filled in on this path.
    job.clip_input = clip_input && !job.input_pattern;
    job.clip_output = clip_output && !job.output_pattern;
    plan_files(job);
    return job;
}

namespace {

// A still through standard input or output: read whole, rendered, written whole. The files
// at the other end are planned as any still's are.
void plan_pipes(const Plugin& plugin, RenderJob& job)
{
    const RenderOptions& options = job.options;
    if (options.frames || options.skip_existing || options.start_number)
        throw UsageError(std::string(options.frames      ? "--frames"
                                 : options.skip_existing ? "--skip-existing"
                                                         : "--start-number") +
            ": a pipe carries one still, not a sequence");
    job.values = resolve_values(plugin.params, options.given);
    job.pipes = check_pipe_ends(options.input, options.output, options.format);
    // Standard output has no file name to take a format from, so the piped format is passed in its
    // place.
    check_image_options(options.images, job.pipes.out ? job.pipes.out_format : options.output, false, false);
    check_colour_options(options, false);
    plan_files(job);
    // plan_files has listed both names as for any still; the end that is a pipe is removed so that
    // run_render does not check "-" as a file.
    if (job.pipes.in) job.inputs.clear();
    if (job.pipes.out) job.outputs.clear();
}

}  // namespace

void plan_still(const Plugin& plugin, RenderJob& job)
{
    // Has to come first: plan_files compares the look with what outputs on disk record, and
    // output_settings copies it into written.
    job.options = recorded(plugin, job.options);
    if (job.uses_pipes()) {
        plan_pipes(plugin, job);
    } else {
        check_image_options(job.options.images, job.options.output, false, false);
        check_colour_options(job.options, false);
        job.values = resolve_values(plugin.params, job.options.given);
        plan_files(job);
    }
    job.written = output_settings(job.options);
}

bool records_settings(const std::string& output)
{
    return records_look(format_of(output));
}

std::string look_record(const Plugin& plugin, const RenderOptions& options)
{
    // same_settings compares this text whole, so changing a name, the order or the layout here
    // makes outputs already on disk count as made with other settings.
    std::string text = preset_text(plugin.params, resolve_values(plugin.params, options.given));
    // What else decides the pixels, where it is not the default.
    const auto line = [&](const std::string& name, const std::string& value) {
        if (!value.empty()) text += "# " + name + " = " + value + "\n";
    };
    // Options at their default pass an empty text and leave no line: downsample 2 adds "#
    // downsample = 2", downsample 1 adds nothing.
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

RenderOptions recorded(const Plugin& plugin, const RenderOptions& given)
{
    RenderOptions options = given;
    options.images.software = "trellion " TRELLION_VERSION;
    // A look already present is kept, so options that went through here before hold on to the one
    // they were given.
    if (options.images.look.empty()) options.images.look = look_record(plugin, options);
    return options;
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
        // Called for its check alone; the result is dropped.
        colour_processor(options.output_colorspace, false);
    } catch (const UsageError& e) {
        const std::string text = e.what();
        // Swaps the option's name at the front of the message: the 12 characters of "--colorspace"
        // are cut and the rest is kept. This relies on the message of colour_processor starting
        // with that name.
        throw UsageError("--output-colorspace" + text.substr(std::string("--colorspace").size()));
    }
}

ImageSettings output_settings(const RenderOptions& options, bool clip_output)
{
    ImageSettings settings = options.images;
    // Cleared before --output-colorspace is applied, so a clip takes a space asked for that way
    // but not the one of image files.
    if (clip_output) settings.colorspace.clear();
    if (!options.output_colorspace.empty())
        settings.colorspace = options.output_colorspace == kLookColorSpace ? "" : options.output_colorspace;
    return settings;
}

}  // namespace trellion
