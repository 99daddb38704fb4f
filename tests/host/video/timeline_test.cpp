// Sound and time follow the pictures: a range of a clip takes the sound under it, whether the
// clip's own or --audio FILE's (FILE lies on the clip's timeline). A beep at a known time of
// the input must land on the frame it lies under in the input, in every container.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <stdexcept>

#include "tests/support/clips.h"

namespace {

using trellion_test::run_program;
using trellion_test::TempDir;
using Result = trellion_test::RunResult;

Result trellion(std::vector<std::string> args)
{
    args.insert(args.begin(), {TRELLION_EXE, "render"});
    return run_program(args);
}

Result ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {FFMPEG_PROGRAM, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
    return run_program(args);
}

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
        ffmpeg({"-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", std::to_string(kRate), "-"});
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
        const Result made = ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=4", "-f", "lavfi", "-i",
            "aevalsrc='if(between(t,3.02,3.12),0.5*sin(2*PI*1000*(t-3.02)),0)':s=48000:d=4", "-c:v", "mjpeg", "-c:a",
            "pcm_s16le", "-shortest", dir.file("beep.mov")});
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
        const Result r = trellion(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const double at = onset(dir.file(c.output));
        EXPECT_NEAR(at, 1.02, 0.002);
        EXPECT_EQ(int(std::floor(at * 24)), 24);
    }
    // From the clip's first frame, the beep stays at 3.02 s.
    const Result whole = trellion(
        {dir.file("beep.mov"), dir.file("whole.mkv"), "--frames", "0-95", "--audio", dir.file("beep.mov"), "-q"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NEAR(onset(dir.file("whole.mkv")), 3.02, 0.002);
}

// An odd size cannot be 4:2:0, which a playback container's players expect: the render says so,
// naming the format written and the ways out; asked for with --pix-fmt, it says nothing.
TEST(OddSize, ToAPlaybackContainerIsSaidWithTheWayOut)
{
    TempDir dir;
    const Result made = ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=66x38:rate=24", "-vf", "scale=65:37", "-pix_fmt",
        "rgb24", "-frames:v", "3", "-start_number", "1", dir.file("f.%d.png")});
    if (made.status == 127) GTEST_SKIP() << "ffmpeg cannot be started";
    ASSERT_EQ(made.status, 0) << made.err;
    const Result odd = trellion({dir.file("f.%d.png"), dir.file("odd.mp4")});
    ASSERT_EQ(odd.status, 0) << odd.err;
    for (const char* said : {"65x37 has an odd side, so its pictures cannot be 4:2:0 (yuv420p)", "written yuv444p",
             "H.264 High 4:4:4", "Give an even size, or --pix-fmt yuv444p"})
        EXPECT_NE(odd.err.find(said), std::string::npos) << said << " in: " << odd.err;
    const Result asked = trellion({dir.file("f.%d.png"), dir.file("asked.mp4"), "--pix-fmt", "yuv444p"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.err.find("odd side"), std::string::npos) << asked.err;
    const Result mkv = trellion({dir.file("f.%d.png"), dir.file("odd.mkv")});
    ASSERT_EQ(mkv.status, 0) << mkv.err;
    EXPECT_EQ(mkv.err.find("odd side"), std::string::npos) << mkv.err;
}

}  // namespace
