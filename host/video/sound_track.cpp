/*
 * Reads one sound stream and hands out packets ready for a clip's container, either copied or
 * decoded, resampled and encoded again. Opening settles the way: encoder_ stays null for a copy,
 * and the later calls branch on it. When encoding, decoded samples pass through the resampler into
 * a fifo, from which frames of the encoder's size are taken. Both ways share offset_, which moves
 * the clip's start to time 0, and end_, which bounds what is given. start_at has to precede the
 * first next(), since a packet already read keeps its old shift; end_at may come later, and until
 * then next() holds back sound that might run past the end.
 */
#include "host/video/sound_track.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/io/input_file.h"
#include "host/video/video_format.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace trellion::video {
namespace {

constexpr int kChunk = 1024;  // samples an encoder without a frame size is given at a time

// Compares the whole muxer name, so "ipod", FFmpeg's muxer for .m4a, has to be listed beside
// "mp4".
bool is_named(const AVOutputFormat* container, const char* name)
{
    return std::strcmp(container->name, name) == 0;
}

// Rests on the order of FFmpeg's codec ids: the PCM ones run from PCM_S16LE up to the first ADPCM
// id, which is itself left out.
bool is_pcm(AVCodecID id)
{
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool one_of(AVCodecID id, std::initializer_list<AVCodecID> ids)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool sound_copied_into(const AVOutputFormat* container, AVCodecID codec)
{
    // The playing containers hold more than their players take (FLAC, Vorbis, Opus in MP4).
    if (is_named(container, "mp4") || is_named(container, "ipod"))
        return one_of(codec, {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3});
    if (is_named(container, "mpegts"))
        return one_of(codec, {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3});
    if (is_named(container, "avi"))
        return is_pcm(codec) || one_of(codec, {AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_AC3});
    // Editing applications read PCM, AAC and ALAC from QuickTime files, not FLAC or Opus.
    if (is_named(container, "mov"))
        return is_pcm(codec) ||
            one_of(codec, {AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3});
    // The query answers 1 for yes, 0 for no and a negative code when the muxer cannot tell; a
    // doubtful codec therefore counts as not copyable and is encoded.
    return avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL) == 1;
}

const AVCodec* named_sound_encoder(const std::string& name, const AVOutputFormat* container, const std::string& target)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    // Looking up by name finds picture encoders too, so the type is tested as well.
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO)
        throw VideoUsageError("--audio-codec " + name +
            ": this FFmpeg has no sound encoder of that name (e.g. aac, "
            "pcm_s16le, flac, libopus)");
    // An answer of "cannot tell" is refused here like a plain no.
    if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) != 1)
        throw VideoUsageError("--audio-codec " + name + ": the " + container->name + " container of " + target +
            " cannot hold " + avcodec_get_name(codec->id) + " sound");
    return codec;
}

const AVCodec* sound_encoder_for(const AVOutputFormat* container, const std::string& target, int source_bits)
{
    // Stays null for a container without a preference below, which then gets its own default
    // codec.
    const char* name = nullptr;
    if (is_named(container, "mp4") || is_named(container, "ipod") || is_named(container, "mpegts"))
        name = "aac";
    else if (is_named(container, "mov") || is_named(container, "avi"))
        name = source_bits > 16 ? "pcm_s24le" : "pcm_s16le";
    else if (is_named(container, "matroska"))
        name = "flac";
    else if (is_named(container, "webm"))
        name = "libopus";
    if (!name && container->audio_codec == AV_CODEC_ID_NONE)
        throw VideoUsageError(
            "--audio: the " + std::string(container->name) + " container of " + target + " holds no sound");
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    // Also reached when the preferred encoder is absent, as with an FFmpeg built without libopus:
    // the container's default codec is tried before giving up.
    if (!codec && container->audio_codec != AV_CODEC_ID_NONE) codec = avcodec_find_encoder(container->audio_codec);
    if (!codec)
        throw VideoError(target + ": this FFmpeg has no sound encoder for the " + container->name + " container");
    return codec;
}

