/*
 * Makes small video clips by running the ffmpeg program and measures them through libavformat and
 * libavcodec. The clip makers build argument lists, pass them to run_ffmpeg and turn a non-zero
 * exit status into an exception carrying ffmpeg's error text. The two remuxing functions share one
 * template that copies packets without re-encoding, and differ in the rotation and the packet edit
 * they hand to it. probe_clip reads a file once, gathering packet facts while it decodes the first
 * video stream to count frames. The timecode readers pick their answer out of text printed by
 * other programs.
 */
#include "tests/support/clips.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace trellion_test {

// A failing ffmpeg is reported through status and not thrown, so callers must check it. With the
// log level at error, err then holds the message the clip makers put in their exceptions.
RunResult run_ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {FFMPEG_PROGRAM, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// For 25 frames with sound the time limit is the text "2.5" (25 / 10, then 25 % 10); without sound
// it is a limit of 25 frames.
void make_clip(const std::string& path, const std::vector<std::string>& encode_args, int frames, bool audio,
    const std::string& size)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10"};
    if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    // With both limits ffmpeg stops the audio at its first packet, so a clip with sound is cut
    // by time alone (10 frames a second).
    if (audio)
        args.insert(args.end(), {"-t", std::to_string(frames / 10) + "." + std::to_string(frames % 10), "-c:a", "aac"});
    else
        args.insert(args.end(), {"-frames:v", std::to_string(frames)});
    // ffmpeg applies options to the output named after them, so these must come before the path. A
    // repeated option takes its last value, so an audio codec given here replaces aac.
    args.insert(args.end(), encode_args.begin(), encode_args.end());
    args.push_back(path);
    const RunResult r = run_ffmpeg(args);
    if (r.status != 0) throw std::runtime_error("ffmpeg could not make " + path + ": " + r.err);
}

void make_timecoded_clip(const std::string& path, int seconds)
{
    // The source ends by itself after the given duration, so 2 seconds give 48 frames without a
    // frame limit.
    const RunResult r =
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=" + std::to_string(seconds), "-c:v",
            "mjpeg", "-timecode", "01:00:00:00", path});
    if (r.status != 0) throw std::runtime_error("ffmpeg could not make " + path + ": " + r.err);
}

std::string clip_timecode(const std::string& path)
{
    // The output format drops section wrappers and keys, leaving bare values, so the first line is
    // the tag itself. If there is no newline, substr keeps the whole output, which is empty when
    // nothing was printed.
    const RunResult r = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
        "stream_tags=timecode,TIMECODE", "-of", "default=nw=1:nk=1", path});
    return r.out.substr(0, r.out.find('\n'));
}

std::string frame_timecode(const std::string& path)
{
    const RunResult r = run_program({"oiiotool", "--info", "-v", path});
    const std::string key = "smpte:TimeCode: ";
    const size_t at = r.out.find(key);
    // A timecode such as 01:00:00:00 is 11 characters long; whatever follows it in the listing is
    // cut off.
    return at == std::string::npos ? "" : r.out.substr(at + key.size(), 11);
}

namespace {

// Copies every stream of in into out; edit(stream, packet) may change a packet on the way.
template <class Edit> void remux(const std::string& in, const std::string& out, double rotation, Edit edit)
{
    AVFormatContext* from = nullptr;
    AVFormatContext* to = nullptr;
    if (avformat_open_input(&from, in.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(from, nullptr) < 0)
        throw std::runtime_error("cannot open " + in);
    avformat_alloc_output_context2(&to, nullptr, nullptr, out.c_str());
    for (unsigned i = 0; i < from->nb_streams; ++i) {
        // Streams are added in input order, so a packet's stream_index fits both files.
        AVStream* st = avformat_new_stream(to, nullptr);
        avcodec_parameters_copy(st->codecpar, from->streams[i]->codecpar);
        // The input container's tag may not be valid in the output's; zero lets the muxer choose
        // one.
        st->codecpar->codec_tag = 0;
        st->time_base = from->streams[i]->time_base;
        // A rotation of 0 adds no matrix, which is how remux_repeated_audio_time leaves the
        // picture as it was.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rotation != 0) {
            auto* m =
                reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            av_display_rotation_set(m, rotation);
        }
    }
    if (avio_open(&to->pb, out.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(to, nullptr) < 0)
        throw std::runtime_error("cannot write " + out);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(from, pkt) >= 0) {
        // Writing the header may have replaced the time base asked for above, so times are
        // converted to what the output stream now uses: 9000 in units of 1/90000 becomes 100 in
        // units of 1/1000.
        av_packet_rescale_ts(
            pkt, from->streams[pkt->stream_index]->time_base, to->streams[pkt->stream_index]->time_base);
        pkt->pos = -1;
        // The edit runs after rescaling, so the times it sees and sets are in the output's units,
        // although the stream it gets is the input's.
        edit(from->streams[pkt->stream_index], pkt);
        // This call takes over the packet's data and leaves the packet blank, so the loop can
        // reuse it without an unref.
        if (av_interleaved_write_frame(to, pkt) < 0) throw std::runtime_error("cannot write " + out);
    }
    // Writes out packets still queued for interleaving, so it must come before the output is
    // closed.
    av_write_trailer(to);
    av_packet_free(&pkt);
    avio_closep(&to->pb);
    avformat_free_context(to);
    avformat_close_input(&from);
}

}  // namespace

