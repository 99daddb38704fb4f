// One command, the same bytes: every kind of output trellion writes (stills in each format it
// writes, frames of a pattern, other parts and pages, standard output, clips in each container,
// contact sheets and plots), written twice a clock second apart into two folders, with one
// thread and then every core, compared byte for byte. A writer that stamps the time, names
// the folder or leaves memory as it found it fails here; the second run is in another time
// zone, half an hour off, so that a local time stamped to the minute or the hour differs too.
#include "tests/support/clips.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using trellion_test::read_file;
using trellion_test::read_metadata;
using trellion_test::run_trellion;
using trellion_test::TempDir;

namespace {

// A picture of 2 subimages (or 1) written without a date: OpenImageIO's own TIFF and OpenEXR
// writers would stamp one, and the input is to have none.
void write_undated(const std::string& path, int parts, const std::string& date = "")
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    std::vector<OIIO::ImageSpec> specs;
    for (int p = 0; p < parts; ++p) {
        OIIO::ImageSpec spec(24, 16, 3, OIIO::TypeDesc::UINT8);
        // An empty date makes those writers write none; elsewhere it would be a field of its own.
        const bool stamped =
            path.size() > 4 && (path.substr(path.size() - 4) == ".tif" || path.substr(path.size() - 4) == ".exr");
        if (stamped || !date.empty()) spec.attribute("DateTime", date);
        if (parts > 1) spec.attribute("name", p == 0 ? "beauty" : "other");
        specs.push_back(spec);
    }
    ASSERT_TRUE(parts == 1 ? out->open(path, specs[0]) : out->open(path, parts, specs.data())) << out->geterror();
    for (int p = 0; p < parts; ++p) {
        if (p > 0) {
            ASSERT_TRUE(out->open(path, specs[p], OIIO::ImageOutput::AppendSubimage)) << out->geterror();
        }
        std::vector<unsigned char> pixels(size_t(specs[p].width) * specs[p].height * 3);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 37 + p * 91);
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close()) << out->geterror();
}

// The inputs every case reads, made once.
struct Inputs {
    TempDir dir;
    Inputs()
    {
        write_undated(dir.file("nodate.png"), 1);
        write_undated(dir.file("nodate.tif"), 1);
        write_undated(dir.file("frame.0001.png"), 1);
        write_undated(dir.file("frame.0002.png"), 1);
        write_undated(dir.file("parts.exr"), 2);
        write_undated(dir.file("pages.tif"), 2);
        write_undated(dir.file("dated.tif"), 1, "2001:02:03 04:05:06");
        write_undated(dir.file("month13.tif"), 1, "2001:13:03 04:05:06");
        write_undated(dir.file("worded.tif"), 1, "the day before");
        trellion_test::make_clip(dir.file("clip.mkv"), {"-c:v", "ffv1"}, 5, false);
        trellion_test::make_clip(dir.file("sound.mkv"), {"-c:v", "ffv1", "-c:a", "pcm_s16le"}, 5);
        trellion_test::make_clip(dir.file("sound_aac.mkv"), {"-c:v", "ffv1", "-c:a", "aac"}, 5);
    }
};

const Inputs& inputs()
{
    static const Inputs made;
    return made;
}

// One output kind: the arguments around INPUT and OUTPUT, and what a run names its output.
struct Kind {
    const char* name;
    const char* command;  // render, contact-sheet or plot
    const char* input;    // of Inputs, "" for none
    const char* output;   // a file name or pattern; "-" for standard output
    std::vector<std::string> options;
    bool threads_free = true;  // the bytes do not follow --threads (not a clip's)
};

void PrintTo(const Kind& kind, std::ostream* os)
{
    *os << kind.command << " " << kind.input << " " << kind.output;
}

