#include "host/video/video_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/render/threads.h"
#include "host/video/video_format.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace trellion::video {
namespace {

// How much earlier than the pictures a clip's sound may end, or later start: a camera's or a
// screen recorder's tracks differ by a few packets.
constexpr double kSoundSlack_s = 0.5;

bool is_attached_picture(const AVStream* st)
{
    return st->disposition & AV_DISPOSITION_ATTACHED_PIC;
}

// Matroska keeps a stream's length only as a "DURATION" tag, "HH:MM:SS.fraction".
int64_t tagged_duration_us(const AVStream* st)
{
    const AVDictionaryEntry* e = av_dict_get(st->metadata, "DURATION", nullptr, 0);
    if (!e) return AV_NOPTS_VALUE;
    unsigned h = 0, m = 0;
    double s = 0;
    if (std::sscanf(e->value, "%u:%u:%lf", &h, &m, &s) != 3 || !(s >= 0 && s < 60) || m >= 60 || h > 100000)
        return AV_NOPTS_VALUE;
    return static_cast<int64_t>((h * 3600.0 + m * 60.0 + s) * 1e6);
}

// Matroska counts every time stamp from the start of its segment, and its muxers write a
// track's length as the end of its last frame from there: a file whose first clusters are lost
// starts late but still declares the whole length.
bool counts_from_zero(const AVFormatContext* format)
{
    return std::strstr(format->iformat->name, "matroska") != nullptr;
}

// The rate frames are counted at: the average one where the container gives it, since a
// variable-rate clip's nominal rate may be far above it.
AVRational counting_rate(const AVStream* st, AVRational nominal)
{
    return st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : nominal;
}

bool conceals_only(AVCodecID id)
{
    static const AVCodecID h263_family[] = {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H263, AV_CODEC_ID_H263P, AV_CODEC_ID_H263I,
        AV_CODEC_ID_FLV1, AV_CODEC_ID_MSMPEG4V1, AV_CODEC_ID_MSMPEG4V2, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_WMV1,
        AV_CODEC_ID_WMV2};
    return std::find(std::begin(h263_family), std::end(h263_family), id) != std::end(h263_family);
}

// Where a stream's container says it ends, in its time base; AV_NOPTS_VALUE when it does not.
int64_t declared_end(const AVStream* st)
{
    if (st->duration > 0) return (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0) + st->duration;
    const int64_t us = tagged_duration_us(st);
    return us == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(us, AVRational{1, 1000000}, st->time_base);
}

// Where a stream's container says it starts, in its time base.
int64_t declared_start(const AVFormatContext* format, const AVStream* st)
{
    if (counts_from_zero(format) || st->start_time == AV_NOPTS_VALUE) return 0;
    return st->start_time;
}

// The frames a video stream's declared span holds at its rate; 0 when it declares no end.
int64_t frames_in_span(const AVFormatContext* format, const AVStream* st, AVRational nominal)
{
    if (st->nb_frames > 0) return st->nb_frames;
    const int64_t end = declared_end(st);
    if (end == AV_NOPTS_VALUE) return 0;
    const double span = av_q2d(st->time_base) * static_cast<double>(end - declared_start(format, st));
    const double frames = span * av_q2d(counting_rate(st, nominal));
    return frames > 0 && frames < 1e12 ? static_cast<int64_t>(frames + 0.5) : 0;
}

// A colour field of the stream's parameters, read as the number stored: FFmpeg copies some of
// them from the bitstream unchecked (a byte of MPEG-2's sequence display extension), and a
// number outside the enumeration is no value of its type, so it is never loaded as one. One
// the enumeration does not name is taken as unspecified.
template <typename Enum>
Enum known_or(const Enum& field, int count, Enum unspecified, const char* (*name)(Enum) = nullptr)
{
    static_assert(sizeof(Enum) == sizeof(int), "FFmpeg's enumerations are held in an int");
    int stored = 0;
    std::memcpy(&stored, &field, sizeof stored);
    if (stored < 0 || stored >= count) return unspecified;
    const Enum value = static_cast<Enum>(stored);
    return name && !name(value) ? unspecified : value;
}

}  // namespace

