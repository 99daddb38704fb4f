// The reader and writer without the plug-in: a clip copied through them with its pixels left
// alone must keep its frames, timing, audio, colour description and geometry; lossless RGB
// must come back exactly; damaged files must be refused by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "host/io/frame.h"
#include "host/video/video_format.h"
#include "host/video/video_pixels.h"
#include "host/video/video_reader.h"
#include "host/video/video_writer.h"
#include "tests/support/clips.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace trellion::video {
namespace {

using trellion_test::ClipFacts;
using trellion_test::make_clip;
using trellion_test::probe_clip;
using trellion_test::raw_frames;
using trellion_test::TempDir;

// Encoder settings by the field they set; the rest stay as the command line leaves them.
EncodeSettings encode(std::string codec = "", std::optional<double> crf = std::nullopt, int64_t bitrate = 0,
    std::string pixel_format = "")
{
    EncodeSettings s;
    s.codec = std::move(codec);
    s.crf = crf;
    s.bitrate = bitrate;
    s.pixel_format = std::move(pixel_format);
    return s;
}

// Reads `in` and writes `out` with every frame passed through the plug-in's pixels unchanged
// (or changed by `touch`): the render loop, less the plug-in.
struct CopyResult {
    int bits = 0;
    AVPixelFormat written = AV_PIX_FMT_NONE;
};
CopyResult copy_clip(const std::string& in, const std::string& out, int bits = 0, const EncodeSettings& settings = {},
    const std::function<void(Frame&)>& touch = {})
{
    VideoReader reader(in);
    PictureStream pictures;
    pictures.clip = reader.info();
    if (bits == 0) bits = reader.info().bits > 8 ? 16 : 8;
    pictures.deep = bits == 16;
    VideoWriter writer(out, out, pictures, settings, &reader);
    PictureToPixels convert;
    AVFrame* picture = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    Frame frame;
    for (;;) {
        const VideoReader::Item item = reader.next(picture, packet);
        if (item == VideoReader::Item::End) break;
        if (item == VideoReader::Item::Packet) {
            writer.write_packet(packet, 0);
            continue;
        }
        frame.allocate(picture->width, picture->height, bits);
        FxWorld w = frame.world();
        const PixelTarget target{w.data, w.row_bytes, w.width, w.height, bits == 16};
        convert.convert(*picture, ColourTags{reader.info().matrix, reader.info().range}, target);
        if (touch) touch(frame);
        writer.write_picture(target, picture->best_effort_timestamp);
        av_frame_unref(picture);
    }
    writer.finish();
    av_frame_free(&picture);
    av_packet_free(&packet);
    return CopyResult{bits, writer.pixel_format()};
}

TEST(VideoCopy, LosslessRgbComesBackExactly)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* compare_as;
    } cases[] = {
        {"ffv1-rgb8.mkv", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, "rgb24"},
        {"ffv1-rgb16.mkv", {"-c:v", "ffv1", "-pix_fmt", "gbrp16le"}, "rgb48le"},
        {"png-rgb8.mkv", {"-c:v", "png", "-pix_fmt", "rgb24"}, "rgb24"},
        {"png-rgba16.mkv", {"-c:v", "png", "-pix_fmt", "rgba64be"}, "rgba64le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string in = dir.file(c.name), out = dir.file(std::string("out-") + c.name);
        make_clip(in, c.args);
        // Pictures without alpha reach the plug-in with full alpha.
        bool full_alpha = true;
        const bool has_alpha = std::string(c.name).find("rgba") != std::string::npos;
        const auto check_alpha = [&](Frame& f) {
            for (const PF_Pixel& p : f.p8) full_alpha = full_alpha && p.alpha == 255;
            for (const PF_Pixel16& p : f.p16) full_alpha = full_alpha && p.alpha == 32768;
        };
        const CopyResult copy =
            copy_clip(in, out, 0, encode(std::string(probe_clip(in).first("video")->codec)), check_alpha);
        if (!has_alpha) {
            EXPECT_TRUE(full_alpha);
        }
        std::string a = raw_frames(in, c.compare_as);
        const std::string b = raw_frames(out, c.compare_as);
        EXPECT_FALSE(a.empty());
        if (copy.bits == 16) {
            // The plug-in holds 0..32768: a 16-bit value comes back as the nearest it can hold.
            for (size_t i = 0; i + 1 < a.size(); i += 2) {
                const uint16_t v = static_cast<uint16_t>(uint8_t(a[i]) | uint8_t(a[i + 1]) << 8);
                const uint16_t back = from_plugin16(to_plugin16(v));
                a[i] = static_cast<char>(back & 0xff);
                a[i + 1] = static_cast<char>(back >> 8);
            }
        }
        EXPECT_TRUE(a == b) << "the copied frames differ";
        EXPECT_EQ(probe_clip(out).pixel_format, probe_clip(in).pixel_format);
        EXPECT_EQ(copy.bits, std::string(c.name).find("16") != std::string::npos ? 16 : 8);
    }
}

