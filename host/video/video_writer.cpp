#include "host/video/video_writer.h"

#include "host/options/look_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/io/safe_output.h"
#include "host/render/threads.h"
#include "host/log/notice.h"
#include "host/video/pixel_format_notices.h"
#include "host/video/video_format.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace trellion::video {
namespace {

// Encoders whose size is set by their profile or that are lossless: a bit rate would be
// silently ignored, so asking for one is an error.
bool takes_bitrate(const AVCodec* codec)
{
    static const AVCodecID fixed[] = {AV_CODEC_ID_FFV1, AV_CODEC_ID_PRORES, AV_CODEC_ID_PNG, AV_CODEC_ID_RAWVIDEO,
        AV_CODEC_ID_HUFFYUV, AV_CODEC_ID_FFVHUFF, AV_CODEC_ID_UTVIDEO, AV_CODEC_ID_QTRLE, AV_CODEC_ID_TIFF};
    for (AVCodecID id : fixed)
        if (codec->id == id) return false;
    return true;
}

// FFmpeg's x264 and x265 wrappers declare no upper bound for crf; the libraries end at 51
// (x264 silently clips a higher value to 51, x265 fails to start).
double library_crf_limit(const AVCodec* codec)
{
    if (std::strcmp(codec->name, "libx264") == 0 || std::strcmp(codec->name, "libx264rgb") == 0 ||
        std::strcmp(codec->name, "libx265") == 0)
        return 51.0;
    return HUGE_VAL;
}

bool has_private_option(const AVCodec* codec, const char* name)
{
    if (!codec->priv_class) return false;
    const AVClass* cls = codec->priv_class;
    return av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Tags that describe the file they were read from, not the one being made.
void copy_metadata(AVDictionary** to, const AVDictionary* from)
{
    static const char* const dropped[] = {
        "encoder", "DURATION", "rotate", "major_brand", "minor_version", "compatible_brands", "creation_time"};
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX))) {
        bool keep = true;
        for (const char* d : dropped) keep = keep && av_strcasecmp(e->key, d) != 0;
        if (keep) av_dict_set(to, e->key, e->value, 0);
    }
}

const char* media_name(AVMediaType type)
{
    const char* name = av_get_media_type_string(type);
    return name ? name : "data";
}

// --audio FILE takes the place of the source's sound streams.
bool replaced_by_sound(const EncodeSettings& settings, const VideoReader& source, int index)
{
    return !settings.sound.empty() && source.container()->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

}  // namespace

PictureStream still_pictures(int width, int height, bool deep, bool alpha, AVRational frame_rate)
{
    PictureStream p;
    p.clip.width = width;
    p.clip.height = height;
    p.clip.pixel_format = AV_PIX_FMT_NONE;
    p.clip.bits = deep ? 16 : 8;
    p.clip.alpha = alpha;
    p.clip.time_base = av_inv_q(frame_rate);
    p.clip.frame_rate = frame_rate;
    p.clip.sample_aspect = AVRational{1, 1};
    p.deep = deep;
    p.from_rgb = true;
    return p;
}

VideoWriter::VideoWriter(const std::string& target, const std::string& file, const PictureStream& pictures,
    const EncodeSettings& settings, const VideoReader* source)
    : target_(target)
{
    quiet_ffmpeg_log();
    try {
        open(file, pictures, settings, source);
    } catch (...) {
        release();
        throw;
    }
}

void VideoWriter::open(
    const std::string& file, const PictureStream& pictures, const EncodeSettings& settings, const VideoReader* source)
{
    const AVOutputFormat* container = output_format_for(target_);
    codec_ = choose_encoder(container, target_, settings.codec);
    check_rate_settings(settings);
    check_copied_streams(container, settings, source);
    allocate(container, file);
    const AVPixelFormat format = choose_pixel_format(pictures, settings, source);
    const ColourTags tags = set_up_encoder(container, pictures, settings, format);
    add_picture_stream(container, pictures.clip);
    if (source) copy_source_streams(settings, *source);
    set_clip_metadata(settings);
    if (!settings.sound.empty()) add_sound(container, settings);
    write_header(container, file);
    prepare_frame(pictures, format, tags);
}

