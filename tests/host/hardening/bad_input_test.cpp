// The trellion binary against bad input, bad outputs, failing plug-ins and interrupts. In
// every case: a message on standard error that names the file, the documented exit status
// (1 for a failure, 2 for a usage error), every input byte for byte as it was, and in the
// output folder exactly the frames that were complete: no partial, no temporary file.
#include "tests/support/support.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace trellion_test;
using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

namespace {

// A small picture with every pixel different, so that no compressor makes it tiny. With a
// marker, the top-left pixel is red marker, green 0xAB, blue 0xCD: the failing module knows
// the frame by it.
void write_image(const fs::path& path, int width, int height, int seed = 1, int marker = -1)
{
    const int channels = path.extension() == ".jpg" ? 3 : 4;
    ImageSpec spec(width, height, channels, TypeDesc::UINT8);
    std::vector<unsigned char> pixels(size_t(width) * height * channels);
    uint32_t state = 2463534242u + seed;
    for (auto& p : pixels) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        p = static_cast<unsigned char>(state);
    }
    if (marker >= 0) pixels[0] = marker, pixels[1] = 0xAB, pixels[2] = 0xCD, pixels[channels - 1] = 255;
    auto out = ImageOutput::create(path.string());
    ASSERT_TRUE(out && out->open(path.string(), spec)) << path;
    ASSERT_TRUE(out->write_image(TypeDesc::UINT8, pixels.data()));
    ASSERT_TRUE(out->close());
}

// True when path is a whole image of the given size.
bool is_complete_image(const fs::path& path, int width, int height)
{
    auto in = ImageInput::open(path.string());
    if (!in) return false;
    const ImageSpec& spec = in->spec();
    std::vector<unsigned char> pixels(size_t(spec.width) * spec.height * spec.nchannels);
    bool ok = in->read_image(0, 0, 0, spec.nchannels, TypeDesc::UINT8, pixels.data());
    return ok && spec.width == width && spec.height == height;
}

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

struct RunOptions {
    std::map<std::string, std::string> env;
    fs::path cwd;
    bool as_nobody = false;  // root reads and writes past file modes; nobody does not
};

struct Child {
    pid_t pid = -1;
    fs::path err_file;
};

Child start(const std::vector<std::string>& args, const RunOptions& options, const fs::path& err_file)
{
    Launch launch;
    launch.argv = trellion_argv(args);
    for (const auto& [k, v] : options.env) launch.env = with_variable(launch.env, k, v);
    launch.out = "/dev/null";
    launch.err = err_file;
    launch.folder = options.cwd;
    launch.as_nobody = options.as_nobody;
    return Child{start_program(launch), err_file};
}

struct Outcome {
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string err;
};

Outcome finish(const Child& child)
{
    int status = 0;
    waitpid(child.pid, &status, 0);
    Outcome o;
    if (WIFEXITED(status)) o.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.err = read_file(child.err_file);
    return o;
}

// Whether the build can run as nobody (root drops to it; any other user is itself): a clone
// in a private folder (such as /root) cannot.
bool nobody_can_run_the_build()
{
    Launch launch;
    launch.argv = {"test", "-x", TRELLION_EXE};
    launch.as_nobody = true;
    return wait_program(start_program(launch)) == 0;
}

// Cases that need an unprivileged user are skipped, with the reason, where there is none.
bool skip_without_nobody(bool as_nobody, const std::string& name)
{
    if (!as_nobody || nobody_can_run_the_build()) return false;
    std::printf("[  SKIPPED ] %s: the user nobody cannot run the build from its folder\n", name.c_str());
    return true;
}

class BadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/trellion-hardening-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::permissions(root_, fs::perms::all);  // nobody works in it too
        in_ = root_ / "in";
        out_ = root_ / "out";
        fs::create_directory(in_);
        fs::create_directory(out_);
        fs::permissions(in_, fs::perms::all);
        fs::permissions(out_, fs::perms::all);
        write_image(in_ / "good.png", 64, 48);
    }
    void TearDown() override
    {
        for (const auto& m : mounts_) umount2(m.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::permissions(root_, fs::perms::all, ec);
        for (const auto& entry : fs::recursive_directory_iterator(root_, ec))
            fs::permissions(entry, fs::perms::all, ec);
        fs::remove_all(root_, ec);
    }

    Outcome run(const std::vector<std::string>& args, const RunOptions& options = {})
    {
        return finish(start(args, options, root_ / "stderr.txt"));
    }

    // A small tmpfs at path, or false when this machine does not let the test mount one.
    bool mount_tmpfs(const fs::path& path, const std::string& data, unsigned long flags = 0)
    {
        fs::create_directories(path);
        if (mount("tmpfs", path.c_str(), "tmpfs", flags, data.c_str()) != 0) return false;
        mounts_.push_back(path);
        return true;
    }

    // Every file below the inputs' folder, with its bytes.
    std::map<std::string, std::string> snapshot()
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(in_))
            if (entry.is_regular_file() && !entry.is_symlink()) files[entry.path().string()] = read_file(entry.path());
        return files;
    }

    fs::path root_, in_, out_;
    std::vector<fs::path> mounts_;
};

