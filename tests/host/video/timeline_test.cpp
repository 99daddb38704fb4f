// Sound and time follow the pictures: a range of a clip takes the sound under it, whether the
// clip's own or --audio FILE's (FILE lies on the clip's timeline). A beep at a known time of
// the input must land on the frame it lies under in the input, in every container.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>
#include <string>
#include <stdexcept>

#include "tests/support/clips.h"

namespace {

using trellion_test::clip_timecode;
using trellion_test::frame_timecode;
using trellion_test::make_timecoded_clip;
using trellion_test::run_ffmpeg;
using trellion_test::run_program;
using trellion_test::run_render;
using trellion_test::TempDir;
using Result = trellion_test::RunResult;

constexpr int kRate = 48000;

// When path's first sound stream starts, in seconds (a range of copied sound starts with its
// first whole packet, a little after the range's first frame).
double sound_start(const std::string& path)
{
    const Result r = run_program({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
        "stream=start_time", "-of", "csv=p=0", path});
    if (r.status != 0) throw std::runtime_error("ffprobe: " + r.err);
    return std::stod(r.out);
}

// Seconds from the clip's time 0 to its sound's first sample louder than a whisper, -1 if none:
// FFmpeg decodes it to mono 16-bit samples, as a player would play it.
double onset(const std::string& path)
{
    const Result r =
        run_ffmpeg({"-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", std::to_string(kRate), "-"});
    if (r.status != 0) throw std::runtime_error("ffmpeg: " + r.err);
    for (size_t i = 0; i + 1 < r.out.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, r.out.data() + i, 2);
        if (std::abs(int(v)) > 1000) return sound_start(path) + double(i / 2) / kRate;
    }
    return -1;
}

class Timeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Four seconds at 24 frames a second; silence but for a beep at 3.02 s, under frame 72.
        const Result made = run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=4", "-f", "lavfi",
            "-i", "aevalsrc='if(between(t,3.02,3.12),0.5*sin(2*PI*1000*(t-3.02)),0)':s=48000:d=4", "-c:v", "mjpeg",
            "-c:a", "pcm_s16le", "-shortest", dir.file("beep.mov")});
        if (made.status == 127) GTEST_SKIP() << "ffmpeg cannot be started";
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_NEAR(onset(dir.file("beep.mov")), 3.02, 0.001);
    }
    TempDir dir;
};

struct Cut {
    const char* output;
    bool audio_file;  // --audio beep.mov, else the clip's own sound
};