// Asking for a rate control the encoder does not have is the user's error, said before
// anything is set up.
void VideoWriter::check_rate_settings(const EncodeSettings& settings) const
{
    if (settings.crf && !has_private_option(codec_, "crf"))
        throw VideoUsageError(std::string("--crf: the ") + codec_->name + " encoder has no constant-rate factor" +
            (takes_bitrate(codec_) ? "; use --bitrate" : ""));
    if (settings.bitrate > 0 && !takes_bitrate(codec_))
        throw VideoUsageError(std::string("--bitrate: the ") + codec_->name + " encoder does not take a bit rate");
    if (settings.crf && settings.bitrate > 0) throw VideoUsageError("--crf and --bitrate cannot be used together");
}

// A stream the container cannot hold is found before any file is made.
void VideoWriter::check_copied_streams(
    const AVOutputFormat* container, const EncodeSettings& settings, const VideoReader* source) const
{
    if (!source) return;
    for (int index : source->copied_streams()) {
        const AVCodecParameters* par = source->container()->streams[index]->codecpar;
        if (replaced_by_sound(settings, *source, index)) continue;
        if (avformat_query_codec(container, par->codec_id, FF_COMPLIANCE_UNOFFICIAL) == 0)
            throw VideoUsageError(target_ + ": the " + container->name + " container cannot hold stream " +
                std::to_string(index) + " of " + source->path() + " (" + media_name(par->codec_type) + ", " +
                avcodec_get_name(par->codec_id) + "); choose an output such as .mkv or .mov that can");
    }
}

void VideoWriter::allocate(const AVOutputFormat* container, const std::string& file)
{
    const int r = avformat_alloc_output_context2(&format_, container, nullptr, file.c_str());
    if (r < 0 || !format_) fail("cannot be set up", r);
    // A muxer or an encoder that refuses a stream says why only in its log ("Unsupported audio
    // codec. Must be one of mp1, mp2, ..."); fail() adds that to the bare error code.
    watch_ffmpeg_errors(format_);
    // The same render makes the same file: no random identifiers (Matroska's) or dates.
    format_->flags |= AVFMT_FLAG_BITEXACT;
    encoder_ = avcodec_alloc_context3(codec_);
    if (encoder_) watch_ffmpeg_errors(encoder_);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!encoder_ || !frame_ || !packet_) fail("out of memory");
}

// The pictures' format in the file, and what the user is told of what it loses.
AVPixelFormat VideoWriter::choose_pixel_format(
    const PictureStream& pictures, const EncodeSettings& settings, const VideoReader* source) const
{
    const ClipInfo& clip = pictures.clip;
    const AVPixelFormat format = output_pixel_format(codec_, target_, settings.pixel_format,
        pictures.from_rgb ? AV_PIX_FMT_NONE : clip.pixel_format, pictures.deep, clip.alpha, clip.width, clip.height);
    warn_full_chroma(target_, settings.pixel_format, format, clip.width, clip.height);
    notice_eight_bits(target_, settings.pixel_format, format, codec_, pictures.deep, source, clip.bits);
    return format;
}

