// Every `trellion` command of the README's shell examples runs as written: each block of
// examples is pasted, line after line, into a fresh folder holding the files it names (made
// here: stills, a 16-bit scan, EXR and PNG sequences, a clip with sound, a 10-bit ProRes
// master and a WAV file), with the built trellion first on the PATH. The farm's examples run
// on one-node Slurm clusters started with scripts/one-node-cluster and stopped by its pids.
#include "plugin/Trellion_Params.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace trellion_test;

namespace {

// The commands of one ```sh block that runs trellion, continuation lines joined, comments kept
// (the shell drops them). The farm's blocks need a cluster; the preview's serve until stopped
// (tests/preview starts and stops such servers) and are left out, as are blocks that run only
// the project's scripts.
struct Block {
    bool farm = false;
    std::vector<std::string> commands;
};

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.rfind(prefix, 0) == 0;
}

std::vector<Block> readme_blocks(const std::string& text)
{
    std::vector<Block> blocks;
    std::istringstream in(text);
    std::string line, command;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            if (line == "```sh") {
                inside = true;
                blocks.emplace_back();
            }
            continue;
        }
        if (line == "```") {
            inside = false;
            bool runs_trellion = false;
            bool preview = false;
            Block& b = blocks.back();
            for (const auto& c : b.commands) {
                runs_trellion = runs_trellion || starts_with(c, "trellion ");
                preview = preview || starts_with(c, "trellion preview ");
                b.farm = b.farm || starts_with(c, "trellion farm ");
            }
            if (!runs_trellion || preview) blocks.pop_back();
            continue;
        }
        if (!command.empty() || (!line.empty() && line[0] != '#' && line[0] != ' ')) {
            const bool continued = !line.empty() && line.back() == '\\';
            command += continued ? line.substr(0, line.size() - 1) : line;
            if (!continued) {
                blocks.back().commands.push_back(command);
                command.clear();
            }
        }
    }
    return blocks;
}

// The ```python blocks, each a script as written.
std::vector<std::string> readme_python_blocks(const std::string& text)
{
    std::vector<std::string> blocks;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            if (line == "```python") {
                inside = true;
                blocks.emplace_back();
            }
            continue;
        }
        if (line == "```")
            inside = false;
        else
            blocks.back() += line + "\n";
    }
    return blocks;
}

size_t trellion_commands(const std::vector<Block>& blocks, bool farm)
{
    size_t n = 0;
    for (const auto& block : blocks)
        if (block.farm == farm)
            for (const auto& c : block.commands) n += starts_with(c, "trellion ");
    return n;
}

std::string sh_quoted(const std::string& s)
{
    return "'" + s + "'";
}

// The exit status of sh -c command, or 128 + the signal that ended it; its outputs are the
// test's.
int shell(const std::string& command)
{
    Launch launch;
    launch.argv = {"sh", "-c", command};
    return wait_program(start_program(launch));
}

// A folder for a block: the samples, presets and scripts of the project and the fixtures.
void link_fixtures(const TempDir& dir, const TempDir& fixtures)
{
    const std::string links = "cd " + sh_quoted(dir.path()) + " && ln -s " + sh_quoted(TRELLION_SOURCE_DIR "/samples") +
        " " + sh_quoted(TRELLION_SOURCE_DIR "/presets") + " " + sh_quoted(TRELLION_SOURCE_DIR "/scripts") +
        " . && for f in " + sh_quoted(fixtures.path()) + "/*; do ln -s \"$f\" .; done";
    ASSERT_EQ(shell(links), 0);
}

std::string built_bin()
{
    const std::string exe = TRELLION_EXE;
    return exe.substr(0, exe.rfind('/'));
}

