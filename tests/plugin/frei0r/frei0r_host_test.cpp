// The frei0r module in the hosts that load it: FFmpeg's frei0r filter, MLT's melt and
// GStreamer's gst-launch-1.0, each started here on generated frames and clips, each given the
// parameter text `trellion frei0r-params` prints, and each compared byte for byte with what
// `trellion render` makes of the same look.
#include "plugin/Trellion_Params.h"
#include "tests/support/clips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using trellion_test::raw_frames;
using trellion_test::TempDir;
using ProgramRun = trellion_test::RunResult;
using trellion_test::run_program;
using trellion_test::run_trellion;
using Args = std::vector<std::string>;

// FFmpeg's frei0r filter (5.1) hands the module its frame buffers, whose rows are padded to
// the processor's widest vector (64 bytes here), while frei0r frames have no padding: only
// widths of a multiple of 16 pixels arrive whole. So the frames here are that wide.
constexpr int kWidth = 96, kHeight = 54;
constexpr int kClipFrames = 5;

// Shell-like words: spaces separate, double quotes keep a word with spaces together.
Args words(const std::string& line)
{
    Args out;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\n') && !quoted) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) out.push_back(word);
    return out;
}

// What `trellion frei0r-params --for host` prints for the look's options, without the newline.
std::string printed(const std::string& host, const Args& look)
{
    Args args = {"frei0r-params", "--for", host};
    args.insert(args.end(), look.begin(), look.end());
    const ProgramRun r = run_trellion(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Random RGBA pixels, every byte value in every channel, alpha included.
std::string random_pixels(size_t bytes, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(bytes, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

// Runs a host program that may load the module. A sanitized module needs the sanitizers'
// runtime, which the hosts do not carry: it is preloaded into them, reporting as in our own
// programs, except for leaks, which would be the host's.
ProgramRun host(const Args& args)
{
    if (!TRELLION_SANITIZED) return run_program(args);
    const char* options = std::getenv("ASAN_OPTIONS");
    Args argv = {"env", std::string("LD_PRELOAD=") + TRELLION_ASAN_RUNTIME,
        std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

ProgramRun ffmpeg(const Args& args)
{
    Args argv = {FFMPEG_PROGRAM, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return host(argv);
}

std::string rgba(const std::string& path, const Args& input_args = {})
{
    return raw_frames(path, "rgba", input_args);
}

// The looks compared in every host: each X-Process Type and Lens Type, both tints, contrast,
// brightness below and above 1, the vignette's sliders, a weak cross-process, a preset.
const std::vector<Args>& looks()
{
    static const std::vector<Args> table = {
        {"--x-process-type", "Type1"},
        {"--x-process-type", "Type2", "--lens-type", "F.Zuiko", "--color", "30"},
        {"--x-process-type", "Type3", "--lens-type", "Expired Film", "--color", "-45", "--color-type", "Type2",
            "--contrast", "80"},
        {"--x-process-type", "Type4", "--lens-type", "Warm Lens", "--brightness", "0.4"},
        {"--x-process-type", "Type5", "--brightness", "1.7", "--x-process", "120.25"},
        {"--x-process-type", "E6C41", "--lens-type", "F.Zuiko", "--color", "60", "--color-type", "Type2", "--contrast",
            "200", "--x-process", "200"},
        {"--x-process-type", "BW", "--lens-type", "Warm Lens", "--vignetting-radius", "90", "--vignetting-amount",
            "200", "--dodge", "30.5"},
        {"--x-process-type", "Vintage", "--lens-type", "Expired Film", "--brightness", "1.9", "--color", "-127",
            "--x-process", "77.7"},
        {"--preset", PRESETS_DIR "/faded-vintage.preset", "--brightness", "0.1"},
    };
    return table;
}

// melt (7.12) stops its consumer when it sees the producer at its end, which on a loaded
// machine can be before the last frame or two are written (terminate_on_pause=1 instead
// races at the start and may write none). So a still plays as a few frames and the check
// is that every frame melt wrote is the one expected there: for a still, each is the
// rendered still; for the clip, the frames written are the clip's first ones, at least
// the first half.
constexpr int kMeltStillFrames = 4;

::testing::AssertionResult melt_frames(const std::string& got, const std::string& expected, bool still)
{
    const size_t frame = size_t{kWidth} * kHeight * 4;
    if (got.size() % frame != 0 || expected.empty() || expected.size() % frame != 0)
        return ::testing::AssertionFailure() << "not whole frames: " << got.size() << " and " << expected.size();
    const size_t frames = got.size() / frame, wanted = expected.size() / frame;
    if (frames == 0 || (!still && 2 * frames < wanted) || (!still && frames > wanted) ||
        (still && frames > size_t{kMeltStillFrames}))
        return ::testing::AssertionFailure() << "melt wrote " << frames << " frames";
    for (size_t f = 0; f < frames; ++f)
        if (got.compare(f * frame, frame, expected, still ? 0 : f * frame, frame) != 0)
            return ::testing::AssertionFailure() << "frame " << f << " differs";
    return ::testing::AssertionSuccess();
}

std::string look_name(const Args& look)
{
    std::string out;
    for (const auto& a : look) out += (out.empty() ? "" : " ") + a;
    return out;
}

class Frei0rHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TempDir;
        // Every host looks for frei0r modules in FREI0R_PATH; GStreamer keeps what it found in
        // a registry of its own, here a fresh one.
        setenv("FREI0R_PATH", TRELLION_FREI0R_DIR, 1);
        setenv("GST_REGISTRY", folder_->file("gst-registry.bin").c_str(), 1);
        unsetenv("TRELLION_FREI0R_THREADS");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override
    {
        if (TRELLION_SANITIZED && std::string(TRELLION_ASAN_RUNTIME).empty())
            GTEST_SKIP() << "a sanitized module needs the sanitizers' shared runtime preloaded into FFmpeg, melt and "
                            "gst-launch-1.0, and the compiler names none";
        still_ = dir_.file("still.png");
        trellion_test::write_file(dir_.file("still.rgba"), random_pixels(kWidth * kHeight * 4, 3));
        ASSERT_EQ(
            ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", size(), "-i", dir_.file("still.rgba"), still_}).status,
            0);
        // Lossless and kept in RGBA, so that no host converts a colour on the way.
        clip_ = dir_.file("clip.mkv");
        trellion_test::write_file(dir_.file("clip.rgba"), random_pixels(kWidth * kHeight * 4 * kClipFrames, 4));
        ASSERT_EQ(ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", size(), "-r", "10", "-i", dir_.file("clip.rgba"),
                             "-c:v", "png", clip_})
                      .status,
            0);
    }

    static std::string size() { return std::to_string(kWidth) + "x" + std::to_string(kHeight); }

    // trellion render's bytes for INPUT under the look: one frame, or every frame of a clip.
    std::string rendered(const std::string& input, const Args& look, const std::string& name)
    {
        const bool clip = input == clip_;
        const std::string out = dir_.file(clip ? name + ".%03d.png" : name + ".png");
        Args args = {"render", input, out, "-q", "-y"};
        args.insert(args.end(), look.begin(), look.end());
        const ProgramRun r = run_trellion(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return clip ? rgba(out, {"-start_number", "0"}) : rgba(out);
    }

    // An MLT profile of the frames' size and rate, so that melt neither scales nor retimes.
    std::string profile()
    {
        const std::string path = dir_.file("profile");
        std::ofstream(path) << "description=frames\nframe_rate_num=10\nframe_rate_den=1\nwidth=" << kWidth
                            << "\nheight=" << kHeight
                            << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                               "display_aspect_num="
                            << kWidth << "\ndisplay_aspect_den=" << kHeight << "\ncolorspace=709\n";
        return path;
    }

    // melt renders INPUT through the filter (its words) to numbered PNG files (from 1); their bytes.
    std::string melt(const std::string& input, const Args& filter, const std::string& base)
    {
        const std::string name = base + "-" + std::to_string(++outputs_);  // never a file of an earlier run
        Args argv = {MELT_PROGRAM, "-quiet", "-profile", profile(), input};
        // The still as a few frames: see melt_frames.
        if (input == still_) argv.push_back("out=" + std::to_string(kMeltStillFrames - 1));
        argv.push_back("-filter");
        argv.insert(argv.end(), filter.begin(), filter.end());
        for (const char* a : {"-consumer"}) argv.push_back(a);
        argv.push_back("avformat:" + dir_.file(name + ".%03d.png"));
        for (const char* a : {"vcodec=png", "pix_fmt=rgba", "real_time=0"}) argv.push_back(a);
        play_melt(argv, dir_.file(name + ".001.png"));
        return rgba(dir_.file(name + ".%03d.png"), {"-start_number", "1"});
    }

    // On a loaded machine melt now and then stops before it writes any frame at all (the race
    // above); such a run says nothing of the filter, so it is run again, a few times.
    void play_melt(const Args& argv, const std::string& first_frame)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const ProgramRun r = host(argv);
            EXPECT_EQ(r.status, 0) << r.err;
            if (access(first_frame.c_str(), F_OK) == 0) return;
        }
    }

    // gst-launch-1.0 decodes PNG files (one, or numbered from 0), runs the element (its words)
    // and encodes PNG files again; their bytes.
    std::string gst(const std::string& input, const Args& element, const std::string& base)
    {
        const std::string name = base + "-" + std::to_string(++outputs_);
        const bool many = input.find('%') != std::string::npos;
        Args argv = {GST_LAUNCH_PROGRAM, "-q"};
        if (many)
            argv.insert(argv.end(), {"multifilesrc", "location=" + input, "index=0", "caps=image/png,framerate=10/1"});
        else
            argv.insert(argv.end(), {"filesrc", "location=" + input});
        argv.insert(argv.end(), {"!", "pngdec", "!"});
        argv.insert(argv.end(), element.begin(), element.end());
        argv.insert(argv.end(), {"!", "pngenc", "!"});
        const std::string out = dir_.file(name + (many ? ".%03d.png" : ".png"));
        if (many)
            argv.insert(argv.end(), {"multifilesink", "location=" + out});
        else
            argv.insert(argv.end(), {"filesink", "location=" + out});
        const ProgramRun r = host(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return many ? rgba(out, {"-start_number", "0"}) : rgba(out);
    }

    // Skips the test (its body returns when IsSkipped()) without the program.
    void need(const char* program, const char* package)
    {
        if (std::string(program).empty()) GTEST_SKIP() << "no " << package << " on this machine";
    }

    static bool melt_runs() { return !std::string(MELT_PROGRAM).empty() && !TRELLION_SANITIZED; }

    void need_melt()
    {
        if (TRELLION_SANITIZED)
            GTEST_SKIP() << "melt 7.12 does not finish with the sanitizers' runtime preloaded, with or without "
                            "this filter";
        need(MELT_PROGRAM, "melt");
    }

    static TempDir* folder_;
    TempDir dir_;
    int outputs_ = 0;
    std::string still_, clip_;
};

TempDir* Frei0rHosts::folder_ = nullptr;

TEST_F(Frei0rHosts, FFmpegStillAndRgbaClipAreTheRenderedBytes)
{
    for (const Args& look : looks()) {
        SCOPED_TRACE(look_name(look));
        const std::string filter = printed("ffmpeg", look);
        ASSERT_EQ(filter.rfind("frei0r=filter_name=trellion:filter_params=", 0), 0u) << filter;

        const std::string expected = rendered(still_, look, "ref");
        const ProgramRun still = ffmpeg({"-i", still_, "-vf", filter, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        ASSERT_EQ(still.status, 0) << still.err;
        ASSERT_EQ(still.out.size(), expected.size());
        EXPECT_TRUE(still.out == expected);

        const std::string expected_clip = rendered(clip_, look, "ref-clip");
        ASSERT_EQ(expected_clip.size(), size_t{kWidth} * kHeight * 4 * kClipFrames);
        const ProgramRun clip = ffmpeg({"-i", clip_, "-vf", filter, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        ASSERT_EQ(clip.status, 0) << clip.err;
        EXPECT_TRUE(clip.out == expected_clip);
    }
}

// FFmpeg 5.1 pads the rows of a frame whose width is not a multiple of 16, which a frei0r
// filter cannot see (the plain filter shears the picture); the chain printed for the width
// pads it to a multiple of 16, names the real width to the module and crops back.
TEST_F(Frei0rHosts, FFmpegIsExactAtAnyWidthWithTheChainForIt)
{
    const Args& look = looks()[6];  // the vignette and the dodge: the geometry shows
    for (int width : {1918, 1998, 641}) {
        SCOPED_TRACE(width);
        const std::string name = "wide-" + std::to_string(width);
        const std::string raw = dir_.file(name + ".rgba"), png = dir_.file(name + ".png");
        trellion_test::write_file(raw, random_pixels(std::size_t(width) * 24 * 4, unsigned(width)));
        ASSERT_EQ(
            ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", std::to_string(width) + "x24", "-i", raw, png}).status,
            0);
        const std::string expected = rendered(png, look, name + "-ref");
        Args args = {"--width", std::to_string(width)};
        args.insert(args.end(), look.begin(), look.end());
        const std::string chain = printed("ffmpeg", args);
        EXPECT_NE(chain.find(",crop=" + std::to_string(width) + ":ih:0:0"), std::string::npos) << chain;
        const ProgramRun run = ffmpeg({"-i", png, "-vf", chain, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.out.size(), expected.size()) << chain;
        EXPECT_TRUE(run.out == expected) << chain;
    }
    // A multiple of 16 needs nothing more; without the width, the plain filter and a warning.
    EXPECT_EQ(printed("ffmpeg", {"--width", "1920"}).rfind("frei0r=filter_name=trellion:filter_params=", 0), 0u);
    const ProgramRun plain = run_trellion({"frei0r-params", "--for", "ffmpeg"});
    EXPECT_NE(plain.err.find("give --width"), std::string::npos) << plain.err;
}

TEST_F(Frei0rHosts, MeltStillAndClipAreTheRenderedBytes)
{
    need_melt();
    if (IsSkipped()) return;
    for (const Args& look : looks()) {
        SCOPED_TRACE(look_name(look));
        const Args filter = words(printed("melt", look));
        ASSERT_EQ(filter.size(), kParamCount + 1u);  // the service, then a value per parameter
        ASSERT_EQ(filter[0], "frei0r.trellion");
        EXPECT_TRUE(melt_frames(melt(still_, filter, "melt"), rendered(still_, look, "ref"), true));
        EXPECT_TRUE(melt_frames(melt(clip_, filter, "melt-clip"), rendered(clip_, look, "ref-clip"), false));
    }
}

// The MLT XML form, as a Kdenlive or Shotcut project holds a filter: pasted into a document
// that melt plays.
TEST_F(Frei0rHosts, MeltPlaysTheFilterFromMltXml)
{
    need_melt();
    if (IsSkipped()) return;
    for (const Args& look : {looks()[2], looks().back()}) {
        SCOPED_TRACE(look_name(look));
        const std::string filter = printed("mlt-xml", look);
        ASSERT_EQ(filter.rfind("<filter>", 0), 0u) << filter;
        const std::string document = dir_.file("project.mlt");
        const std::string frames = dir_.file("xml-" + std::to_string(++outputs_) + ".%03d.png");
        std::ofstream(document) << "<?xml version=\"1.0\"?>\n<mlt>\n<producer id=\"still\" in=\"0\" out=\""
                                << kMeltStillFrames - 1
                                << "\">\n"
                                   "<property name=\"resource\">"
                                << still_ << "</property>\n"
                                << filter << "</producer>\n</mlt>\n";
        Args argv = {MELT_PROGRAM, "-quiet", "-profile", profile(), document, "-consumer", "avformat:" + frames,
            "vcodec=png", "pix_fmt=rgba", "real_time=0"};
        play_melt(argv, frames.substr(0, frames.size() - std::string("%03d.png").size()) + "001.png");
        EXPECT_TRUE(melt_frames(rgba(frames, {"-start_number", "1"}), rendered(still_, look, "ref"), true));
    }
}

TEST_F(Frei0rHosts, GstLaunchStillAndFramesAreTheRenderedBytes)
{
    need(GST_LAUNCH_PROGRAM, "gstreamer1.0-tools");
    if (IsSkipped()) return;
    const ProgramRun inspect = host({GST_INSPECT_PROGRAM, "frei0r"});
    if (inspect.status != 0) GTEST_SKIP() << "no GStreamer frei0r plug-in (gstreamer1.0-plugins-bad)";
    // The clip's frames as numbered PNG files, which GStreamer's own elements read.
    ASSERT_EQ(ffmpeg({"-i", clip_, "-start_number", "0", dir_.file("frame.%03d.png")}).status, 0);
    for (const Args& look : looks()) {
        SCOPED_TRACE(look_name(look));
        const Args element = words(printed("gstreamer", look));
        ASSERT_EQ(element.size(), kParamCount + 1u);  // the element, then a value per parameter
        ASSERT_EQ(element[0], "frei0r-filter-trellion");
        EXPECT_TRUE(gst(still_, element, "gst") == rendered(still_, look, "ref"));
        EXPECT_TRUE(gst(dir_.file("frame.%03d.png"), element, "gst-frames") == rendered(clip_, look, "ref-clip"));
    }
}

// Values no trellion command accepts, sent the way each host sends text: each is refused as
// trellion refuses it, and the parameter keeps the value it had, here its default.
TEST_F(Frei0rHosts, OddValuesAreRefusedInEveryHost)
{
    const std::string expected = rendered(still_, {}, "defaults");

    const ProgramRun ff = ffmpeg(
        {"-i", still_, "-vf", "frei0r=filter_name=trellion:filter_params=nan|300|-5|1e999|Type9|inf|0.05|-inf|bogus|9",
            "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(ff.out == expected);

    if (melt_runs()) {
        const Args filter = {"frei0r.trellion", "Vignetting Radius=NaN", "Vignetting Amount=1e308", "Dodge=-0.5",
            "Color=999", "Color Type=3", "Contrast=+inf", "Brightness=-7", "X-Process=-1e-999",
            "X-Process Type=", "Lens Type=Warm"};
        EXPECT_TRUE(melt_frames(melt(still_, filter, "melt-odd"), expected, true));
    }

    if (std::string(GST_LAUNCH_PROGRAM).empty() || host({GST_INSPECT_PROGRAM, "frei0r"}).status != 0) return;
    const Args element = {"frei0r-filter-trellion", "vignetting-radius=nan", "vignetting-amount=256", "dodge=-1",
        "color=1000", "color-type=0", "contrast=infinity", "brightness=0", "x-process=-255", "x-process-type=Type0",
        "lens-type=-4"};
    EXPECT_TRUE(gst(still_, element, "gst-odd") == expected);
}

}  // namespace