SoundTrack::SoundTrack(
    const std::string& path, const AVOutputFormat* container, const std::string& target, const std::string& codec)
    : path_(path), codec_name_(codec)
{
    quiet_ffmpeg_log();
    // A constructor that throws never runs its destructor, so whatever open() had already
    // allocated is freed here.
    try {
        open(container, target);
    } catch (...) {
        release();
        throw;
    }
}

SoundTrack::~SoundTrack()
{
    release();
}

// Works from any stage of a partly finished open(): FFmpeg's pointer-to-pointer free calls accept
// null and reset the member. The fifo's takes a plain pointer, hence its own test and reset.
void SoundTrack::release()
{
    av_packet_free(&pending_);
    av_frame_free(&decoded_);
    av_frame_free(&frame_);
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    swr_free(&resampler_);
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
    avformat_close_input(&format_);
    if (watched_) unwatch_ffmpeg_errors(watched_);
    watched_ = nullptr;
}

void SoundTrack::fail(const std::string& reason, int code) const
{
    fail_on_file(path_, reason, code);
}

void SoundTrack::open(const AVOutputFormat* container, const std::string& target)
{
    // Allocated ahead of avformat_open_input so that its address can be watched while the file is
    // being opened, when errors may already be logged.
    format_ = avformat_alloc_context();
    pending_ = av_packet_alloc();
    if (!format_ || !pending_) fail("out of memory");
    // Kept apart from format_, because a failed avformat_open_input frees the context; release()
    // still needs the address to end the watch.
    watched_ = format_;
    watch_ffmpeg_errors(watched_);
    // A pipe would block FFmpeg's read for ever, and a device never end.
    check_input_file(path_, "--audio");
    int r = avformat_open_input(&format_, path_.c_str(), nullptr, nullptr);
    if (r < 0) {
        format_ = nullptr;
        if (r == AVERROR(ENOENT)) fail("no such file");
        fail("cannot be read as sound", r);
    }
    if ((r = avformat_find_stream_info(format_, nullptr)) < 0) fail("cannot be read as sound", r);
    index_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index_ < 0) fail("has no sound stream");
    // Lets the demuxer skip the other streams' packets; read_packet still drops those that come
    // through.
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != index_) format_->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = format_->streams[index_];
    // The rate is used as a denominator from here on, so a stream without one must stop here.
    if (st->codecpar->codec_id == AV_CODEC_ID_NONE || st->codecpar->sample_rate <= 0)
        fail("has a sound stream that cannot be read");
    // The file's start (its first stream's, for a clip whose sound starts after its pictures)
    // is the clip's time 0, as FFmpeg's own tools line up their inputs.
    if (format_->start_time != AV_NOPTS_VALUE)
        offset_ = av_rescale_q(format_->start_time, AVRational{1, AV_TIME_BASE}, st->time_base);
    // Without a container the file is just opened and encoder_ stays null. A codec asked for by
    // name goes on to the encoder even where a copy would do.
    if (!container || (codec_name_.empty() && sound_copied_into(container, st->codecpar->codec_id))) return;
    open_encoder(container, target);
}

