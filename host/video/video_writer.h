// Writing a clip: encoding the rendered pictures, and copying the source's audio and subtitle
// packets unchanged beside them, into a container chosen by the output's name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "host/video/sound_track.h"
#include "host/video/video_pixels.h"
#include "host/video/video_reader.h"

namespace trellion::video {

// How the pictures are encoded. Empty codec: the one the output's extension implies.
struct EncodeSettings {
    std::string codec;
    std::optional<double> crf;
    int64_t bitrate = 0;       // bits per second; 0: the codec's own choice
    std::string pixel_format;  // --pix-fmt; empty: chosen for the container (see output_pixel_format)
    std::string sound;         // --audio FILE: the clip's sound track, in place of the source's sound
    std::string timecode;      // the first picture's timecode (HH:MM:SS:FF); empty: none
    std::string sound_codec;   // --audio-codec: the sound's encoder (never copied); empty: as the container takes it
    std::string look;          // the settings that made the pictures: the clip's comment holds them
};

// The pictures a writer is given. From a clip, its ClipInfo; from still images, RGB
// pictures at a chosen frame rate (see still_pictures).
struct PictureStream {
    ClipInfo clip;
    bool deep = false;  // PF_Pixel16 pictures rather than PF_Pixel
    bool from_rgb = false;
};

// The description of a clip made from still images at a frame rate: RGB pictures (with alpha
// when the images have it, kept where the encoder can), time stamps counted in frames.
PictureStream still_pictures(int width, int height, bool deep, bool alpha, AVRational frame_rate);

class VideoWriter {
public:
    // Prepares output (named `target`, written into `file`, which may be a temporary name
    // beside it). `source` is the clip whose copied streams are carried over (none when null);
    // with settings.sound, its sound streams are not, and FILE's sound is written instead.
    // Usage errors (codec, crf, bitrate that do not fit) are VideoUsageErrors; a stream the
    // container cannot hold is a VideoError naming it. Writes the header.
    VideoWriter(const std::string& target, const std::string& file, const PictureStream& pictures,
        const EncodeSettings& settings, const VideoReader* source);
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;
    ~VideoWriter();

    // The clip starts `start` (in `tb`) into the timeline of --audio FILE, whose sound before
    // that is left out. Called before the first picture.
    void start_sound_at(int64_t start, AVRational tb);

    // Encodes one rendered picture; pts in the picture stream's time base, increasing.
    void write_picture(const PixelTarget& pixels, int64_t pts);

    // Copies a packet of the source's stream packet->stream_index, its time stamps moved back
    // by `offset` (in that stream's time base). Takes the packet's reference.
    void write_packet(AVPacket* packet, int64_t offset);

    // Flushes the encoder and closes the file. Until then the file is incomplete.
    void finish();

    const AVCodec* codec() const { return codec_; }
    AVPixelFormat pixel_format() const;
    int64_t pictures_written() const { return pictures_; }

private:
    void open(const std::string& file, const PictureStream& pictures, const EncodeSettings& settings,
        const VideoReader* source);
    void check_rate_settings(const EncodeSettings& settings) const;
    void check_copied_streams(
        const AVOutputFormat* container, const EncodeSettings& settings, const VideoReader* source) const;
    void allocate(const AVOutputFormat* container, const std::string& file);
    AVPixelFormat choose_pixel_format(
        const PictureStream& pictures, const EncodeSettings& settings, const VideoReader* source) const;
    ColourTags set_up_encoder(const AVOutputFormat* container, const PictureStream& pictures,
        const EncodeSettings& settings, AVPixelFormat format);
    ColourTags choose_colour_tags(const PictureStream& pictures, AVPixelFormat format);
    void set_encoder_timing(const AVOutputFormat* container, const ClipInfo& clip);
    void set_crf(const EncodeSettings& settings);
    AVDictionary* encoder_options(int threads, AVPixelFormat format);
    void add_picture_stream(const AVOutputFormat* container, const ClipInfo& clip);
    void copy_source_streams(const EncodeSettings& settings, const VideoReader& source);
    void set_clip_metadata(const EncodeSettings& settings);
    void add_sound(const AVOutputFormat* container, const EncodeSettings& settings);
    void write_header(const AVOutputFormat* container, const std::string& file);
    void prepare_frame(const PictureStream& pictures, AVPixelFormat format, const ColourTags& tags);
    void release();
    [[noreturn]] void fail(const std::string& reason, int code = 0) const;
    void drain(bool flushing);
    void mux(AVPacket* packet);
    AVStream* add_copied_stream(const AVStream* from);
    void copy_packet(AVPacket* packet, AVRational from, AVStream* to);
    void write_sound(int64_t until);  // FILE's sound up to `until`, in the encoder's time base
    int64_t frame_ticks() const;      // one frame, in the encoder's time base

    std::string target_;
    const AVCodec* codec_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::unique_ptr<PixelsToPicture> convert_;
    std::unique_ptr<SoundTrack> sound_;
    AVStream* sound_stream_ = nullptr;
    AVPacket* sound_packet_ = nullptr;
    std::vector<int> stream_map_;  // source stream index -> output stream index, -1 when dropped
    std::vector<AVRational> source_time_bases_;
    std::vector<int64_t> last_copied_dts_;  // by output stream, in its time base
    AVRational source_time_base_{1, 25};    // of the pictures' time stamps
    int64_t last_pts_ = INT64_MIN;          // in the encoder's time base
    int64_t pictures_ = 0;
    bool finished_ = false;
};

}  // namespace trellion::video
