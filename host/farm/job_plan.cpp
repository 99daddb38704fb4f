#include "host/farm/job_plan.h"

#include "host/farm/manifest.h"

#include "host/errors.h"
#include "host/io/safe_output.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/log/notice.h"
#include "host/render/render.h"
#include "host/video/sound_track.h"
#include "host/video/video_format.h"
#include "host/video/video_reader.h"

#include <filesystem>
#include <unistd.h>

namespace trellion::farm {
namespace {

namespace fs = std::filesystem;

// The job folder beside the output: "shot.%04d.png" -> "shot.farm", "graded.mp4" -> "graded.farm".
std::string default_job_dir(const std::string& output)
{
    const fs::path out(output);
    std::string name = out.filename().string();
    if (const auto pattern = parse_frame_pattern(name)) name = pattern->prefix;
    name = name.substr(0, name.find('.'));
    while (!name.empty() && (name.back() == '_' || name.back() == '-')) name.pop_back();
    if (name.empty()) name = "render";
    return (out.parent_path() / (name + ".farm")).string();
}

// A clip INPUT's frames: --frames within those it says it has, or all of them.
std::vector<FileId> plan_clip_input(RenderOptions& r)
{
    video::VideoReader reader(r.input);
    const int64_t declared = reader.info().declared_frames;
    if (!r.frames) {
        if (declared <= 0)
            throw UsageError(r.input + ": the clip does not say how many frames it has; give --frames FIRST-LAST");
        r.frames = FrameRange{0, declared - 1, {}};
    } else if (declared > 0 && r.frames->last >= declared) {
        throw UsageError("--frames " + frame_range_text(*r.frames) + ": " + r.input + " has " +
            std::to_string(declared) + " frames, 0-" + std::to_string(declared - 1));
    }
    std::vector<FileId> inputs;
    FileId id;
    if (file_id(r.input, id)) inputs.push_back(id);
    return inputs;
}

}  // namespace

std::string absolute(const std::string& path)
{
    return fs::absolute(path).lexically_normal().string();
}

void check_job_text(const std::string& name, const std::string& value)
{
    const size_t at = control_character(value);
    if (at == std::string::npos) return;
    throw UsageError(name + " \"" + visible(value) + "\" holds " + control_character_name(value[at]) +
        "; the names and values of a farm job go into its job scripts, where they cannot hold control characters");
}

RenderJob plan_job(const Plugin& plugin, const SubmitOptions& o)
{
    RenderOptions r = o.render;
    r.input = absolute(r.input);
    r.output = absolute(r.output);
    check_job_text("INPUT", r.input);
    check_job_text("OUTPUT", r.output);
    check_job_text("--job-dir", o.job_dir);
    const std::vector<ParamValue> values = resolve_values(plugin.params, r.given);
    RenderJob job = video::render_ends(r);
    job.values = values;
    video::check_video_options(o.video, job.clip_input, job.clip_output);
    video::check_audio_codec(o.video, job.clip_input, job.clip_output);
    // --colorspace is the space of the image files read, a sequence made into a clip among them.
    check_colour_options(r, job.clip_input);
    ImageSettings encoded = r.images;
    encoded.colorspace.clear();
    check_image_options(encoded, r.output, job.clip_input, job.clip_output);
    if (!job.input_pattern && !job.clip_input)
        throw UsageError(
            r.input + ": the farm renders frame patterns and clips; render a single image with `trellion render`");
    if (!job.output_pattern && !job.clip_output)
        throw UsageError(r.output + ": OUTPUT must be a frame pattern or a clip");
    if (r.frames && !r.frames->contiguous())
        throw UsageError(
            "--frames " + frame_range_text(*r.frames) + ": the farm splits one range FIRST-LAST into chunks");
    return job;
}

std::vector<FileId> plan_job_inputs(RenderJob& job)
{
    if (job.clip_input) return plan_clip_input(job.options);
    if (!job.options.frames)
        job.options.frames =
            one_run_found(job.options.input, find_frames_on_disk(job.options.input, *job.input_pattern),
                "the farm splits one range FIRST-LAST into chunks: give --frames");
    plan_files(job);
    // A missing frame is said as for frames written as images, whatever the job makes of them.
    RenderJob read = job;
    read.clip_output = false;
    return check_inputs(read);
}

// The output's folder is made as a render makes it; a dry run makes nothing, and checks the
// frames only where their folder is there.
void check_job_outputs(const RenderJob& job, const SubmitOptions& o, const std::vector<FileId>& inputs)
{
    const RenderOptions& r = job.options;
    if (job.output_pattern) {
        std::error_code missing;
        const bool folder_there = fs::is_directory(fs::path(r.output).parent_path(), missing);
        if (!o.dry_run) make_output_folders(job);
        if (folder_there || !o.dry_run)
            for (int64_t n = r.frames->first; n <= r.frames->last; ++n)
                check_output(frame_path(*job.output_pattern, n), inputs, r.overwrite);
        check_output_format(frame_path(*job.output_pattern, r.frames->first));
        return;
    }
    check_output(r.output, inputs, r.overwrite);
    video::choose_encoder(video::output_format_for(r.output), r.output, o.video.codec);
    // The encode job's sound: a file it cannot read is said now, not after the render.
    if (!o.video.audio.empty()) video::SoundTrack(o.video.audio, video::output_format_for(r.output), r.output);
}

// Kept as fields ("option-N --name value") from which the scripts' commands are rebuilt. The
// look is written out value by value: a preset is read now, once, so a later edit of it
// cannot change half of the frames.
Fields task_options(const Plugin& plugin, const RenderJob& job, const SubmitOptions& o)
{
    const RenderOptions& r = job.options;
    Fields options;
    if (o.bits_given) options.emplace_back("--bits", std::to_string(r.bits));
    if (o.max_pixels_given) options.emplace_back("--max-pixels", std::to_string(r.max_pixels));
    if (!r.images.quality.empty()) options.emplace_back("--quality", r.images.quality);
    if (!r.images.compression.empty()) options.emplace_back("--compression", r.images.compression);
    if (!r.images.colorspace.empty()) options.emplace_back("--colorspace", r.images.colorspace);
    if (r.layer == LayerMode::Data) options.emplace_back("--layer", "data");
    if (r.alpha != AlphaMode::Auto)
        options.emplace_back("--alpha", r.alpha == AlphaMode::Straight ? "straight" : "premultiplied");
    if (r.max_memory > 0) options.emplace_back("--max-memory", std::to_string(r.max_memory));
    // The frames of a clip are the look's own until the encode writes the clip's pictures in
    // --output-colorspace: the tasks write sRGB, the encode's option (given after) converts.
    if (job.clip_output && (!r.images.colorspace.empty() || !r.output_colorspace.empty()))
        options.emplace_back("--output-colorspace", kLookColorSpace);
    else if (!r.output_colorspace.empty())
        options.emplace_back("--output-colorspace", r.output_colorspace);
    // Frames written from a clip carry the timecode of the job's range, which starts at its
    // first frame, not at the first frame of each task's chunk.
    if (!job.clip_output && !o.video.timecode.empty()) {
        options.emplace_back("--timecode", o.video.timecode);
        options.emplace_back("--timecode-at", std::to_string(r.frames->first));
    }
    for (size_t i = 0; i < plugin.params.size(); ++i)
        options.emplace_back("--" + option_name(plugin.params[i].name), value_text(plugin.params[i], job.values[i]));
    return options;
}

Fields encode_options(const RenderJob& job, const SubmitOptions& o)
{
    Fields encoding;
    if (!job.clip_output) return encoding;
    const video::VideoOptions& v = o.video;
    if (!v.codec.empty()) encoding.emplace_back("--codec", v.codec);
    if (!v.crf.empty()) encoding.emplace_back("--crf", v.crf);
    if (!v.bitrate.empty()) encoding.emplace_back("--bitrate", v.bitrate);
    if (!v.pix_fmt.empty()) encoding.emplace_back("--pix-fmt", v.pix_fmt);
    if (!v.fps.empty()) encoding.emplace_back("--fps", v.fps);
    if (!v.audio.empty()) encoding.emplace_back("--audio", absolute(v.audio));
    if (!v.audio_codec.empty()) encoding.emplace_back("--audio-codec", v.audio_codec);
    if (!v.timecode.empty()) encoding.emplace_back("--timecode", v.timecode);
    if (!job.options.output_colorspace.empty())
        encoding.emplace_back("--output-colorspace", job.options.output_colorspace);
    return encoding;
}

JobPlace job_place(const Plugin& plugin, const RenderJob& job, const SubmitOptions& o)
{
    JobPlace place;
    place.dir = absolute(o.job_dir.empty() ? default_job_dir(job.options.output) : o.job_dir);
    std::error_code ec;
    if (!o.dry_run && fs::exists(place.dir, ec) && !fs::is_empty(place.dir, ec))
        throw UsageError(place.dir + ": the job folder exists and is not empty; give another with --job-dir");
    char exe[4096];
    const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) throw Failure("cannot tell where this trellion is installed");
    place.trellion = std::string(exe, static_cast<size_t>(len));
    place.module = absolute(plugin.path);
    place.task_output = job.clip_output ? place.dir + "/" + kClipFrames : job.options.output;
    return place;
}

void check_job_texts(const RenderJob& job, const JobPlace& place, const Fields& options, const Fields& encoding,
    const SchedulerSettings& s)
{
    Fields named = {{"INPUT", job.options.input}, {"OUTPUT", job.options.output}, {"the job folder", place.dir},
        {"this trellion's path", place.trellion}, {"the module's path", place.module}};
    for (const auto& field : options) named.push_back(field);
    for (const auto& field : encoding) named.push_back(field);
    for (const auto& [name, value] : Fields{{"--partition", s.partition}, {"--time", s.time}, {"--mem", s.mem},
             {"--account", s.account}, {"--qos", s.qos}})
        named.emplace_back(name, value);
    for (const std::string& a : s.extra) named.emplace_back("--sbatch-arg", a);
    for (const auto& [name, value] : named) check_job_text(name, value);
}

}  // namespace trellion::farm
