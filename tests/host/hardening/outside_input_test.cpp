// The trellion binary against what comes from outside: modules cut short or built for another
// machine, special files (a device, a pipe) given as input, module or preset, signals that the
// caller ignores, a signal that lands while a library creates its temporary file by name, and
// the longest legal output names. Each run is bounded: a hang fails the test.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "tests/support/support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;    // exit status, 128 + signal when killed by one
    bool hung = false;  // still running after the limit, and killed
    std::string err;
    long peak_kb = 0;  // the most memory it held (its maximum resident set)
};

using trellion_test::read_file;
using trellion_test::write_file;
using Folder = trellion_test::TempDir;

// What a run of trellion is given: its arguments, variables set for it, the signals it starts
// with ignored.
struct Call {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<int> ignored;  // signals ignored when trellion starts
};

pid_t start(const Call& run, const std::string& err_file)
{
    trellion_test::Launch launch;
    launch.argv = trellion_test::trellion_argv(run.args);
    for (const auto& [k, v] : run.env) launch.env = trellion_test::with_variable(launch.env, k, v);
    launch.out = "/dev/null";
    launch.err = err_file;
    launch.ignored = run.ignored;
    return trellion_test::start_program(launch);
}

Outcome finish(pid_t pid, const std::string& err_file, double limit_s = 60)
{
    Outcome r;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
    struct rusage usage { };
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            r.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.peak_kb = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_file(err_file);
    return r;
}

Outcome trellion(const Call& run, double limit_s = 60)
{
    const std::string err = fs::temp_directory_path() / ("trellion-outside-err-" + std::to_string(getpid()));
    Outcome r = finish(start(run, err), err, limit_s);
    fs::remove(err);
    return r;
}
Outcome trellion(const std::vector<std::string>& args)
{
    return trellion(Call{args, {}, {}});
}

void write_image(const std::string& path, int width, int height)
{
    OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
    std::vector<unsigned char> pixels(size_t(width) * height * 3);
    uint32_t state = 2463534242u;
    for (auto& p : pixels) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        p = static_cast<unsigned char>(state);
    }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec)) << path;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    ASSERT_TRUE(out->close());
}

// dlopen maps what the headers promise; a cut-short module used to end the host with SIGBUS.
TEST(OutsideInput, ModulesThatCannotBeLoadedAreRefusedWithTheReason)
{
    Folder dir;
    const std::string module = read_file(TRELLION_MODULE);
    ASSERT_GT(module.size(), 70000u);
    std::vector<std::pair<std::string, std::string>> cases;  // file name, reason
    for (size_t kb : {1, 4, 8, 64}) {
        const std::string name = dir.file("cut" + std::to_string(kb) + "k.so");
        write_file(name, module.substr(0, kb * 1024));
        cases.push_back({name, "is cut short"});
    }
    write_file(dir.file("cut-tail.so"), module.substr(0, module.size() - 64));
    cases.push_back({dir.file("cut-tail.so"), "is cut short"});
    write_file(dir.file("text.so"), "not a module at all\n");
    cases.push_back({dir.file("text.so"), "not a shared library"});
    write_file(dir.file("empty.so"), "");
    cases.push_back({dir.file("empty.so"), "not a shared library"});
    std::string other = module;
    other[18] = static_cast<char>(other[18] == 62 ? 183 : 62);  // e_machine: x86-64 <-> AArch64
    other[19] = 0;
    write_file(dir.file("other-machine.so"), other);
    cases.push_back({dir.file("other-machine.so"), "is built for another machine"});
    std::string narrow = module;
    narrow[4] = 1;  // ELFCLASS32
    write_file(dir.file("32bit.so"), narrow);
    cases.push_back({dir.file("32bit.so"), "32-bit module"});
    std::string program = module;
    program[16] = 2;  // ET_EXEC
    program[17] = 0;
    write_file(dir.file("program.so"), program);
    cases.push_back({dir.file("program.so"), "not a shared object"});
    for (const auto& [path, reason] : cases) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--plugin", path, "params"},
                 std::vector<std::string>{"render", "in.png", dir.file("out.png"), "--plugin", path}}) {
            const Outcome r = trellion(args);
            EXPECT_FALSE(r.hung) << path;
            EXPECT_EQ(r.status, 1) << path << ": " << r.err;
            EXPECT_NE(r.err.find("plug-in " + path + ": "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(reason), std::string::npos) << path << ": " << r.err;
        }
    }
}

