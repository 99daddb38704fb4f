/*
 * Reads a video file through FFmpeg, giving out decoded pictures of one video stream and undecoded
 * packets of the audio and subtitle streams. open() picks the streams, sets up the decoder and
 * fills info_; next() is then called until it returns End. To start late in a clip, skip_to()
 * comes before the first next(), which then holds packets back and decodes from a key frame near
 * the target. As next() runs, it records in reached_ and decoded_ how far each stream got, and
 * check_complete() compares that with what the container declares.
 */
#include "cli/video/video_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/video/video_format.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace trellion::video {
namespace {

// Cover art is listed as a video stream too; without this test it could be taken for the clip
// itself.
bool is_attached_picture(const AVStream* st) { return st->disposition & AV_DISPOSITION_ATTACHED_PIC; }

// Matroska keeps a stream's length only as a "DURATION" tag, "HH:MM:SS.fraction".
int64_t tagged_duration_us(const AVStream* st) {
    const AVDictionaryEntry* e = av_dict_get(st->metadata, "DURATION", nullptr, 0);
    if (!e) return AV_NOPTS_VALUE;
    unsigned h = 0, m = 0;
    double s = 0;
    // "00:01:30.5" gives 90,500,000 microseconds. Text of another shape, or with fields out of
    // range, counts as no duration at all.
    if (std::sscanf(e->value, "%u:%u:%lf", &h, &m, &s) != 3 || !(s >= 0 && s < 60) || m >= 60 || h > 100000)
        return AV_NOPTS_VALUE;
    return static_cast<int64_t>((h * 3600.0 + m * 60.0 + s) * 1e6);
}

}  // namespace

VideoReader::VideoReader(const std::string& path) : path_(path) {
    quiet_ffmpeg_log();
    try {
        open();
    } catch (...) {
        // A destructor does not run for an object whose constructor threw, so whatever open() had
        // allocated by then is freed here.
        release();
        throw;
    }
}

void VideoReader::open() {
    const std::string& path = path_;
    int r = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        format_ = nullptr;
        if (r == AVERROR(ENOENT)) fail("no such file");
        fail("cannot be read as a video", r);
    }
    if ((r = avformat_find_stream_info(format_, nullptr)) < 0) fail("cannot be read as a video", r);

    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* st = format_->streams[i];
        // The first real video stream wins, and later ones are discarded in the next loop.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !is_attached_picture(st) && video_index_ < 0)
            video_index_ = static_cast<int>(i);
    }
    if (video_index_ < 0) fail("has no video stream");
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* st = format_->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (static_cast<int>(i) == video_index_) continue;
        // copied_ lists the streams whose packets next() passes on. The rest are discarded in the
        // demuxer, so their packets are not returned by av_read_frame().
        if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) && !is_attached_picture(st))
            copied_.push_back(static_cast<int>(i));
        else
            st->discard = AVDISCARD_ALL;
    }

    // One entry for each stream, indexed by stream number, with the discarded ones included.
    reached_.assign(format_->nb_streams, Reached{});
    AVStream* st = format_->streams[video_index_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) fail(std::string("uses the ") + avcodec_get_name(st->codecpar->codec_id) + " codec, which this FFmpeg cannot decode");
    decoder_ = avcodec_alloc_context3(codec);
    scratch_ = av_packet_alloc();
    if (!decoder_ || !scratch_) fail("out of memory");
    if ((r = avcodec_parameters_to_context(decoder_, st->codecpar)) < 0) fail("has an unusable video stream", r);
    decoder_->pkt_timebase = st->time_base;
    decoder_->thread_count = 0;  // one per core
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Makes decoders verify checksums embedded in the stream, so that damage shows up as an error.
    decoder_->err_recognition |= AV_EF_CRCCHECK;
    if ((r = avcodec_open2(decoder_, codec, nullptr)) < 0) fail("cannot open its video decoder", r);

    const AVCodecParameters* par = st->codecpar;
    info_.width = par->width;
    info_.height = par->height;
    if (info_.width <= 0 || info_.height <= 0) fail("has a video stream without a picture size");
    info_.range = par->color_range;
    // A deprecated "yuvj" format means full range whatever the stream says (Motion JPEG).
    info_.pixel_format = plain_pixel_format(static_cast<AVPixelFormat>(par->format), &info_.range);
    info_.bits = pixel_format_bits(info_.pixel_format);
    info_.alpha = pixel_format_has_alpha(info_.pixel_format);
    info_.time_base = st->time_base;
    info_.frame_rate = av_guess_frame_rate(format_, st, nullptr);
    // The fallback of 25 also keeps the rate invertible, which next() needs to work out a missing
    // picture duration.
    if (info_.frame_rate.num <= 0 || info_.frame_rate.den <= 0) info_.frame_rate = AVRational{25, 1};
    info_.sample_aspect = av_guess_sample_aspect_ratio(format_, st, nullptr);
    info_.declared_frames = st->nb_frames > 0 ? st->nb_frames : 0;
    info_.matrix = par->color_space;
    info_.primaries = par->color_primaries;
    info_.transfer = par->color_trc;
    info_.chroma_location = par->chroma_location;
    info_.field_order = par->field_order;
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit integers, 36 bytes; shorter side data is ignored. The bytes are
    // copied because the stream owns the original.
    if (matrix && size >= 9 * sizeof(int32_t)) info_.display_matrix.assign(matrix, matrix + 9 * sizeof(int32_t));
}

