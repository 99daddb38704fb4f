// The still writers' settings (--quality, --compression) as OpenImageIO reads them back from
// the files written, their refusals, and --colorspace against the same conversion made by
// oiiotool around a plain render.
#include "tests/support/clips.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace trellion_test;

namespace {

namespace OIIO = OIIO_NAMESPACE;

uintmax_t size_of(const std::string& path)
{
    return std::filesystem::file_size(path);
}

float float_attribute(const std::string& path, const std::string& name)
{
    auto in = OIIO::ImageInput::open(path);
    return in ? in->spec().get_float_attribute(name, -1) : -1;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A render that must succeed, quietly.
void render(const std::vector<std::string>& args)
{
    const RunResult r = run_trellion(with({"render"}, with(args, {"-q", "-y"})));
    ASSERT_EQ(r.status, 0) << r.err;
}

struct Written {
    const char* output;       // file name of the render's OUTPUT
    const char* compression;  // --compression, "" for none
    const char* stored;       // the compression OpenImageIO reads back
};

// Each name the EXR and TIFF writers take comes back as written; without the option an EXR of
// an EXR keeps its input's compression.
TEST(StillSettings, CompressionIsWrittenAsAsked)
{
    TempDir dir;
    const std::string exr = dir.file("in.exr"), tif = dir.file("in.tif");
    write_test_image(exr, make_image(48, 32, 3, "half", 7), {{"compression", "piz"}});
    write_test_image(tif, 48, 32, 3, 16);
    const Written cases[] = {
        {"o.exr", "", "piz"},
        {"o.exr", "none", "none"},
        {"o.exr", "rle", "rle"},
        {"o.exr", "zips", "zips"},
        {"o.exr", "zip", "zip"},
        {"o.exr", "zip:9", "zip"},
        {"o.exr", "PXR24", "pxr24"},
        {"o.exr", "b44", "b44"},
        {"o.exr", "b44a", "b44a"},
        {"o.exr", "dwaa", "dwaa"},
        {"o.exr", "dwab:90", "dwab"},
        {"o.tif", "", "zip"},
        {"o.tif", "none", "none"},
        {"o.tif", "lzw", "lzw"},
        {"o.tif", "zip:1", "zip"},
        {"o.tif", "packbits", "packbits"},
    };
    for (const Written& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " --compression " + c.compression);
        const std::string out = dir.file(c.output);
        std::vector<std::string> args = {std::string(c.output).find(".exr") != std::string::npos ? exr : tif, out};
        if (*c.compression) args = with(args, {"--compression", c.compression});
        render(args);
        EXPECT_EQ(read_metadata(out, "compression"), c.stored);
    }
    // The DWA level and the zlib levels reach the encoders.
    render({exr, dir.file("dwa45.exr"), "--compression", "dwaa"});
    render({exr, dir.file("dwa400.exr"), "--compression", "dwaa:400"});
    EXPECT_EQ(float_attribute(dir.file("dwa400.exr"), "openexr:dwaCompressionLevel"), 400);
    EXPECT_LT(size_of(dir.file("dwa400.exr")), size_of(dir.file("dwa45.exr")));
    render({tif, dir.file("z1.tif"), "--compression", "zip:1"});
    render({tif, dir.file("z9.tif"), "--compression", "zip:9"});
    EXPECT_GT(size_of(dir.file("z1.tif")), size_of(dir.file("z9.tif")));
    // A sequence's frames, written side by side, get it too.
    std::filesystem::copy_file(exr, dir.file("s.1.exr"));
    std::filesystem::copy_file(exr, dir.file("s.2.exr"));
    render({dir.file("s.%d.exr"), dir.file("t.%d.exr"), "--compression", "rle"});
    EXPECT_EQ(read_metadata(dir.file("t.1.exr"), "compression"), "rle");
    EXPECT_EQ(read_metadata(dir.file("t.2.exr"), "compression"), "rle");
    // So do the frames of a clip.
    make_clip(dir.file("clip.mkv"), {"-c:v", "ffv1"}, 2, false);
    render({dir.file("clip.mkv"), dir.file("c.%d.exr"), "--compression", "b44"});
    EXPECT_EQ(read_metadata(dir.file("c.0.exr"), "compression"), "b44");
    EXPECT_EQ(read_metadata(dir.file("c.1.exr"), "compression"), "b44");
    // A farm's tasks are given the settings.
    std::filesystem::create_directory(dir.file("farm"));
    const RunResult farm = run_trellion({"farm", "submit", dir.file("s.%d.exr"), dir.file("farm/f.%d.exr"), "--frames",
        "1-2", "--compression", "dwaa:60", "--colorspace", "linear", "--dry-run"});
    ASSERT_EQ(farm.status, 0) << farm.err;
    EXPECT_NE(farm.out.find(" --compression dwaa:60 --colorspace linear "), std::string::npos) << farm.out;
}

// Quality and zlib levels by the sizes they give; the defaults are JPEG's quality 98 and PNG's
// level 6, byte for byte.
TEST(StillSettings, QualityAndLevelOrderTheSizes)
{
    TempDir dir;
    const std::string in = dir.file("in.png");
    write_test_image(in, 96, 64, 3, 8);
    auto out = [&](const std::string& name, const std::vector<std::string>& more) {
        render(with({in, dir.file(name)}, more));
        return dir.file(name);
    };
    const std::string q20 = out("q20.jpg", {"--quality", "20"}), q60 = out("q60.jpg", {"--quality", "60"}),
                      q98 = out("q98.jpg", {"--quality", "98"}), q100 = out("q100.jpg", {"--quality", "100"}),
                      jpg = out("default.jpg", {});
    EXPECT_LT(size_of(q20), size_of(q60));
    EXPECT_LT(size_of(q60), size_of(q98));
    EXPECT_LT(size_of(q98), size_of(q100));
    EXPECT_EQ(read_file(jpg), read_file(q98));
    const std::string z0 = out("z0.png", {"--compression", "zip:0"}), z1 = out("z1.png", {"--compression", "zip:1"}),
                      z6 = out("z6.png", {"--compression", "zip:6"}), png = out("default.png", {});
    EXPECT_GT(size_of(z0), size_of(z1));
    EXPECT_GT(size_of(z1), size_of(z6));
    EXPECT_EQ(read_file(png), read_file(z6));
    // Every level decodes to the same pixels.
    EXPECT_EQ(read_file_image(z0).samples, read_file_image(z6).samples);
    if (OIIO::ImageOutput::create("x.webp")) {
        const std::string w50 = out("w50.webp", {"--quality", "50"}), w100 = out("w100.webp", {"--quality", "100"}),
                          webp = out("default.webp", {});
        EXPECT_LT(size_of(w50), size_of(w100));
        EXPECT_EQ(read_file(webp), read_file(w100));
    }
}

struct Refused {
    const char* output;
    std::vector<std::string> args;
    const char* says;
};

// A setting the format does not take is a usage error that names what it takes, before any
// file is written.
TEST(StillSettings, RefusedBeforeAnyFile)
{
    const Refused cases[] = {
        {"o.exr", {"--compression", "dwa"}, "EXR takes none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa or dwab"},
        {"o.exr", {"--compression", "dwa"}, "did you mean dwaa?"},
        {"o.exr", {"--compression", "zip:10"}, "EXR's zip takes zip:1 to zip:9"},
        {"o.exr", {"--compression", "piz:3"}, "EXR's piz takes no level"},
        {"o.exr", {"--compression", "dwaa:0"}, "dwaa:LEVEL of 1 or more"},
        {"o.exr", {"--quality", "90"},
            "EXR has no quality setting (--quality applies to JPEG or WebP); it takes --compression"},
        {"o.tif", {"--compression", "lzma"}, "TIFF takes none, lzw, zip or packbits"},
        {"o.png", {"--compression", "zip:12"}, "PNG's zip takes zip:0 to zip:9"},
        {"o.png", {"--quality", "50"}, "PNG has no quality setting"},
        {"o.jpg", {"--quality", "0"}, "--quality 0: JPEG takes a whole number from 1 to 100"},
        {"o.jpg", {"--quality", "high"}, "JPEG takes a whole number from 1 to 100"},
        {"o.jpg", {"--compression", "zip"}, "JPEG has no compression setting"},
        {"o.webp", {"--quality", "101"}, "WebP takes a whole number from 1 to 100"},
        {"o.dpx", {"--compression", "rle"},
            "DPX has no compression setting (--compression applies to PNG, TIFF or EXR)"},
        {"o.%04d.exr", {"--compression", "pizz"}, "did you mean piz?"},
        {"o.mp4", {"--quality", "50"},
            "--quality applies to an image OUTPUT; a clip's encoder takes --crf or --bitrate"},
        {"o.exr", {"--colorspace", "lineer"},
            "--colorspace lineer: no such colour space among OpenImageIO's built-in colour spaces (known: linear, "},
        {"o.exr", {"--colorspace", "lineer"}, "did you mean linear?"},
        {"o.mp4", {"--output-colorspace", "lineer"}, "--output-colorspace lineer: no such colour space"},
    };
    for (const Refused& c : cases) {
        TempDir dir;
        SCOPED_TRACE(std::string(c.output) + " " + c.args.front() + " " + c.args.back());
        const bool pattern = std::string(c.output).find('%') != std::string::npos || std::string(c.output) == "o.mp4";
        const std::string in = dir.file(pattern ? "in.0001.exr" : "in.exr");
        write_test_image(in, make_image(8, 6, 3, "half", 1));
        const RunResult r =
            run_trellion(with({"render", pattern ? dir.file("in.%04d.exr") : in, dir.file(c.output)}, c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(dir.list(), std::vector<std::string>{std::filesystem::path(in).filename().string()});
    }
}

// An OpenColorIO configuration of three spaces: scene-linear, sRGB and a pure 2.2 gamma.
const char* const kConfig = R"(ocio_profile_version: 2
roles:
  default: scene-linear
  scene_linear: scene-linear
file_rules:
  - !<Rule> {name: Default, colorspace: default}
displays:
  sRGB:
    - !<View> {name: Raw, colorspace: scene-linear}
colorspaces:
  - !<ColorSpace>
    name: scene-linear
    isdata: false
  - !<ColorSpace>
    name: sRGB
    isdata: false
    to_scene_reference: !<ExponentWithLinearTransform> {gamma: [2.4, 2.4, 2.4, 1], offset: [0.055, 0.055, 0.055, 0]}
  - !<ColorSpace>
    name: gamma22
    isdata: false
    to_scene_reference: !<ExponentTransform> {value: [2.2, 2.2, 2.2, 1]}
)";

struct Space {
    const char* name;     // --colorspace
    const char* config;   // an OpenColorIO configuration for $OCIO, or null for OpenImageIO's own
    const char* through;  // the space oiiotool converts through, if any
};

void PrintTo(const Space& s, std::ostream* os)
{
    *os << s.name << (s.config ? " of the $OCIO configuration" : ", OpenImageIO's own");
    if (s.through) *os << ", converted through " << s.through;
}

// oiiotool's conversion from one space to another, through a third if given.
std::vector<std::string> colorconvert(const std::string& from, const std::string& to, const char* through)
{
    if (!through) return {"--colorconvert", from, to};
    return {"--colorconvert", from, through, "--colorconvert", through, to};
}

// A scene-linear EXR under --colorspace renders as oiiotool's conversion to sRGB, a plain render
// and oiiotool's conversion back give it, to the bit; what sRGB cannot hold is limited and
// counted alike. With OpenImageIO's own spaces and with $OCIO's.
class ColorSpaces : public ::testing::TestWithParam<Space> { };

TEST_P(ColorSpaces, AreTheConversionAroundThePlainRender)
{
    const Space& c = GetParam();
    TempDir dir;
    const std::string in = dir.file("linear.exr");
    Image linear = make_image(40, 30, 3, "half", 11);
    for (size_t i = 0; i < linear.samples.size(); i += 7) linear.samples[i] *= 4;  // highlights above 1
    write_test_image(in, linear);
    std::vector<std::string> config;
    if (c.config) {
        write_file(dir.file("config.ocio"), c.config);
        setenv("OCIO", dir.file("config.ocio").c_str(), 1);
        config = {"--colorconfig", dir.file("config.ocio")};
    } else {
        unsetenv("OCIO");
    }

    const RunResult direct = run_trellion({"render", in, dir.file("direct.exr"), "--colorspace", c.name});
    ASSERT_EQ(direct.status, 0) << direct.err;

    const RunResult to_srgb =
        run_program(with(with(with({"oiiotool"}, config), with({in}, colorconvert(c.name, "sRGB", c.through))),
            {"-d", "float", "-o", dir.file("srgb.exr")}));
    if (to_srgb.status == 127) GTEST_SKIP() << "oiiotool is not installed (openimageio-tools)";
    ASSERT_EQ(to_srgb.status, 0) << to_srgb.err;
    const RunResult plain = run_trellion({"render", dir.file("srgb.exr"), dir.file("plain.exr")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const RunResult back = run_program(
        with(with(with({"oiiotool"}, config), with({dir.file("plain.exr")}, colorconvert("sRGB", c.name, c.through))),
            {"-d", "half", "-o", dir.file("expected.exr")}));
    ASSERT_EQ(back.status, 0) << back.err;

    const Image got = read_test_image(dir.file("direct.exr")), want = read_test_image(dir.file("expected.exr"));
    ASSERT_EQ(got.type, "half");
    ASSERT_EQ(got.samples.size(), want.samples.size());
    for (size_t i = 0; i < want.samples.size(); ++i) ASSERT_EQ(got.samples[i], want.samples[i]) << "sample " << i;
    EXPECT_EQ(read_metadata(dir.file("direct.exr"), "compression"), read_metadata(in, "compression"));

    // The warning counts the same samples in both, and there are some.
    const std::string warning = "float samples were outside 0..1";
    ASSERT_NE(direct.err.find(warning), std::string::npos) << direct.err;
    // The plain render's names --colorspace too (OpenImageIO reads every OpenEXR as linear).
    const auto counted = [](const std::string& err) { return err.substr(0, err.find("0..1)") + 5); };
    EXPECT_EQ(counted(direct.err), counted(plain.err));
    EXPECT_EQ(direct.err.find("declared scene-linear"), std::string::npos) << direct.err;
    // And the conversion is not the identity.
    EXPECT_NE(read_test_image(dir.file("plain.exr")).samples, got.samples);
    if (c.config) {
        const RunResult unknown = run_trellion({"render", in, dir.file("unknown.exr"), "--colorspace", "gama22"});
        EXPECT_EQ(unknown.status, 2);
        EXPECT_NE(unknown.err.find("(known: scene-linear, sRGB, gamma22); did you mean gamma22?"), std::string::npos)
            << unknown.err;
    }
    unsetenv("OCIO");
}

INSTANTIATE_TEST_SUITE_P(StillSettings, ColorSpaces,
    ::testing::Values(Space{"linear", nullptr, nullptr}, Space{"Rec709", nullptr, "linear"},
        Space{"scene-linear", kConfig, nullptr}, Space{"gamma22", kConfig, nullptr}),
    [](const ::testing::TestParamInfo<Space>& i) {
        std::string n = i.param.name;
        n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
        return n + (i.param.config ? "_OCIO" : "_builtin");
    });

// With $OCIO, --output-colorspace DISPLAY/VIEW writes what the configuration's view shows on
// that display: a view of a colour space is that space's conversion, to the bit. Unknown names
// list the displays and views; an input is never of a view.
TEST(StillSettings, OutputForADisplayAndViewOfTheConfiguration)
{
    TempDir dir;
    std::string config = kConfig;
    const std::string raw = "    - !<View> {name: Raw, colorspace: scene-linear}\n";
    config.replace(config.find(raw), raw.size(), raw + "    - !<View> {name: Gamma, colorspace: gamma22}\n");
    write_file(dir.file("config.ocio"), config);
    const std::string in = dir.file("linear.exr");
    write_test_image(in, make_image(40, 30, 3, "half", 5));
    const auto render_to = [&](const std::string& out, const std::string& space) {
        const RunResult r = run_trellion(
            {"render", in, dir.file(out), "--colorspace", "scene-linear", "--output-colorspace", space, "-q", "-y"});
        EXPECT_EQ(r.status, 0) << space << ": " << r.err;
        return read_test_image(dir.file(out)).samples;
    };
    setenv("OCIO", dir.file("config.ocio").c_str(), 1);
    EXPECT_EQ(render_to("view.exr", "sRGB/Gamma"), render_to("space.exr", "gamma22"));
    EXPECT_EQ(render_to("raw.exr", "sRGB/Raw"), render_to("linear-out.exr", "scene-linear"));
    EXPECT_NE(render_to("raw.exr", "sRGB/Raw"), render_to("view.exr", "sRGB/Gamma"));
    const RunResult unknown = run_trellion({"render", in, dir.file("u.exr"), "--output-colorspace", "sRGB/Gama", "-q"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("displays and views for outputs: sRGB/Raw sRGB/Gamma"), std::string::npos)
        << unknown.err;
    const RunResult input = run_trellion({"render", in, dir.file("i.exr"), "--colorspace", "sRGB/Raw", "-q"});
    EXPECT_EQ(input.status, 2);
    EXPECT_NE(input.err.find("a display and view of $OCIO's configuration"), std::string::npos) << input.err;
    unsetenv("OCIO");
    const RunResult builtin = run_trellion({"render", in, dir.file("b.exr"), "--output-colorspace", "sRGB/Raw", "-q"});
    EXPECT_EQ(builtin.status, 2) << builtin.err;
    EXPECT_EQ(builtin.err.find("displays and views"), std::string::npos) << builtin.err;
}

}  // namespace