// A device never ends and a pipe blocks its reader: neither is read, whatever the role.
TEST(OutsideInput, SpecialFilesAreRefusedBeforeTheyAreRead)
{
    Folder dir;
    const std::string image = dir.file("in.png");
    write_image(image, 32, 24);
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifo_frame = dir.file("seq.0002.png");
    write_image(dir.file("seq.0001.png"), 32, 24);
    ASSERT_EQ(mkfifo(fifo_frame.c_str(), 0600), 0);
    write_image(dir.file("clip.0001.png"), 32, 24);  // frames for a clip with --audio
    const std::string folder_preset = dir.file("looks");
    fs::create_directory(folder_preset);
    const struct {
        std::vector<std::string> args;
        std::string file;
        std::string kind;
    } cases[] = {
        {{"render", "/dev/zero", dir.file("a.png")}, "/dev/zero", "a device"},
        {{"render", "/dev/zero", dir.file("a.mp4")}, "/dev/zero", "a device"},
        {{"render", fifo, dir.file("a.png")}, fifo, "a pipe"},
        {{"render", fifo, dir.file("a.mkv")}, fifo, "a pipe"},
        {{"render", dir.file("seq.%04d.png"), dir.file("o.%04d.png"), "--frames", "1-2"}, fifo_frame, "a pipe"},
        {{"render", dir.file("seq.%04d.png"), dir.file("o.mkv"), "--frames", "1-2"}, fifo_frame, "a pipe"},
        {{"contact-sheet", "/dev/zero", dir.file("s.png")}, "/dev/zero", "a device"},
        {{"render", image, dir.file("a.png"), "--preset", fifo}, fifo, "a pipe"},
        {{"render", image, dir.file("a.png"), "--preset", "/dev/zero"}, "/dev/zero", "a device"},
        {{"render", image, dir.file("a.png"), "--preset", folder_preset}, folder_preset, "a folder"},
        {{"render", dir.file("clip.%04d.png"), dir.file("a.mp4"), "--audio", fifo}, fifo, "a pipe"},
        {{"render", dir.file("clip.%04d.png"), dir.file("a.mkv"), "--audio", "/dev/zero"}, "/dev/zero", "a device"},
        {{"render", dir.file("clip.%04d.png"), dir.file("a.mkv"), "--audio", folder_preset}, folder_preset, "a folder"},
        {{"--plugin", fifo, "params"}, fifo, "a pipe"},
        {{"--plugin", "/dev/zero", "params"}, "/dev/zero", "a device"},
    };
    for (const auto& c : cases) {
        const Outcome r = trellion(Call{c.args, {}, {}}, 20);
        EXPECT_FALSE(r.hung) << c.args[1];
        EXPECT_EQ(r.status, 1) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.file + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is " + c.kind), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.list(),
        (std::vector<std::string>{"clip.0001.png", "in.png", "looks", "pipe", "seq.0001.png", "seq.0002.png"}));
}

// Waits for path to appear; false after the limit.
bool wait_for(const std::string& path, double limit_s = 20)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs trellion with file creation by name slowed down, and sends `sig` while a library is
// inside its open() of the temporary output.
Outcome signal_during_slow_create(const Call& base, const std::string& mark, int sig, bool* reached)
{
    Call run = base;
    run.env.push_back({"LD_PRELOAD", SLOW_CREATE});
    run.env.push_back({"SLOW_CREATE_MARK", mark});
    run.env.push_back({"SLOW_CREATE_MS", "300"});
    const std::string err = mark + ".err";
    const pid_t pid = start(run, err);
    *reached = wait_for(mark);
    if (*reached) kill(pid, sig);
    Outcome r = finish(pid, err);
    fs::remove(err);
    return r;
}