// A clip's frames, rate, audio (bytes unchanged) and depth survive, in each default codec.
TEST(VideoCopy, KeepsFramesRateAndAudio)
{
    const struct {
        const char* source;
        std::vector<std::string> args;
        const char* output;
        const char* codec;
        AVPixelFormat written;
    } cases[] = {
        {"h264.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "out.mp4", "h264", AV_PIX_FMT_YUV420P},
        {"prores10.mov", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}, "out.mov", "prores",
            AV_PIX_FMT_YUV422P10LE},
        {"ffv1-10.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv422p10le"}, "out.mkv", "ffv1", AV_PIX_FMT_YUV422P10LE},
        // .mp4 is made to play everywhere: 8-bit 4:2:0 whatever the source.
        {"prores10-to-h264.mov", {"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"}, "out.mp4", "h264",
            AV_PIX_FMT_YUV420P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir dir;
        const std::string in = dir.file(c.source), out = dir.file(c.output);
        make_clip(in, c.args, 12);
        const CopyResult copy = copy_clip(in, out);
        EXPECT_EQ(copy.written, c.written) << av_get_pix_fmt_name(copy.written);
        const ClipFacts a = probe_clip(in), b = probe_clip(out);
        EXPECT_EQ(b.first("video")->codec, c.codec);
        EXPECT_EQ(b.video_frames, 12);
        EXPECT_EQ(b.frame_rate.num, 10);
        EXPECT_EQ(b.frame_rate.den, 1);
        EXPECT_EQ(b.width, 64);
        EXPECT_EQ(b.height, 48);
        ASSERT_TRUE(b.first("audio"));
        EXPECT_GT(a.first("audio")->packets, 50);  // 1.2 s of 48 kHz sound
        EXPECT_EQ(b.first("audio")->packets, a.first("audio")->packets);
        EXPECT_EQ(b.first("audio")->bytes_hash, a.first("audio")->bytes_hash);
        // The first and last frames keep their times.
        const auto seconds = [](const ClipFacts& f, bool last) {
            const trellion_test::StreamFacts& v = *f.first("video");
            return double(last ? v.last_pts : v.first_pts) * av_q2d(v.time_base);
        };
        EXPECT_NEAR(seconds(b, false), seconds(a, false), 1e-3);
        EXPECT_NEAR(seconds(b, true), seconds(a, true), 1e-3);
    }
}

