// `trellion render` on clips, through the built binary and module: what a clip keeps, that a
// lossless clip's rendered frames are the still path's to the byte, ranges, frames in and out,
// and the refusals, each leaving no file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/clips.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

extern "C" {
#include <libavutil/rational.h>
}

namespace {

using trellion_test::ClipFacts;
using trellion_test::make_clip;
using trellion_test::probe_clip;
using trellion_test::raw_frames;
using trellion_test::TempDir;
using Result = trellion_test::RunResult;

// A look that changes every pixel visibly.
const std::vector<std::string> kLook = {"--x-process-type", "E6C41", "--contrast", "60", "--vignetting-amount", "180"};

Result trellion(std::vector<std::string> args, bool with_look = true)
{
    if (with_look) args.insert(args.end(), kLook.begin(), kLook.end());
    return trellion_test::run_render(args);
}

int pixel_format_bits_of(AVPixelFormat f)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    int bits = 0;
    for (int i = 0; d && i < d->nb_components; ++i) bits = std::max(bits, d->comp[i].depth);
    return bits;
}

double seconds(const trellion_test::StreamFacts& s, int64_t t)
{
    return double(t) * av_q2d(s.time_base);
}

TEST(VideoRender, ClipKeepsFramesRateAndSound)
{
    const struct {
        const char* source;
        std::vector<std::string> args;
        const char* output;
        const char* codec;
        const char* pixel_format;
    } cases[] = {
        {"h264.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "out.mp4", "h264", "yuv420p"},
        {"prores10.mov", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}, "out.mov", "prores",
            "yuv422p10le"},
        {"ffv1-10.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv422p10le"}, "out.mkv", "ffv1", "yuv422p10le"},
        // A transport stream starts at 1.4 s and counts in 1/90000 s; MPEG-4 part 2 in AVI takes
        // neither.
        {"h264.ts", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "out.avi", "mpeg4", "yuv420p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir dir;
        const std::string in = dir.file(c.source), out = dir.file(c.output);
        make_clip(in, c.args, 12);
        const Result r = trellion({in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const ClipFacts a = probe_clip(in), b = probe_clip(out);
        EXPECT_EQ(b.first("video")->codec, c.codec);
        EXPECT_STREQ(av_get_pix_fmt_name(b.pixel_format), c.pixel_format);
        EXPECT_EQ(b.video_frames, 12);
        EXPECT_EQ(av_cmp_q(b.frame_rate, AVRational{10, 1}), 0);
        ASSERT_TRUE(b.first("audio"));
        EXPECT_EQ(b.first("audio")->packets, a.first("audio")->packets);
        EXPECT_EQ(b.first("audio")->bytes_hash, a.first("audio")->bytes_hash);
        // The clip starts at time 0, as FFmpeg's own tools make it; the frames keep their spacing.
        const auto& va = *a.first("video");
        const auto& vb = *b.first("video");
        EXPECT_LT(seconds(vb, vb.first_pts), 0.05);
        EXPECT_NEAR(seconds(vb, vb.last_pts) - seconds(vb, vb.first_pts),
            seconds(va, va.last_pts) - seconds(va, va.first_pts), 1e-3);
        // The look is applied: the frames are not the source's.
        EXPECT_NE(raw_frames(in, "rgb24"), raw_frames(out, "rgb24"));
        std::vector<std::string> files = {c.output, c.source};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(dir.list(), files);
    }
}

// Frames as ffmpeg decodes them, written to PNG, rendered one by one on the still path, must
// equal the clip rendered in one go, in every combination of clip and frames in and out.
TEST(VideoRender, LosslessClipEqualsStillPathByteForByte)
{
    const struct {
        const char* pix_fmt;     // of the source clip
        const char* png_fmt;     // of the extracted frames
        const char* compare_as;  // raw pixels compared
    } cases[] = {{"bgr0", "rgb24", "rgb24"}, {"gbrp16le", "rgb48be", "rgb48le"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pix_fmt);
        TempDir dir;
        const std::string clip = dir.file("clip.mkv");
        make_clip(clip, {"-c:v", "ffv1", "-pix_fmt", c.pix_fmt}, 6);
        ASSERT_EQ(trellion_test::run_program({FFMPEG_PROGRAM, "-loglevel", "error", "-i", clip, "-start_number", "0",
                                                 "-pix_fmt", c.png_fmt, dir.file("in.%04d.png")})
                      .status,
            0);
        Result r = trellion({dir.file("in.%04d.png"), dir.file("still.%04d.png"), "--frames", "0-5"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string still = raw_frames(dir.file("still.%04d.png"), c.compare_as, {"-start_number", "0"});
        ASSERT_EQ(still.size(), raw_frames(clip, c.compare_as).size());

        r = trellion({clip, dir.file("out.mkv")});  // clip to clip
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(raw_frames(dir.file("out.mkv"), c.compare_as) == still) << "clip to clip differs";

        r = trellion({clip, dir.file("frame.%04d.png")});  // clip to frames
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(raw_frames(dir.file("frame.%04d.png"), c.compare_as, {"-start_number", "0"}) == still)
            << "clip to frames differs";

        r = trellion(
            {dir.file("in.%04d.png"), dir.file("made.mkv"), "--frames", "0-5", "--fps", "10"});  // frames to clip
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(raw_frames(dir.file("made.mkv"), c.compare_as) == still) << "frames to clip differs";

        // A range is the same frames of the whole.
        r = trellion({clip, dir.file("range.mkv"), "--frames", "2-4"});
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t frame_bytes = still.size() / 6;
        EXPECT_TRUE(raw_frames(dir.file("range.mkv"), c.compare_as) == still.substr(2 * frame_bytes, 3 * frame_bytes))
            << "the range holds other frames";
    }
}

// Frames with alpha below full, made into a lossless clip, keep their alpha and equal the
// still path's frames.
TEST(VideoRender, FramesWithAlphaKeepItInALosslessClip)
{
    TempDir dir;
    ASSERT_EQ(trellion_test::run_program(
                  {FFMPEG_PROGRAM, "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-vf",
                      "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='4*X'", "-frames:v", "3", "-start_number",
                      "0", dir.file("in.%04d.png")})
                  .status,
        0);
    Result r = trellion({dir.file("in.%04d.png"), dir.file("still.%04d.png"), "--frames", "0-2"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = trellion({dir.file("in.%04d.png"), dir.file("made.mkv"), "--frames", "0-2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string still = raw_frames(dir.file("still.%04d.png"), "rgba", {"-start_number", "0"});
    EXPECT_TRUE(raw_frames(dir.file("made.mkv"), "rgba") == still);
    EXPECT_EQ(uint8_t(still[3 + 4 * 10]), 40);  // alpha 4 x column 10, unchanged by the look
}

// The same command makes the same bytes on every run. ProRes and FFV1 make them whatever
// --threads says; x264 lays its frames out by its threads, which follow --threads, so there
// the thread count is part of the command.
TEST(VideoRender, SameBytesOnEveryRunAndThreadCount)
{
    TempDir dir;
    const std::string in = dir.file("in.mp4");
    make_clip(in, {"-c:v", "libx264"}, 8);
    const struct {
        const char* ext;
        bool any_thread_count;
    } cases[] = {{".mp4", false}, {".mov", true}, {".mkv", true}};
    for (const auto& c : cases) {
        std::string bytes[3];
        const char* threads[] = {"1", "7", "7"};
        for (int i = 0; i < 3; ++i) {
            const std::string out = dir.file(std::to_string(i) + c.ext);
            ASSERT_EQ(trellion({in, out, "--threads", threads[i]}).status, 0) << c.ext;
            bytes[i] = trellion_test::read_file(out);
        }
        EXPECT_FALSE(bytes[1].empty()) << c.ext;
        EXPECT_TRUE(bytes[1] == bytes[2]) << c.ext << ": two runs of one command differ";
        if (c.any_thread_count) {
            EXPECT_TRUE(bytes[0] == bytes[1]) << c.ext << ": --threads 1 and 7 differ";
        }
    }
}

TEST(VideoRender, RangeCutsTheSoundToMatch)
{
    TempDir dir;
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    make_clip(in, {"-c:v", "libx264"}, 30);
    const Result r = trellion({in, out, "--frames", "10-19"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ClipFacts b = probe_clip(out);
    EXPECT_EQ(b.video_frames, 10);
    const auto& video = *b.first("video");
    const auto& audio = *b.first("audio");
    EXPECT_NEAR(seconds(video, video.first_pts), 0.0, 1e-3);
    EXPECT_NEAR(seconds(video, video.last_pts), 0.9, 1e-3);
    // Whole packets of sound (21 ms each) from the range's start to its end.
    EXPECT_NEAR(seconds(audio, audio.first_pts), 0.0, 0.025);
    EXPECT_NEAR(seconds(audio, audio.last_pts), 0.98, 0.025);
}

TEST(VideoRender, FramesMadeIntoClipAtFps)
{
    TempDir dir;
    make_clip(dir.file("src.mkv"), {"-c:v", "ffv1"}, 5, false);
    ASSERT_EQ(trellion_test::run_program(
                  {FFMPEG_PROGRAM, "-loglevel", "error", "-i", dir.file("src.mkv"), dir.file("f.%03d.png")})
                  .status,
        0);
    const Result r = trellion({dir.file("f.%03d.png"), dir.file("out.mp4"), "--frames", "1-5", "--fps", "23.976"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ClipFacts b = probe_clip(dir.file("out.mp4"));
    EXPECT_EQ(b.video_frames, 5);
    EXPECT_EQ(av_cmp_q(b.frame_rate, AVRational{24000, 1001}), 0);
    EXPECT_EQ(b.first("video")->codec, "h264");
    EXPECT_EQ(b.matrix, AVCOL_SPC_SMPTE170M);  // RGB made into YUV declares the matrix it used
    EXPECT_EQ(b.range, AVCOL_RANGE_MPEG);
}

// --bits overrides the depth the source implies; the output follows the render's depth.
// ffprobe's codec_name, codec_tag_string, pix_fmt and profile of a clip's first video stream.
std::string probe_video(const std::string& path)
{
    const Result r = trellion_test::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
        "stream=codec_name,codec_tag_string,pix_fmt,profile", "-of", "csv=p=0", path});
    return r.out.substr(0, r.out.find('\n'));  // a transport stream lists its program's copy after it
}

// Deep and full-chroma sources become clips that play everywhere in .mp4 and .ts, keep their
// depth in the mastering containers, and get what --pix-fmt asks; H.265 in .mp4 is tagged hvc1.
TEST(VideoRender, OutputFormatsPlayEverywhereUnlessAskedForMore)
{
    if (trellion_test::run_program({"ffprobe", "-version"}).status != 0) GTEST_SKIP() << "ffprobe cannot be started";
    const struct {
        const char* source;
        std::vector<std::string> args;  // after INPUT OUTPUT
        const char* output;
        const char* probed;  // codec,profile,pix_fmt,tag as ffprobe prints them (csv, its field order)
    } cases[] = {
        {"ten.mov", {}, "out.mp4", "h264,High,avc1,yuv420p"},
        {"rgb16.mkv", {}, "out.mp4", "h264,High,avc1,yuv420p"},
        {"rgb16.mkv", {}, "out.ts", "h264,High,[27][0][0][0],yuv420p"},
        {"ten.mov", {"--codec", "libx265"}, "out.mp4", "hevc,Main,hvc1,yuv420p"},
        {"ten.mov", {}, "out.mov", "prores,HQ,apch,yuv422p10le"},
        {"ten.mov", {"--pix-fmt", "yuv422p10le"}, "out.mp4", "h264,High 4:2:2,avc1,yuv422p10le"},
        {"ten.mov", {"--pix-fmt", "yuv444p"}, "out.ts", "h264,High 4:4:4 Predictive,[27][0][0][0],yuv444p"},
    };
    TempDir dir;
    make_clip(dir.file("ten.mov"), {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}, 3, false);
    make_clip(dir.file("rgb16.mkv"), {"-c:v", "ffv1", "-pix_fmt", "gbrp16le"}, 3, false);
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = dir.file(std::to_string(n++) + c.output);
        SCOPED_TRACE(std::string(c.source) + " -> " + out);
        std::vector<std::string> args = {dir.file(c.source), out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = trellion(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe_video(out), c.probed);
        EXPECT_EQ(probe_clip(out).video_frames, 3);
    }
    // FFV1 masters keep the render's depth.
    ASSERT_EQ(trellion({dir.file("ten.mov"), dir.file("out.mkv")}).status, 0);
    EXPECT_GT(pixel_format_bits_of(probe_clip(dir.file("out.mkv")).pixel_format), 8);
    // A format the encoder does not take, or none at all, is a usage error that makes no file.
    for (const char* bad : {"rgb24", "nosuch"}) {
        const Result r =
            trellion({dir.file("ten.mov"), dir.file(std::string("bad-") + bad + ".mp4"), "--pix-fmt", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--pix-fmt"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    }
    const Result r = trellion({dir.file("ten.mov"), dir.file("still.png"), "--pix-fmt", "yuv420p"});
    EXPECT_EQ(r.status, 2) << r.err;
    for (const std::string& name : dir.list()) EXPECT_EQ(name.find("bad-"), std::string::npos) << name;
}

TEST(VideoRender, BitsChooseTheRenderDepth)
{
    const struct {
        const char* source;
        std::vector<std::string> args;
        const char* bits;
        const char* output;
        const char* pixel_format;
    } cases[] = {
        {"ten.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv422p10le"}, "8", "out.mkv", "yuv422p"},
        {"eight.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "16", "out.mp4", "yuv420p"},  // plays everywhere
        {"eight.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv422p"}, "8", "out.mov", "yuv422p10le"},  // ProRes is never 8-bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir dir;
        make_clip(dir.file(c.source), c.args, 3, false);
        const Result r = trellion({dir.file(c.source), dir.file(c.output), "--bits", c.bits});
        ASSERT_EQ(r.status, 0) << r.err;
        const ClipFacts b = probe_clip(dir.file(c.output));
        EXPECT_STREQ(av_get_pix_fmt_name(b.pixel_format), c.pixel_format);
        EXPECT_EQ(b.video_frames, 3);
    }
}

TEST(VideoRender, ColourDescriptionSurvives)
{
    TempDir dir;
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    make_clip(in,
        {"-c:v", "libx264", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range",
            "pc"},
        3, false);
    const Result r = trellion({in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const ClipFacts b = probe_clip(out);
    EXPECT_EQ(b.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(b.range, AVCOL_RANGE_JPEG);
    EXPECT_EQ(b.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(b.transfer, AVCOL_TRC_BT709);

    // Motion JPEG, decoded to a full-range "yuvj" format, stays full range in the H.264 copy.
    const std::string mjpeg = dir.file("camera.avi"), copy = dir.file("camera.mp4");
    make_clip(mjpeg, {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}, 3, false);
    ASSERT_EQ(trellion({mjpeg, copy}).status, 0);
    EXPECT_EQ(probe_clip(copy).range, AVCOL_RANGE_JPEG);
}

TEST(VideoRender, RefusalsNameTheProblemAndLeaveNoFile)
{
    TempDir dir;
    const std::string in = dir.file("in.mp4");
    make_clip(in, {"-c:v", "libx264"}, 10);
    const std::string bytes = trellion_test::read_file(in);
    const std::string cut = dir.file("cut.mkv");
    make_clip(cut, {"-c:v", "ffv1"}, 10);
    trellion_test::write_file(cut, trellion_test::read_file(cut).substr(0, 9000));
    const std::string existing = dir.file("existing.mp4");
    trellion_test::write_file(existing, "keep me");

    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{in, existing}, 1, existing},
        {{cut, dir.file("a.mkv")}, 1, cut + ": is truncated or damaged"},
        {{in, in, "-y"}, 2, in},
        {{in, dir.file("b.mp4"), "--codec", "nosuch"}, 2, "--codec"},
        {{in, dir.file("c.mkv"), "--crf", "20"}, 2, "--crf"},
        {{in, dir.file("d.mp4"), "--crf", "99"}, 2, "--crf"},
        // The encoder's own range: x264's and x265's end at 51, libvpx's at 63.
        {{in, dir.file("l.mp4"), "--crf", "60"}, 2, "--crf: the libx264 encoder refuses 60 (its range is 0 to 51)"},
        {{in, dir.file("m.mp4"), "--crf", "51.5", "--codec", "libx265"}, 2, "--crf: the libx265 encoder refuses 51.5"},
        {{in, dir.file("n.mov"), "--pix-fmt", "yuv420p"}, 2, "--pix-fmt: the prores_ks encoder does not take yuv420p"},
        {{in, dir.file("e.mp4"), "--bitrate", "fast"}, 2, "--bitrate"},
        {{in, dir.file("f.mp4"), "--fps", "30"}, 2, "--fps"},
        {{in, dir.file("g.mp4"), "--frames", "5-40"}, 2, "--frames"},
        {{in, dir.file("k.%04d.png"), "--frames", "0-99999999999"}, 2, "--frames"},
        {{in, dir.file("h.png")}, 2, "OUTPUT"},
        {{in, dir.file("i.%04d.png"), "--codec", "libx264"}, 2, "--codec"},
        {{dir.file("missing.mp4"), dir.file("j.mp4")}, 1, "missing.mp4"},
    };
    for (const auto& c : cases) {
        const Result r = trellion(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(trellion_test::read_file(existing), "keep me");
    EXPECT_EQ(trellion_test::read_file(in), bytes);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"cut.mkv", "existing.mp4", "in.mp4"}));
    // With -y the existing file is replaced.
    const Result r = trellion({in, existing, "-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe_clip(existing).video_frames, 10);
}

// A clip read into frames takes what a sequence does: --frames with a step or a list,
// --start-number and --skip-existing, each frame the bytes a render of every frame gives it
// (MP4 and Matroska decode from a key frame before the first frame wanted); a clip OUTPUT
// refuses them.
TEST(VideoRender, ClipIntoFramesTakesStepsListsKeptFramesAndNumbers)
{
    TempDir dir;
    const std::string mp4 = dir.file("in.mp4"), mkv = dir.file("in.mkv");
    make_clip(mp4, {"-c:v", "libx264", "-g", "4", "-bf", "2"}, 20);
    make_clip(mkv, {"-c:v", "ffv1", "-g", "1"}, 20, false);
    for (const std::string& in : {mp4, mkv}) {
        SCOPED_TRACE(in);
        const std::string all = dir.file("all" + in.substr(in.size() - 4) + "/f.%04d.png");
        ASSERT_EQ(trellion({in, all, "-q"}).status, 0);
        const auto frame = [&](const std::string& pattern, int n) {
            char name[16];
            std::snprintf(name, sizeof name, "%04d", n);
            return trellion_test::read_file(pattern.substr(0, pattern.find("%04d")) + name + ".png");
        };
        const struct {
            std::vector<std::string> args;
            std::vector<std::pair<int, int>> written;  // output number, frame of the clip
        } cases[] = {
            {{"--frames", "2-12x5,15"}, {{2, 2}, {7, 7}, {12, 12}, {15, 15}}},
            {{"--frames", "3-6", "--start-number", "101"}, {{101, 3}, {102, 4}, {103, 5}, {104, 6}}},
            {{"--frames", "10,4", "--start-number", "1"}, {{1, 4}, {7, 10}}},
        };
        int k = 0;
        for (const auto& c : cases) {
            const std::string out = dir.file("case" + std::to_string(k++) + in.substr(in.size() - 4) + "/f.%04d.png");
            std::vector<std::string> args = {in, out, "-q"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Result r = trellion(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const auto files = std::filesystem::directory_iterator(out.substr(0, out.rfind('/')));
            EXPECT_EQ(static_cast<size_t>(std::distance(begin(files), end(files))), c.written.size());
            for (const auto& [number, source] : c.written)
                EXPECT_TRUE(frame(out, number) == frame(all, source)) << "output " << number << ", frame " << source;
        }
        // A re-run after an interruption: the frames on disk are kept as they are (one of them
        // marked here), the missing ones rendered as before.
        const std::string folder = all.substr(0, all.rfind('/'));
        std::filesystem::remove(folder + "/f.0000.png");
        std::filesystem::remove(folder + "/f.0013.png");
        const std::string first_rendered = frame(all, 1);
        trellion_test::write_file(folder + "/f.0005.png", "kept");
        const Result r = trellion({in, all, "--skip-existing"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("kept 18 output frames already on disk (--skip-existing); 2 to render"), std::string::npos)
            << r.err;
        EXPECT_EQ(frame(all, 5), "kept");
        EXPECT_TRUE(frame(all, 1) == first_rendered);
        const std::string again = dir.file("again" + in.substr(in.size() - 4) + "/f.%04d.png");
        ASSERT_EQ(trellion({in, again, "--frames", "0,13", "-q"}).status, 0);
        EXPECT_TRUE(frame(all, 0) == frame(again, 0));
        EXPECT_TRUE(frame(all, 13) == frame(again, 13));
    }
    // Where they mean nothing, they are refused before any file.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{mp4, dir.file("a.mp4"), "--skip-existing"}, "--skip-existing applies to frames written as images"},
        {{mp4, dir.file("b.mov"), "--start-number", "5"}, "--start-number applies to frames written as images"},
        {{mp4, dir.file("c.mkv"), "--frames", "1-9x2"}, "--frames 1-9x2: a clip OUTPUT is made of one run of frames"},
        {{mp4, dir.file("d/f.%04d.png"), "--skip-existing", "-y"}, "--skip-existing keeps outputs; -y replaces them"},
    };
    ASSERT_FALSE(std::filesystem::exists(dir.file("d")));
    for (const auto& c : refused) {
        const Result r = trellion(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(c.args[1])) << c.args[1];
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("d")));
}

// SIGINT or SIGTERM in the middle of a clip leaves neither the output nor its temporary file.
TEST(VideoRender, InterruptLeavesNoPartialFile)
{
    TempDir dir;
    const std::string in = dir.file("in.mkv");
    make_clip(in, {"-c:v", "ffv1"}, 300, false, "640x480");
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string out = dir.file("out.mp4");
        trellion_test::Launch launch;
        launch.argv = trellion_test::trellion_argv({"render", in, out, "--threads", "1"});
        launch.err = "/dev/null";
        const pid_t pid = trellion_test::start_program(launch);
        // Wait until the temporary output exists, so that the signal lands mid-render.
        for (int i = 0; i < 400 && dir.list().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << "signal " << sig;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.mkv"})) << "signal " << sig;
    }
}

}  // namespace