// Builds the chain in the order its parts depend on each other: the decoder's format picks the
// encoder's settings, and both opened codecs define the resampler, fifo and frame. A throw midway
// is cleaned up by the constructor.
void SoundTrack::open_encoder(const AVOutputFormat* container, const std::string& target)
{
    const AVStream* st = format_->streams[index_];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder)
        fail(std::string("uses the ") + avcodec_get_name(st->codecpar->codec_id) +
            " sound codec, which this FFmpeg cannot decode");
    decoder_ = avcodec_alloc_context3(decoder);
    decoded_ = av_frame_alloc();
    frame_ = av_frame_alloc();
    if (!decoder_ || !decoded_ || !frame_) fail("out of memory");
    int r = avcodec_parameters_to_context(decoder_, st->codecpar);
    if (r < 0) fail("has an unusable sound stream", r);
    // The decoder needs the packets' time base to move time stamps when it drops padding samples.
    decoder_->pkt_timebase = st->time_base;
    if ((r = avcodec_open2(decoder_, decoder, nullptr)) < 0) fail("cannot open its sound decoder", r);
    // Some sounds state a channel count but no arrangement. Two channels become stereo here; left
    // unspecified, the layout would match none of those an encoder lists.
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&decoder_->ch_layout, decoder_->ch_layout.nb_channels);

    // The stated depth wins over the size of the decoded samples. A sound decoded to 32-bit floats
    // with no stated depth counts as 32, and so gets pcm_s24le in a .mov.
    const int bits = st->codecpar->bits_per_raw_sample > 0 ? st->codecpar->bits_per_raw_sample
                                                           : av_get_bytes_per_sample(decoder_->sample_fmt) * 8;
    const AVCodec* codec = codec_name_.empty() ? sound_encoder_for(container, target, bits)
                                               : named_sound_encoder(codec_name_, container, target);
    encoder_ = avcodec_alloc_context3(codec);
    if (!encoder_) fail("out of memory");
    // The sound's rate and channels where the encoder takes them, else 48 kHz and stereo.
    int rate = decoder_->sample_rate;
    // The list ends with 0, and a null list sets no limit. A 44100 Hz sound for Opus, which does
    // not offer that rate, becomes 48000.
    if (codec->supported_samplerates) {
        bool offered = false;
        for (const int* s = codec->supported_samplerates; *s; ++s) offered = offered || *s == rate;
        if (!offered) rate = 48000;
    }
    AVChannelLayout layout;
    av_channel_layout_copy(&layout, &decoder_->ch_layout);
    // This list ends with an entry of zero channels. A layout that is not on it is turned into
    // stereo by the resampler.
    if (codec->ch_layouts) {
        bool offered = false;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
            offered = offered || av_channel_layout_compare(l, &layout) == 0;
        if (!offered) {
            av_channel_layout_uninit(&layout);
            layout = AV_CHANNEL_LAYOUT_STEREO;
        }
    }
    // The decoded format where the encoder takes it (FLAC keeps 16 bits as 16), else its first.
    AVSampleFormat format = codec->sample_fmts ? codec->sample_fmts[0] : decoder_->sample_fmt;
    // A null list skips the loop and keeps the decoder's format.
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == decoder_->sample_fmt) format = *f;
    // FLAC takes deeper samples in 32-bit words with the depth stated apart. Decoded floats match
    // none of its formats and would otherwise fall to the first one listed, so this keeps up to 24
    // bits of them.
    if (codec->id == AV_CODEC_ID_FLAC && bits > 16) {
        format = AV_SAMPLE_FMT_S32;
        encoder_->bits_per_raw_sample = 24;
    }
    encoder_->sample_rate = rate;
    encoder_->sample_fmt = format;
    av_channel_layout_copy(&encoder_->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    // One tick is one sample, which lets sent_ serve directly as a frame's time stamp.
    encoder_->time_base = AVRational{1, rate};
    // The same render makes the same bytes: no library version in the stream.
    encoder_->flags |= AV_CODEC_FLAG_BITEXACT;
    // Such containers keep the codec's setup in their header instead of in the packets. The flag
    // must be set before avcodec_open2, which makes that setup.
    if (container->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(encoder_, codec, nullptr)) < 0)
        throw VideoError(target + ": cannot start the " + codec->name + " sound encoder (" + av_error_text(r) + ")");

    if ((r = swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
             &decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr)) < 0 ||
        (r = swr_init(resampler_)) < 0)
        fail("cannot be converted for the " + std::string(codec->name) + " encoder", r);
    // The fifo grows when more is written, so kChunk is just its first size.
    fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, kChunk);
    if (!fifo_) fail("out of memory");
    // PCM encoders report a frame size of 0 and take any count.
    const int frame_size = encoder_->frame_size > 0 ? encoder_->frame_size : kChunk;
    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = encoder_->sample_rate;
    // Has to be set before av_frame_get_buffer, which sizes the buffer from it.
    frame_->nb_samples = frame_size;
    if ((r = av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout)) < 0 ||
        (r = av_frame_get_buffer(frame_, 0)) < 0)
        fail("out of memory", r);
}