// What the demuxer says of a clip: "r_frame_rate", "nb_read_frames", the first frame's time
// and the container's duration, as ffprobe reports them.
std::map<std::string, std::string> ffprobe_facts(const std::string& path)
{
    const trellion_test::RunResult r = trellion_test::run_program({"ffprobe", "-v", "error", "-count_frames",
        "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate,nb_read_frames,start_time:format=duration",
        "-of", "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> facts;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return facts;
}

// Every container the README names plays ten frames of a 25 fps clip as ten frames at 25 fps
// lasting 0.4 s from time 0, whatever time base the source clip had.
TEST(VideoCopy, EachContainerKeepsRateDurationAndFrames)
{
    if (trellion_test::run_program({"ffprobe", "-version"}).status != 0) GTEST_SKIP() << "ffprobe cannot be started";
    for (const char* source : {"src.mp4"}) {
        TempDir dir;
        const std::string in = dir.file(source);
        make_clip(in, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-vf", "setpts=N/25/TB", "-r", "25"}, 10, false);
        for (const char* output : {"out.mp4", "out.mov", "out.mkv", "out.avi", "out.ts", "out.webm"}) {
            SCOPED_TRACE(std::string(source) + " -> " + output);
            const std::string out = dir.file(output);
            copy_clip(in, out);
            auto facts = ffprobe_facts(out);
            EXPECT_EQ(facts["r_frame_rate"], "25/1");
            EXPECT_EQ(facts["nb_read_frames"], "10");
            EXPECT_NEAR(std::atof(facts["duration"].c_str()), 0.4, 0.041) << facts["duration"];
            // A transport stream holds no negative decode times: its first picture is shown
            // after the encoder's reordering delay (two frames of x264's B-frames), as FFmpeg's own.
            const bool ts = std::string(output) == "out.ts";
            EXPECT_NEAR(std::atof(facts["start_time"].c_str()), 0.0, ts ? 0.081 : 1e-3) << facts["start_time"];
        }
    }
}

double mean_difference(const std::string& a, const std::string& b)
{
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    return sum / double(a.size());
}

// The matrix and range are read as declared and written as declared: a misread full range or
// matrix would shift the colours far more than a 4:2:0 round trip does.
TEST(VideoCopy, ColourMatrixAndRangeSurvive)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        AVColorSpace matrix;
        AVColorRange range;
    } cases[] = {
        {"bt709-tv.mp4",
            {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p", "-colorspace", "bt709", "-color_primaries", "bt709",
                "-color_trc", "bt709", "-color_range", "tv"},
            AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
        {"bt601-pc.mp4",
            {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p", "-colorspace", "smpte170m", "-color_primaries",
                "smpte170m", "-color_trc", "smpte170m", "-color_range", "pc"},
            AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG},
        {"bt709-pc.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv444p", "-colorspace", "bt709", "-color_range", "pc"},
            AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string in = dir.file(c.name), out = dir.file(std::string("out-") + c.name);
        make_clip(in, c.args, 5, false);
        // Losslessly encoded 4:4:4, so that only the conversions to RGB and back differ.
        const bool mp4 = std::string(c.name).find(".mp4") != std::string::npos;
        copy_clip(in, out, 0, encode("", mp4 ? std::optional<double>(0.0) : std::nullopt, 0, mp4 ? "yuv444p" : ""));
        const ClipFacts a = probe_clip(in), b = probe_clip(out);
        EXPECT_EQ(a.matrix, c.matrix);
        EXPECT_EQ(b.matrix, c.matrix);
        EXPECT_EQ(b.range, c.range);
        EXPECT_EQ(b.primaries, a.primaries);
        EXPECT_EQ(b.transfer, a.transfer);
        // Decoded the same way by ffmpeg, source and copy look alike.
        EXPECT_LT(mean_difference(raw_frames(in, "rgb24"), raw_frames(out, "rgb24")), 1.0);
    }
}

TEST(VideoCopy, KeepsSubtitles)
{
    TempDir dir;
    const std::string clip = dir.file("clip.mkv"), subs = dir.file("subs.srt"), in = dir.file("in.mkv");
    make_clip(clip, {"-c:v", "ffv1"}, 10);
    trellion_test::write_file(subs, "1\n00:00:00,100 --> 00:00:00,500\nOne\n\n2\n00:00:00,600 --> 00:00:00,900\nTwo\n");
    ASSERT_EQ(trellion_test::run_program({FFMPEG_PROGRAM, "-loglevel", "error", "-i", clip, "-i", subs, "-map", "0",
                                             "-map", "1", "-c", "copy", "-c:s", "srt", in})
                  .status,
        0);
    copy_clip(in, dir.file("out.mkv"));
    const ClipFacts a = probe_clip(in), b = probe_clip(dir.file("out.mkv"));
    ASSERT_TRUE(b.first("subtitle"));
    EXPECT_EQ(b.first("subtitle")->packets, 2);
    EXPECT_EQ(b.first("subtitle")->bytes_hash, a.first("subtitle")->bytes_hash);
    EXPECT_EQ(b.first("subtitle")->first_pts, a.first("subtitle")->first_pts);
    EXPECT_EQ(b.first("audio")->bytes_hash, a.first("audio")->bytes_hash);
}

// A copied packet whose decode time does not advance is moved just after the one before,
// where the output container insists on it, rather than failing the render.
TEST(VideoCopy, RepeatedSoundTimeIsWritten)
{
    TempDir dir;
    const std::string plain = dir.file("plain.mkv"), in = dir.file("repeated.mkv"), out = dir.file("out.mp4");
    make_clip(plain, {"-c:v", "libx264"}, 10);
    trellion_test::remux_repeated_audio_time(plain, in);
    copy_clip(in, out);
    EXPECT_EQ(probe_clip(out).first("audio")->packets, probe_clip(in).first("audio")->packets);
    EXPECT_EQ(probe_clip(out).first("audio")->bytes_hash, probe_clip(in).first("audio")->bytes_hash);
}

TEST(VideoCopy, KeepsRotationAndSampleAspect)
{
    TempDir dir;
    const std::string plain = dir.file("plain.mp4"), in = dir.file("rotated.mp4"), out = dir.file("out.mov");
    make_clip(plain, {"-c:v", "libx264", "-vf", "setsar=4/3"}, 4);
    trellion_test::remux_rotated(plain, in, 90);
    ASSERT_NEAR(std::abs(probe_clip(in).rotation), 90, 1e-6);
    copy_clip(in, out);
    const ClipFacts b = probe_clip(out);
    EXPECT_NEAR(b.rotation, probe_clip(in).rotation, 1e-6);
    EXPECT_EQ(b.sample_aspect.num, 4);
    EXPECT_EQ(b.sample_aspect.den, 3);
}

TEST(VideoCopy, SixteenBitRenderOfEightBitClipKeepsMoreThanEightBits)
{
    TempDir dir;
    const std::string in = dir.file("in.mp4");
    make_clip(in, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 3, false);
    EXPECT_EQ(copy_clip(in, dir.file("plays.mp4"), 16).written, AV_PIX_FMT_YUV420P);  // unless asked for more
    EXPECT_EQ(copy_clip(in, dir.file("out.mp4"), 16, encode("", std::nullopt, 0, "yuv420p10le")).written,
        AV_PIX_FMT_YUV420P10LE);
    const AVPixelFormat master = copy_clip(in, dir.file("out.mkv"), 16).written;
    EXPECT_GT(pixel_format_bits(master), 8) << av_get_pix_fmt_name(master);
    EXPECT_EQ(probe_clip(dir.file("out.mp4")).video_frames, 3);
}

TEST(VideoCopy, EncoderSettingsAreChecked)
{
    TempDir dir;
    const std::string in = dir.file("in.mkv");
    make_clip(in, {"-c:v", "ffv1"}, 2, false);
    EXPECT_THROW(copy_clip(in, dir.file("a.mkv"), 0, encode("", 18.0)), VideoUsageError);  // FFV1 has no crf
    EXPECT_THROW(
        copy_clip(in, dir.file("b.mov"), 0, encode("", std::nullopt, 8000000)), VideoUsageError);  // nor ProRes a rate
    copy_clip(in, dir.file("c.mp4"), 0, encode("", 30.0));
    copy_clip(in, dir.file("c51.mp4"), 0, encode("", 51.0));
    EXPECT_THROW(copy_clip(in, dir.file("c60.mp4"), 0, encode("", 60.0)), VideoUsageError);  // x264 ends at 51
    EXPECT_FALSE(std::ifstream(dir.file("c60.mp4")).good());   // refused before the file is made
    copy_clip(in, dir.file("c60.webm"), 0, encode("", 60.0));  // libvpx's reaches 63
    EXPECT_EQ(probe_clip(dir.file("c60.webm")).video_frames, 2);
    copy_clip(in, dir.file("d.mp4"), 0, encode("", std::nullopt, 500000));
    EXPECT_EQ(probe_clip(dir.file("d.mp4")).video_frames, 2);
}

TEST(VideoCopy, StreamTheContainerCannotHoldIsAnError)
{
    TempDir dir;
    const std::string in = dir.file("pcm.mov");
    make_clip(in, {"-c:v", "prores_ks", "-c:a", "pcm_s24le"}, 2);
    try {
        copy_clip(in, dir.file("out.mp4"));
        FAIL() << "no error";
    } catch (const VideoUsageError& e) {
        EXPECT_NE(std::string(e.what()).find("pcm_s24le"), std::string::npos) << e.what();
    }
    copy_clip(in, dir.file("out.mkv"));
    EXPECT_EQ(probe_clip(dir.file("out.mkv")).first("audio")->codec, "pcm_s24le");
}

// Reads a whole clip; returns the error text, empty when it reads cleanly.
std::string read_error(const std::string& path)
{
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    try {
        VideoReader reader(path);
        while (reader.next(picture.get(), packet.get()) != VideoReader::Item::End) {
            av_frame_unref(picture.get());
            av_packet_unref(packet.get());
        }
    } catch (const VideoError& e) {
        return e.what();
    }
    return "";
}

TEST(VideoRead, DamagedFilesAreRefusedByName)
{
    TempDir dir;
    // Cut at 95%, a file with its index at the end loses only tags; the others lose frames
    // or sound.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<double> cuts;
    } clips[] = {
        {"a.mp4", {"-c:v", "libx264"}, {0.3, 0.7}},
        {"b.mkv", {"-c:v", "ffv1"}, {0.3, 0.7, 0.95}},
        {"c.mov", {"-c:v", "prores_ks"}, {0.3, 0.7}},
        {"d.mkv", {"-c:v", "libx264"}, {0.3, 0.7, 0.95}},
        {"e.mp4", {"-c:v", "libx264", "-movflags", "+faststart"}, {0.3, 0.7, 0.95}},
    };
    for (const auto& c : clips) {
        const std::string path = dir.file(c.name);
        make_clip(path, c.args, 20);
        EXPECT_EQ(read_error(path), "") << c.name;
        const std::string bytes = trellion_test::read_file(path);
        for (double keep : c.cuts) {
            const std::string cut = dir.file(std::string("cut-") + std::to_string(int(keep * 100)) + "-" + c.name);
            trellion_test::write_file(cut, bytes.substr(0, static_cast<size_t>(double(bytes.size()) * keep)));
            const std::string error = read_error(cut);
            EXPECT_NE(error.find(cut), std::string::npos) << "no error naming " << cut << ": \"" << error << "\"";
        }
    }
    const std::string garbage = dir.file("noise.mp4");
    trellion_test::write_file(garbage, std::string(5000, '\x5a'));
    EXPECT_NE(read_error(garbage).find(garbage), std::string::npos);
    EXPECT_NE(read_error(dir.file("missing.mp4")).find("no such file"), std::string::npos);
    const std::string sound = dir.file("sound.mka");
    ASSERT_EQ(trellion_test::run_program(
                  {FFMPEG_PROGRAM, "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=0.5", sound})
                  .status,
        0);
    EXPECT_NE(read_error(sound).find("has no video stream"), std::string::npos);
}

// MPEG-2's sequence display extension gives the colour description as bytes that FFmpeg copies
// unchecked: a number no enumeration names is read as unspecified (never held as the enum
// type), and the description around it is kept.
TEST(VideoRead, ColourNumbersOutsideTheEnumerationsAreUnspecified)
{
    TempDir dir;
    const std::string in = dir.file("colour.mpg"), bad = dir.file("colour-130.mpg");
    make_clip(in, {"-c:v", "mpeg2video", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}, 5,
        false);
    std::string bytes = trellion_test::read_file(in);
    int patched = 0;
    for (size_t at = bytes.find(std::string("\0\0\1\xb5", 4)); at != std::string::npos && at + 8 < bytes.size();
         at = bytes.find(std::string("\0\0\1\xb5", 4), at + 1)) {
        const unsigned char id = static_cast<unsigned char>(bytes[at + 4]);
        if (id >> 4 != 2 || (id & 1) == 0) continue;  // a sequence display extension with a colour description
        bytes[at + 6] = static_cast<char>(130);       // transfer characteristics
        ++patched;
    }
    ASSERT_GT(patched, 0) << "ffmpeg wrote no colour description";
    trellion_test::write_file(bad, bytes);
    VideoReader reader(bad);
    EXPECT_EQ(reader.info().transfer, AVCOL_TRC_UNSPECIFIED);
    EXPECT_EQ(reader.info().primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(reader.info().matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(read_error(bad), "");
}

}  // namespace
}  // namespace trellion::video
