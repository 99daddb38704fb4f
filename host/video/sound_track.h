// The sound track a clip gets from a file of its own (--audio FILE): a WAV, FLAC or M4A file,
// or any file FFmpeg reads (a clip's sound among them). Its packets are copied where the
// output container holds its codec as players expect, otherwise the sound is decoded and
// encoded for the container; either way it starts at the clip's time 0 and ends with the
// clip's last frame.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct SwrContext;
struct AVAudioFifo;

namespace trellion::video {

// True when a sound of this codec is copied into the container unchanged: the codecs its
// players take (AAC, MP3, AC-3 in .mp4 and .ts; those and PCM and ALAC in .mov; PCM, MP3 and
// AC-3 in .avi; Opus and Vorbis in .webm), and whatever the other containers (.mkv, ...) hold.
bool sound_copied_into(const AVOutputFormat* container, AVCodecID codec);

// The encoder a sound is made with when it cannot be copied: AAC in .mp4 and .ts, PCM of the
// sound's depth (16 or 24 bits) in .mov and .avi, FLAC in .mkv, Opus in .webm, else the
// container's own default. VideoError when this FFmpeg has none.
const AVCodec* sound_encoder_for(const AVOutputFormat* container, const std::string& target, int source_bits);

// The sound encoder named by --audio-codec, for the container; a VideoUsageError for a name
// that is no sound encoder of this FFmpeg, or one whose sound the container cannot hold.
const AVCodec* named_sound_encoder(const std::string& name, const AVOutputFormat* container, const std::string& target);

class SoundTrack {
public:
    // Opens FILE and takes its first sound stream (FFmpeg's choice of the best one); a
    // missing file, one FFmpeg cannot read, or one without sound is a VideoError naming it.
    // With a container, prepares the copy or the encoder for it.
    // With codec (--audio-codec), the sound is encoded with that encoder, never copied.
    SoundTrack(const std::string& path, const AVOutputFormat* container, const std::string& target,
        const std::string& codec = "");
    SoundTrack(const SoundTrack&) = delete;
    SoundTrack& operator=(const SoundTrack&) = delete;
    ~SoundTrack();

    const std::string& path() const { return path_; }
    bool copied() const { return encoder_ == nullptr; }
    // The stream whose packets are copied, or the encoder whose packets are written.
    const AVStream* source() const { return format_->streams[index_]; }
    const AVCodecContext* encoder() const { return encoder_; }
    // The time base of the packets next() gives.
    AVRational time_base() const;

    // The clip starts `start` (in `tb`) after the file's start: the sound before it is left
    // out, as a range of a clip leaves out its pictures. Called before the first next().
    void start_at(int64_t start, AVRational tb);
    // The clip ends at `end` (in `tb`): no sound is given past it.
    void end_at(int64_t end, AVRational tb);
    // The next packet that starts before `until` (in `tb`; after end_at, before the end),
    // moved so that the file's start is time 0 and cut at the clip's end; false when there is
    // none yet (or, once ended, no more). The caller owns the packet's reference.
    bool next(AVPacket* packet, int64_t until, AVRational tb);

    // Seconds of sound given so far (its end), for the notice of a sound shorter than the clip.
    double seconds_given() const;

private:
    void open(const AVOutputFormat* container, const std::string& target);
    void open_encoder(const AVOutputFormat* container, const std::string& target);
    void release();
    [[noreturn]] void fail(const std::string& reason, int code = 0) const;
    bool read_packet(AVPacket* packet);                  // the next packet of the stream, moved to start at 0
    bool next_copied(AVPacket* packet, int64_t before);  // before: in time_base()
    bool leads_in(const AVPacket* packet) const;         // starts before the clip's start
    bool cut_lead(AVPacket* packet) const;
    bool next_encoded(AVPacket* packet, int64_t before);
    bool fill_fifo(int samples);  // decodes until the fifo holds `samples` or the sound ends
    void put_samples(const uint8_t* const* data, int count);

    std::string path_;
    std::string codec_name_;  // the encoder asked for; empty: copied, or the container's own
    AVFormatContext* format_ = nullptr;
    const void* watched_ = nullptr;
    int index_ = -1;
    int64_t offset_ = 0;       // subtracted from the stream's time stamps
    int64_t end_ = INT64_MAX;  // the clip's end, in time_base()
    int64_t given_end_ = 0;    // the end of the sound given, in time_base()
    bool done_ = false;
    AVPacket* pending_ = nullptr;  // read but not yet given
    bool have_pending_ = false;
    // Encoding.
    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* frame_ = nullptr;
    int64_t sent_ = 0;    // samples sent to the encoder
    int64_t placed_ = 0;  // samples put in the fifo, from time 0
    bool decoder_flushed_ = false, sound_over_ = false, encoder_flushed_ = false, encoder_done_ = false;
};

}  // namespace trellion::video