void remux_rotated(const std::string& in, const std::string& out, double degrees)
{
    remux(in, out, degrees, [](const AVStream*, AVPacket*) {});
}

void remux_repeated_audio_time(const std::string& in, const std::string& out)
{
    // These outlive the single calls of the edit: the 5th audio packet's times are kept here until
    // the 6th arrives. Packets of other types are not counted, and later audio packets keep their
    // own times.
    int64_t count = 0, fifth_pts = 0, fifth_dts = 0;
    remux(in, out, 0, [&](const AVStream* st, AVPacket* pkt) {
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return;
        if (++count == 5) {
            fifth_pts = pkt->pts;
            fifth_dts = pkt->dts;
        } else if (count == 6) {
            pkt->pts = fifth_pts;
            pkt->dts = fifth_dts;
        }
    });
}

// The pointer leads into streams, so it is good only while this object lives and that vector is
// unchanged. It is null when no stream has the type.
const StreamFacts* ClipFacts::first(const std::string& type) const
{
    for (const StreamFacts& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

ClipFacts probe_clip(const std::string& path)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    avformat_find_stream_info(fmt, nullptr);
    ClipFacts facts;
    int video = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        StreamFacts s;
        const char* type = av_get_media_type_string(st->codecpar->codec_type);
        s.type = type ? type : "data";
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.time_base = st->time_base;
        facts.streams.push_back(s);
        // The picture facts come from the first video stream; later ones still get their own entry
        // in streams.
        if (s.type == "video" && video < 0) {
            video = static_cast<int>(i);
            const AVCodecParameters* p = st->codecpar;
            facts.width = p->width;
            facts.height = p->height;
            facts.pixel_format = static_cast<AVPixelFormat>(p->format);
            facts.frame_rate = av_guess_frame_rate(fmt, const_cast<AVStream*>(st), nullptr);
            facts.sample_aspect = av_guess_sample_aspect_ratio(fmt, const_cast<AVStream*>(st), nullptr);
            facts.matrix = p->color_space;
            facts.range = p->color_range;
            facts.primaries = p->color_primaries;
            facts.transfer = p->color_trc;
            size_t size = 0;
            const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
            // The matrix is nine 32-bit integers, hence the 36 bytes. A matrix that cannot be
            // inverted gives NaN, which the next line turns into 0.
            if (m && size >= 36) facts.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
            if (std::isnan(facts.rotation)) facts.rotation = 0;
        }
    }
    AVCodecContext* dec = nullptr;
    if (video >= 0) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[video]->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, fmt->streams[video]->codecpar);
        avcodec_open2(dec, codec, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes all frames the decoder has ready. It runs after each packet sent, so that the decoder
    // has room for the next one.
    const auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            ++facts.video_frames;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        StreamFacts& s = facts.streams[pkt->stream_index];
        // Packets without a presentation time are placed by their decoding time. The smallest and
        // largest are kept, not the first and last read, because B-frames make presentation times
        // arrive out of order.
        const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (s.packets == 0 || t < s.first_pts) s.first_pts = t;
        if (s.packets == 0 || t > s.last_pts) s.last_pts = t;
        ++s.packets;
        // The hash carries on from the stream's previous packets, starting from 0, so it depends
        // on their order and on where one ends and the next begins, not just on the bytes.
        uint64_t h = static_cast<uint64_t>(s.bytes_hash) ^ 1469598103934665603ull;
        for (int i = 0; i < pkt->size; ++i) h = (h ^ pkt->data[i]) * 1099511628211ull;
        s.bytes_hash = static_cast<int64_t>(h);
        if (pkt->stream_index == video) {
            avcodec_send_packet(dec, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    if (dec) {
        // A null packet tells the decoder that the input has ended, so it gives up the frames it
        // was holding back for reordering; without it the count could fall short.
        avcodec_send_packet(dec, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return facts;
}

std::string raw_frames(const std::string& input, const std::string& pix_fmt, const std::vector<std::string>& input_args)
{
    std::vector<std::string> argv = {FFMPEG_PROGRAM, "-hide_banner", "-nostdin", "-loglevel", "error"};
    argv.insert(argv.end(), input_args.begin(), input_args.end());
    // The options before -i act on the input, so stored pixels come out unturned even with a
    // display matrix. Passthrough keeps ffmpeg from repeating or dropping frames to even out the
    // rate. Frames follow one another with no header: 64x48 in rgb24 takes 9216 bytes each.
    argv.insert(argv.end(),
        {"-noautorotate", "-i", input, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
            pix_fmt, "-"});
    const RunResult r = run_program(argv);
    if (r.status != 0) throw std::runtime_error("ffmpeg could not decode " + input + ": " + r.err);
    return r.out;
}

bool has_encoder(const std::string& name)
{
    const RunResult r = run_program({FFMPEG_PROGRAM, "-hide_banner", "-h", "encoder=" + name});
    // The exit status alone does not decide it: the help text must also name the encoder.
    return r.status == 0 && r.out.find("Encoder " + name) != std::string::npos;
}

}  // namespace trellion_test