// Frames 48-95 are seconds 2 to 4 of the input: the beep at 3.02 s lies under their frame 24,
// 1.02 s in, with the clip's own sound (copied) and with --audio FILE (copied, or encoded where the
// container cannot hold PCM).
TEST_F(Timeline, BeepLandsUnderItsFrameInARange)
{
    const Cut cuts[] = {
        {"own.mov", false}, {"own.mkv", false}, {"file.mov", true}, {"file.mkv", true}, {"file.mp4", true}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {dir.file("beep.mov"), dir.file(c.output), "--frames", "48-95", "-q"};
        if (c.audio_file) args.insert(args.end(), {"--audio", dir.file("beep.mov")});
        const Result r = run_render(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const double at = onset(dir.file(c.output));
        EXPECT_NEAR(at, 1.02, 0.002);
        EXPECT_EQ(int(std::floor(at * 24)), 24);
    }
    // From the clip's first frame, the beep stays at 3.02 s.
    const Result whole = run_render(
        {dir.file("beep.mov"), dir.file("whole.mkv"), "--frames", "0-95", "--audio", dir.file("beep.mov"), "-q"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NEAR(onset(dir.file("whole.mkv")), 3.02, 0.002);
}

// A master's PCM sound, which .mp4 and .mpg refuse as it is, is encoded with --audio-codec, and
// still follows the range; a name that is no sound encoder, or one the container cannot hold, is
// refused before any file.
TEST_F(Timeline, AudioCodecEncodesTheClipsOwnSound)
{
    const Result refused = run_render({dir.file("beep.mov"), dir.file("as_is.mp4"), "--frames", "48-95", "-q"});
    EXPECT_NE(refused.status, 0);
    const Result r =
        run_render({dir.file("beep.mov"), dir.file("aac.mp4"), "--frames", "48-95", "--audio-codec", "aac", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(onset(dir.file("aac.mp4")), 1.02, 0.002);
    const std::pair<const char*, const char*> bad[] = {
        {"mp3x", "this FFmpeg has no sound encoder of that name"}, {"pcm_s16le", "container of"}};
    for (const auto& [name, says] : bad) {
        const Result b = run_render({dir.file("beep.mov"), dir.file("bad.mp4"), "--audio-codec", name, "-q"});
        EXPECT_EQ(b.status, 2) << name << ": " << b.err;
        EXPECT_NE(b.err.find(says), std::string::npos) << b.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.mp4")));
    }
    // MPEG program streams hold no 16-bit little-endian PCM, which FFmpeg finds only as the
    // file is begun: the failure gives its muxer's reason, leaves no file, and --audio-codec
    // is the way out.
    const Result mpg = run_render({dir.file("beep.mov"), dir.file("as_is.mpg"), "--frames", "0-23", "-q"});
    EXPECT_EQ(mpg.status, 1) << mpg.err;
    EXPECT_NE(mpg.err.find("Unsupported audio codec"), std::string::npos) << mpg.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("as_is.mpg")));
    const Result mp2 =
        run_render({dir.file("beep.mov"), dir.file("mp2.mpg"), "--frames", "0-23", "--audio-codec", "mp2", "-q"});
    EXPECT_EQ(mp2.status, 0) << mp2.err;
}

// An odd size cannot be 4:2:0, which a playback container's players expect: the render says so,
// naming the format written and the ways out; asked for with --pix-fmt, it says nothing.
TEST(OddSize, ToAPlaybackContainerIsSaidWithTheWayOut)
{
    TempDir dir;
    const Result made = run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=66x38:rate=24", "-vf", "scale=65:37",
        "-pix_fmt", "rgb24", "-frames:v", "3", "-start_number", "1", dir.file("f.%d.png")});
    if (made.status == 127) GTEST_SKIP() << "ffmpeg cannot be started";
    ASSERT_EQ(made.status, 0) << made.err;
    const Result odd = run_render({dir.file("f.%d.png"), dir.file("odd.mp4")});
    ASSERT_EQ(odd.status, 0) << odd.err;
    for (const char* said : {"65x37 has an odd side, so its pictures cannot be 4:2:0 (yuv420p)", "written yuv444p",
             "H.264 High 4:4:4", "Give an even size, or --pix-fmt yuv444p"})
        EXPECT_NE(odd.err.find(said), std::string::npos) << said << " in: " << odd.err;
    const Result asked = run_render({dir.file("f.%d.png"), dir.file("asked.mp4"), "--pix-fmt", "yuv444p"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.err.find("odd side"), std::string::npos) << asked.err;
    const Result mkv = run_render({dir.file("f.%d.png"), dir.file("odd.mkv")});
    ASSERT_EQ(mkv.status, 0) << mkv.err;
    EXPECT_EQ(mkv.err.find("odd side"), std::string::npos) << mkv.err;
}

struct Timed {
    std::vector<std::string> args;                          // after INPUT (the 01:00:00:00 clip) and OUTPUT
    const char* output;                                     // a clip, or a frame pattern whose frames are checked
    std::vector<std::pair<const char*, const char*>> want;  // file (OUTPUT itself: "") and timecode
};

// A range's timecode is its first frame's, in every container that holds one and in the EXR
// and DPX headers of frames written from a clip (each frame its own); frames carry theirs into
// a clip; --timecode sets the first frame's; one that is not a timecode at the clip's rate is
// refused before any file.
TEST(Timecode, FollowsTheRangeIntoClipsAndFrames)
{
    TempDir dir;
    const std::string clip = dir.file("tc.mov");
    make_timecoded_clip(clip, 4);
    if (run_program({"oiiotool", "--help"}).status == 127) GTEST_SKIP() << "oiiotool is not installed";
    const Timed cases[] = {
        {{"--frames", "48-95"}, "range.mov", {{"", "01:00:02:00"}}},
        {{"--frames", "48-95"}, "range.mp4", {{"", "01:00:02:00"}}},
        {{"--frames", "48-95"}, "range.mkv", {{"", "01:00:02:00"}}},
        {{}, "whole.mkv", {{"", "01:00:00:00"}}},
        {{"--frames", "48-50"}, "e.%04d.exr", {{"e.0048.exr", "01:00:02:00"}, {"e.0050.exr", "01:00:02:02"}}},
        {{"--frames", "70-90x10"}, "d.%04d.dpx", {{"d.0070.dpx", "01:00:02:22"}, {"d.0090.dpx", "01:00:03:18"}}},
        {{"--frames", "0-9", "--timecode", "10:00:00:05"}, "given.mp4", {{"", "10:00:00:05"}}},
        {{"--frames", "2-3", "--timecode", "23:59:59:23"}, "g.%d.exr",
            {{"g.2.exr", "23:59:59:23"}, {"g.3.exr", "00:00:00:00"}}},
    };
    for (const Timed& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {clip, dir.file(c.output), "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run_render(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [file, timecode] : c.want) {
            if (*file)
                EXPECT_EQ(frame_timecode(dir.file(file)), timecode) << file;
            else
                EXPECT_EQ(clip_timecode(dir.file(c.output)), timecode);
        }
    }
    // Frames carry their timecode into a clip: the first frame's.
    const Result back = run_render({dir.file("e.%04d.exr"), dir.file("back.mov"), "--frames", "49-50", "-q"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(clip_timecode(dir.file("back.mov")), "01:00:02:01");
    const std::pair<const char*, const char*> refused[] = {{"1:00:00:00", "a timecode is HH:MM:SS:FF"},
        {"01:60:00:00", "a timecode is HH:MM:SS:FF"}, {"01:00:00:24", "frame 24 is past the 24 frames a second"}};
    for (const auto& [text, says] : refused) {
        const Result r = run_render({clip, dir.file("refused.mov"), "--timecode", text});
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("refused.mov")));
    }
}

}  // namespace