VideoReader::~VideoReader() { release(); }

void VideoReader::release() {
    // Slots already sent by next() are null by now, which av_packet_free() accepts. The same holds
    // for the other pointers when open() failed early.
    for (AVPacket*& p : held_) av_packet_free(&p);
    held_.clear();
    av_packet_free(&scratch_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
}

// Always throws, and callers rely on it not returning. FFmpeg's own error text is added only for a
// negative code.
void VideoReader::fail(const std::string& reason, int code) const {
    std::string text = path_ + ": " + reason;
    if (code < 0) text += " (" + av_error_text(code) + ")";
    throw VideoError(text);
}

// From here on next() drops video packets and returns no more pictures, but still delivers audio
// and subtitle packets up to the end of the file.
void VideoReader::stop_decoding() { stopped_ = true; }

// Where a stream's container says it ends, in its time base; AV_NOPTS_VALUE when it does not.
static int64_t declared_end(const AVStream* st) {
    // A missing start time counts as zero. The container's own duration is preferred, and the tag
    // is read only when there is none.
    if (st->duration > 0) return (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0) + st->duration;
    const int64_t us = tagged_duration_us(st);
    return us == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(us, AVRational{1, 1000000}, st->time_base);
}

void VideoReader::check_complete() const {
    // After stop_decoding() the rest of the video was not decoded, so falling short of the
    // declared end proves nothing.
    if (stopped_) return;
    if (decoded_ == 0) fail("holds no picture that can be decoded");
    // Each stream must reach the end its container declares, within half a frame, and the
    // video bring the frames it declares: a file cut short loses its last frames or sound.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const bool video = static_cast<int>(i) == video_index_;
        const Reached& reached = reached_[i];
        if (!video && std::find(copied_.begin(), copied_.end(), static_cast<int>(i)) == copied_.end()) continue;
        const AVStream* st = format_->streams[i];
        // An audio stream's count is of samples, not packets: only video is counted.
        if (video && st->nb_frames > 0 && decoded_ < st->nb_frames)
            fail("is truncated or damaged: " + std::to_string(decoded_) + " of its " + std::to_string(st->nb_frames) +
                 " frames could be decoded");
        const int64_t end = declared_end(st);
        if (end == AV_NOPTS_VALUE || reached.end == AV_NOPTS_VALUE) continue;
        // In a time base of 1/1000 with frames of 40 and a declared end of 10000, a stream
        // reaching 9985 passes, as 9985 + 20 is past the end. One reaching 9960 comes to 9980 and
        // fails.
        if (reached.end + reached.last_duration / 2 < end)
            fail("is truncated or damaged: stream " + std::to_string(i) + " ends at " +
                 std::to_string(av_q2d(st->time_base) * static_cast<double>(reached.end)) + " s of " +
                 std::to_string(av_q2d(st->time_base) * static_cast<double>(end)) + " s");
    }
}