// The encoder's size, timing, colour and rate settings, and its start. Returns the colour tags
// the pictures are converted with.
ColourTags VideoWriter::set_up_encoder(const AVOutputFormat* container, const PictureStream& pictures,
    const EncodeSettings& settings, AVPixelFormat format)
{
    const ClipInfo& clip = pictures.clip;
    const ColourTags tags = choose_colour_tags(pictures, format);
    encoder_->width = clip.width;
    encoder_->height = clip.height;
    encoder_->pix_fmt = format;
    set_encoder_timing(container, clip);
    encoder_->sample_aspect_ratio = clip.sample_aspect;
    encoder_->field_order = clip.field_order;
    encoder_->colorspace = tags.matrix;
    encoder_->color_range = tags.range;
    encoder_->color_primaries = clip.primaries;
    encoder_->color_trc = clip.transfer;
    // Encoders lay their work out by their thread count (x264's frame threads and look-ahead,
    // MPEG-4's slices, libvpx's and libaom's partitions) and their bytes change with it; left to
    // follow the cores, the same command makes different files on different machines. The
    // count is --threads or a fixed one: the command's, never the machine's.
    const int threads = encoder_threads();
    encoder_->thread_count = threads;
    encoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (settings.bitrate > 0 && av_opt_set_int(encoder_, "b", settings.bitrate, 0) < 0)
        throw VideoUsageError(std::string("--bitrate: the ") + codec_->name + " encoder refuses " +
            std::to_string(settings.bitrate) + " bits per second");
    if (container->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    set_crf(settings);
    AVDictionary* options = encoder_options(threads, format);
    const int r = avcodec_open2(encoder_, codec_, &options);
    av_dict_free(&options);
    if (r < 0) fail(std::string("cannot start the ") + codec_->name + " encoder", r);
    return tags;
}

// The colour matrix and range the file declares. A YUV source keeps its chroma siting too.
ColourTags VideoWriter::choose_colour_tags(const PictureStream& pictures, AVPixelFormat format)
{
    const ClipInfo& clip = pictures.clip;
    const bool source_rgb = pictures.from_rgb || pixel_format_is_rgb(clip.pixel_format);
    ColourTags tags;
    if (pixel_format_is_rgb(format)) {
        tags.matrix = AVCOL_SPC_RGB;
        tags.range = source_rgb ? clip.range : AVCOL_RANGE_UNSPECIFIED;
    } else if (source_rgb) {
        // RGB made into YUV: the matrix and range are ours to choose, and are declared.
        tags.matrix = effective_matrix(AVCOL_SPC_UNSPECIFIED, clip.width, clip.height);
        tags.range = AVCOL_RANGE_MPEG;
    } else {
        tags.matrix = clip.matrix;
        tags.range = clip.range;
        encoder_->chroma_sample_location = clip.chroma_location;
    }
    return tags;
}

// The clip's own time base keeps its time stamps exactly where the container stores time
// stamps. A container of constant frame rate (AVI, raw streams) counts frames: its time base
// is its frame rate, so it gets one tick a frame, as do MPEG-1 and -2 (which know only their
// standard frame rates) and MPEG-4 part 2 and its kin when the clip's denominator is above
// the 65535 they allow.
void VideoWriter::set_encoder_timing(const AVOutputFormat* container, const ClipInfo& clip)
{
    source_time_base_ = clip.time_base;
    const bool mpeg_video = codec_->id == AV_CODEC_ID_MPEG4 || codec_->id == AV_CODEC_ID_MPEG2VIDEO ||
        codec_->id == AV_CODEC_ID_MPEG1VIDEO || codec_->id == AV_CODEC_ID_H263 || codec_->id == AV_CODEC_ID_MSMPEG4V3;
    const bool counts_frames = !(container->flags & AVFMT_VARIABLE_FPS);
    const bool mpeg12 = codec_->id == AV_CODEC_ID_MPEG2VIDEO || codec_->id == AV_CODEC_ID_MPEG1VIDEO;
    encoder_->time_base = (counts_frames || mpeg12 || (mpeg_video && clip.time_base.den > 65535))
        ? av_inv_q(clip.frame_rate)
        : clip.time_base;
    encoder_->framerate = clip.frame_rate;
}

// The encoder's own option holds the limits of its crf (x264 ends at 51, libvpx at 63):
// a value it refuses is the user's to change, said before any file is made.
void VideoWriter::set_crf(const EncodeSettings& settings)
{
    std::optional<double> crf = settings.crf;
    if (!crf && settings.bitrate == 0 && has_private_option(codec_, "crf") &&
        (codec_->id == AV_CODEC_ID_H264 || codec_->id == AV_CODEC_ID_HEVC))
        crf = 18.0;  // a master for finishing, not for streaming
    if (!crf) return;
    char text[32];
    std::snprintf(text, sizeof text, "%g", *crf);
    const AVOption* o = av_opt_find(encoder_->priv_data, "crf", nullptr, 0, AV_OPT_SEARCH_CHILDREN);
    const double most = o ? std::min(o->max, library_crf_limit(codec_)) : 0.0;
    if (!o || *crf > most || av_opt_set(encoder_->priv_data, "crf", text, AV_OPT_SEARCH_CHILDREN) < 0) {
        char range[64] = "";
        if (o) std::snprintf(range, sizeof range, " (its range is %g to %g)", std::max(o->min, 0.0), most);
        throw VideoUsageError(std::string("--crf: the ") + codec_->name + " encoder refuses " + text + range);
    }
}

// The options the encoder is opened with: the caller frees them.
AVDictionary* VideoWriter::encoder_options(int threads, AVPixelFormat format)
{
    AVDictionary* options = nullptr;
    if (std::strcmp(codec_->name, "libx265") == 0) {
        // x265 sizes its own pool and frame threads from the cores, not from the thread count,
        // and writes its notices straight to standard error: only its errors are wanted. Its
        // frame threads encode rows beside the pool's, so under --threads they come out of it;
        // a single thread gets no pool, its frame thread encoding every row itself.
        const int frame_threads = thread_limit() > 0 ? std::clamp(threads / 4, 1, 4) : 4;
        const int pool = thread_limit() > 0 ? std::max(1, threads - frame_threads) : threads;
        const std::string params = "pools=" + (threads == 1 ? std::string("none") : std::to_string(pool)) +
            ":frame-threads=" + std::to_string(frame_threads) + ":log-level=" + (ffmpeg_log_shown() ? "info" : "error");
        av_dict_set(&options, "x265-params", params.c_str(), 0);
    } else if (std::strcmp(codec_->name, "libsvtav1") == 0) {
        // SVT-AV1 takes its thread count as logical processors, not from the context, and its
        // log level from the environment as it starts (its banner and settings are notices;
        // errors stay, naming what it refuses). TRELLION_FFMPEG_LOG or the user's own SVT_LOG
        // shows the rest. No other thread runs yet that could read the environment.
        av_dict_set(&options, "svtav1-params", ("lp=" + std::to_string(threads)).c_str(), 0);
        if (!ffmpeg_log_shown()) setenv("SVT_LOG", "1", 0);
    }
    if (codec_->id == AV_CODEC_ID_PRORES) {
        // 422 HQ for 4:2:2, 4444 when the pictures keep full chroma or alpha.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        const bool full_chroma = d && d->log2_chroma_w == 0;
        av_dict_set(&options, "profile", full_chroma ? "4" : "3", 0);
        if (has_private_option(codec_, "vendor")) av_dict_set(&options, "vendor", "apl0", 0);
    } else if (codec_->id == AV_CODEC_ID_FFV1) {
        // Intra-only with checksummed slices: a master that any frame can be cut from, and
        // whose damage is detected. A fixed slice count keeps the bytes the same on any machine.
        av_dict_set(&options, "level", "3", 0);
        av_dict_set(&options, "slicecrc", "1", 0);
        av_dict_set(&options, "slices", "4", 0);
        encoder_->gop_size = 1;
    }
    return options;
}

void VideoWriter::add_picture_stream(const AVOutputFormat* container, const ClipInfo& clip)
{
    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) fail("out of memory");
    stream_->time_base = encoder_->time_base;
    const int r = avcodec_parameters_from_context(stream_->codecpar, encoder_);
    if (r < 0) fail("cannot be set up", r);
    // Apple's players take H.265 in MP4 and QuickTime only under the hvc1 tag (parameter sets
    // in the sample description), not FFmpeg's default hev1.
    if (codec_->id == AV_CODEC_ID_HEVC &&
        avformat_query_codec(container, AV_CODEC_ID_HEVC, FF_COMPLIANCE_NORMAL) == 1 &&
        (std::strcmp(container->name, "mp4") == 0 || std::strcmp(container->name, "mov") == 0))
        stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    stream_->avg_frame_rate = clip.frame_rate;
    stream_->r_frame_rate = clip.frame_rate;
    stream_->sample_aspect_ratio = clip.sample_aspect;
    if (clip.display_matrix.size() == 9 * sizeof(int32_t)) {
        uint8_t* m = av_stream_new_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, clip.display_matrix.size());
        if (!m) fail("out of memory");
        std::memcpy(m, clip.display_matrix.data(), clip.display_matrix.size());
    }
}