VideoReader::VideoReader(const std::string& path) : path_(path)
{
    quiet_ffmpeg_log();
    try {
        open();
    } catch (...) {
        release();
        throw;
    }
}

void VideoReader::open()
{
    const std::string& path = path_;
    format_ = avformat_alloc_context();
    if (!format_) fail("out of memory");
    watched_ = format_;
    watch_ffmpeg_errors(watched_);
    int r = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        format_ = nullptr;
        if (r == AVERROR(ENOENT)) fail("no such file");
        fail("cannot be read as a video", r);
    }
    if ((r = avformat_find_stream_info(format_, nullptr)) < 0) fail("cannot be read as a video", r);
    choose_streams();
    reached_.assign(format_->nb_streams, Reached{});
    open_decoder();
    read_clip_info();
}

// The first video stream that is not a cover picture is decoded; audio and subtitles are
// copied; every other stream is left unread.
void VideoReader::choose_streams()
{
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* st = format_->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !is_attached_picture(st) && video_index_ < 0)
            video_index_ = static_cast<int>(i);
    }
    check_file_layout();
    if (video_index_ < 0) fail("has no video stream");
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* st = format_->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (static_cast<int>(i) == video_index_) continue;
        if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) && !is_attached_picture(st)) {
            // A sound track whose description is damaged would be dropped from the copy.
            if (st->codecpar->codec_id == AV_CODEC_ID_NONE)
                fail("is damaged: its " + std::string(av_get_media_type_string(type)) + " stream " + std::to_string(i) +
                    " has no codec that can be read");
            copied_.push_back(static_cast<int>(i));
        } else
            st->discard = AVDISCARD_ALL;
    }
}

void VideoReader::open_decoder()
{
    const AVStream* st = format_->streams[video_index_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        fail(std::string("uses the ") + avcodec_get_name(st->codecpar->codec_id) +
            " codec, which this FFmpeg cannot decode");
    decoder_ = avcodec_alloc_context3(codec);
    scratch_ = av_packet_alloc();
    if (!decoder_ || !scratch_) fail("out of memory");
    int r = 0;
    if ((r = avcodec_parameters_to_context(decoder_, st->codecpar)) < 0) fail("has an unusable video stream", r);
    decoder_->pkt_timebase = st->time_base;
    decoder_->thread_count = thread_limit();  // 0: one per core
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Damage the decoder finds is a failure, not something to conceal. FFmpeg's H.263 family
    // (MPEG-4 part 2 among them) trips its own assertion when told to stop at an error; it
    // marks what it conceals instead, which receive_picture refuses.
    decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (!conceals_only(codec->id)) decoder_->err_recognition |= AV_EF_EXPLODE;
    if ((r = avcodec_open2(decoder_, codec, nullptr)) < 0) fail("cannot open its video decoder", r);
}

// What the video stream declares of its pictures, as a copy of the clip keeps it.
void VideoReader::read_clip_info()
{
    AVStream* st = format_->streams[video_index_];
    const AVCodecParameters* par = st->codecpar;
    info_.width = par->width;
    info_.height = par->height;
    if (info_.width <= 0 || info_.height <= 0) fail("has a video stream without a picture size");
    info_.range = known_or(par->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED, av_color_range_name);
    // A deprecated "yuvj" format means full range whatever the stream says (Motion JPEG).
    info_.pixel_format = plain_pixel_format(static_cast<AVPixelFormat>(par->format), &info_.range);
    info_.bits = pixel_format_bits(info_.pixel_format);
    info_.alpha = pixel_format_has_alpha(info_.pixel_format);
    info_.time_base = st->time_base;
    info_.frame_rate = av_guess_frame_rate(format_, st, nullptr);
    if (info_.frame_rate.num <= 0 || info_.frame_rate.den <= 0) info_.frame_rate = AVRational{25, 1};
    info_.sample_aspect = av_guess_sample_aspect_ratio(format_, st, nullptr);
    info_.declared_frames = st->nb_frames > 0 ? st->nb_frames : 0;
    info_.expected_frames = frames_in_span(format_, st, info_.frame_rate);
    info_.matrix = known_or(par->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED, av_color_space_name);
    info_.primaries = known_or(par->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED, av_color_primaries_name);
    info_.transfer = known_or(par->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED, av_color_transfer_name);
    info_.chroma_location =
        known_or(par->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED, av_chroma_location_name);
    info_.field_order = known_or(par->field_order, AV_FIELD_BB + 1, AV_FIELD_UNKNOWN);
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t)) info_.display_matrix.assign(matrix, matrix + 9 * sizeof(int32_t));
}