// Must be set before the first packet is read, because number_of() depends on time stamps counted
// from the start. Zero means no skipping and no counting.
void VideoReader::skip_to(int64_t frame) {
    skip_to_ = frame;
    counting_ = frame > 0;
}

// The frame number is the count of smaller time stamps: with 0, 40, 80 and 120 seen, 80 is frame
// 2. It is right only once every packet with an earlier stamp has been read.
int64_t VideoReader::number_of(int64_t pts) const {
    return std::lower_bound(seen_pts_.begin(), seen_pts_.end(), pts) - seen_pts_.begin();
}

// Decoding starts: the held packets go to the decoder one at a time from next(), between its
// pictures, as packets read from the file do.
void VideoReader::send_held() {
    // Zero switches next() from holding packets to sending them. counting_ stays on, so seen_pts_
    // keeps growing while the clip is decoded.
    skip_to_ = 0;
    next_held_ = 0;
}

// Each pass asks the decoder for a picture first and supplies one more packet only when it has
// none ready. The decoder therefore has room for every packet sent. Pictures are returned in
// picture, audio and subtitle packets in packet.
VideoReader::Item VideoReader::next(AVFrame* picture, AVPacket* packet) {
    for (;;) {
        if (!decoder_done_ && !stopped_) {
            const int r = avcodec_receive_frame(decoder_, picture);
            if (r == 0) {
                // A picture the decoder patched up is refused as well, so visible damage ends the
                // read instead of being rendered.
                if ((picture->flags & AV_FRAME_FLAG_CORRUPT) || picture->decode_error_flags)
                    fail("is damaged: frame " + std::to_string(decoded_) + " cannot be decoded cleanly");
                const int64_t pts = picture->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE) {
                    // Without a duration of its own, a picture is taken to last one frame: 40
                    // units at 25 frames a second in a time base of 1/1000.
                    const int64_t duration = picture->pkt_duration > 0
                                                 ? picture->pkt_duration
                                                 : av_rescale_q(1, av_inv_q(info_.frame_rate), info_.time_base);
                    Reached& reached = reached_[video_index_];
                    reached.end = reached.end == AV_NOPTS_VALUE ? pts + duration : std::max(reached.end, pts + duration);
                    reached.last_duration = duration;
                }
                ++decoded_;
                return Item::Picture;
            }
            if (r == AVERROR_EOF) {
                decoder_done_ = true;
            } else if (r != AVERROR(EAGAIN)) {
                fail("is damaged: frame " + std::to_string(decoded_) + " cannot be decoded", r);
            }
        }
        if (skip_to_ == 0 && next_held_ < held_.size()) {
            AVPacket*& held = held_[next_held_++];
            const int s = stopped_ ? 0 : avcodec_send_packet(decoder_, held);
            // The decoder keeps its own reference to the data, so the held packet can go at once.
            // This leaves a null slot until the last one is sent and the list is cleared.
            av_packet_free(&held);
            if (next_held_ == held_.size()) {
                held_.clear();
                next_held_ = 0;
            }
            if (s < 0 && s != AVERROR(EAGAIN))
                fail("is damaged: frame " + std::to_string(decoded_) + " cannot be decoded", s);
            continue;
        }
        if (demux_done_) {
            if (!flushed_ && !decoder_done_ && !stopped_) {
                // A null packet tells the decoder that no more input comes, and it then gives out
                // the pictures it was still holding back. It is sent once; later passes only
                // collect pictures until the decoder reports its end.
                flushed_ = true;
                const int r = avcodec_send_packet(decoder_, nullptr);
                if (r < 0 && r != AVERROR_EOF) fail("is damaged at its end", r);
                continue;
            }
            if (decoder_done_ || stopped_) {
                check_complete();
                return Item::End;
            }
            continue;
        }
        const int r = av_read_frame(format_, scratch_);
        if (r == AVERROR_EOF) {
            demux_done_ = true;
            // The clip ended before the target frame was reached. The held packets are still
            // decoded, so that decoded_ arrives at the true count for check_complete().
            if (skip_to_ > 0) send_held();
            // An input error can look like a normal end of file, so the I/O context is asked as
            // well.
            if (format_->pb && format_->pb->error < 0) fail("cannot be read to its end", format_->pb->error);
            continue;
        }
        if (r < 0) fail("cannot be read to its end", r);
        if (scratch_->stream_index == video_index_) {
            if (!stopped_) {
                if (scratch_->flags & AV_PKT_FLAG_CORRUPT)
                    fail("is truncated or damaged near frame " + std::to_string(decoded_));
                // A packet the container marks for discarding (cut by an edit list) is no frame.
                if (counting_ && !(scratch_->flags & AV_PKT_FLAG_DISCARD)) {
                    if (scratch_->pts == AV_NOPTS_VALUE)
                        fail("has a frame without a time stamp near frame " + std::to_string(video_packets_) +
                             ", so it cannot be counted without decoding; render this range from the clip's start");
                    // Packets arrive in decoding order, so stamps such as 0, 120, 40, 80 are
                    // inserted in their sorted places.
                    seen_pts_.insert(std::upper_bound(seen_pts_.begin(), seen_pts_.end(), scratch_->pts), scratch_->pts);
                }
                if (skip_to_ > 0) {
                    // latest_key_ is the position in held_ of the newest key frame. With key
                    // frames at packets 0, 10 and 20 and a target of 25, the arrival of packet 20
                    // frees packets 0 to 9, sets decoded_ to 10 and moves latest_key_ to 10, where
                    // packet 20 will stand. The group before the newest key frame stays, because
                    // pictures stored after a key frame but shown before it may refer to that
                    // group.
                    if ((scratch_->flags & AV_PKT_FLAG_KEY) && video_packets_ <= skip_to_) {
                        // Only the packets from the latest key frame held on are needed from now.
                        for (size_t i = 0; i < latest_key_; ++i) av_packet_free(&held_[i]);
                        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(latest_key_));
                        decoded_ += static_cast<int64_t>(latest_key_);
                        latest_key_ = held_.size();
                    }
                    // scratch_ is refilled by the next read, so a held packet needs a reference of
                    // its own.
                    AVPacket* copy = av_packet_alloc();
                    if (!copy || av_packet_ref(copy, scratch_) < 0) {
                        av_packet_free(&copy);
                        fail("out of memory");
                    }
                    held_.push_back(copy);
                    // Packets count from zero, so the total exceeds skip_to_ just when the packet
                    // at that position has been held.
                    if (++video_packets_ > skip_to_) send_held();
                    av_packet_unref(scratch_);
                    continue;
                }
                ++video_packets_;
                const int s = avcodec_send_packet(decoder_, scratch_);
                if (s < 0 && s != AVERROR(EAGAIN))
                    fail("is damaged: frame " + std::to_string(decoded_) + " cannot be decoded", s);
            }
            av_packet_unref(scratch_);
            continue;
        }
        Reached& reached = reached_[scratch_->stream_index];
        ++reached.packets;
        // The decoding time stands in when a packet has no presentation time; with neither, the
        // packet leaves the stream's end unchanged.
        const int64_t t = scratch_->pts != AV_NOPTS_VALUE ? scratch_->pts : scratch_->dts;
        if (t != AV_NOPTS_VALUE) {
            const int64_t end = t + scratch_->duration;
            reached.end = reached.end == AV_NOPTS_VALUE ? end : std::max(reached.end, end);
            reached.last_duration = scratch_->duration;
        }
        // Hands the data over to the caller and leaves scratch_ blank for the next read. packet
        // must hold no reference at this point, since the move overwrites it without releasing
        // anything.
        av_packet_move_ref(packet, scratch_);
        return Item::Packet;
    }
}

}  // namespace trellion::video