// The source's tags, its picture stream's disposition, and its copied streams.
void VideoWriter::copy_source_streams(const EncodeSettings& settings, const VideoReader& source)
{
    const AVFormatContext* in = source.container();
    copy_metadata(&format_->metadata, in->metadata);
    const AVStream* video = in->streams[source.video_stream()];
    copy_metadata(&stream_->metadata, video->metadata);
    stream_->disposition = video->disposition;
    stream_map_.assign(in->nb_streams, -1);
    source_time_bases_.assign(in->nb_streams, AVRational{1, 1});
    for (int index : source.copied_streams()) {
        if (replaced_by_sound(settings, source, index)) continue;
        const AVStream* from = in->streams[index];
        stream_map_[index] = add_copied_stream(from)->index;
        source_time_bases_[index] = from->time_base;
    }
}

void VideoWriter::set_clip_metadata(const EncodeSettings& settings)
{
    // The timecode is the first picture's, not the source's first frame's.
    av_dict_set(&format_->metadata, "timecode", nullptr, 0);
    av_dict_set(&stream_->metadata, "timecode", nullptr, 0);
    if (!settings.timecode.empty()) {
        // On the picture stream, where QuickTime and MP4 make their timecode track of it and
        // Matroska keeps it as the track's TIMECODE tag.
        av_dict_set(&stream_->metadata, "timecode", settings.timecode.c_str(), 0);
    }
    // The look goes in the comment, the one free text QuickTime, MP4 and Matroska all keep,
    // after the source's own comment.
    if (!settings.look.empty()) {
        const AVDictionaryEntry* own = av_dict_get(format_->metadata, "comment", nullptr, 0);
        const std::string comment = text_with_look(own ? own->value : "", settings.look);
        av_dict_set(&format_->metadata, "comment", comment.c_str(), 0);
    }
}