// What a container's own layout tells of damage the demuxer passes over: a transport stream
// is whole packets of 188 (or 192, 204) bytes, so one cut short ends with a part of one; an AVI
// header counts its streams, and a stream whose header was lost is silently missing.
void VideoReader::check_file_layout() const
{
    const char* name = format_->iformat->name;
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (!file) return;
    unsigned char head[512] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    if (std::strcmp(name, "mpegts") == 0 && size > 0 && size % 188 != 0 && size % 192 != 0 && size % 204 != 0)
        fail("is truncated: its " + std::to_string(size) + " bytes are not a whole number of transport packets");
    if (std::strcmp(name, "avi") == 0) {
        for (size_t at = 0; at + 8 + 28 <= got; ++at) {
            if (std::memcmp(head + at, "avih", 4) != 0) continue;
            const unsigned char* d = head + at + 8;
            const uint32_t streams = d[24] | (d[25] << 8) | (d[26] << 16) | (uint32_t(d[27]) << 24);
            if (streams > format_->nb_streams && streams < 100)
                fail("is damaged: its header declares " + std::to_string(streams) + " streams, of which " +
                    std::to_string(format_->nb_streams) + " can be read");
            break;
        }
    }
}

VideoReader::~VideoReader()
{
    release();
}

void VideoReader::release()
{
    for (AVPacket*& p : held_) av_packet_free(&p);
    held_.clear();
    av_packet_free(&scratch_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
    if (watched_) unwatch_ffmpeg_errors(watched_);
    watched_ = nullptr;
}

void VideoReader::fail(const std::string& reason, int code) const
{
    fail_on_file(path_, reason, code);
}

void VideoReader::stop_decoding()
{
    stopped_ = true;
}

double VideoReader::seconds(int stream, int64_t t) const
{
    return av_q2d(format_->streams[stream]->time_base) * static_cast<double>(t);
}

static std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

void VideoReader::check_complete() const
{
    if (stopped_) return;
    if (decoded_ == 0) fail("holds no picture that can be decoded");
    // What was decoded and copied is held against what the container declares: its frame
    // count, or the frames its length holds at its rate; where the video starts and ends; the
    // container's own length; and the sound against the pictures. A damaged file loses frames
    // or sound anywhere, and the demuxer resynchronises and moves on without an error.
    const double frame_s = 1.0 / av_q2d(counting_rate(format_->streams[video_index_], info_.frame_rate));
    check_pictures(frame_s);
    check_container_end(frame_s);
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const bool is_video = static_cast<int>(i) == video_index_;
        if (!is_video && std::find(copied_.begin(), copied_.end(), static_cast<int>(i)) == copied_.end()) continue;
        check_stream_end(static_cast<int>(i));
    }
}

void VideoReader::damaged(const std::string& what) const
{
    fail("is truncated or damaged: " + what);
}

