// End to end through the built trellion binary and module: the pixels that come out are the
// look's own, computed here by the look functions from the values as stored in the input file,
// so any change of values on the way in or out (premultiplication, scaling, rounding) shows.
#include "tests/support/images.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

#include "look/look.h"

#include <OpenImageIO/half.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace trellion_test;

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The parameter an option names ("--x-process-type": "X-Process Type"), from the effect's
// table; null for an option of the host's own (--bits, --alpha).
const ParamRow* param_of(const std::string& option)
{
    for (const ParamRow& row : kParams) {
        std::string name = lower(GetStringPtr(row.name));
        std::replace(name.begin(), name.end(), ' ', '-');
        if (option == "--" + name) return &row;
    }
    return nullptr;
}

// Settings with a parameter's value as the command line gives it: a number, or a pop-up's
// choice in any letter case.
void set(Settings& settings, const ParamRow& row, const std::string& value)
{
    const char* name = GetStringPtr(row.name);
    if (row.type != FX_PARAM_POPUP || std::isdigit(static_cast<unsigned char>(value[0]))) {
        settings.with(name, std::stod(value));
        return;
    }
    const std::string list = GetStringPtr(row.choices);
    for (size_t start = 0; start <= list.size();) {
        const size_t bar = std::min(list.find('|', start), list.size());
        const std::string choice = list.substr(start, bar - start);
        if (lower(choice) == lower(value)) {
            settings.with(name, choice.c_str());
            return;
        }
        start = bar + 1;
    }
    throw std::invalid_argument("no choice " + value + " of " + name);
}

// The settings the plug-in gives the look for a layer of w x h at full resolution under these
// options, whether given as "--name value" or "--name=value".
LookInfo look_for(int w, int h, const std::vector<std::string>& options = {})
{
    Settings settings;
    for (size_t i = 0; i < options.size(); ++i) {
        const size_t eq = options[i].find('=');
        const std::string option = options[i].substr(0, eq);
        const bool joined = eq != std::string::npos;
        const ParamRow* row = param_of(option);
        if (!joined && i + 1 < options.size()) ++i;
        if (row != nullptr) set(settings, *row, joined ? options[i].substr(eq + 1) : options[i]);
    }
    return settings.info(w, h);
}

uint32_t rescale(uint32_t v, uint32_t from, uint32_t to)
{
    return uint32_t((2ull * v * to + from) / (2ull * from));
}

uint32_t float_to_deep(double f)
{
    if (!(f > 0)) return 0;
    if (f >= 1) return 32768;
    return uint32_t(std::floor(f * 32768 + 0.5));
}

// What the host must write for input rendered at bits with info: the input's own channels,
// grey expanded to RGB, alpha kept only if the input has it.
Image expected(const Image& in, const LookInfo& info, int bits, const std::string& out_type)
{
    const bool alpha = in.channels == 2 || in.channels == 4;
    const bool grey = in.channels <= 2;
    Image out{in.width, in.height, alpha ? 4 : 3, out_type, {}};
    const uint32_t file_max = in.type == "uint8" ? 255 : 65535;
    const uint32_t out_max = out_type == "uint8" ? 255 : 65535;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            double s[4];  // alpha, red, green, blue as stored
            s[1] = in.at(x, y, 0);
            s[2] = in.at(x, y, grey ? 0 : 1);
            s[3] = in.at(x, y, grey ? 0 : 2);
            s[0] = alpha ? in.at(x, y, in.channels - 1) : -1;
            uint32_t c[4];
            const bool floats = in.type == "half" || in.type == "float";
            const uint32_t full = bits == 16 ? 32768 : 255;
            for (int k = 0; k < 4; ++k) {
                if (s[k] < 0 && k == 0 && !alpha)
                    c[k] = full;
                else if (floats)
                    c[k] = bits == 16 ? float_to_deep(s[k])
                                      : uint32_t(std::floor(std::fmin(1, std::fmax(0, s[k])) * 255 + 0.5));
                else
                    c[k] = rescale(uint32_t(s[k]), file_max, full);
            }
            uint32_t o[4];
            if (bits == 16) {
                PF_Pixel16 p{uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2]), uint16_t(c[3])}, q{};
                MySimpleGainFunc16(const_cast<LookInfo*>(&info), x, y, &p, &q);
                o[0] = q.alpha, o[1] = q.red, o[2] = q.green, o[3] = q.blue;
            } else {
                PF_Pixel p{uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3])}, q{};
                MySimpleGainFunc8(const_cast<LookInfo*>(&info), x, y, &p, &q);
                o[0] = q.alpha, o[1] = q.red, o[2] = q.green, o[3] = q.blue;
            }
            const int order[4] = {1, 2, 3, 0};
            for (int k = 0; k < out.channels; ++k) {
                const uint32_t v = o[order[k]];
                if (out_type == "half")
                    out.samples.push_back(float(half(float(double(v) / full))));
                else if (out_type == "float")
                    out.samples.push_back(float(double(v) / full));
                else
                    out.samples.push_back(rescale(v, full, out_max));
            }
        }
    }
    return out;
}