// The sound of --audio FILE: copied as the source's streams are, or encoded.
void VideoWriter::add_sound(const AVOutputFormat* container, const EncodeSettings& settings)
{
    sound_ = std::make_unique<SoundTrack>(settings.sound, container, target_, settings.sound_codec);
    sound_packet_ = av_packet_alloc();
    if (!sound_packet_) fail("out of memory");
    if (sound_->copied()) {
        sound_stream_ = add_copied_stream(sound_->source());
        return;
    }
    sound_stream_ = avformat_new_stream(format_, nullptr);
    if (!sound_stream_) fail("out of memory");
    sound_stream_->time_base = sound_->encoder()->time_base;
    const int r = avcodec_parameters_from_context(sound_stream_->codecpar, sound_->encoder());
    if (r < 0) fail("cannot be set up", r);
    last_copied_dts_.resize(static_cast<size_t>(sound_stream_->index) + 1, AV_NOPTS_VALUE);
}

void VideoWriter::write_header(const AVOutputFormat* container, const std::string& file)
{
    int r = 0;
    // FFmpeg's file output creates the file by name: within the signal handlers' reach.
    if (!(container->flags & AVFMT_NOFILE)) {
        create_by_name([&] { return (r = avio_open(&format_->pb, file.c_str(), AVIO_FLAG_WRITE)) >= 0; });
        if (r < 0) fail("cannot be written", r);
    }
    if ((r = avformat_write_header(format_, nullptr)) < 0) fail("cannot be written", r);
}

void VideoWriter::prepare_frame(const PictureStream& pictures, AVPixelFormat format, const ColourTags& tags)
{
    const ClipInfo& clip = pictures.clip;
    frame_->format = format;
    frame_->width = clip.width;
    frame_->height = clip.height;
    const int r = av_frame_get_buffer(frame_, 0);
    if (r < 0) fail("out of memory", r);
    convert_ = std::make_unique<PixelsToPicture>(clip.width, clip.height, pictures.deep, format, tags);
}

AVStream* VideoWriter::add_copied_stream(const AVStream* from)
{
    AVStream* to = avformat_new_stream(format_, nullptr);
    if (!to) fail("out of memory");
    const int r = avcodec_parameters_copy(to->codecpar, from->codecpar);
    if (r < 0) fail("cannot be set up", r);
    to->codecpar->codec_tag = 0;  // the container picks its own tag for the codec
    to->time_base = from->time_base;
    to->disposition = from->disposition;
    copy_metadata(&to->metadata, from->metadata);
    last_copied_dts_.resize(static_cast<size_t>(to->index) + 1, AV_NOPTS_VALUE);
    return to;
}

VideoWriter::~VideoWriter()
{
    release();
}