class ReadmeExamples : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtures_ = new TempDir;
        const TempDir& f = *fixtures_;
        write_test_image(f.file("photo.jpg"), make_image(64, 48, 3, "uint8", 1));
        write_test_image(f.file("photo.png"), make_image(64, 48, 3, "uint8", 2));
        write_test_image(f.file("scan.tif"), make_image(64, 48, 3, "uint16", 3));
        for (int n = 1001; n <= 1100; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "shot.%04d.exr", n);
            write_test_image(f.file(name), make_image(16, 8, 3, "half", uint32_t(n)));
            std::snprintf(name, sizeof name, "shot.%04d.png", n);
            write_test_image(f.file(name), make_image(16, 8, 3, "uint8", uint32_t(n)));
        }
        ffmpeg_ = shell("ffmpeg -version >/dev/null 2>&1") == 0;
        if (!ffmpeg_) return;
        const std::string ff = "ffmpeg -loglevel error -y ";
        ASSERT_EQ(shell(ff +
                      "-f lavfi -i testsrc=size=64x36:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                      "-frames:v 480 -t 19.2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac -shortest " +
                      sh_quoted(f.file("clip.mp4"))),
            0);
        ASSERT_EQ(
            shell(ff + "-f lavfi -i testsrc=size=64x36:rate=24 -frames:v 12 -pix_fmt yuv422p10le -c:v prores_ks " +
                sh_quoted(f.file("master.mov"))),
            0);
        ASSERT_EQ(
            shell(ff + "-f lavfi -i sine=frequency=330:sample_rate=48000 -t 5 " + sh_quoted(f.file("sound.wav"))), 0);
    }
    static void TearDownTestSuite()
    {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    static TempDir* fixtures_;
    static bool ffmpeg_;
};

TempDir* ReadmeExamples::fixtures_ = nullptr;
bool ReadmeExamples::ffmpeg_ = false;

TEST_F(ReadmeExamples, RunAsWritten)
{
    if (!ffmpeg_) GTEST_SKIP() << "ffmpeg is not installed: the clip examples need clips made by it";
    const std::string readme = read_file(TRELLION_SOURCE_DIR "/README.md");
    const auto blocks = readme_blocks(readme);
    // A README without its examples, or a parser that lost them, must not pass.
    ASSERT_GE(trellion_commands(blocks, false), 15u) << readme.size();

    for (const auto& block : blocks) {
        if (block.farm) continue;
        TempDir dir;
        link_fixtures(dir, *fixtures_);
        for (const auto& command : block.commands) {
            // Exported, for every program of a pipeline; the command's own redirections win.
            const std::string run = "cd " + sh_quoted(dir.path()) + " && export PATH=" + sh_quoted(built_bin()) +
                ":\"$PATH\" " + "TRELLION_PLUGIN=" + sh_quoted(TRELLION_MODULE) + " && { " + command + "\n} >" +
                sh_quoted(dir.file(".out")) + " 2>" + sh_quoted(dir.file(".err"));
            const int status = shell(run);
            EXPECT_EQ(status, 0) << command << "\n" << read_file(dir.file(".err"));
        }
    }
}