AVRational SoundTrack::time_base() const
{
    return encoder_ ? encoder_->time_base : source()->time_base;
}

// When encoding, the end becomes a sample count: 100 pictures at 1/25 s and 48 kHz give end_ =
// 192000.
void SoundTrack::end_at(int64_t end, AVRational tb)
{
    end_ = av_rescale_q(end, tb, time_base());
}

double SoundTrack::seconds_given() const
{
    return static_cast<double>(encoder_ ? sent_ : given_end_) * av_q2d(time_base());
}

// Counted in the source's time base even when encoding, because read_packet applies the shift
// before decoding. A start of 50 at 1/25 s adds 96000 ticks of 1/48000 s to the file's own start;
// zero or less changes nothing.
void SoundTrack::start_at(int64_t start, AVRational tb)
{
    if (start > 0) offset_ += av_rescale_q(start, tb, source()->time_base);
}

bool SoundTrack::next(AVPacket* packet, int64_t until, AVRational tb)
{
    // INT64_MAX means no limit and is passed on unscaled, since next_copied compares with that
    // exact value.
    const int64_t before = until == INT64_MAX ? INT64_MAX : av_rescale_q(until, tb, time_base());
    return encoder_ ? next_encoded(packet, before) : next_copied(packet, before);
}

bool SoundTrack::read_packet(AVPacket* packet)
{
    for (;;) {
        const int r = av_read_frame(format_, packet);
        // A demuxer may log damage and still return a packet or a plain end of file, so the log is
        // consulted before the result; otherwise a truncated file would pass for a short one.
        const std::string reported = take_logged_error(format_);
        if (!reported.empty()) {
            av_packet_unref(packet);
            fail("is truncated or damaged: " + reported);
        }
        if (r == AVERROR_EOF) return false;
        if (r < 0) fail("cannot be read to its end", r);
        if (packet->stream_index != index_) {
            av_packet_unref(packet);
            continue;
        }
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(packet);
            fail("is truncated or damaged: a packet of its sound is corrupt");
        }
        // From here on, a negative stamp means sound before the clip's start: with offset_ 24000,
        // a pts of 20000 becomes -4000.
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset_;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset_;
        return true;
    }
}

// The decoding time stands in for a missing pts; a packet with neither is taken as not leading in.
bool SoundTrack::leads_in(const AVPacket* packet) const
{
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    return t != AV_NOPTS_VALUE && t < 0;
}

// A packet of sound from before the clip's start (a range's first frame): left out, or for PCM
// that runs past the start, cut there to the sample. False when nothing of it is kept.
bool SoundTrack::cut_lead(AVPacket* packet) const
{
    const AVCodecParameters* par = source()->codecpar;
    const int bits = av_get_bits_per_sample(par->codec_id);
    const int channels = par->ch_layout.nb_channels;
    // A coded packet cannot be split, and PCM can be cut by bytes just where a sample fills whole
    // bytes.
    if (!is_pcm(par->codec_id) || bits <= 0 || channels <= 0 || bits % 8 != 0) return false;
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const AVRational rate{1, par->sample_rate};
    // Rounded up so that no sample from before the start remains. With t = -5 in milliseconds at
    // 44100 Hz, 220.5 samples become 221, which is 884 bytes of 16-bit stereo.
    const int64_t cut = av_rescale_q_rnd(-t, time_base(), rate, AV_ROUND_UP);
    const int64_t bytes = cut * (bits / 8) * channels;
    if (bytes >= packet->size) return false;
    // Moves the view without copying; the packet's buffer reference still owns the whole block.
    packet->data += bytes;
    packet->size -= static_cast<int>(bytes);
    // What is left begins exactly at the clip's start. The duration is now too long, and
    // next_copied works it out again from the size.
    packet->pts = 0;
    packet->dts = packet->dts != AV_NOPTS_VALUE ? 0 : AV_NOPTS_VALUE;
    return true;
}