// The pictures decoded against the frames the video declares, and where they start.
void VideoReader::check_pictures(double frame_s) const
{
    const AVStream* vst = format_->streams[video_index_];
    const Reached& video = reached_[video_index_];
    // AVI's header count is written apart from its index, and FFmpeg's own AVI writer declares
    // one frame more than it stores when the sound runs on past the pictures.
    const int64_t header_slack = std::strcmp(format_->iformat->name, "avi") == 0 ? 1 : 0;
    if (vst->nb_frames > 0 && decoded_ + header_slack < vst->nb_frames)
        damaged(std::to_string(decoded_) + " of its " + std::to_string(vst->nb_frames) + " frames could be decoded");
    // A clip made at a variable rate into a container that keeps each frame's time (slowed by
    // setpts into Matroska, say) declares a rate its pictures never reach: its length holds
    // fewer frames at the rate they show. The rate shown is the pictures' usual spacing, which
    // a lost stretch does not change.
    const double shown_s = std::max(frame_s, shown_frame_seconds());
    const int64_t length_holds =
        static_cast<int64_t>(static_cast<double>(info_.expected_frames) * frame_s / shown_s + 0.5);
    if (info_.expected_frames > 0 &&
        static_cast<double>(decoded_ + header_slack) < 0.995 * static_cast<double>(length_holds) - 0.5)
        damaged(std::to_string(decoded_) + " frames could be decoded, but its video's declared length holds " +
            std::to_string(length_holds) +
            (length_holds == info_.expected_frames ? std::string() : " at the rate its pictures show"));
    if (video.first != AV_NOPTS_VALUE &&
        seconds(video_index_, video.first - declared_start(format_, vst)) > 1.5 * frame_s)
        damaged("its first picture is at " + seconds_text(seconds(video_index_, video.first)) +
            ", but its video starts at " + seconds_text(seconds(video_index_, declared_start(format_, vst))));
}

// The latest end reached by any stream, against the container's declared length (a length
// estimated from the bit rate says nothing).
void VideoReader::check_container_end(double frame_s) const
{
    const Reached& video = reached_[video_index_];
    double reached_end_s = video.end == AV_NOPTS_VALUE ? 0 : seconds(video_index_, video.end);
    for (int i : copied_)
        if (reached_[i].end != AV_NOPTS_VALUE) reached_end_s = std::max(reached_end_s, seconds(i, reached_[i].end));
    if (format_->duration > 0 && format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        const double start_s = counts_from_zero(format_) || format_->start_time == AV_NOPTS_VALUE
            ? 0
            : double(format_->start_time) / AV_TIME_BASE;
        const double end_s = start_s + double(format_->duration) / AV_TIME_BASE;
        if (reached_end_s + 1.5 * frame_s < end_s)
            damaged("it ends at " + seconds_text(reached_end_s) + " of the " + seconds_text(end_s) +
                " its container declares");
    }
}

// A stream decoded or copied against the end its container declares; sound also against what
// its packets carry and against the pictures.
void VideoReader::check_stream_end(int i) const
{
    const Reached& video = reached_[video_index_];
    const Reached& reached = reached_[i];
    const AVStream* st = format_->streams[i];
    const bool sound = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (sound && reached.packets == 0) damaged("its sound stream " + std::to_string(i) + " holds no packet");
    // Each stream must reach the end its container declares, within half a frame.
    const int64_t end = declared_end(st);
    if (end != AV_NOPTS_VALUE && reached.end != AV_NOPTS_VALUE && reached.end + reached.last_duration / 2 < end)
        damaged("stream " + std::to_string(i) + " ends at " + seconds_text(seconds(i, reached.end)) + " of " +
            seconds_text(seconds(i, end)));
    // Sound runs as long as the pictures: a damaged sound index loses packets, and the
    // length it declares with them.
    const int rate = st->codecpar->sample_rate;
    if (sound && reached.samples >= 0 && rate > 0 && reached.end != AV_NOPTS_VALUE) {
        const double carried = double(reached.samples) / rate, span = seconds(i, reached.end - reached.first);
        if (carried + kSoundSlack_s < span)
            damaged("its sound stream " + std::to_string(i) + " spans " + seconds_text(span) + ", but its " +
                std::to_string(reached.packets) + " packets carry " + seconds_text(carried) + " of sound");
    }
    if (sound && reached.end != AV_NOPTS_VALUE && video.end != AV_NOPTS_VALUE) {
        const double video_end = seconds(video_index_, video.end), sound_end = seconds(i, reached.end);
        const double video_start = seconds(video_index_, video.first), sound_start = seconds(i, reached.first);
        if (sound_end + kSoundSlack_s < video_end || sound_start > video_start + kSoundSlack_s)
            damaged("its sound stream " + std::to_string(i) + " (" + std::to_string(reached.packets) +
                " packets) runs from " + seconds_text(sound_start) + " to " + seconds_text(sound_end) +
                ", its pictures from " + seconds_text(video_start) + " to " + seconds_text(video_end));
    }
}

