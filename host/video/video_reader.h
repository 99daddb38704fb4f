// Reading a clip: demuxing, threaded decoding of its first video stream, and the packets of
// its audio and subtitle streams handed on untouched for copying.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace trellion::video {

// What a clip declares about its pictures, as far as a copy of it must keep it.
struct ClipInfo {
    int width = 0;
    int height = 0;
    AVPixelFormat pixel_format = AV_PIX_FMT_NONE;  // as decoded
    int bits = 8;                                  // per component
    bool alpha = false;
    AVRational time_base{1, 25};     // of the video stream's time stamps
    AVRational frame_rate{25, 1};    // nominal
    AVRational sample_aspect{0, 1};  // {0, 1} when not declared
    int64_t declared_frames = 0;     // the container's count, 0 when it gives none
    // The frames the clip should hold: the container's count, else its video stream's
    // declared length at its frame rate; 0 when it declares neither.
    int64_t expected_frames = 0;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVChromaLocation chroma_location = AVCHROMA_LOC_UNSPECIFIED;
    AVFieldOrder field_order = AV_FIELD_UNKNOWN;
    std::vector<uint8_t> display_matrix;  // 9 x int32, empty when the clip has no rotation
};

class VideoReader {
public:
    // Opens and probes the clip; a missing, unreadable or corrupt file, or one without a video
    // stream, is a VideoError naming it.
    explicit VideoReader(const std::string& path);
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;
    ~VideoReader();

    const std::string& path() const { return path_; }
    const ClipInfo& info() const { return info_; }
    const AVFormatContext* container() const { return format_; }
    int video_stream() const { return video_index_; }
    // The streams copied unchanged into a clip made from this one: audio and subtitles.
    const std::vector<int>& copied_streams() const { return copied_; }

    enum class Item { Picture, Packet, End };
    // The next thing in the file: a decoded picture of the video stream (in presentation
    // order, its time stamp in best_effort_timestamp), or a packet of a copied stream (the
    // caller unrefs it), or the end. Decoding errors, corrupt packets and a clip that ends
    // before the frames it declares are VideoErrors naming the file.
    Item next(AVFrame* picture, AVPacket* packet);

    // No more pictures are wanted: video packets are dropped from now on, unread.
    void stop_decoding();

    int64_t pictures_decoded() const { return decoded_; }

    // Frames before `frame` are wanted only counted: their packets are read but not decoded,
    // except from the key frame before the last one at or before `frame` (so that a picture
    // leading its key frame decodes whole). From then on number_of() gives each picture's
    // number, from the time stamps of every packet read. Call before the first next().
    void skip_to(int64_t frame);
    bool counting() const { return counting_; }
    // The picture's number in the clip (presentation order, from 0): how many pictures have
    // an earlier time stamp. A decoder gives out a picture only once every earlier one is in.
    int64_t number_of(int64_t pts) const;

private:
    void open();
    void choose_streams();
    void open_decoder();
    void read_clip_info();
    void release();
    [[noreturn]] void fail(const std::string& reason, int code = 0) const;
    void check_complete() const;
    [[noreturn]] void damaged(const std::string& what) const;
    void check_pictures(double frame_s) const;
    void check_container_end(double frame_s) const;
    void check_stream_end(int stream) const;
    void check_file_layout() const;
    bool receive_picture(AVFrame* picture);
    int64_t frame_duration() const;
    bool send_next_held();
    bool finish_decoding();
    bool read_packet();
    void take_video_packet();
    void hold_packet();
    void pass_over_held();
    void take_copied_packet(AVPacket* packet);

    std::string path_;
    AVFormatContext* format_ = nullptr;
    const void* watched_ = nullptr;  // format_ as opened, whose errors are watched
    AVCodecContext* decoder_ = nullptr;
    AVPacket* scratch_ = nullptr;
    int video_index_ = -1;
    std::vector<int> copied_;
    ClipInfo info_;
    bool demux_done_ = false;
    bool flushed_ = false;
    bool decoder_done_ = false;
    bool stopped_ = false;
    int64_t decoded_ = 0;
    // Skipping to a frame: the video packets held since the key frame before the latest one.
    int64_t skip_to_ = 0;
    int64_t video_packets_ = 0;
    bool counting_ = false;
    std::vector<AVPacket*> held_;
    size_t latest_key_ = 0;          // index in held_ of the latest key frame
    size_t next_held_ = 0;           // the next held packet to decode, once decoding starts
    std::vector<int64_t> seen_pts_;  // sorted
    void send_held();
    // How far each stream got: packets read, the latest end time (time base of the stream),
    // and the duration of its last frame or packet.
    struct Reached {
        int64_t packets = 0;
        int64_t first = AV_NOPTS_VALUE;
        int64_t end = AV_NOPTS_VALUE;
        int64_t last_duration = 0;
        // Sound: the samples its packets carry, from their sizes or the codec's fixed frame
        // size, whatever their time stamps say; negative when the codec does not tell.
        int64_t samples = 0;
        void reach(int64_t t, int64_t duration)
        {
            first = first == AV_NOPTS_VALUE ? t : std::min(first, t);
            end = end == AV_NOPTS_VALUE ? t + duration : std::max(end, t + duration);
            last_duration = duration;
        }
    };
    double seconds(int stream, int64_t t) const;
    void count_samples(const AVCodecParameters& par, Reached& reached) const;
    // The time stamps of the pictures decoded or passed over, in presentation order as they
    // came: their spacing is the rate the clip shows, whatever rate it declares.
    std::vector<int64_t> picture_pts_;
    double shown_frame_seconds() const;
    std::vector<Reached> reached_;
};

}  // namespace trellion::video