// Keeps one packet in pending_. When it is too early to give it, false is returned with the packet
// still held, and a later call with a larger `before` gives it.
bool SoundTrack::next_copied(AVPacket* packet, int64_t before)
{
    if (done_) return false;
    while (!have_pending_) {
        if (!read_packet(pending_)) {
            done_ = true;
            return false;
        }
        have_pending_ = !leads_in(pending_) || cut_lead(pending_);
        if (!have_pending_) av_packet_unref(pending_);
    }
    const int64_t t = pending_->pts != AV_NOPTS_VALUE ? pending_->pts : pending_->dts;
    // The first packet at or past the end closes the track for good, so later calls read no
    // further.
    if (t != AV_NOPTS_VALUE && t >= end_) {
        done_ = true;
        av_packet_unref(pending_);
        have_pending_ = false;
        return false;
    }
    const AVCodecParameters* par = source()->codecpar;
    const int bits = av_get_bits_per_sample(par->codec_id);
    const int channels = par->ch_layout.nb_channels;
    const bool pcm = is_pcm(par->codec_id) && bits > 0 && channels > 0;
    // Derived from the bytes, as cut_lead may have shortened the packet: 4096 bytes of 16-bit
    // stereo are 1024 samples. The tests for waiting and for the clip's end rely on it.
    if (pcm)
        pending_->duration = av_rescale_q(
            int64_t(pending_->size) * 8 / (int64_t(bits) * channels), AVRational{1, par->sample_rate}, time_base());
    // Until the clip's end is known, a packet is given once it ends by `before`: one that may
    // run past the end waits for it.
    if (before != INT64_MAX && t != AV_NOPTS_VALUE &&
        (end_ == INT64_MAX && pending_->duration > 0 ? t + pending_->duration > before : t >= before))
        return false;
    // The packet that runs past the clip's end ends with it: PCM is cut to the sample, a coded
    // packet (whole, or it cannot be decoded) is given the duration that ends it there.
    if (t != AV_NOPTS_VALUE && pending_->duration > 0 && t + pending_->duration > end_) {
        // Positive, since packets starting at or after end_ were turned away above. With end_
        // 96000, t 95232 and a duration of 1024, all in samples, 768 are kept; 16-bit stereo PCM
        // shrinks to 3072 bytes, while a coded packet has its last 256 samples marked.
        const int64_t keep = end_ - t;
        const int64_t samples = av_rescale_q(keep, time_base(), AVRational{1, par->sample_rate});
        if (pcm) {
            const int64_t bytes = samples * bits / 8 * channels;
            if (bytes > 0 && bytes < pending_->size) av_shrink_packet(pending_, static_cast<int>(bytes));
        } else if (uint8_t* skip = av_packet_new_side_data(pending_, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
            // The samples past the end are marked for the decoder to drop (Matroska's
            // DiscardPadding), as encoders mark their padding.
            const int64_t whole = av_rescale_q(pending_->duration, time_base(), AVRational{1, par->sample_rate});
            const uint32_t past = static_cast<uint32_t>(std::max<int64_t>(0, whole - samples));
            // Bytes 4 to 7 carry the count to drop from the packet's end, low byte first; the
            // count to drop from its start, before them, stays zero.
            std::memset(skip, 0, 10);
            for (int i = 0; i < 4; ++i) skip[4 + i] = static_cast<uint8_t>(past >> (8 * i));
        }
        pending_->duration = keep;
    }
    // The maximum keeps the reported end from moving back when a packet's stamp is earlier than
    // one already given.
    if (t != AV_NOPTS_VALUE) given_end_ = std::max(given_end_, t + std::max<int64_t>(pending_->duration, 0));
    // Hands the reference to the caller and leaves pending_ blank for the next read.
    av_packet_move_ref(packet, pending_);
    have_pending_ = false;
    return true;
}

void SoundTrack::put_samples(const uint8_t* const* data, int count)
{
    // The resampler may have produced nothing yet, which is no error.
    if (count <= 0) return;
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(const_cast<uint8_t**>(data)), count) < count)
        fail("out of memory");
    // placed_ is thus the clip position, in samples, of whatever is written next.
    placed_ += count;
}