void VideoWriter::release()
{
    convert_.reset();
    sound_.reset();
    av_packet_free(&sound_packet_);
    if (format_) unwatch_ffmpeg_errors(format_);
    if (encoder_) unwatch_ffmpeg_errors(encoder_);
    if (format_ && format_->pb && !(format_->oformat->flags & AVFMT_NOFILE)) avio_closep(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
    avcodec_free_context(&encoder_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

AVPixelFormat VideoWriter::pixel_format() const
{
    return encoder_->pix_fmt;
}

void VideoWriter::fail(const std::string& reason, int code) const
{
    std::string text = target_ + ": " + reason;
    std::string why = code < 0 ? av_error_text(code) : "";
    for (const void* context : {static_cast<const void*>(format_), static_cast<const void*>(encoder_)}) {
        const std::string logged = context ? take_logged_error(context) : "";
        if (!logged.empty()) why += (why.empty() ? "" : ": ") + logged;
    }
    if (!why.empty()) text += " (" + why + ")";
    throw VideoError(text);
}

void VideoWriter::mux(AVPacket* packet)
{
    const int r = av_interleaved_write_frame(format_, packet);
    if (r < 0) fail("cannot be written", r);
}

void VideoWriter::drain(bool flushing)
{
    for (;;) {
        const int r = avcodec_receive_packet(encoder_, packet_);
        if (r == AVERROR(EAGAIN) && !flushing) return;
        if (r == AVERROR_EOF) return;
        if (r < 0) fail("cannot be encoded", r);
        av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        mux(packet_);
    }
}

void VideoWriter::write_picture(const PixelTarget& pixels, int64_t pts)
{
    int r = av_frame_make_writable(frame_);
    if (r < 0) fail("out of memory", r);
    convert_->convert(pixels, *frame_);
    // Encoders refuse a time stamp that does not increase; a clip with repeated ones keeps
    // its order and its frames.
    if (pts != AV_NOPTS_VALUE) pts = av_rescale_q(pts, source_time_base_, encoder_->time_base);
    if (pts == AV_NOPTS_VALUE || pts <= last_pts_) pts = last_pts_ == INT64_MIN ? 0 : last_pts_ + 1;
    last_pts_ = pts;
    frame_->pts = pts;
    frame_->colorspace = encoder_->colorspace;
    frame_->color_range = encoder_->color_range;
    frame_->color_primaries = encoder_->color_primaries;
    frame_->color_trc = encoder_->color_trc;
    frame_->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    if ((r = avcodec_send_frame(encoder_, frame_)) < 0) fail("cannot be encoded", r);
    ++pictures_;
    drain(false);
    if (sound_) write_sound(pts + frame_ticks());
}

void VideoWriter::start_sound_at(int64_t start, AVRational tb)
{
    if (sound_) sound_->start_at(start, tb);
}

int64_t VideoWriter::frame_ticks() const
{
    return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(encoder_->framerate), encoder_->time_base));
}

void VideoWriter::write_sound(int64_t until)
{
    while (sound_->next(sound_packet_, until, encoder_->time_base)) {
        sound_packet_->stream_index = sound_stream_->index;
        sound_packet_->pos = -1;
        copy_packet(sound_packet_, sound_->time_base(), sound_stream_);
    }
}

void VideoWriter::write_packet(AVPacket* packet, int64_t offset)
{
    const int index = packet->stream_index;
    if (index < 0 || index >= static_cast<int>(stream_map_.size()) || stream_map_[index] < 0) {
        av_packet_unref(packet);
        return;
    }
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset;
    copy_packet(packet, source_time_bases_[index], format_->streams[stream_map_[index]]);
}

void VideoWriter::copy_packet(AVPacket* packet, AVRational from, AVStream* to)
{
    av_packet_rescale_ts(packet, from, to->time_base);
    // Muxers refuse decode times that go back (or stand still, for most); camera files
    // sometimes have them. Such a packet is moved just after the last, as FFmpeg's tools do,
    // rather than failing the whole render.
    int64_t& last = last_copied_dts_[to->index];
    if (packet->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE) {
        const int64_t least = (format_->oformat->flags & AVFMT_TS_NONSTRICT) ? last : last + 1;
        if (packet->dts < least) {
            packet->dts = least;
            if (packet->pts != AV_NOPTS_VALUE && packet->pts < least) packet->pts = least;
        }
    }
    if (packet->dts != AV_NOPTS_VALUE) last = packet->dts;
    packet->stream_index = to->index;
    packet->pos = -1;
    mux(packet);  // takes the reference
}

void VideoWriter::finish()
{
    int r = avcodec_send_frame(encoder_, nullptr);
    if (r < 0 && r != AVERROR_EOF) fail("cannot be encoded", r);
    drain(true);
    if (sound_) {
        // FILE's sound ends with the clip's last picture.
        const int64_t end = last_pts_ == INT64_MIN ? 0 : last_pts_ + frame_ticks();
        sound_->end_at(end, encoder_->time_base);
        write_sound(INT64_MAX);
        const double clip_s = static_cast<double>(end) * av_q2d(encoder_->time_base);
        if (sound_->seconds_given() + 0.001 < clip_s) {
            char text[160];
            std::snprintf(text, sizeof text, ": its sound ends at %.3f s, before the clip's end at %.3f s; ",
                sound_->seconds_given(), clip_s);
            notice("warning: " + sound_->path() + text + target_ + " is silent after it");
        }
    }
    if ((r = av_write_trailer(format_)) < 0) fail("cannot be written", r);
    if (format_->pb && !(format_->oformat->flags & AVFMT_NOFILE)) {
        if (format_->pb->error < 0) fail("cannot be written", format_->pb->error);
        if ((r = avio_closep(&format_->pb)) < 0) fail("cannot be written", r);
    }
    finished_ = true;
}

}  // namespace trellion::video