// A signal that lands while libtiff (or FFmpeg's file output) is creating the temporary used to
// be cleaned up first and the file created again after, outliving the process.
TEST(OutsideInput, SignalWhileATemporaryIsCreatedByNameLeavesNothing)
{
    Folder work, marks;
    const std::string image = work.file("in.png");
    write_image(image, 640, 480);
    for (int i = 1; i <= 3; ++i) write_image(work.file("f." + std::to_string(i) + ".png"), 64, 48);
    const std::vector<std::pair<std::vector<std::string>, std::string>> renders = {
        {{"render", image, work.file("out.tif"), "--threads", "4"}, "a TIFF still"},
        {{"render", work.file("f.%d.png"), work.file("out.mkv"), "--frames", "1-3"}, "a clip"},
    };
    const std::vector<std::string> inputs = work.list();
    for (const auto& [args, what] : renders) {
        for (int sig : {SIGINT, SIGTERM}) {
            bool reached = false;
            const std::string mark = marks.file("created-" + std::to_string(sig));
            const Outcome r = signal_during_slow_create(Call{args, {}, {}}, mark, sig, &reached);
            if (!reached) GTEST_SKIP() << "the slowed-down open() does not take hold in this build (" << r.err << ")";
            EXPECT_FALSE(r.hung) << what;
            EXPECT_EQ(r.status, 128 + sig) << what << ": " << r.err;
            EXPECT_EQ(work.list(), inputs) << what << ", signal " << sig;
            fs::remove(mark);
        }
    }
}

