// `trellion render --audio FILE`: frames made into a clip get FILE's sound, copied where the
// container holds its codec and encoded where it does not, from time 0 to the clip's end; a
// clip INPUT's own sound is replaced; a FILE that cannot give sound is refused before any file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "tests/support/clips.h"

namespace {

using trellion_test::run_program;
using trellion_test::run_render;
using trellion_test::TempDir;
using Result = trellion_test::RunResult;

void ffmpeg(const std::vector<std::string>& args)
{
    const Result r = trellion_test::run_ffmpeg(args);
    if (r.status != 0) throw std::runtime_error("ffmpeg: " + r.err);
}

// A tone of `seconds` made by FFmpeg, with the output arguments given (codec, rate, channels).
void make_tone(const std::string& path, const std::string& seconds, std::vector<std::string> args)
{
    std::vector<std::string> all = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", seconds};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(path);
    ffmpeg(all);
}

// What ffprobe finds of one kind of stream ("a" or "v"): how many (as libavformat lists them:
// ffprobe lists a transport stream's twice, in its program too), the first one's codec, start
// and length in seconds: the stream's own, else Matroska's DURATION tag, else its packets' span.
struct Probed {
    int streams = 0;
    std::string codec;
    double start = 0, length = 0;
};
double seconds_of(const std::string& text)
{
    if (text.empty() || text == "N/A") return -1;
    unsigned h = 0, m = 0;
    double sec = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%lf", &h, &m, &sec) == 3) return h * 3600.0 + m * 60.0 + sec;
    return std::stod(text);
}
Probed probe(const std::string& path, const std::string& kind)
{
    Probed p;
    for (const auto& s : trellion_test::probe_clip(path).streams)
        p.streams += s.type == (kind == "a" ? "audio" : "video");
    const Result r = run_program({"ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
        "stream=codec_name,start_time,duration:stream_tags=DURATION", "-of", "csv=p=0", path});
    std::vector<std::string> fields;
    std::istringstream line(r.out.substr(0, r.out.find('\n')));
    for (std::string f; std::getline(line, f, ',');) fields.push_back(f);
    fields.resize(4);
    p.codec = fields[0];
    p.start = seconds_of(fields[1]);
    // Matroska's tag is where the stream ends, from the file's time 0.
    p.length = seconds_of(fields[2]) >= 0 ? seconds_of(fields[2])
        : seconds_of(fields[3]) >= 0      ? seconds_of(fields[3]) - p.start
                                          : -1;
    if (p.length < 0) {
        const Result k = run_program({"ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
            "packet=pts_time,duration_time", "-of", "csv=p=0", path});
        std::istringstream packets(k.out);
        double first = 1e9, last = -1e9;
        for (std::string row; std::getline(packets, row);) {
            const size_t comma = row.find(',');
            if (comma == std::string::npos || seconds_of(row.substr(0, comma)) < -0.5) continue;
            const double t = seconds_of(row.substr(0, comma)), d = seconds_of(row.substr(comma + 1));
            first = std::min(first, t);
            last = std::max(last, t + std::max(d, 0.0));
        }
        p.length = last - first;
    }
    return p;
}

bool can_probe()
{
    return run_program({"ffprobe", "-version"}).status == 0;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!can_probe()) GTEST_SKIP() << "ffprobe cannot be started";
        // One second of frames at 24 a second, and sounds of two seconds of every common kind.
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24", "-frames:v", "24", "-start_number", "1001",
            dir.file("f.%04d.png")});
        make_tone(dir.file("tone.wav"), "2", {"-ac", "2"});
        make_tone(dir.file("tone.flac"), "2", {"-ar", "44100"});
        make_tone(dir.file("tone24.flac"), "2", {"-sample_fmt", "s32", "-bits_per_raw_sample", "24"});
        make_tone(dir.file("tone.m4a"), "2", {"-c:a", "aac"});
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-f", "lavfi", "-i",
            "sine=frequency=300:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-c:a", "aac", dir.file("clip.mp4")});
    }
    TempDir dir;
    const std::string frames() { return dir.file("f.%04d.png"); }
};