namespace {

// Sample buffers of the encoder's format, freed however the scope is left.
struct Samples {
    Samples(const AVCodecContext* encoder, int count)
    {
        // At least one sample is asked for, so that null data signals a failed allocation and not
        // an empty request.
        if (av_samples_alloc_array_and_samples(
                &data, nullptr, encoder->ch_layout.nb_channels, std::max(count, 1), encoder->sample_fmt, 0) < 0)
            data = nullptr;
    }
    ~Samples()
    {
        // The first pointer owns one block holding every channel's samples; the array of pointers
        // is freed after it.
        if (data) av_freep(&data[0]);
        av_freep(&data);
    }
    Samples(const Samples&) = delete;
    Samples& operator=(const Samples&) = delete;
    uint8_t** data = nullptr;
};

}  // namespace

// Asks the decoder for a frame and feeds it a packet whenever it wants more input. False means the
// sound ran out first; what there is remains in the fifo. Sound from before the clip's start is
// decoded too and dropped here to the sample.
bool SoundTrack::fill_fifo(int samples)
{
    // Silence is written in pieces of this size, so a long gap needs no buffer of its own length.
    constexpr int kSilenceChunk = 1 << 16;
    while (av_audio_fifo_size(fifo_) < samples && !sound_over_) {
        int r = avcodec_receive_frame(decoder_, decoded_);
        if (r == 0) {
            // Where this sound belongs in the clip: a sound that starts late is preceded by
            // silence, one that starts early (before its file's start) loses its lead.
            int64_t at = placed_;
            // Consulted while nothing is placed yet; later sound follows on sample by sample,
            // whatever its stamps say. A first stamp of 0.5 s at 48 kHz gives at = 24000, and that
            // much silence goes in ahead of it.
            const int64_t pts = decoded_->best_effort_timestamp;
            if (placed_ == 0 && pts != AV_NOPTS_VALUE)
                at = av_rescale_q(pts, source()->time_base, AVRational{1, encoder_->sample_rate});
            // An upper bound that also counts samples the resampler still holds from earlier
            // frames.
            const int room = swr_get_out_samples(resampler_, decoded_->nb_samples);
            Samples out(encoder_, room);
            if (!out.data) fail("out of memory");
            const int got = swr_convert(
                resampler_, out.data, room, const_cast<const uint8_t**>(decoded_->extended_data), decoded_->nb_samples);
            av_frame_unref(decoded_);
            if (got < 0) fail("cannot be converted", got);
            if (placed_ == 0 && at > 0) {
                Samples silence(encoder_, kSilenceChunk);
                if (!silence.data) fail("out of memory");
                av_samples_set_silence(
                    silence.data, 0, kSilenceChunk, encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
                while (placed_ < at)
                    put_samples(silence.data, static_cast<int>(std::min<int64_t>(kSilenceChunk, at - placed_)));
            }
            put_samples(out.data, got);
            // True when nothing had been placed before this frame. With at = -1500 and 1024
            // samples, all 1024 are drained and placed_ returns to 0, so the next frame is placed
            // by its own stamp: at -476 it loses 476 samples and keeps 548.
            if (at < 0 && placed_ == got) {
                const int lead = static_cast<int>(std::min<int64_t>(-at, av_audio_fifo_size(fifo_)));
                av_audio_fifo_drain(fifo_, lead);
                placed_ -= lead;
            }
            continue;
        }
        if (r == AVERROR_EOF) {
            // The resampler's last samples.
            const int room = swr_get_out_samples(resampler_, 0);
            if (room > 0) {
                Samples out(encoder_, room);
                if (!out.data) fail("out of memory");
                // Null input makes the resampler give up what it was holding back.
                const int got = swr_convert(resampler_, out.data, room, nullptr, 0);
                if (got > 0) put_samples(out.data, got);
            }
            sound_over_ = true;
            break;
        }
        if (r != AVERROR(EAGAIN)) fail("is damaged: its sound cannot be decoded", r);
        // A flushed decoder has no more input to wait for; without this stop the loop would never
        // end.
        if (decoder_flushed_) fail("is damaged: its sound decoder stopped");
        // pending_ is free for use here, as next_copied never runs on a track that encodes.
        if (read_packet(pending_)) {
            r = avcodec_send_packet(decoder_, pending_);
            av_packet_unref(pending_);
        } else {
            // A null packet tells the decoder to release the frames it still holds, until it
            // reports the end.
            decoder_flushed_ = true;
            r = avcodec_send_packet(decoder_, nullptr);
        }
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) fail("is damaged: its sound cannot be decoded", r);
    }
    return av_audio_fifo_size(fifo_) >= samples;
}