// A background job of a non-interactive shell starts with SIGINT ignored, and must keep it so.
TEST(OutsideInput, SignalsIgnoredAtStartStayIgnored)
{
    Folder work, marks;
    const std::string image = work.file("in.png");
    write_image(image, 640, 480);
    for (int sig : {SIGINT, SIGTERM}) {
        bool reached = false;
        const std::string out = work.file("out-" + std::to_string(sig) + ".tif");
        const Outcome r = signal_during_slow_create(
            Call{{"render", image, out, "--threads", "4"}, {}, {sig}}, marks.file("created"), sig, &reached);
        if (!reached) GTEST_SKIP() << "the slowed-down open() does not take hold in this build (" << r.err << ")";
        EXPECT_EQ(r.status, 0) << "signal " << sig << ": " << r.err;
        EXPECT_TRUE(fs::exists(out)) << "signal " << sig;
        fs::remove(marks.file("created"));
    }
    // Not ignored, the same signal ends the render and leaves nothing.
    const std::string out = work.file("out.tif");
    bool reached = false;
    const Outcome r = signal_during_slow_create(
        Call{{"render", image, out, "--threads", "4"}, {}, {}}, marks.file("created"), SIGINT, &reached);
    ASSERT_TRUE(reached);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// A legal name of 255 bytes leaves no room for a temporary's suffix; the temporary is named
// within the limit instead.
TEST(OutsideInput, LongestLegalOutputNamesAreWritten)
{
    Folder dir;
    const std::string image = dir.file("in.png");
    write_image(image, 32, 24);
    std::string utf8;
    while (utf8.size() + 2 <= 251) utf8 += "\xc3\xa9";  // é, two bytes
    for (const std::string& name : {std::string(251, 'a') + ".png", std::string(251, 'b') + ".tif",
             utf8 + std::string(251 - utf8.size(), 'c') + ".jpg"}) {
        ASSERT_EQ(name.size(), 255u);
        const Outcome r = trellion({"render", image, dir.file(name)});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    }
    write_image(dir.file("f.1.png"), 32, 24);
    const std::string clip = std::string(251, 'd') + ".mkv";
    const Outcome r = trellion({"render", dir.file("f.%d.png"), dir.file(clip), "--frames", "1-1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file(clip)));
}

TEST(OutsideInput, MaxPixelsSaysWhatItTakes)
{
    for (const char* value : {"0", "-1", "1.5", "many"}) {
        const Outcome r = trellion({"render", "in.png", "out.png", "--max-pixels", value});
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_NE(
            r.err.find("--max-pixels: must be a whole number of pixels above 0, not '" + std::string(value) + "'"),
            std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("1797"), std::string::npos) << r.err;
    }
}

// A DPX's header says how its rows lie in the file (line and image padding, packing); none of
// that is carried into the output, whose writer lays out the image it is given. A padding
// field of gigabytes used to crash a DPX-to-DPX render, leaving its temporary behind.
TEST(OutsideInput, LayoutFieldsOfAnInputHeaderAreNotCarriedIntoTheOutput)
{
    Folder dir;
    const std::string plain = dir.file("plain.dpx");
    {
        OIIO::ImageSpec spec(16, 8, 3, OIIO::TypeDesc::UINT16);
        spec.attribute("dpx:Transfer", "Linear");
        spec.attribute("ImageDescription", "reel 4, take 2");
        std::vector<uint16_t> pixels(16 * 8 * 3, 0x4000);
        auto out = OIIO::ImageOutput::create(plain);
        ASSERT_TRUE(out && out->open(plain, spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, pixels.data()));
        ASSERT_TRUE(out->close());
    }
    const std::string bytes = read_file(plain);
    ASSERT_GT(bytes.size(), 820u);
    const bool big = bytes.compare(0, 4, "SDPX") == 0;
    for (const uint32_t padding : {1000u, 1u << 20, 0x7fffffffu, 0xfffffff0u, 0xfffffffeu}) {
        SCOPED_TRACE(padding);
        std::string padded = bytes;
        for (int i = 0; i < 4; ++i)  // the first image element's end-of-line padding
            padded[812 + i] = static_cast<char>(padding >> (big ? 24 - 8 * i : 8 * i));
        Folder out_dir;
        const std::string in = out_dir.file("in.dpx"), out = out_dir.file("out.dpx");
        write_file(in, padded);
        const Outcome r = trellion({"render", in, out, "--quiet"});
        EXPECT_FALSE(r.hung);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
        if (r.status == 1) {
            EXPECT_NE(r.err.find(in + ": "), std::string::npos) << r.err;
            EXPECT_EQ(out_dir.list(), std::vector<std::string>{"in.dpx"});
            continue;
        }
        EXPECT_EQ(out_dir.list(), (std::vector<std::string>{"in.dpx", "out.dpx"}));
        auto written = OIIO::ImageInput::open(out);
        ASSERT_TRUE(written);
        const OIIO::ImageSpec& spec = written->spec();
        EXPECT_EQ(spec.get_int_attribute("dpx:EndOfLinePadding", -1), 0);
        EXPECT_EQ(spec.get_string_attribute("dpx:Transfer"), "Linear");
        EXPECT_EQ(spec.get_string_attribute("ImageDescription"), "reel 4, take 2");
        EXPECT_LT(fs::file_size(out), bytes.size() + 4096);
    }
}

// A colour configuration for the tests: linear as the reference, the look's sRGB, and a space
// "graded" whose conversion is `graded` (a transform in OpenColorIO's YAML), plus more spaces.
std::string colour_config(const std::string& graded, const std::string& more = "")
{
    return "ocio_profile_version: 2\nsearch_path: .\nroles:\n  default: linear\n  scene_linear: linear\n"
           "file_rules:\n  - !<Rule> {name: Default, colorspace: default}\n"
           "displays:\n  sRGB:\n    - !<View> {name: Raw, colorspace: linear}\n"
           "colorspaces:\n  - !<ColorSpace>\n    name: linear\n"
           "  - !<ColorSpace>\n    name: sRGB\n"
           "    from_scene_reference: !<ExponentTransform> {value: [0.4545, 0.4545, 0.4545, 1]}\n"
           "  - !<ColorSpace>\n    name: graded\n    to_scene_reference: " +
        graded + "\n" + more;
}

// $OCIO and every file it names are outside input: a configuration that is not a regular file,
// cannot be read, is junk, names a LUT that is a device or a pipe, or whose spaces refer to each
// other in a cycle (which the library follows until the stack ends) is refused by name, at once
// and in little memory, with the library's own words where it has them; a good one renders.
TEST(OutsideInput, ColourConfigurationsAreCheckedBeforeTheLibraryUsesThem)
{
    Folder dir;
    const std::string image = dir.file("in.exr");
    {
        OIIO::ImageSpec spec(8, 6, 3, OIIO::TypeDesc::HALF);
        std::vector<float> pixels(8 * 6 * 3, 0.25f);
        auto out = OIIO::ImageOutput::create(image);
        ASSERT_TRUE(out && out->open(image, spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        ASSERT_TRUE(out->close());
    }
    write_file(dir.file("ok.cube"), "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.cube").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.cube").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.ocio").c_str(), 0600), 0);
    auto lut = [](const std::string& file) { return "!<FileTransform> {src: " + file + ", interpolation: linear}"; };
    const std::string cycle = "!<ColorSpaceTransform> {src: other, dst: linear}";
    const std::string other = "  - !<ColorSpace>\n    name: other\n    to_scene_reference: !<ColorSpaceTransform> "
                              "{src: graded, dst: linear}\n";
    auto warm = [](const std::string& transform) {
        return "looks:\n  - !<Look>\n    name: warm\n    process_space: linear\n    transform: !<" + transform + "\n";
    };
    std::string junk(4000, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
    const struct {
        const char* name;
        std::string text;  // written as NAME.ocio; none: $OCIO is `name` itself
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"good", colour_config(lut("ok.cube")), 0, {}},
        {"chained", colour_config("!<ColorSpaceTransform> {src: sRGB, dst: linear}"), 0, {}},
        {"zero-lut", colour_config(lut("zero.cube")), 1, {"zero.cube: is a device", "not a regular file"}},
        {"pipe-lut", colour_config(lut("pipe.cube")), 1, {"pipe.cube: is a pipe", "not a regular file"}},
        {"cycle", colour_config(cycle, other), 1, {"cycle (colour space graded -> colour space other"}},
        {"self", colour_config("!<ColorSpaceTransform> {src: graded, dst: linear}"), 1, {"in a cycle"}},
        {"look",
            colour_config("!<LookTransform> {src: sRGB, dst: linear, looks: +warm}",
                warm("ExponentTransform> {value: [1.1, 1.1, 1.1, 1]}")),
            0, {}},
        {"look-cycle",
            colour_config("!<LookTransform> {src: sRGB, dst: linear, looks: +warm}",
                warm("ColorSpaceTransform> {src: graded, dst: linear}")),
            1, {"cycle (colour space graded -> look warm -> colour space graded)"}},
        {"junk", junk, 1, {"junk.ocio: ", "Loading the OCIO profile failed"}},
        {"missing-lut", colour_config(lut("none.cube")), 1,
            {"--colorspace graded: cannot convert", "'none.cube' could not be located"}},
        {"pipe.ocio", "", 1, {"$OCIO " + dir.file("pipe.ocio") + ": is a pipe"}},
        {"/dev/zero", "", 1, {"$OCIO /dev/zero: is a device"}},
        {"missing.ocio", "", 1, {"$OCIO " + dir.file("missing.ocio") + ": cannot read: No such file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string config = c.name[0] == '/' ? std::string(c.name) : dir.file(c.name);
        if (!c.text.empty()) write_file(config = dir.file(std::string(c.name) + ".ocio"), c.text);
        const std::string out = dir.file(std::string("out-") + (c.name[0] == '/' ? "dev" : c.name) + ".exr");
        const Outcome r =
            trellion(Call{{"render", image, out, "--colorspace", "graded", "--quiet"}, {{"OCIO", config}}, {}}, 20);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << s << " in: " << r.err;
        EXPECT_EQ(fs::exists(out), c.status == 0);
        EXPECT_LT(r.peak_kb, 512 * 1024) << "kB";
        for (char ch : r.err) EXPECT_TRUE(ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f));
    }
}

// Under AddressSanitizer a process holds shadow memory and freed blocks in quarantine: its
// peak says nothing of the program's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif

// An OpenEXR file of width x height, channels of type, every sample the same.
void write_exr(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type)
{
    OIIO::ImageSpec spec(width, height, channels, type);
    std::vector<float> pixels(size_t(width) * height * channels, 0.375f);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec)) << path;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
}

// The README's bound on a still render's memory: the program's base (its peak on a tiny image
// of the same kind), plus --max-pixels x 32 bytes, plus 256 MiB of the libraries' strips and
// chunk buffers; with every channel count, so extra channels kept for the output count too. A
// file over the read's limit is refused before its pixels take any memory. Peaks are measured
// by the kernel (the child's maximum resident set), with the machine's own thread count.
TEST(OutsideInput, StillRenderMemoryStaysWithinTheStatedBound)
{
    if (kAddressSanitized) GTEST_SKIP() << "SKIPPED: AddressSanitizer's shadow and quarantine are in every peak";
    Folder dir;
    constexpr int kWidth = 40000, kHeight = 256;
    constexpr long kMaxPixels = long(kWidth) * kHeight;
    const struct {
        int channels;
        OIIO::TypeDesc type;
        int status;
    } cases[] = {
        {3, OIIO::TypeDesc::HALF, 0}, {4, OIIO::TypeDesc::FLOAT, 0}, {6, OIIO::TypeDesc::UINT8, 0},
        {8, OIIO::TypeDesc::HALF, 0}, {16, OIIO::TypeDesc::HALF, 1},  // 32 bytes a pixel: over the read's limit
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.channels) + "-" + c.type.c_str();
        SCOPED_TRACE(name);
        const std::string tiny = dir.file("tiny-" + name + ".exr"), big = dir.file("big-" + name + ".exr");
        write_exr(tiny, 8, 8, c.channels, c.type);
        write_exr(big, kWidth, kHeight, c.channels, c.type);
        const std::vector<std::string> limit = {"--max-pixels", std::to_string(kMaxPixels), "--quiet"};
        std::vector<std::string> small_args = {"render", tiny, dir.file("tiny-out.exr"), "-y"};
        small_args.insert(small_args.end(), limit.begin(), limit.end());
        const Outcome base = trellion(small_args);
        ASSERT_EQ(base.status, 0) << base.err;
        std::vector<std::string> big_args = {"render", big, dir.file("big-out.exr"), "-y"};
        big_args.insert(big_args.end(), limit.begin(), limit.end());
        const Outcome r = trellion(big_args);
        EXPECT_FALSE(r.hung);
        ASSERT_EQ(r.status, c.status) << r.err;
        const long bound_kb = base.peak_kb + (c.status == 0 ? kMaxPixels * 32 / 1024 + 256 * 1024 : 64 * 1024);
        EXPECT_LE(r.peak_kb, bound_kb) << "kB, over a base of " << base.peak_kb << " kB";
        if (c.status == 1) {
            EXPECT_NE(r.err.find("the limit that --max-pixels"), std::string::npos) << r.err;
        }
        fs::remove(big);
    }
}

}  // namespace
