#include "host/video/video_plan.h"

#include "host/errors.h"
#include "host/io/input_file.h"
#include "host/module/params.h"
#include "host/video/timecode.h"
#include "host/video/video_format.h"

namespace trellion::video {

RenderJob render_ends(const RenderOptions& options)
{
    return trellion::plan_ends(options, is_video_input_path, is_video_output_path);
}

bool is_video_render(const RenderOptions& options)
{
    return render_ends(options).video();
}

void check_video_options(const VideoOptions& video, bool clip_input, bool clip_output)
{
    if (!clip_output) {
        if (!video.codec.empty()) throw UsageError("--codec applies only to a video OUTPUT");
        if (!video.crf.empty()) throw UsageError("--crf applies only to a video OUTPUT");
        if (!video.bitrate.empty()) throw UsageError("--bitrate applies only to a video OUTPUT");
        if (!video.pix_fmt.empty()) throw UsageError("--pix-fmt applies only to a video OUTPUT");
        if (!video.audio.empty()) throw UsageError("--audio applies only to a video OUTPUT");
    }
    if (video.timecode_at >= 0 && (video.timecode.empty() || !clip_input))
        throw UsageError("--timecode-at tells which frame of a clip INPUT --timecode is of");
    if (!video.timecode.empty()) {
        if (!clip_input && !clip_output)
            throw UsageError("--timecode applies to a clip OUTPUT, or to frames written from a clip INPUT");
        check_timecode_text(video.timecode);
    }
    if (!video.fps.empty() && (clip_input || !clip_output))
        throw UsageError("--fps applies only to a clip OUTPUT made from frames; a clip keeps its own frame rate");
}

void check_audio_codec(const VideoOptions& video, bool clip_input, bool clip_output)
{
    if (video.audio_codec.empty()) return;
    if (!clip_output) throw UsageError("--audio-codec applies only to a video OUTPUT");
    if (video.audio.empty() && !clip_input)
        throw UsageError("--audio-codec encodes a clip INPUT's sound or --audio FILE's; frames have none");
}

namespace {

// A clip's pictures are sRGB unless asked otherwise: --output-colorspace sRGB is the default
// said aloud, and is recorded as the default is (a farm's encode job gives it, its tasks' option).
RenderOptions as_recorded(const Plugin& plugin, const RenderJob& job)
{
    RenderOptions options = job.options;
    if (options.output_colorspace == kLookColorSpace && job.clip_output) options.output_colorspace.clear();
    return recorded(plugin, options);
}

// The image and colour options of a render with a clip at one end or both. --colorspace is
// the space of image files read, sequences made into clips among them.
void check_picture_options(const RenderJob& job)
{
    ImageSettings encoded = job.options.images;
    encoded.colorspace.clear();
    check_image_options(encoded, job.options.output, job.clip_input, job.clip_output);
    check_colour_options(job.options, job.clip_input);
}

// What the encoder is given. --audio-codec encodes the sound a clip INPUT brings (or FILE's)
// where its container would refuse it as it is: the clip's own sound is read as --audio INPUT
// would be, on its timeline.
EncodeSettings encode_settings(const RenderJob& job, const VideoOptions& video)
{
    EncodeSettings s;
    s.codec = video.codec;
    if (!video.crf.empty()) s.crf = parse_crf(video.crf);
    if (!video.bitrate.empty()) s.bitrate = parse_bitrate(video.bitrate);
    s.pixel_format = video.pix_fmt;
    s.sound = video.audio;
    s.look = job.options.images.look;
    check_audio_codec(video, job.clip_input, job.clip_output);
    if (!video.audio_codec.empty()) {
        if (s.sound.empty()) s.sound = job.options.input;
        s.sound_codec = video.audio_codec;
    }
    return s;
}

}  // namespace

VideoPlan plan_video_render(const Plugin& plugin, RenderJob job, const VideoOptions& video)
{
    VideoPlan plan;
    job.options = as_recorded(plugin, job);
    job.values = resolve_values(plugin.params, job.options.given);
    check_video_options(video, job.clip_input, job.clip_output);
    check_picture_options(job);
    job.written = output_settings(job.options, job.clip_output);
    if (!job.input_pattern) check_input_file(job.options.input);
    plan_files(job);
    if (!video.rendered_frames.empty()) {
        plan.rendered = parse_frame_pattern(video.rendered_frames);
        if (!plan.rendered || !job.clip_output)
            throw UsageError("--rendered-frames takes a frame pattern, and makes a clip OUTPUT of it");
    }
    plan.encode = encode_settings(job, video);
    if (!video.fps.empty()) plan.fps = parse_frame_rate(video.fps);
    if (job.clip_output) choose_encoder(output_format_for(job.options.output), job.options.output, plan.encode.codec);
    plan.job = std::move(job);
    plan.video = video;
    return plan;
}

}  // namespace trellion::video