double VideoReader::shown_frame_seconds() const
{
    std::vector<int64_t> pts = picture_pts_;
    std::sort(pts.begin(), pts.end());
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < pts.size(); ++i)
        if (pts[i] > pts[i - 1]) gaps.push_back(pts[i] - pts[i - 1]);
    if (gaps.empty()) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return seconds(video_index_, gaps[gaps.size() / 2]);
}

void VideoReader::skip_to(int64_t frame)
{
    skip_to_ = frame;
    counting_ = frame > 0;
}

int64_t VideoReader::number_of(int64_t pts) const
{
    return std::lower_bound(seen_pts_.begin(), seen_pts_.end(), pts) - seen_pts_.begin();
}

// Decoding starts: the held packets go to the decoder one at a time from next(), between its
// pictures, as packets read from the file do.
void VideoReader::send_held()
{
    skip_to_ = 0;
    next_held_ = 0;
}

VideoReader::Item VideoReader::next(AVFrame* picture, AVPacket* packet)
{
    for (;;) {
        if (receive_picture(picture)) return Item::Picture;
        if (send_next_held()) continue;
        if (demux_done_) {
            if (finish_decoding()) return Item::End;
            continue;
        }
        if (!read_packet()) continue;
        if (scratch_->stream_index == video_index_) {
            take_video_packet();
            continue;
        }
        take_copied_packet(packet);
        return Item::Packet;
    }
}

// A picture the decoder has ready, counted where the video reached; false when it has none
// yet, or none more.
bool VideoReader::receive_picture(AVFrame* picture)
{
    if (decoder_done_ || stopped_) return false;
    const int r = avcodec_receive_frame(decoder_, picture);
    if (r == 0) {
        if ((picture->flags & AV_FRAME_FLAG_CORRUPT) || picture->decode_error_flags)
            fail("is damaged: frame " + std::to_string(decoded_) + " cannot be decoded cleanly");
        const int64_t pts = picture->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
            const int64_t duration = picture->pkt_duration > 0 ? picture->pkt_duration : frame_duration();
            reached_[video_index_].reach(pts, duration);
            picture_pts_.push_back(pts);
        }
        ++decoded_;
        return true;
    }
    if (r == AVERROR_EOF) {
        decoder_done_ = true;
    } else if (r != AVERROR(EAGAIN)) {
        fail("is damaged: frame " + std::to_string(decoded_) + " cannot be decoded", r);
    }
    return false;
}

// One frame at the clip's nominal rate, in its time base: the length of a picture whose own
// is not given.
int64_t VideoReader::frame_duration() const
{
    return av_rescale_q(1, av_inv_q(info_.frame_rate), info_.time_base);
}

// Once decoding starts, the next held packet goes to the decoder; false when none is left.
bool VideoReader::send_next_held()
{
    if (skip_to_ != 0 || next_held_ >= held_.size()) return false;
    AVPacket*& held = held_[next_held_++];
    const int s = stopped_ ? 0 : avcodec_send_packet(decoder_, held);
    av_packet_free(&held);
    if (next_held_ == held_.size()) {
        held_.clear();
        next_held_ = 0;
    }
    if (s < 0 && s != AVERROR(EAGAIN)) fail("is damaged: frame " + std::to_string(decoded_) + " cannot be decoded", s);
    return true;
}

// The file is read: the decoder is flushed once, and when it has given out its last picture
// the clip is held against what it declares. True at the end.
bool VideoReader::finish_decoding()
{
    if (!flushed_ && !decoder_done_ && !stopped_) {
        flushed_ = true;
        const int r = avcodec_send_packet(decoder_, nullptr);
        if (r < 0 && r != AVERROR_EOF) fail("is damaged at its end", r);
        return false;
    }
    if (!decoder_done_ && !stopped_) return false;
    check_complete();
    return true;
}

// The next packet of the file into scratch_; false at its end.
bool VideoReader::read_packet()
{
    const int r = av_read_frame(format_, scratch_);
    // A demuxer that meets damage reports it, skips what it cannot parse and reads on.
    const std::string reported = take_logged_error(format_);
    if (!reported.empty()) {
        av_packet_unref(scratch_);
        fail("is truncated or damaged: " + reported);
    }
    if (r == AVERROR_EOF) {
        demux_done_ = true;
        if (skip_to_ > 0) send_held();
        if (format_->pb && format_->pb->error < 0) fail("cannot be read to its end", format_->pb->error);
        return false;
    }
    if (r < 0) fail("cannot be read to its end", r);
    return true;
}