std::string describe(const testing::TestParamInfo<Kind>& info)
{
    return info.param.name;
}

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> table = {
        {"tiff", "render", "nodate.png", "out.tif", {}},
        {"tiff_from_tiff", "render", "nodate.tif", "out.tif", {}},
        {"exr", "render", "nodate.png", "out.exr", {}},
        {"exr_dwaa", "render", "nodate.png", "out.exr", {"--compression", "dwaa:45"}},
        {"exr_piz", "render", "nodate.png", "out.exr", {"--compression", "piz", "--bits", "16"}},
        {"sxr", "render", "nodate.png", "out.sxr", {}},
        {"dpx", "render", "nodate.png", "out.dpx", {}},
        {"sgi", "render", "nodate.png", "out.sgi", {}},
        {"png", "render", "nodate.png", "out.png", {}},
        {"jpeg", "render", "nodate.png", "out.jpg", {}},
        {"webp", "render", "nodate.png", "out.webp", {}},
        {"bmp", "render", "nodate.png", "out.bmp", {}},
        {"targa", "render", "nodate.png", "out.tga", {}},
        {"hdr", "render", "nodate.png", "out.hdr", {}},
        {"pnm", "render", "nodate.png", "out.ppm", {}},
        {"ico", "render", "nodate.png", "out.ico", {}},
        {"jpeg2000", "render", "nodate.png", "out.jp2", {}},
        {"heif", "render", "nodate.png", "out.heic", {}},
        {"avif", "render", "nodate.png", "out.avif", {}},
        {"fits", "render", "nodate.png", "out.fits", {}},
        {"iff", "render", "nodate.png", "out.iff", {}},
        {"gif", "render", "nodate.png", "out.gif", {}},
        {"rla", "render", "nodate.png", "out.rla", {}},
        {"exr_parts", "render", "parts.exr", "out.exr", {}},
        {"tiff_pages", "render", "pages.tif", "out.tif", {}},
        {"tiff_frames", "render", "frame.%04d.png", "out.%04d.tif", {"--frames", "1-2"}},
        {"exr_frames", "render", "frame.%04d.png", "out.%04d.exr", {"--frames", "1-2"}},
        {"tiff_to_pipe", "render", "nodate.png", "-", {"--format", "tiff"}},
        {"exr_to_pipe", "render", "nodate.png", "-", {"--format", "exr"}},
        {"dpx_to_pipe", "render", "nodate.png", "-", {"--format", "dpx"}},
        {"sgi_to_pipe", "render", "nodate.png", "-", {"--format", "sgi"}},
        {"contact_sheet_tiff", "contact-sheet", "nodate.png", "sheet.tif", {}},
        {"contact_sheet_exr", "contact-sheet", "nodate.png", "sheet.exr", {}},
        {"plot_tiff", "plot", "", "plot.tif", {}},
        {"plot_exr", "plot", "", "plot.exr", {}},
        {"clip_frames_tiff", "render", "clip.mkv", "out.%04d.tif", {"--frames", "0-1"}},
        {"matroska", "render", "clip.mkv", "out.mkv", {}, false},
        {"mp4", "render", "clip.mkv", "out.mp4", {}, false},
        {"quicktime", "render", "clip.mkv", "out.mov", {}, false},
        {"avi", "render", "clip.mkv", "out.avi", {}, false},
        {"webm", "render", "clip.mkv", "out.webm", {}, false},
        {"nut", "render", "clip.mkv", "out.nut", {}, false},
        {"mpegts", "render", "clip.mkv", "out.ts", {}, false},
        {"ogg", "render", "clip.mkv", "out.ogv", {}, false},
        {"matroska_sound", "render", "sound.mkv", "out.mkv", {}, false},
        {"mp4_sound", "render", "sound_aac.mkv", "out.mp4", {}, false},
        {"quicktime_sound", "render", "sound_aac.mkv", "out.mov", {}, false},
    };
    return table;
}

// Every file a run wrote (a pattern's frames in order), or what it wrote to standard output.
struct Written {
    std::string error;               // why the run failed, empty if it did not
    std::vector<std::string> files;  // the names and bytes, in order
};