// Compares two images sample by sample and reports the first difference.
::testing::AssertionResult same_pixels(const Image& want, const Image& got)
{
    if (want.width != got.width || want.height != got.height || want.channels != got.channels || want.type != got.type)
        return ::testing::AssertionFailure()
            << "want " << want.width << "x" << want.height << "x" << want.channels << " " << want.type << ", got "
            << got.width << "x" << got.height << "x" << got.channels << " " << got.type;
    for (size_t i = 0; i < want.samples.size(); ++i)
        if (want.samples[i] != got.samples[i]) {
            size_t px = i / want.channels;
            return ::testing::AssertionFailure()
                << "pixel (" << px % want.width << "," << px / want.width << ") channel " << i % want.channels
                << ": want " << want.samples[i] << ", got " << got.samples[i];
        }
    return ::testing::AssertionSuccess();
}

struct FileCase {
    const char* name;
    const char* file;  // input file name: the extension picks the format
    int channels;
    const char* type;  // stored type of the input
    std::vector<std::string> options;
    int bits;              // render depth the host must choose
    const char* out_file;  // output name
    const char* out_type;  // stored type of the output
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderFile : public ::testing::TestWithParam<FileCase> { };

TEST_P(RenderFile, GivesTheLookOfTheStoredValues)
{
    const FileCase& c = GetParam();
    TempDir dir;
    // Small, but with a partly transparent pixel in every alpha image (random alpha).
    write_test_image(dir.file(c.file), make_image(37, 23, c.channels, c.type, 7));
    const Image in = read_test_image(dir.file(c.file));  // as stored: half floats are rounded

    std::vector<std::string> args = {"render", dir.file(c.file), dir.file(c.out_file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult run = run_trellion(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Float samples outside 0..1 are limited, and counted once at the end; nothing else is said
    // but, for a file declared scene-linear (as OpenImageIO reads every OpenEXR), the option.
    size_t limited = 0;
    if (in.type == "half" || in.type == "float")
        for (double v : in.samples) limited += !(v >= 0 && v <= 1);
    const bool exr = std::string(c.file).find(".exr") != std::string::npos;
    EXPECT_EQ(run.err,
        limited == 0 ? std::string()
                     : "trellion: warning: " + std::to_string(limited) +
                " float samples were outside 0..1 and limited to it (the look works on 0..1)" +
                (exr ? "; the input is declared scene-linear (oiio:ColorSpace linear): --colorspace linear renders "
                       "it in the look's sRGB and back"
                     : "") +
                "\n");
    if (limited > 0) {  // a warning, which --quiet keeps off standard error with everything but errors
        std::vector<std::string> quiet = args;
        quiet.insert(quiet.end(), {"--quiet", "-y"});
        EXPECT_EQ(run_trellion(quiet).err, "");
    }

    const LookInfo info = look_for(in.width, in.height, c.options);
    EXPECT_TRUE(same_pixels(expected(in, info, c.bits, c.out_type), read_test_image(dir.file(c.out_file))));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{c.file, c.out_file})) << "only the output is added";
}

const std::vector<std::string> kLook = {
    "--color=-60", "--contrast", "80", "--x-process-type", "e6c41", "--lens-type", "Warm Lens", "--brightness", "1.9"};
// The test picture's colour is not within its alpha, as colour multiplied by alpha (an EXR's
// convention) is: an EXR of it is read as stored, straight.
const std::vector<std::string> kLookStraight = {"--color=-60", "--contrast", "80", "--x-process-type", "e6c41",
    "--lens-type", "Warm Lens", "--brightness", "1.9", "--alpha", "straight"};

INSTANTIATE_TEST_SUITE_P(Files, RenderFile,
    ::testing::Values(FileCase{"Png8Rgb", "in.png", 3, "uint8", {}, 8, "out.png", "uint8"},
        FileCase{"Png8RgbaWithLook", "in.png", 4, "uint8", kLook, 8, "out.png", "uint8"},
        FileCase{"Png8NegativeValueAfterItsOption", "in.png", 3, "uint8", {"--color", "-127"}, 8, "out.png", "uint8"},
        FileCase{"Png8Grey", "in.png", 1, "uint8", {}, 8, "out.png", "uint8"},
        FileCase{"Png8GreyAlpha", "in.png", 2, "uint8", {}, 8, "out.png", "uint8"},
        FileCase{"Png16Rgb", "in.png", 3, "uint16", {}, 16, "out.png", "uint16"},
        FileCase{"Png16RgbaWithLook", "in.png", 4, "uint16", kLook, 16, "out.png", "uint16"},
        FileCase{"Png8At16Bits", "in.png", 4, "uint8", {"--bits", "16"}, 16, "out.png", "uint16"},
        FileCase{"Png16At8Bits", "in.png", 4, "uint16", {"--bits", "8"}, 8, "out.png", "uint8"},
        FileCase{"Tiff16Rgb", "in.tif", 3, "uint16", kLook, 16, "out.tif", "uint16"},
        FileCase{"Tiff16ToPng", "in.tif", 4, "uint16", {}, 16, "out.png", "uint16"},
        // A PNG carries Exif tags, which TIFF keeps in a directory of its own.
        FileCase{"Png16ToTiff", "in.png", 3, "uint16", kLook, 16, "out.tif", "uint16"},
        FileCase{"Png8ToTiff", "in.png", 4, "uint8", {}, 8, "out.tif", "uint8"},
        FileCase{"ExrHalfRgba", "in.exr", 4, "half", kLookStraight, 16, "out.exr", "half"},
        FileCase{"ExrFloatRgb", "in.exr", 3, "float", {}, 16, "out.exr", "float"},
        // GIF's reader names its alpha channel A without marking it as alpha.
        FileCase{"GifTransparentToPng", "in.gif", 4, "uint8", {}, 8, "out.png", "uint8"},
        FileCase{"TiffFloatToPng", "in.tif", 3, "float", {}, 16, "out.png", "uint16"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// The same bytes whatever the thread count, and run after run: a PNG, and a tiled TIFF, whose
// writer given many tiles at once wrote them in the order its threads finished.
TEST(Render, GivesTheSameBytesForAnyThreadCount)
{
    TempDir dir;
    write_test_image(dir.file("in.png"), make_image(301, 203, 4, "uint16", 3));
    RunResult tile;
    try {
        tile = run_program(
            {"oiiotool", dir.file("in.png"), "--tile", "32", "32", "--compression", "zip", "-o", dir.file("in.tif")});
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "SKIPPED: oiiotool (openimageio-tools) cannot be started: " << e.what();
    }
    ASSERT_EQ(tile.status, 0) << tile.err;
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        std::vector<std::string> outs;
        for (const char* threads : {"1", "3", "16", "", ""}) {
            const std::string out = dir.file("out" + std::to_string(outs.size()) + "." + ext);
            std::vector<std::string> args = {"render", dir.file(std::string("in.") + ext), out, "--lens-type", "2"};
            if (*threads) args.insert(args.end(), {"--threads", threads});
            RunResult run = run_trellion(args);
            ASSERT_EQ(run.status, 0) << run.err;
            outs.push_back(read_file(out));
        }
        EXPECT_FALSE(outs[0].empty());
        for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[i], outs[0]) << "run " << i;
    }
}

TEST(Render, KeepsMetadata)
{
    TempDir dir;
    write_test_image(dir.file("in.tif"), make_image(8, 8, 3, "uint16", 1),
        {{"ImageDescription", "harbour at dusk"}, {"Artist", "A. Tester"}});
    for (const char* out : {"out.tif", "out.png"}) {
        RunResult run = run_trellion(
            {"render", dir.file("in.tif"), dir.file(out), "--save-preset", dir.file(std::string(out) + ".preset")});
        ASSERT_EQ(run.status, 0) << run.err;
        // A TIFF's description holds the look too, after the input's words (a PNG has a field of its own).
        const std::string tiff_look = "\n\n" + read_file(dir.file(std::string(out) + ".preset"));
        EXPECT_EQ(read_metadata(dir.file(out), "ImageDescription"),
            std::string("harbour at dusk") + (std::string(out) == "out.tif" ? tiff_look : ""))
            << out;
        EXPECT_EQ(read_metadata(dir.file(out), "Artist"), "A. Tester") << out;
    }
}

TEST(Render, RendersAFrameRangeOfASequence)
{
    TempDir dir;
    for (int n = 1; n <= 5; ++n)
        write_test_image(dir.file("shot." + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".png"),
            make_image(16, 9, 3, "uint8", n));
    RunResult run = run_trellion(
        {"render", dir.file("shot.####.png"), dir.file("look.%04d.png"), "--frames", "2-4", "--dodge", "200"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.list(),
        (std::vector<std::string>{"look.0002.png", "look.0003.png", "look.0004.png", "shot.0001.png", "shot.0002.png",
            "shot.0003.png", "shot.0004.png", "shot.0005.png"}));
    LookInfo info = look_for(16, 9);
    info.dodge = 200;
    for (int n = 2; n <= 4; ++n)
        EXPECT_TRUE(same_pixels(expected(make_image(16, 9, 3, "uint8", n), info, 8, "uint8"),
            read_test_image(dir.file("look.000" + std::to_string(n) + ".png"))))
            << "frame " << n;
}

TEST(Render, ReplacesAnExistingOutputOnlyWhenAsked)
{
    TempDir dir;
    write_test_image(dir.file("in.png"), make_image(8, 8, 3, "uint8", 1));
    write_test_image(dir.file("out.png"), make_image(4, 4, 3, "uint8", 2));
    const std::string before = read_file(dir.file("out.png"));

    RunResult refused = run_trellion({"render", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(dir.file("out.png")), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("-y"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(dir.file("out.png")), before);

    RunResult replaced = run_trellion({"render", dir.file("in.png"), dir.file("out.png"), "-y"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(read_test_image(dir.file("out.png")).width, 8);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.png", "out.png"}));
}

}  // namespace