void write_png_with_size(const fs::path& path, uint32_t width, uint32_t height)
{
    // A valid 1 x 1 picture whose header then claims another size, with a matching CRC, so
    // that only the size is wrong.
    write_image(path, 1, 1);
    std::string png = read_file(path);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = char(v >> (24 - 8 * i));
    };
    put32(16, width);
    put32(20, height);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {  // chunk type and data of IHDR
        crc ^= static_cast<unsigned char>(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(29, ~crc);
    write_file(path, png);
}

// Inputs the host cannot render: each is refused with status 1, a message naming it, and
// no output at all.
TEST_F(BadInput, UnreadableInputsAreRefusedAndWriteNothing)
{
    const std::string good = read_file(in_ / "good.png");
    // The same picture in the file's own format, cut in half or with its data scrambled.
    auto truncated = [&](const fs::path& p) {
        write_image(p, 64, 48);
        fs::resize_file(p, fs::file_size(p) / 2);
    };
    auto corrupt = [&](const fs::path& p) {
        write_image(p, 64, 48);
        std::string bytes = read_file(p);
        for (size_t i = bytes.size() / 3; i < bytes.size(); i += 5) bytes[i] = char(bytes[i] ^ 0x5A);
        write_file(p, bytes);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> extra;
        const char* says;  // part of the reason
        bool as_nobody;
    };
    const std::vector<Case> cases = {
        {"empty.png", [](const fs::path& p) { write_file(p, ""); }, {}, "", false},
        {"truncated.png", [&](const fs::path& p) { write_file(p, good.substr(0, good.size() / 2)); }, {}, "", false},
        {"corrupt.png",
            [&](const fs::path& p) {
                std::string bad = good;
                for (size_t i = 60; i < bad.size() - 20; i += 7) bad[i] = char(bad[i] ^ 0x5A);
                write_file(p, bad);
            },
            {}, "", false},
        {"text.png", [](const fs::path& p) { write_file(p, "this is not a picture\n"); }, {}, "", false},
        {"truncated.jpg", truncated, {}, "", false},
        {"truncated.tif", truncated, {}, "", false},
        {"truncated.exr", truncated, {}, "", false},
        {"corrupt.tif", corrupt, {}, "", false},
        {"corrupt.exr", corrupt, {}, "", false},
        // A second part with a channel of a pixel type OpenEXR does not have (80), at which
        // OpenImageIO would stop the process.
        {"unknown-channel-type.exr",
            [&](const fs::path& p) {
                OIIO::ImageSpec specs[2] = {
                    OIIO::ImageSpec(8, 6, 3, OIIO::TypeDesc::HALF), OIIO::ImageSpec(8, 6, 1, OIIO::TypeDesc::FLOAT)};
                specs[0].attribute("name", "beauty");
                specs[1].attribute("name", "depth");
                specs[1].channelnames = {"Z"};
                const std::vector<float> pixels(8 * 6 * 3, 0.5f);
                auto out = OIIO::ImageOutput::create(p.string());
                ASSERT_TRUE(out && out->open(p.string(), 2, specs));
                ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
                ASSERT_TRUE(out->open(p.string(), specs[1], OIIO::ImageOutput::AppendSubimage));
                ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
                ASSERT_TRUE(out->close());
                std::string bytes = read_file(p);
                const std::string chlist("chlist\0", 7);
                const size_t list = bytes.find(chlist, bytes.find(chlist) + 1);  // the second part's
                ASSERT_NE(list, std::string::npos);
                const size_t type = bytes.find('\0', list + 7 + 4) + 1;  // after the size and the first name
                bytes[type] = 80;
                write_file(p, bytes);
            },
            {}, "OpenEXR header", false},
        {"folder.png", [](const fs::path& p) { fs::create_directory(p); }, {}, "folder", false},
        {"missing.png", [](const fs::path&) {}, {}, "", false},
        {"huge.png", [](const fs::path& p) { write_png_with_size(p, 200000, 200000); }, {}, "limit", false},
        {"over-limit.png", [](const fs::path& p) { write_image(p, 64, 48); }, {"--max-pixels", "3071"}, "limit", false},
        // Every read of it fails (its first page is never mapped), for root too.
        {"read-error.png", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); }, {}, "", false},
        {"no-read-permission.png",
            [](const fs::path& p) {
                write_image(p, 8, 8);
                fs::permissions(p, fs::perms::none);
            },
            {}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (skip_without_nobody(c.as_nobody, c.name)) continue;
        const fs::path input = in_ / c.name;
        c.make(input);
        const auto before = snapshot();
        std::vector<std::string> args = {"render", input.string(), (out_ / "result.png").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunOptions options;
        options.as_nobody = c.as_nobody;
        const Outcome o = run(args, options);
        EXPECT_EQ(o.exit_status, 1) << o.err;
        EXPECT_NE(o.err.find(c.name), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(names_in(out_).empty());
        for (const auto& name : names_in(out_)) fs::remove(out_ / name);  // keep the cases apart
    }
}

// Outputs the host must not write: refused before anything is rendered, the folder as it was.
TEST_F(BadInput, OutputsThatCannotOrMustNotBeWrittenAreRefused)
{
    const fs::path input = in_ / "good.png";
    const fs::path existing = out_ / "existing.png";
    write_file(existing, "precious");
    fs::create_directory(root_ / "readonly");
    fs::permissions(root_ / "readonly",
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::create_symlink(input, in_ / "link.png");
    fs::create_hard_link(input, in_ / "hard.png");
    write_file(root_ / "plain", "a file, not a folder");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
        bool as_nobody = false;
        fs::path cwd = {};
    };
    const std::vector<Case> cases = {
        // A missing folder is made (as a pattern's is); one that cannot be made is refused.
        {"folder under a file", {"render", input, (root_ / "plain" / "nowhere" / "result.png").string()}, 1,
            "cannot make its folder"},
        {"folder without write permission", {"render", input, (root_ / "readonly" / "result.png").string()}, 1,
            "readonly", true},
        {"existing file without -y", {"render", input, existing}, 1, "existing.png"},
        {"output is the input", {"render", input, input}, 2, "good.png"},
        {"output is the input through a symbolic link", {"render", input, in_ / "link.png"}, 2, "link.png"},
        {"output is the input through a hard link", {"render", input, in_ / "hard.png"}, 2, "hard.png"},
        {"output is the input through ./", {"render", "good.png", "./good.png"}, 2, "good.png", false, in_},
        {"output is the input through ../", {"render", input, "../in/good.png"}, 2, "good.png", false, out_},
        {"output is a folder", {"render", input, out_.string() + "/"}, 1, "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (skip_without_nobody(c.as_nobody, c.name)) continue;
        const auto before = snapshot();
        const auto listing = names_in(out_);
        RunOptions options;
        options.as_nobody = c.as_nobody;
        options.cwd = c.cwd;
        const Outcome o = run(c.args, options);
        EXPECT_EQ(o.exit_status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(names_in(out_), listing);
        EXPECT_TRUE(names_in(root_ / "readonly").empty());
    }
    EXPECT_EQ(read_file(existing), "precious");

    // -y is what it takes to replace a file.
    const Outcome o = run({"render", input, existing, "-y"});
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_TRUE(is_complete_image(existing, 64, 48));
    EXPECT_EQ(names_in(out_), std::set<std::string>{"existing.png"});
}

// Even with -y, what is not a regular file is never replaced by one: a device such as
// /dev/full, a device node or a named pipe that happens to be called .png.
TEST_F(BadInput, OutputsThatAreNotFilesAreNeverReplaced)
{
    const fs::path input = in_ / "good.png";
    const fs::path special = root_ / "special";
    fs::create_directory(special);
    ASSERT_EQ(mkfifo((special / "pipe.png").c_str(), 0666), 0);
    std::vector<fs::path> outputs = {"/dev/full", special / "pipe.png"};
    if (mknod((special / "device.png").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0)  // root only
        outputs.push_back(special / "device.png");
    for (const fs::path& output : outputs) {
        SCOPED_TRACE(output);
        const auto listing = names_in(special);
        const auto devices = names_in("/dev");
        const Outcome o = run({"render", input, output, "-y"});
        EXPECT_EQ(o.exit_status, 1) << o.err;
        EXPECT_NE(o.err.find(output.filename().string()), std::string::npos) << o.err;
        EXPECT_FALSE(fs::is_regular_file(output));
        EXPECT_EQ(names_in(special), listing);
        EXPECT_EQ(names_in("/dev"), devices);
    }
}

// A file system that refuses writes (read-only, or full): the render fails with status 1,
// and the file system is left as it was: no partial output, no temporary file. Each writer
// meets the full disk in its own way, so each common format is tried.
TEST_F(BadInput, FileSystemsThatRefuseTheWriteKeepNothing)
{
    write_image(in_ / "big.png", 512, 512);  // about a megabyte, which a 256 KB disk cannot hold
    const fs::path full = root_ / "full";
    const fs::path readonly = root_ / "ro";
    if (!mount_tmpfs(full, "size=256k,mode=0777") || !mount_tmpfs(readonly, "size=64k,mode=0777", MS_RDONLY))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the mount capability)";
    struct Case {
        fs::path output;
        const char* says;
    };
    const Case cases[] = {
        {full / "result.png", "space"},
        {full / "result.tif", "space"},
        {full / "result.exr", "space"},
        {full / "result.jpg", "result.jpg"},
        {readonly / "result.png", "Read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const auto before = snapshot();
        const Outcome o = run({"render", (in_ / "big.png").string(), c.output.string()});
        EXPECT_EQ(o.exit_status, 1) << o.err;
        EXPECT_NE(o.err.find(c.output.filename().string()), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_TRUE(names_in(c.output.parent_path()).empty());
        EXPECT_EQ(snapshot(), before);
    }
}

class Sequence : public BadInput {
protected:
    void SetUp() override
    {
        BadInput::SetUp();
        for (int i = 1; i <= kFrames; ++i) write_image(in_ / frame_name("shot", i), kWidth, kHeight, i, i);
    }
    static std::string frame_name(const char* stem, int i)
    {
        char name[64];
        std::snprintf(name, sizeof name, "%s.%04d.png", stem, i);
        return name;
    }
    // The whole shot; through the module that fails on purpose unless real_plugin.
    std::vector<std::string> sequence_args(bool real_plugin = false)
    {
        std::vector<std::string> args = {"render", (in_ / "shot.%04d.png").string(), (out_ / "look.%04d.png").string(),
            "--frames", "1-" + std::to_string(kFrames)};
        if (!real_plugin) args.insert(args.end(), {"--plugin", FAILING_MODULE});
        return args;
    }
    // The frame numbers of the outputs present, each of them a complete frame; anything else
    // there (a partial or temporary file) fails the test.
    std::set<int> complete_frames_only()
    {
        std::set<int> frames;
        for (const auto& name : names_in(out_)) {
            int n = 0;
            char tail = 0;
            const bool frame = std::sscanf(name.c_str(), "look.%4d.pn%c", &n, &tail) == 2 && tail == 'g' &&
                name == frame_name("look", n);
            EXPECT_TRUE(frame) << "not an output frame: " << name;
            EXPECT_TRUE(frame && is_complete_image(out_ / name, kWidth, kHeight)) << name;
            if (frame) frames.insert(n);
        }
        return frames;
    }
    void clear_outputs()
    {
        for (const auto& name : names_in(out_)) fs::remove(out_ / name);
    }
    static constexpr int kFrames = 24;
    static constexpr int kWidth = 256, kHeight = 192;
};

// A plug-in whose render fails, or whose iteration fails halfway through a frame: status 1,
// a message naming the plug-in's failure, no output of that frame; frames finished before
// it stay.
TEST_F(Sequence, FailedRenderKeepsOnlyTheFramesCompletedBefore)
{
    const auto before = snapshot();
    for (const char* mode : {"render-error", "iterate-half"}) {
        SCOPED_TRACE(mode);
        RunOptions still;
        still.env = {{"TRELLION_FAILING_MODULE", mode}};
        Outcome o = run(
            {"render", (in_ / "good.png").string(), (out_ / "still.png").string(), "--plugin", FAILING_MODULE}, still);
        EXPECT_EQ(o.exit_status, 1) << o.err;
        EXPECT_NE(o.err.find("render failed"), std::string::npos) << o.err;
        EXPECT_TRUE(names_in(out_).empty());

        RunOptions third = still;
        third.env["TRELLION_FAILING_MODULE_FRAME"] = "3";
        o = run(sequence_args(), third);
        EXPECT_EQ(o.exit_status, 1) << o.err;
        EXPECT_NE(o.err.find("render failed"), std::string::npos) << o.err;
        EXPECT_FALSE(complete_frames_only().count(3));
        clear_outputs();
    }
    EXPECT_EQ(snapshot(), before);
}

// A sequence written onto its own frames is refused before any frame is rendered.
TEST_F(Sequence, OutputPatternOntoTheInputFramesIsRefused)
{
    const auto before = snapshot();
    const Outcome o =
        run({"render", (in_ / "shot.%04d.png").string(), (in_ / "shot.####.png").string(), "--frames", "1-3", "-y"});
    EXPECT_EQ(o.exit_status, 2) << o.err;
    EXPECT_NE(o.err.find("shot.0001.png"), std::string::npos) << o.err;
    EXPECT_EQ(snapshot(), before);
}

// SIGINT or SIGTERM during a long sequence: the process ends as the signal asks, the frames
// finished before it stay whole (among them the one the test saw finished), and neither a
// frame in progress nor a temporary file remains. The slow module is interrupted while it
// renders; the real plug-in, at a few moments after a frame, also while frames are read or
// written (or, on a fast machine, not at all before the shot is done, which must then be whole).
TEST_F(Sequence, InterruptKeepsCompletedFramesAndNothingElse)
{
    const auto before = snapshot();
    struct Case {
        bool real_plugin;
        int delay_ms;
    };
    for (const Case c : {Case{false, 40}, Case{true, 0}, Case{true, 5}, Case{true, 15}}) {
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (c.real_plugin ? ", real plug-in, " : ", slow module, ") +
                std::to_string(c.delay_ms) + " ms");
            RunOptions options;
            if (!c.real_plugin) options.env = {{"TRELLION_FAILING_MODULE", "slow"}};
            Child child = start(sequence_args(c.real_plugin), options, root_ / "stderr.txt");
            // Wait for a finished frame, then interrupt.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!fs::exists(out_ / frame_name("look", 2)) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
            kill(child.pid, sig);
            const Outcome o = finish(child);

            const std::set<int> kept = complete_frames_only();
            EXPECT_TRUE(kept.count(2));
            if (o.exit_status == 0 && c.real_plugin) {
                EXPECT_EQ(kept.size(), size_t(kFrames));  // done before the signal came
            } else {
                EXPECT_TRUE(o.signal == sig || o.exit_status == 128 + sig) << o.exit_status << " " << o.err;
                if (!c.real_plugin) {
                    EXPECT_LT(kept.size(), size_t(kFrames));
                }
            }
            clear_outputs();
        }
    }
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