Written run_once(const Kind& kind, const TempDir& into, const std::string& threads, const char* zone)
{
    setenv("TZ", zone, 1);  // POSIX zones, which need no time zone files
    std::vector<std::string> args = {kind.command};
    if (*kind.input) args.push_back(inputs().dir.file(kind.input));
    const bool to_pipe = std::string(kind.output) == "-";
    args.push_back(to_pipe ? "-" : into.file(kind.output));
    args.insert(args.end(), kind.options.begin(), kind.options.end());
    args.insert(args.end(), {"--threads", threads, "-q"});
    const trellion_test::RunResult r = run_trellion(args);
    Written w;
    if (r.status != 0) {
        w.error = r.err.empty() ? "exit " + std::to_string(r.status) : r.err;
        return w;
    }
    if (to_pipe) {
        w.files.push_back("-");
        w.files.push_back(r.out);
        return w;
    }
    for (const std::string& name : into.list()) {
        w.files.push_back(name);
        w.files.push_back(read_file(into.file(name)));
    }
    return w;
}

// Where two files first differ, for the message.
std::string first_difference(const std::string& a, const std::string& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
        std::to_string(i);
}

class SameBytes : public testing::TestWithParam<Kind> { };

TEST_P(SameBytes, TwiceASecondApartInAnotherFolderWithOtherThreads)
{
    const Kind& kind = GetParam();
    const std::string cores = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
    TempDir first, second;
    const Written a = run_once(kind, first, kind.threads_free ? "1" : "2", "UTC0");
    // Writers that cannot write this kind here (a library built without it) are not ours to test.
    if (a.error.find("cannot write this kind of file") != std::string::npos ||
        a.error.find("encoder") != std::string::npos)
        GTEST_SKIP() << kind.output << " cannot be written on this machine: " << a.error;
    ASSERT_EQ(a.error, "");
    ASSERT_FALSE(a.files.empty()) << "nothing written";
    // A clock second later, so that a time stamped to the second differs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const Written b = run_once(kind, second, kind.threads_free ? cores : "2", "IST-5:30");
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t i = 0; i + 1 < a.files.size(); i += 2) {
        EXPECT_EQ(a.files[i], b.files[i]);
        EXPECT_TRUE(a.files[i + 1] == b.files[i + 1])
            << a.files[i] << " differs: " << first_difference(a.files[i + 1], b.files[i + 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, SameBytes, testing::ValuesIn(kinds()), describe);

// The input's own date is the picture's and is carried; where it has none, the output claims none.
TEST(WritingTime, TheInputsDateIsKeptAndNoneIsMadeUp)
{
    struct Case {
        const char* input;
        const char* output;
        const char* date;
    };
    const Case cases[] = {
        {"dated.tif", "out.tif", "2001:02:03 04:05:06"},
        {"dated.tif", "out.exr", "2001:02:03 04:05:06"},
        {"dated.tif", "out.rla", "2001:02:03 04:05:00"},  // RLA keeps the minute
        {"nodate.png", "out.rla", ""},
        // A date RLA cannot say is carried where it is text, and left out of RLA's header.
        {"month13.tif", "out.rla", ""},
        {"worded.tif", "out.rla", ""},
        {"worded.tif", "out.exr", "the day before"},
        {"nodate.png", "out.tif", ""},
        {"nodate.png", "out.exr", ""},
        {"parts.exr", "out.exr", ""},
    };
    for (const Case& c : cases) {
        TempDir out;
        const auto r = run_trellion({"render", inputs().dir.file(c.input), out.file(c.output), "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_metadata(out.file(c.output), "DateTime"), c.date) << c.input << " to " << c.output;
    }
}

// A DPX header names the output by its own name, not by the folders it was written into.
TEST(HeaderNames, ADpxNamesItsFileWithoutFolders)
{
    TempDir out;
    const auto r = run_trellion({"render", inputs().dir.file("nodate.png"), out.file("shot.0001.dpx"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(out.file("shot.0001.dpx"));
    ASSERT_GE(bytes.size(), 136u);
    EXPECT_EQ(std::string(bytes.c_str() + 36), "shot.0001.dpx");
    EXPECT_EQ(bytes.substr(36 + 13, 100 - 13), std::string(100 - 13, '\0'));
}

}  // namespace