// The Python examples run with the built module (build/python beside build/bin) in the
// interpreter it was built for, in a fresh folder holding the same files.
TEST_F(ReadmeExamples, PythonExamplesRunAsWritten)
{
    std::string build = TRELLION_EXE;
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
    const std::string package = build + "/python";
    std::ifstream interpreter_file(package + "/interpreter");
    std::string interpreter;
    std::getline(interpreter_file, interpreter);
    if (interpreter.empty() || access((package + "/trellion/__init__.py").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the Python module is not built (it needs pybind11-dev, python3-dev and python3-numpy)";
    if (shell(sh_quoted(interpreter) + " -c 'import numpy, OpenImageIO' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the README's Python example needs NumPy and OpenImageIO's module (python3-openimageio)";
    // A sanitizer build's module needs the sanitizer's runtime in the interpreter (the build
    // names it; the module's own tests say when it cannot be loaded so).
    std::ifstream preload_file(package + "/preload");
    std::string preload;
    std::getline(preload_file, preload);
    if (preload.rfind("missing: ", 0) == 0) GTEST_SKIP() << "no sanitizer runtime to preload: " << preload.substr(9);
    const std::string preloaded = preload.empty()
        ? std::string()
        : "LD_PRELOAD=" + sh_quoted(preload) + " ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ";
    const auto blocks = readme_python_blocks(read_file(TRELLION_SOURCE_DIR "/README.md"));
    ASSERT_GE(blocks.size(), 1u);
    for (const auto& block : blocks) {
        TempDir dir;
        ASSERT_EQ(shell("cd " + sh_quoted(dir.path()) + " && ln -s " + sh_quoted(TRELLION_SOURCE_DIR "/samples") + " " +
                      sh_quoted(TRELLION_SOURCE_DIR "/presets") + " . && for f in " + sh_quoted(fixtures_->path()) +
                      "/*; do ln -s \"$f\" .; done"),
            0);
        {
            std::ofstream script(dir.file("example.py"));
            script << block;
        }
        const std::string run = "cd " + sh_quoted(dir.path()) + " && PYTHONPATH=" + sh_quoted(package) +
            " TRELLION_PLUGIN=" + sh_quoted(TRELLION_MODULE) + " " + preloaded + sh_quoted(interpreter) +
            " example.py >" + sh_quoted(dir.file(".out")) + " 2>" + sh_quoted(dir.file(".err"));
        EXPECT_EQ(shell(run), 0) << block << "\n" << read_file(dir.file(".err"));
    }
}

// The FFmpeg lines of the README's "One example per host" block (continuations joined): the
// commands that set the width and run ffmpeg, as written.
std::vector<std::string> readme_ffmpeg_lines(const std::string& text)
{
    std::vector<std::string> lines;
    const size_t heading = text.find("\n### One example per host\n");
    if (heading == std::string::npos) return lines;
    const size_t start = text.find("```sh\n", heading);
    const size_t end = start == std::string::npos ? start : text.find("\n```", start);
    if (end == std::string::npos) return lines;
    std::istringstream in(text.substr(start + 6, end - start - 6));
    std::string line, command;
    while (std::getline(in, line)) {
        const bool continued = !line.empty() && line.back() == '\\';
        command += continued ? line.substr(0, line.size() - 1) : line;
        if (continued) continue;
        if (command.rfind("width=", 0) == 0 || command.rfind("ffmpeg ", 0) == 0) lines.push_back(command);
        command.clear();
    }
    return lines;
}

// What one stream of a file holds, as ffprobe says it ("codec,profile,pix_fmt", ...).
std::string probe(const std::string& dir, const std::string& file, const std::string& stream, const std::string& fields)
{
    TempDir out;
    const std::string command = "cd " + sh_quoted(dir) + " && ffprobe -v error -select_streams " + stream +
        " -show_entries stream=" + fields + " -of csv=p=0 " + sh_quoted(file) + " >" + sh_quoted(out.file("probe"));
    if (shell(command) != 0) return "(ffprobe failed)";
    std::string said = read_file(out.file("probe"));
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
}

// The README's FFmpeg examples give what a user wants of them: an RGB still (not the filter's
// RGBA) whose pixels are `trellion render`'s, and from a 10-bit ProRes master a ProRes 422 HQ
// 10-bit clip with the master's sound (not ProRes 4444 with alpha), at a width that is not a
// multiple of 16.
TEST(Readme, FfmpegExamplesGiveAnRgbStillAndProRes422Hq10Bit)
{
#ifndef TRELLION_FREI0R_DIR
    GTEST_SKIP() << "the frei0r module is not built (it needs frei0r-plugins-dev)";
#else
#ifdef TRELLION_SANITIZED
    GTEST_SKIP() << "the README's ffmpeg lines run FFmpeg as written, which cannot load a module built with the "
                    "sanitizers (the frei0r host tests run it with their runtime preloaded)";
#endif
    if (shell("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' frei0r '") != 0)
        GTEST_SKIP() << "ffmpeg is not installed, or has no frei0r filter";
    const auto lines = readme_ffmpeg_lines(read_file(TRELLION_SOURCE_DIR "/README.md"));
    ASSERT_EQ(lines.size(), 4u) << "two widths and two ffmpeg commands";
    TempDir dir;
    const std::string ff = "cd " + sh_quoted(dir.path()) + " && ffmpeg -nostdin -loglevel error -y ";
    ASSERT_EQ(shell(ff + "-f lavfi -i testsrc2=size=62x40 -frames:v 1 -pix_fmt rgb24 in.png"), 0);
    ASSERT_EQ(shell(ff + "-f lavfi -i testsrc2=size=72x40:rate=24 -f lavfi -i sine=frequency=440:sample_rate=48000 " +
                  "-frames:v 6 -t 0.25 -pix_fmt yuv422p10le -c:v prores_ks -profile:v hq -c:a pcm_s16le in.mov"),
        0);
    std::string bin = TRELLION_EXE;
    bin = bin.substr(0, bin.rfind('/'));
    std::string script = "set -e\ncd " + sh_quoted(dir.path()) + "\nexport PATH=" + sh_quoted(bin) +
        ":\"$PATH\" TRELLION_PLUGIN=" + sh_quoted(TRELLION_MODULE) + " FREI0R_PATH=" + sh_quoted(TRELLION_FREI0R_DIR) +
        "\n";
    for (const auto& line : lines) script += line + "\n";
    {
        std::ofstream file(dir.file("examples.sh"));
        file << script;
    }
    ASSERT_EQ(
        shell("bash " + sh_quoted(dir.file("examples.sh")) + " </dev/null >/dev/null 2>" + sh_quoted(dir.file(".err"))),
        0)
        << script << read_file(dir.file(".err"));

    EXPECT_EQ(probe(dir.path(), "out.png", "v:0", "codec_name,pix_fmt"), "png,rgb24");
    EXPECT_EQ(probe(dir.path(), "out.mov", "v:0", "codec_name,profile,pix_fmt"), "prores,HQ,yuv422p10le");
    EXPECT_EQ(probe(dir.path(), "out.mov", "a:0", "codec_type"), "audio") << "the master's sound";

    // The still's pixels are trellion's render of the same look, byte for byte.
    const std::string raw = " -nostdin -loglevel error -y -f rawvideo -pix_fmt rgb24 ";
    ASSERT_EQ(shell("cd " + sh_quoted(dir.path()) + " && " + sh_quoted(TRELLION_EXE) +
                  " render in.png want.png --preset toy-camera -y -q && ffmpeg -i want.png" + raw +
                  "want.rgb && ffmpeg -i out.png" + raw + "got.rgb"),
        0);
    const std::string want = read_file(dir.file("want.rgb"));
    EXPECT_EQ(want.size(), 62u * 40u * 3u);
    EXPECT_TRUE(read_file(dir.file("got.rgb")) == want) << "out.png is not trellion render's pixels";
#endif
}

// Every picture the README shows is in the tree, and each pop-up's choices have a sheet made
// by scripts/make-readme-images: a small JPEG (the README is read over slow links too).
TEST(Readme, ShowsASmallSheetOfEachPopUpsChoices)
{
    const std::string readme = read_file(TRELLION_SOURCE_DIR "/README.md");
    size_t pictures = 0;
    for (size_t at = readme.find("](docs/img/"); at != std::string::npos; at = readme.find("](docs/img/", at + 1)) {
        const std::string name = readme.substr(at + 2, readme.find(')', at) - at - 2);
        EXPECT_EQ(access((std::string(TRELLION_SOURCE_DIR "/") + name).c_str(), R_OK), 0) << name;
        ++pictures;
    }
    EXPECT_GE(pictures, 3u);
    const std::string script = read_file(TRELLION_SOURCE_DIR "/scripts/make-readme-images");
    const RunResult params = run_trellion({"params"});
    ASSERT_EQ(params.status, 0) << params.err;
    size_t popups = 0;
    std::istringstream table(params.out.substr(0, params.out.find("\n\n")));
    for (std::string line; std::getline(table, line);) {
        if (line.find(" pop-up ") == std::string::npos) continue;
        const std::string option = line.substr(2, line.find(' ') - 2);
        const std::string sheet = "docs/img/choices-" + option + ".jpg";
        EXPECT_NE(readme.find("](" + sheet + ")"), std::string::npos) << "the README shows " << sheet;
        EXPECT_NE(script.find("choice_sheet " + option + " "), std::string::npos) << "the script makes " << sheet;
        const std::string bytes = read_file(std::string(TRELLION_SOURCE_DIR "/") + sheet);
        EXPECT_EQ(bytes.substr(0, 3), std::string("\xff\xd8\xff")) << sheet << " is a JPEG";
        EXPECT_LE(bytes.size(), 64u * 1024u) << sheet;
        ++popups;
    }
    EXPECT_EQ(popups, 3u) << "Color Type, X-Process Type and Lens Type";
}

// The README explains each parameter and choice in the words the host prints (`trellion
// params` under its table): a changed text shows here until the README follows.
TEST(Readme, ExplainsEachParameterAndChoiceAsTheHostDoes)
{
    const RunResult run = run_trellion({"params"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string readme = read_file(TRELLION_SOURCE_DIR "/README.md");
    std::istringstream below(run.out.substr(run.out.find("\n\n") + 2));
    size_t explained = 0;
    for (std::string line; std::getline(below, line);) {
        const bool choice = line.rfind("    ", 0) == 0;
        const size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string word = line.substr(choice ? 4 : 0, colon - (choice ? 4 : 0));
        const std::string text = line.substr(colon + 2);
        // "- `--dodge`: How much ..." and, under a pop-up, "  - `Type1`: a shift ..."
        const std::string want = std::string(choice ? "\n  - `" : "\n- `") + word + "`: " + text;
        EXPECT_NE(readme.find(want), std::string::npos) << "the README lacks:" << want;
        ++explained;
    }
    size_t choices = 0;
    for (const ParamRow& row : kParams) choices += row.type == FX_PARAM_POPUP ? static_cast<size_t>(row.count) : 0;
    EXPECT_EQ(explained, kParamCount + choices) << "every parameter and every choice";
}

// The clusters a test started, each stopped by its daemons' pids when the test ends, however.
class Clusters {
public:
    Clusters() = default;
    Clusters(const Clusters&) = delete;
    Clusters& operator=(const Clusters&) = delete;
    ~Clusters()
    {
        for (const auto& dir : dirs_)
            if (access(dir.c_str(), F_OK) == 0)
                shell("bash " + sh_quoted(script()) + " down " + sh_quoted(dir) + " >/dev/null 2>&1");
    }
    void add(const std::string& dir) { dirs_.push_back(dir); }
    static std::string script() { return TRELLION_SOURCE_DIR "/scripts/one-node-cluster"; }

private:
    std::vector<std::string> dirs_;
};

std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The README's placeholder for the cluster's folder.
const std::string kClusterPlaceholder = "/tmp/cluster";

// The farm's blocks, pasted as into one shell session each (what a line exports holds for the
// lines after it), on a cluster: a block that starts its own with scripts/one-node-cluster runs
// that line as written, its folder in place of the placeholder; the others run on a cluster
// started here of 64 cores (eight tasks of 8 at once) and 32 GB with a "render" partition. A
// line that reads a job's state (status, resume, cancel) runs once the cluster holds no job, as
// a user would read it after the render.
TEST_F(ReadmeExamples, FarmRunsAsWrittenOnOneNodeCluster)
{
    if (!ffmpeg_) GTEST_SKIP() << "ffmpeg is not installed: the clip example needs a clip made by it";
    const std::string readme = read_file(TRELLION_SOURCE_DIR "/README.md");
    const auto blocks = readme_blocks(readme);
    ASSERT_GE(trellion_commands(blocks, true), 8u) << readme.size();

    // The files the farm's examples name: 2000 EXR frames, 100 PNG frames and a clip with sound.
    TempDir fixtures;
    for (int n = 1001; n <= 3000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "shot.%04d.exr", n);
        write_test_image(fixtures.file(name), make_image(16, 8, 3, "half", uint32_t(n)));
        if (n > 1100) continue;
        std::snprintf(name, sizeof name, "shot.%04d.png", n);
        write_test_image(fixtures.file(name), make_image(16, 8, 3, "uint8", uint32_t(n)));
    }
    ASSERT_EQ(shell("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -frames:v 480 -t 19.2 -pix_fmt yuv420p -c:v libx264 "
                    "-preset ultrafast -g 48 -c:a aac -shortest " +
                  sh_quoted(fixtures.file("interview.mov"))),
        0);

    // Root runs sudo's commands as they are where sudo is not installed.
    TempDir tools;
    std::string path = sh_quoted(built_bin());
    if (getuid() == 0 && shell("command -v sudo >/dev/null 2>&1") != 0) {
        write_file(tools.file("sudo"), "#!/bin/sh\nexec \"$@\"\n");
        ASSERT_EQ(chmod(tools.file("sudo").c_str(), 0755), 0);
        path += ":" + sh_quoted(tools.path());
    }

    TempDir cluster_dirs;
    Clusters clusters;
    int farm_blocks = 0;
    for (const auto& block : blocks) {
        if (!block.farm) continue;
        ++farm_blocks;
        TempDir dir;
        link_fixtures(dir, fixtures);
        const std::string cluster = cluster_dirs.file("cluster" + std::to_string(farm_blocks));
        clusters.add(cluster);
        std::string session = "export PATH=" + path + ":\"$PATH\" TRELLION_PLUGIN=" + sh_quoted(TRELLION_MODULE) + "\n";
        const bool starts_own = std::any_of(block.commands.begin(), block.commands.end(),
            [](const std::string& c) { return c.find("one-node-cluster up ") != std::string::npos; });
        if (!starts_own) {
            const int up = shell("bash " + sh_quoted(Clusters::script()) + " up " + sh_quoted(cluster) + " 64 32768 >" +
                sh_quoted(dir.file(".out")) + " 2>" + sh_quoted(dir.file(".err")));
            if (up == 77) GTEST_SKIP() << read_file(dir.file(".err"));
            ASSERT_EQ(up, 0) << read_file(dir.file(".err"));
            session += "export SLURM_CONF=" + sh_quoted(cluster + "/slurm.conf") + "\n";
        }
        write_file(dir.file(".session"), session);
        for (const auto& written : block.commands) {
            const std::string command = replaced(written, kClusterPlaceholder, cluster);
            const bool reads_job = starts_with(command, "trellion farm status ") ||
                starts_with(command, "trellion farm resume ") || starts_with(command, "trellion farm cancel ");
            const std::string wait = reads_job
                ? "i=0; while [ $i -lt 1200 ] && [ -n \"$(squeue -h -o %i 2>/dev/null)\" ]; do sleep 0.25; "
                  "i=$((i + 1)); done; "
                : "";
            const std::string run = "cd " + sh_quoted(dir.path()) + " && . ./.session && " + wait + "{ " + command +
                "\n} >" + sh_quoted(dir.file(".out")) + " 2>" + sh_quoted(dir.file(".err")) +
                "; s=$?; export -p >./.session; exit $s";
            const int status = shell(run);
            if (status == 77 && command.find("one-node-cluster up ") != std::string::npos)
                GTEST_SKIP() << read_file(dir.file(".err"));
            EXPECT_EQ(status, 0) << written << "\n" << read_file(dir.file(".out")) << read_file(dir.file(".err"));
        }
        // A clip's job is done once no job is left (its status is not among the examples).
        for (const auto& c : block.commands) {
            std::istringstream words(c);
            std::string w[5];
            for (auto& word : w) words >> word;
            if (w[2] != "submit" || w[4].find('#') != std::string::npos || c.find("--dry-run") != std::string::npos)
                continue;
            struct stat st { };
            EXPECT_TRUE(stat(dir.file(w[4]).c_str(), &st) == 0 && st.st_size > 0) << c << ": no " << w[4];
        }
    }
    EXPECT_GE(farm_blocks, 2);
}

}  // namespace
