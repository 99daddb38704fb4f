// What a clip render may be trusted with: a damaged clip (cut short, its start or a stretch
// lost, a run of bytes destroyed, its sound index broken, its sound short) is refused in every
// container, while whole clips render; a clip without usable video is refused for what it is;
// --frames past the end is the same mistake in every container; and the encoded bytes are the
// command's alone, whatever number of cores the machine gives.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "tests/support/clips.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using trellion_test::make_clip;
using trellion_test::read_file;
using trellion_test::run_program;
using trellion_test::TempDir;
using trellion_test::write_file;
using Result = trellion_test::RunResult;

Result trellion(std::vector<std::string> args)
{
    args.push_back("--quiet");
    return trellion_test::run_render(args);
}

// Where each packet of a clip lies in the file.
struct PacketPlace {
    int stream = 0;
    int64_t pos = 0;
    int size = 0;
};
std::vector<PacketPlace> packet_places(const std::string& path, int stream)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::vector<PacketPlace> places;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && packet->pos >= 0)
            places.push_back({packet->stream_index, packet->pos, packet->size});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return places;
}

// The offset of the n-th (from 1) box of type `tag` in an MP4 or QuickTime file.
size_t nth_box(const std::string& bytes, const char* tag, int n)
{
    size_t at = std::string::npos;
    for (int i = 0; i < n; ++i) {
        at = bytes.find(tag, at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos || at < 4) throw std::runtime_error(std::string("no box ") + tag);
    }
    return at - 4;
}
void put_be32(std::string& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

struct Container {
    const char* ext;
    std::vector<std::string> encode;
};
// The containers the README names, each with its default codec and sound: the index at the
// front (as cameras and streaming files have it), Matroska in small clusters.
const Container kContainers[] = {
    {"mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}},
    {"mov", {"-c:v", "prores_ks", "-movflags", "+faststart"}},
    {"mkv", {"-c:v", "ffv1", "-cluster_time_limit", "200"}},
};

// A damage done to a clip's bytes (the file at `path`); "" when it does not apply to the container.
using Damage = std::function<bool(const std::string& path, const std::string& ext, std::string& bytes)>;

struct DamageCase {
    const char* name;
    Damage damage;
};

const std::vector<DamageCase>& damages()
{
    static const std::vector<DamageCase> cases = {
        {"cut short",
            [](const std::string&, const std::string&, std::string& b) {
                b.resize(b.size() * 6 / 10);
                return true;
            }},
        // The first half of the pictures lost: Matroska resynchronises at the next cluster
        // and the moved time stamps would hide it.
        {"start lost",
            [](const std::string& path, const std::string&, std::string& b) {
                const auto v = packet_places(path, 0);
                b.erase(v[0].pos, v[v.size() / 2].pos - v[0].pos);
                return true;
            }},
        {"stretch lost",
            [](const std::string& path, const std::string&, std::string& b) {
                const auto v = packet_places(path, 0);
                b.erase(v[v.size() / 3].pos, v[v.size() / 3 + 5].pos - v[v.size() / 3].pos);
                return true;
            }},
        {"run of bytes destroyed",
            [](const std::string& path, const std::string&, std::string& b) {
                const auto v = packet_places(path, 0);
                const int64_t from = v[v.size() / 3].pos, to = v[v.size() / 3 + 5].pos;
                std::memset(&b[from], 0, to - from);
                return true;
            }},
        // The sound's sample-size table says one sample: one packet read, spanning the clip.
        {"sound sizes damaged",
            [](const std::string&, const std::string& ext, std::string& b) {
                if (ext == "mkv") return false;
                put_be32(b, nth_box(b, "stsz", 2) + 16, 1);
                return true;
            }},
        // The sound's time table keeps one sample.
        {"sound times damaged",
            [](const std::string&, const std::string& ext, std::string& b) {
                if (ext == "mkv") return false;
                const size_t stts = nth_box(b, "stts", 2);
                const uint32_t entries = (uint8_t(b[stts + 12]) << 24) | (uint8_t(b[stts + 13]) << 16) |
                    (uint8_t(b[stts + 14]) << 8) | uint8_t(b[stts + 15]);
                put_be32(b, stts + 16, 1);
                for (uint32_t e = 1; e < entries; ++e) put_be32(b, stts + 16 + 8 * e, 0);
                return true;
            }},
    };
    return cases;
}

// A clip remuxed with its sound limited to its first `seconds`.
void with_sound_for(const std::string& in, const std::string& out, const std::string& seconds)
{
    const Result r = run_program({FFMPEG_PROGRAM, "-v", "error", "-y", "-t", seconds, "-i", in, "-i", in, "-map", "1:v",
        "-map", "0:a", "-c", "copy", out});
    if (r.status != 0) throw std::runtime_error("ffmpeg: " + r.err);
}

TEST(ClipTrust, DamagedClipsAreRefusedInEveryContainer)
{
    for (const Container& c : kContainers) {
        TempDir dir;
        const std::string clip = dir.file(std::string("clip.") + c.ext);
        make_clip(clip, c.encode, 24);
        const std::string whole = read_file(clip);
        std::vector<std::string> bad, names;
        for (const DamageCase& d : damages()) {
            std::string bytes = whole;
            if (!d.damage(clip, c.ext, bytes)) continue;
            bad.push_back(dir.file(std::string("bad-") + std::to_string(bad.size()) + "." + c.ext));
            names.push_back(d.name);
            write_file(bad.back(), bytes);
        }
        // Sound that stops a second into two and a half seconds of pictures.
        bad.push_back(dir.file(std::string("short-sound.") + c.ext));
        names.push_back("short sound");
        with_sound_for(clip, bad.back(), "1");
        const std::vector<std::string> before = dir.list();
        for (size_t i = 0; i < bad.size(); ++i) {
            const std::string what = std::string(c.ext) + ": " + names[i];
            const Result r = trellion({bad[i], dir.file(std::string("out.") + c.ext)});
            EXPECT_EQ(r.status, 1) << bad[i] << " (" << what << "): " << r.err;
            EXPECT_NE(r.err.find(bad[i] + ": "), std::string::npos) << what << ": " << r.err;
            EXPECT_EQ(r.err.find("INPUT is one image"), std::string::npos) << what << ": " << r.err;
            // Nor into frames.
            const Result f = trellion({bad[i], dir.file("f.%04d.png")});
            EXPECT_EQ(f.status, 1) << what << " into frames: " << f.err;
        }
        // Frames written before the damage showed stay (each is complete), nothing else does.
        for (const std::string& name : dir.list()) {
            if (name.rfind("f.", 0) == 0) continue;
            EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << name;
        }

        // The whole clip renders, and so does one whose sound ends a little early.
        EXPECT_EQ(trellion({clip, dir.file(std::string("whole.") + c.ext)}).status, 0) << c.ext;
        const std::string early = dir.file(std::string("early.") + c.ext);
        with_sound_for(clip, early, "2.2");
        const Result r = trellion({early, dir.file(std::string("early-out.") + c.ext)});
        EXPECT_EQ(r.status, 0) << c.ext << ": " << r.err;
    }
}

TEST(ClipTrust, WholeClipsOfOtherKindsStillRender)
{
    TempDir dir;
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool audio;
    } cases[] = {
        {"pcm.mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}, true},
        {"silent.mkv", {"-c:v", "ffv1"}, false},
        {"opus.mkv", {"-c:v", "ffv1", "-c:a", "libopus"}, true},
        {"h264.ts", {"-c:v", "libx264"}, true},
        {"moov-at-end.mp4", {"-c:v", "libx264"}, true},
        // FFmpeg's AVI writer declares a frame more than it stores when the sound runs on.
        {"mpeg4.avi", {"-c:v", "mpeg4", "-c:a", "mp3"}, true},
        // Slowed to half speed and declared at 24 frames a second: Matroska keeps each frame's
        // time, so the clip holds half the frames its length would at its declared rate.
        {"slowed.mkv", {"-c:v", "ffv1", "-vf", "setpts=2*PTS", "-r", "24"}, true},
        {"slowed.webm", {"-c:v", "libvpx", "-c:a", "libopus", "-vf", "setpts=2*PTS", "-r", "24"}, true},
        {"slowed.mp4", {"-c:v", "libx264", "-vf", "setpts=2*PTS", "-r", "24", "-fps_mode", "vfr"}, true},
    };
    for (const auto& c : cases) {
        const std::string in = dir.file(c.name);
        make_clip(in, c.args, 24, c.audio);
        const Result r = trellion({in, dir.file(std::string("out-") + c.name)});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    }
}

// A file with no picture to render is a clip that fails, not one image given where a clip was
// wanted.
TEST(ClipTrust, ClipWithoutUsableVideoIsAFailureWithItsReason)
{
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> cases;  // file, expected reason
    for (const char* name : {"sound.mp4", "sound.m4a", "sound.mkv"}) {
        const std::string path = dir.file(name);
        const Result r = run_program({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:a", "aac", path});
        ASSERT_EQ(r.status, 0) << r.err;
        cases.push_back({path, "has no video stream"});
    }
    const std::string clip = dir.file("clip.mkv");
    make_clip(clip, {"-c:v", "ffv1"}, 10);
    const std::string whole = read_file(clip);
    write_file(dir.file("header-only.mkv"), whole.substr(0, 300));
    cases.push_back({dir.file("header-only.mkv"), ""});
    std::string zeroed = whole;
    std::memset(&zeroed[200], 0, zeroed.size() - 200);
    write_file(dir.file("zeroed.mkv"), zeroed);
    cases.push_back({dir.file("zeroed.mkv"), ""});
    write_file(dir.file("noise.mkv"), std::string(5000, '\x5a'));
    cases.push_back({dir.file("noise.mkv"), ""});
    for (const auto& [path, reason] : cases) {
        for (const char* out : {"out.mp4", "out.%04d.png"}) {
            const Result r = trellion({path, dir.file(out)});
            EXPECT_EQ(r.status, 1) << path << " -> " << out << ": " << r.err;
            EXPECT_NE(r.err.find(path + ": "), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("INPUT is one image"), std::string::npos) << r.err;
            if (!reason.empty()) {
                EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
            }
        }
    }
    for (const std::string& name : dir.list()) EXPECT_EQ(name.find("out"), std::string::npos) << name;
}

// MP4 counts its frames, Matroska gives only its length: --frames past the end is refused
// before any work in both, and nothing is written.
TEST(ClipTrust, FramesPastTheEndAreTheSameMistakeInEveryContainer)
{
    for (const Container& c : kContainers) {
        TempDir dir;
        const std::string clip = dir.file(std::string("clip.") + c.ext);
        make_clip(clip, c.encode, 24);
        for (const char* out : {"out.mkv", "out.%04d.png"}) {
            const Result r = trellion({clip, dir.file(out), "--frames", "20-30"});
            EXPECT_EQ(r.status, 2) << c.ext << " -> " << out << ": " << r.err;
            EXPECT_NE(r.err.find("--frames 20-30: " + clip + " has 24 frames, 0-23"), std::string::npos) << r.err;
        }
        EXPECT_EQ(dir.list(), std::vector<std::string>{std::string("clip.") + c.ext});
        const Result r = trellion({clip, dir.file("f.%04d.png"), "--frames", "20-23"});
        EXPECT_EQ(r.status, 0) << c.ext << ": " << r.err;
        EXPECT_EQ(dir.list().size(), 5u) << c.ext;
    }
}

// A render farm's machines differ in cores: the same command must make the same bytes on one
// core as on several, with every encoder whose layout follows its threads.
TEST(ClipTrust, EncodedBytesDoNotDependOnTheCores)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2)
        GTEST_SKIP() << "needs at least two cores to compare one with several";
    std::vector<int> allowed;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &cpus)) allowed.push_back(i);
    const std::string one = std::to_string(allowed[0]);
    std::string several;
    for (size_t i = 0; i < allowed.size() && i < 6; ++i) several += (i ? "," : "") + std::to_string(allowed[i]);
    if (run_program({"taskset", "-c", one, "true"}).status != 0) GTEST_SKIP() << "taskset cannot run here";

    TempDir dir;
    const std::string in = dir.file("in.mkv");
    make_clip(in, {"-c:v", "ffv1"}, 12, false, "320x240");
    const struct {
        const char* out;
        const char* codec;
    } cases[] = {
        {"h264.mp4", nullptr},
        {"hevc.mp4", "libx265"},
        {"mpeg4.avi", nullptr},
        {"vp8.webm", "libvpx"},
        {"prores.mov", nullptr},
        {"ffv1.mkv", nullptr},
    };
    // Without --threads the encoders run a fixed count; with it, that count: either way the
    // command's, not the machine's.
    for (const auto& c : cases) {
        for (const char* threads : {"", "3"}) {
            std::string bytes[2];
            for (int run = 0; run < 2; ++run) {
                const std::string out = dir.file(std::to_string(run) + threads + c.out);
                std::vector<std::string> args = {
                    "taskset", "-c", run == 0 ? one : several, TRELLION_EXE, "render", in, out, "--quiet"};
                if (c.codec) args.insert(args.end(), {"--codec", c.codec});
                if (*threads) args.insert(args.end(), {"--threads", threads});
                const Result r = run_program(args);
                ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
                bytes[run] = read_file(out);
            }
            EXPECT_FALSE(bytes[0].empty()) << c.out;
            EXPECT_TRUE(bytes[0] == bytes[1]) << c.out << (*threads ? " with --threads 3" : "") << ": one core and "
                                              << several << " make different bytes";
        }
    }
}

}  // namespace