TEST_F(Sound, AudioFileBecomesTheSoundTrackOfEveryContainer)
{
    const struct {
        const char* audio;
        const char* output;
        const char* codec;  // as ffprobe names it
    } cases[] = {
        {"tone.wav", "mp4", "aac"},        // PCM does not go into MP4: encoded
        {"tone.wav", "mov", "pcm_s16le"},  // copied
        {"tone.wav", "mkv", "pcm_s16le"},  // copied
        {"tone.wav", "ts", "aac"}, {"tone.wav", "avi", "pcm_s16le"}, {"tone.flac", "mkv", "flac"},  // copied
        {"tone.flac", "mp4", "aac"},        // MP4 could hold FLAC, its players do not take it
        {"tone.flac", "mov", "pcm_s16le"},  // decoded to PCM of its depth
        {"tone24.flac", "mov", "pcm_s24le"}, {"tone.m4a", "mp4", "aac"},  // copied
        {"tone.m4a", "mov", "aac"}, {"clip.mp4", "mkv", "aac"},           // a clip's sound
    };
    const double frame_s = 1.0 / 24;
    for (const auto& c : cases) {
        const std::string out = dir.file(std::string(c.audio) + "." + c.output);
        SCOPED_TRACE(out);
        const Result r = run_render({frames(), out, "--fps", "24", "--audio", dir.file(c.audio), "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Probed v = probe(out, "v"), a = probe(out, "a");
        EXPECT_EQ(v.streams, 1);
        EXPECT_EQ(a.streams, 1);
        EXPECT_EQ(a.codec, c.codec);
        // In sync from the start, and as long as the pictures within a frame, though the
        // sound runs on for another second.
        EXPECT_NEAR(a.start, v.start, frame_s);
        EXPECT_NEAR(a.length, v.length, frame_s);
        EXPECT_NEAR(v.length, 1.0, 2e-3);  // Matroska counts milliseconds
    }
    // The same command makes the same bytes, encoded sound included.
    const std::string again = dir.file("again.mp4");
    ASSERT_EQ(run_render({frames(), again, "--fps", "24", "--audio", dir.file("tone.wav"), "-q"}).status, 0);
    EXPECT_TRUE(trellion_test::read_file(again) == trellion_test::read_file(dir.file("tone.wav.mp4")));
}

// A clip INPUT's own sound gives way to FILE's; a clip without sound gets it.
TEST_F(Sound, AudioReplacesOrAddsTheSoundOfAClip)
{
    const std::string silent = dir.file("silent.mkv");
    trellion_test::make_clip(silent, {"-c:v", "ffv1"}, 15, false);
    const struct {
        std::string input, output, codec;
    } cases[] = {
        {dir.file("clip.mp4"), dir.file("replaced.mov"), "pcm_s16le"},
        {silent, dir.file("added.mkv"), "flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string audio = dir.file(c.codec == "flac" ? "tone.flac" : "tone.wav");
        const Result r = run_render({c.input, c.output, "--audio", audio, "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Probed v = probe(c.output, "v"), a = probe(c.output, "a");
        EXPECT_EQ(a.streams, 1);
        EXPECT_EQ(a.codec, c.codec);
        EXPECT_NEAR(a.length, v.length, 0.1);  // a frame at 10 a second
    }
}

TEST_F(Sound, ShortSoundIsSaidAndUnusableSoundIsRefusedBeforeAnyFile)
{
    make_tone(dir.file("short.wav"), "0.5", {});
    const std::string out = dir.file("short.mp4");
    const Result r = run_render({frames(), out, "--fps", "24", "--audio", dir.file("short.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("short.wav: its sound ends at 0.500 s, before the clip's end at 1.000 s"), std::string::npos)
        << r.err;
    const Probed a = probe(out, "a");
    EXPECT_NEAR(a.length, 0.5, 1.0 / 24);

    trellion_test::write_file(dir.file("noise.wav"), std::string(4000, '\x5a'));
    const std::vector<std::string> before = dir.list();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{frames(), dir.file("a.mp4"), "--audio", dir.file("missing.wav")}, 1,
            dir.file("missing.wav") + ": no such file"},
        {{frames(), dir.file("b.mov"), "--audio", dir.file("noise.wav")}, 1,
            dir.file("noise.wav") + ": cannot be read"},
        {{frames(), dir.file("c.mkv"), "--audio", dir.file("f.1001.png")}, 1,
            dir.file("f.1001.png") + ": has no sound"},
        {{frames(), dir.file("d.%04d.png"), "--audio", dir.file("tone.wav")}, 2,
            "--audio applies only to a video OUTPUT"},
        {{dir.file("clip.mp4"), dir.file("e.png"), "--audio", dir.file("tone.wav"), "--frames", "3-3"}, 2, "--audio"},
    };
    for (const auto& c : cases) {
        const Result f = run_render(c.args);
        EXPECT_EQ(f.status, c.status) << c.args[1] << ": " << f.err;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
    }
    EXPECT_EQ(dir.list(), before);
}

}  // namespace
