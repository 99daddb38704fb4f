// A clip read an item at a time for a render: its pictures, converted to the plug-in's pixels,
// and the packets of the streams copied with them (sound, subtitles), in the order they are
// written.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/io/frame.h"
#include "host/io/safe_output.h"
#include "host/module/plugin_host.h"
#include "host/options/sequence.h"
#include "host/render/pipeline.h"
#include "host/video/video_format.h"
#include "host/video/video_pixels.h"
#include "host/video/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace trellion::video {

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// One item of the clip's run: a picture, with the copied streams' packets that come before it
// in the output; the last item may hold packets only. Each is kept for the next item that its
// worker takes, so a 4K frame's memory is reused rather than mapped and zeroed anew.
struct ClipItem {
    // A copied stream's packet and what is subtracted from its time stamps, in its time base.
    std::vector<std::pair<std::unique_ptr<AVPacket, PacketFree>, int64_t>> packets;
    bool picture = false;
    int64_t index = 0;   // in the run, from 0
    int64_t number = 0;  // the frame's number in the clip or the pattern
    int64_t pts = 0;     // in the picture stream's time base, moved to the output's start
    Frame decoded, rendered;
    HostContext context;
    std::unique_ptr<StagedOutput> staged;  // a frame file of a pattern OUTPUT, made, not yet in place
};

inline int64_t to_us(int64_t t, AVRational tb)
{
    return av_rescale_q(t, tb, AVRational{1, 1000000});
}

// The copied streams' packets, held until the decoded frames show where they fall: the
// decoder runs some frames behind the file, so a packet's place in the range is known only
// once the frames around it are out.
class HeldPackets {
public:
    explicit HeldPackets(const AVFormatContext* container) : container_(container) { }
    HeldPackets(const HeldPackets&) = delete;
    HeldPackets& operator=(const HeldPackets&) = delete;
    ~HeldPackets()
    {
        for (AVPacket* p : held_) av_packet_free(&p);
    }
    // Takes the packet's reference.
    void hold(AVPacket* packet)
    {
        AVPacket* copy = av_packet_alloc();
        if (!copy) throw VideoError("out of memory");
        av_packet_move_ref(copy, packet);
        held_.push_back(copy);
    }
    // Drops the packets that start before `us`.
    void drop_before(int64_t us)
    {
        std::deque<AVPacket*> kept;
        for (AVPacket* p : held_) {
            const int64_t t = start_us(p);
            if (t != AV_NOPTS_VALUE && t < us)
                av_packet_free(&p);
            else
                kept.push_back(p);
        }
        held_.swap(kept);
    }
    // Hands on, in file order, the packets that start before `us` (all of them for INT64_MAX).
    template <class Send> void release_before(int64_t us, Send send)
    {
        std::deque<AVPacket*> kept;
        for (AVPacket* p : held_) {
            const int64_t t = start_us(p);
            if (us == INT64_MAX || t == AV_NOPTS_VALUE || t < us)
                send(p);
            else
                kept.push_back(p);
        }
        held_.swap(kept);
    }
    int64_t start_us(const AVPacket* p) const
    {
        const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : to_us(t, container_->streams[p->stream_index]->time_base);
    }

private:
    const AVFormatContext* container_;
    std::deque<AVPacket*> held_;
};

// Reads the clip an item at a time: the frames of the range, converted to the plug-in's pixels,
// and the copied streams' packets that start within the same span, all moved to start at 0.
// A range with a step or a list (a clip read into frames), and the frames in `kept` (ascending:
// their output is on disk already), are decoded only as far as the frames after them need.
class ClipInput {
public:
    ClipInput(VideoReader& reader, int bits, const std::optional<FrameRange>& range, std::vector<int64_t> kept = {});

    // Where the output starts on the clip's timeline (its first picture's time after the clip's
    // start), in time_base(); known once next() has given the first picture.
    int64_t range_start() const { return video_offset_ - clip_start_; }
    AVRational time_base() const { return video_tb_; }

    // The next picture and the packets before it into item; false when the clip has no more.
    bool next(ClipItem& item);

private:
    // A frame left out by a step or a list, or kept on disk.
    bool passed(int64_t n) const
    {
        return (range_ && !range_->contains(n)) || std::binary_search(kept_.begin(), kept_.end(), n);
    }

    void send(ClipItem& item, AVPacket* p)
    {
        item.packets.emplace_back(std::unique_ptr<AVPacket, PacketFree>(p),
            av_rescale_q(video_offset_, video_tb_, container_->streams[p->stream_index]->time_base));
    }

    // One packet or frame of the file; false at the end of what is wanted.
    bool step(ClipItem& item);

    void finish(ClipItem& item);

    VideoReader& reader_;
    const int bits_;
    const std::optional<FrameRange>& range_;
    const std::vector<int64_t> kept_;
    const AVFormatContext* container_;
    const ClipInfo& info_;
    const AVRational video_tb_;
    const bool cut_start_;
    int64_t video_offset_;
    const int64_t clip_start_;    // the clip's start, in video_tb_
    int64_t end_us_ = INT64_MAX;  // the end of the range's last frame, once it is read
    size_t streams_left_;
    std::vector<bool> finished_;
    HeldPackets held_;
    int64_t number_ = 0;
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture_;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet_;
    PictureToPixels convert_;
    const ColourTags fallback_;
    bool last_sent_ = false;  // the range's last frame is out and no stream is left to finish
    bool ended_ = false;
};

}  // namespace trellion::video