// Gives a packet the encoder has ready, else sends it one more frame and asks again, since an
// encoder may take several frames before its first packet.
bool SoundTrack::next_encoded(AVPacket* packet, int64_t before)
{
    const int frame_size = encoder_->frame_size > 0 ? encoder_->frame_size : kChunk;
    for (;;) {
        if (encoder_done_) return false;
        int r = avcodec_receive_packet(encoder_, packet);
        if (r == 0) return true;
        if (r == AVERROR_EOF) {
            encoder_done_ = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) fail("cannot be encoded", r);
        // After the flush the encoder should give packets or its end; a request for more input
        // would loop for ever.
        if (encoder_flushed_) fail("cannot be encoded: its encoder stopped");
        // Until the clip's end is known, only whole frames that end by `before` are sent, so
        // that none runs past an end that may come with the next picture.
        if (end_ == INT64_MAX && sent_ + frame_size > before) return false;
        // Once all samples up to end_ are sent, `before` no longer holds the loop back, so the
        // encoder can be flushed.
        if (end_ != INT64_MAX && sent_ >= before && sent_ < end_) return false;
        // The last frame is shortened to the end: with end_ 96000 and sent_ 95232, 768 samples are
        // wanted. At the end itself this is 0, which leads to the flush below.
        int want = static_cast<int>(std::min<int64_t>(frame_size, end_ - sent_));
        // The result can be ignored: a shortfall means the sound is over, and the count is read
        // from the fifo next.
        if (want > 0) fill_fifo(want);
        const int have = std::min(want, av_audio_fifo_size(fifo_));
        if (have <= 0) {
            // The null frame starts the flush; the loop then collects the packets the encoder was
            // still holding.
            encoder_flushed_ = true;
            if ((r = avcodec_send_frame(encoder_, nullptr)) < 0 && r != AVERROR_EOF) fail("cannot be encoded", r);
            continue;
        }
        // Restored to the full size before the frame is made writable, because a replacement
        // buffer is sized from it.
        frame_->nb_samples = frame_size;
        // The encoder may still hold a reference to the previous frame's buffer, which must not be
        // overwritten.
        if ((r = av_frame_make_writable(frame_)) < 0) fail("out of memory", r);
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), have) < have) fail("out of memory");
        // An encoder that takes whole frames only gets the last one filled out with silence.
        const bool small_last =
            encoder_->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        if (have < frame_size && !small_last)
            av_samples_set_silence(
                frame_->data, have, frame_size - have, encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
        else
            frame_->nb_samples = have;
        // Counts real samples without the silence filled in, so seconds_given() reports where the
        // sound itself ends.
        frame_->pts = sent_;
        sent_ += have;
        if ((r = avcodec_send_frame(encoder_, frame_)) < 0) fail("cannot be encoded", r);
    }
}

}  // namespace trellion::video
