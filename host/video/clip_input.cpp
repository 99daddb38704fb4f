/*
 * Merges a clip's decoded pictures and its copied packets into items, each a converted picture
 * with the packets that start before that picture ends. Packets wait in a holding queue until a
 * decoded frame shows how far the output has come; frames outside the range or already on disk are
 * passed over, but those within the range's span still move the queue on. Once the range's last
 * frame is out, decoding stops and reading goes on just for the copied streams, until each has
 * passed the end.
 */
#include "host/video/clip_input.h"

#include <algorithm>
#include <string>

#include "host/errors.h"

namespace trellion::video {

// The reader and the range are kept as references, so both must outlive this object. Members
// initialise in the order the class declares them, and clip_start_ copies video_offset_, so it
// must stay declared after it. A start of 1.4 s is 1400000 in AV_TIME_BASE units, or 126000 in a
// 1/90000 time base.
ClipInput::ClipInput(VideoReader& reader, int bits, const std::optional<FrameRange>& range, std::vector<int64_t> kept)
    : reader_(reader), bits_(bits), range_(range), kept_(std::move(kept)), container_(reader.container()),
      info_(reader.info()), video_tb_(info_.time_base), cut_start_(range && range->first > 0),
      // Subtracted from every time stamp, in video_tb_: the clip starts at time 0, as FFmpeg's
      // own tools make it (a transport stream starts at 1.4 s, say), or at the range's first frame.
      video_offset_(container_->start_time != AV_NOPTS_VALUE
              ? av_rescale_q(container_->start_time, AVRational{1, AV_TIME_BASE}, video_tb_)
              : 0),
      clip_start_(video_offset_), streams_left_(reader.copied_streams().size()),
      finished_(container_->nb_streams, false), held_(container_),
      picture_(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); }),
      packet_(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); }), fallback_{info_.matrix, info_.range}
{
    if (!picture_ || !packet_) throw VideoError("out of memory");
    // Frames before the range are not decoded where the container stamps every frame with its
    // time: decoding starts at a key frame before the range, and the frames' numbers come from
    // the time stamps. A task of a farm job renders frames 9000-9099 without decoding 9000 first.
    int64_t start = range ? range->first : 0;  // the first frame wanted
    // Moves past leading frames that are kept already. For a range of 10, 12, 14 with 10 and 12
    // kept, start ends at 14; if all are kept, it stops at the range's last frame.
    for (int64_t i = 0; passed(start) && (!range || i + 1 < range->count());) start = range ? range->at(++i) : ++i;
    // FFmpeg names a demuxer by a list such as "mov,mp4,m4a,3gp,3g2,mj2", hence the search for a
    // part of the name.
    const std::string container_name = container_->iformat->name;
    if (start > 0 &&
        (container_name.find("mov") != std::string::npos || container_name.find("matroska") != std::string::npos))
        reader_.skip_to(start);
}

// Steps until a picture is wanted, so packets released around passed-over frames gather in the
// same item. At the end, leftover packets make one item without a picture; the call after that
// finds ended_ set and returns false.
bool ClipInput::next(ClipItem& item)
{
    item.packets.clear();
    item.picture = false;
    while (!ended_) {
        if (!step(item)) {
            finish(item);
            ended_ = true;
        } else if (item.picture) {
            return true;
        }
    }
    return !item.packets.empty();
}