// A packet of the video stream: counted, then held (while skipping) or decoded.
void VideoReader::take_video_packet()
{
    if (!stopped_) {
        if (scratch_->flags & AV_PKT_FLAG_CORRUPT)
            fail("is truncated or damaged near frame " + std::to_string(decoded_));
        // A packet the container marks for discarding (cut by an edit list) is no frame.
        if (counting_ && !(scratch_->flags & AV_PKT_FLAG_DISCARD)) {
            if (scratch_->pts == AV_NOPTS_VALUE)
                fail("has a frame without a time stamp near frame " + std::to_string(video_packets_) +
                    ", so it cannot be counted without decoding; render this range from the clip's start");
            seen_pts_.insert(std::upper_bound(seen_pts_.begin(), seen_pts_.end(), scratch_->pts), scratch_->pts);
        }
        if (skip_to_ > 0) {
            hold_packet();
        } else {
            ++video_packets_;
            const int s = avcodec_send_packet(decoder_, scratch_);
            if (s < 0 && s != AVERROR(EAGAIN))
                fail("is damaged: frame " + std::to_string(decoded_) + " cannot be decoded", s);
        }
    }
    av_packet_unref(scratch_);
}

// While skipping, a video packet is held (a copy of scratch_'s reference) until decoding starts.
void VideoReader::hold_packet()
{
    if ((scratch_->flags & AV_PKT_FLAG_KEY) && video_packets_ <= skip_to_) pass_over_held();
    AVPacket* copy = av_packet_alloc();
    if (!copy || av_packet_ref(copy, scratch_) < 0) {
        av_packet_free(&copy);
        fail("out of memory");
    }
    held_.push_back(copy);
    if (++video_packets_ > skip_to_) send_held();
}

// Only the packets from the latest key frame held on are needed from now. Their pictures are
// passed over, not lost: they count where the video reached.
void VideoReader::pass_over_held()
{
    for (size_t i = 0; i < latest_key_; ++i) {
        const AVPacket* passed = held_[i];
        if (passed->pts != AV_NOPTS_VALUE && !(passed->flags & AV_PKT_FLAG_DISCARD)) {
            picture_pts_.push_back(passed->pts);
            reached_[video_index_].reach(passed->pts, passed->duration > 0 ? passed->duration : frame_duration());
        }
        av_packet_free(&held_[i]);
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(latest_key_));
    decoded_ += static_cast<int64_t>(latest_key_);
    latest_key_ = held_.size();
}

// A packet of a copied stream, counted where its stream reached, handed to the caller.
void VideoReader::take_copied_packet(AVPacket* packet)
{
    if (scratch_->flags & AV_PKT_FLAG_CORRUPT)
        fail("is truncated or damaged: a packet of stream " + std::to_string(scratch_->stream_index) + " is corrupt");
    Reached& reached = reached_[scratch_->stream_index];
    ++reached.packets;
    const int64_t t = scratch_->pts != AV_NOPTS_VALUE ? scratch_->pts : scratch_->dts;
    if (t != AV_NOPTS_VALUE) reached.reach(t, scratch_->duration);
    const AVCodecParameters* par = format_->streams[scratch_->stream_index]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && reached.samples >= 0) count_samples(*par, reached);
    av_packet_move_ref(packet, scratch_);
}

// The samples scratch_'s sound carries: from its size for a codec of fixed bits per sample,
// else the codec's fixed frame size; unknown (negative) when the codec tells neither.
void VideoReader::count_samples(const AVCodecParameters& par, Reached& reached) const
{
    const int bits = av_get_bits_per_sample(par.codec_id);
    const int channels = par.ch_layout.nb_channels;
    if (bits > 0 && channels > 0)
        reached.samples += int64_t(scratch_->size) * 8 / (int64_t(bits) * channels);
    else if (par.frame_size > 0)
        reached.samples += par.frame_size;
    else
        reached.samples = -1;
}

}  // namespace trellion::video