bool ClipInput::step(ClipItem& item)
{
    if (last_sent_) return false;
    const auto send = [&](AVPacket* p) { this->send(item, p); };
    const VideoReader::Item read = reader_.next(picture_.get(), packet_.get());
    if (read == VideoReader::Item::End) return false;
    if (read == VideoReader::Item::Packet) {
        const int64_t t = held_.start_us(packet_.get());
        // A packet at or past the range's end is dropped, and the first one from a stream marks
        // that stream finished. The flag keeps later packets of the same stream from lowering the
        // count again; at zero, nothing more is wanted.
        if (end_us_ != INT64_MAX && t != AV_NOPTS_VALUE && t >= end_us_) {
            const int stream = packet_->stream_index;
            av_packet_unref(packet_.get());
            if (!finished_[stream]) {
                finished_[stream] = true;
                if (--streams_left_ == 0) return false;
            }
            return true;
        }
        held_.hold(packet_.get());
        // With the end known, a packet that got this far belongs to the output and need not wait
        // for another frame.
        if (end_us_ != INT64_MAX) held_.release_before(end_us_, send);
        return true;
    }

    AVFrame* picture = picture_.get();
    const int64_t pts = picture->best_effort_timestamp;
    // Where numbers come from time stamps, a seek does not upset them; otherwise frames are
    // counted. number_ holds the next number expected, which finish() uses to tell whether the
    // range was reached.
    const int64_t n = reader_.counting() ? reader_.number_of(pts) : number_;
    number_ = n + 1;
    // Without a stored duration, one frame at the clip's rate is used: at 25 frames per second in
    // a 1/12800 time base, 512.
    const int64_t duration =
        picture->pkt_duration > 0 ? picture->pkt_duration : av_rescale_q(1, av_inv_q(info_.frame_rate), video_tb_);
    if (range_ && n < range_->first) {
        // The range starts later than this frame, so sound that starts before it is cut.
        if (pts != AV_NOPTS_VALUE) held_.drop_before(to_us(pts, video_tb_));
        av_frame_unref(picture);
        return true;
    }
    // The output's zero moves to this frame. No packet has been released before this point in a
    // range that starts late, so all of them are shifted by the new offset.
    if (cut_start_ && n == range_->first) {
        video_offset_ = pts != AV_NOPTS_VALUE ? pts : 0;
        held_.drop_before(to_us(video_offset_, video_tb_));
    }
    if (picture->width != info_.width || picture->height != info_.height)
        throw VideoError(reader_.path() + ": frame " + std::to_string(n) + " changes the picture size to " +
            std::to_string(picture->width) + "x" + std::to_string(picture->height));

    const bool wanted = !passed(n);
    if (wanted) {
        item.number = n;
        item.pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - video_offset_;
        item.decoded.allocate(picture->width, picture->height, bits_);
        // Items are reused, so extras from an earlier frame must be cleared.
        item.decoded.extras.reset();
        item.decoded.source = FrameHeader{picture->width, picture->height, info_.alpha ? 4 : 3, info_.alpha,
            bits_ == 16 ? SampleType::UInt16 : SampleType::UInt8};
        FxWorld world = item.decoded.world();
        convert_.convert(
            *picture, fallback_, PixelTarget{world.data, world.row_bytes, world.width, world.height, bits_ == 16});
    }
    av_frame_unref(picture);
    // A frame at 512 lasting 512 in a 1/12800 time base ends at 80000 microseconds, and packets
    // starting before that go with it. Without a time stamp the end is unknown, and INT64_MAX
    // releases all that is held.
    const int64_t frame_end_us = pts == AV_NOPTS_VALUE ? INT64_MAX : to_us(pts + duration, video_tb_);
    const bool last = range_ && n == range_->last;
    if (last) {
        reader_.stop_decoding();
        // INT64_MAX in end_us_ means the last frame has not been read, so an unknown end is stored
        // as one less.
        end_us_ = frame_end_us == INT64_MAX ? INT64_MAX - 1 : frame_end_us;
    }
    held_.release_before(last ? end_us_ : frame_end_us, send);
    item.picture = wanted;
    // With no copied streams there is nothing to read on for, so the next step ends at once.
    last_sent_ = last && streams_left_ == 0;
    return true;
}

void ClipInput::finish(ClipItem& item)
{
    // If a clip ends at frame 14 and the range runs to 20, number_ is 15, which is not past 20, so
    // the error names frame 14. After a range read to its end, number_ is at least last + 1.
    if (range_ && number_ <= range_->last)
        throw VideoError(reader_.path() + ": --frames " + std::to_string(range_->first) + "-" +
            std::to_string(range_->last) + " asks for frames past the clip's last, frame " +
            std::to_string(number_ - 1));
    held_.release_before(end_us_, [&](AVPacket* p) { send(item, p); });
}

}  // namespace trellion::video
