// What studios' files carry, through the built trellion on files oiiotool makes: a display
// window larger or smaller than the pixels stored (overscan, a CG element's bounding box), and
// colour stored multiplied by alpha. Each render is checked against a plain one to the bit.
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace trellion_test;

namespace {

namespace OIIO = OIIO_NAMESPACE;

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// oiiotool with args; false (and the reason in why) if it is not installed.
bool oiiotool(const std::vector<std::string>& args, std::string& why)
{
    const RunResult r = run_program(with({"oiiotool"}, args));
    if (r.status == 127) {
        why = "oiiotool is not installed (openimageio-tools)";
        return false;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

void render(const std::vector<std::string>& args)
{
    const RunResult r = run_trellion(with({"render"}, with(args, {"-q", "-y"})));
    ASSERT_EQ(r.status, 0) << r.err;
}

// The look's own settings that make its geometry show: a strong vignette and dodge.
const std::vector<std::string> kLook = {
    "--vignetting-amount", "200", "--vignetting-radius", "120", "--contrast", "120"};

struct Windows {
    int data_x, data_y, data_width, data_height;  // within a 256 x 160 picture
};

// The data window (x, y, width, height) and display window as OpenImageIO reads them.
std::vector<int> windows_of(const std::string& path)
{
    auto in = OIIO::ImageInput::open(path);
    if (!in) return {};
    const OIIO::ImageSpec& s = in->spec();
    return {s.x, s.y, s.width, s.height, s.full_x, s.full_y, s.full_width, s.full_height};
}

// A gradient picture of 256 x 160, its display window the same.
bool make_picture(const std::string& path, std::string& why)
{
    return oiiotool({"--pattern",
                        "fill:topleft=0.1,0.2,0.3,1:topright=0.9,0.5,0.2,0.7:bottomleft=0.3,0.8,0.4,1:bottomright=0."
                        "6,0.3,0.9,1",
                        "256x160", "4", "-d", "half", "-o", path},
        why);
}

// A bounding box (data window inside the display window) renders as the same area of the
// whole picture's render, to the bit, at every place in the picture; the windows are kept.
// --layer data frames the look on the box instead, as before.
TEST(StudioFiles, BoundingBoxIsTheSameAreaOfTheFullRender)
{
    TempDir dir;
    std::string why;
    const std::string full = dir.file("full.exr");
    if (!make_picture(full, why)) GTEST_SKIP() << why;
    render(with({full, dir.file("full_out.exr")}, kLook));
    const Windows boxes[] = {{120, 70, 100, 60}, {0, 0, 40, 30}, {200, 100, 56, 60}, {1, 1, 254, 158}};
    for (const Windows& b : boxes) {
        const std::string area = std::to_string(b.data_width) + "x" + std::to_string(b.data_height) + "+" +
            std::to_string(b.data_x) + "+" + std::to_string(b.data_y);
        SCOPED_TRACE(area);
        const std::string box = dir.file("box.exr"), out = dir.file("box_out.exr"), want = dir.file("want.exr");
        ASSERT_TRUE(oiiotool({full, "--crop", area, "-o", box}, why)) << why;
        ASSERT_TRUE(oiiotool({dir.file("full_out.exr"), "--crop", area, "-o", want}, why)) << why;
        render(with({box, out}, kLook));
        EXPECT_EQ(windows_of(out), windows_of(box));
        const Image got = read_test_image(out), expected = read_test_image(want);
        ASSERT_EQ(got.samples.size(), expected.samples.size());
        EXPECT_EQ(got.samples, expected.samples);
        render(with({box, dir.file("data.exr"), "--layer", "data"}, kLook));
        EXPECT_NE(read_test_image(dir.file("data.exr")).samples, expected.samples);
    }
}

// Overscan (data window past the display window on every side): inside the display window
// the render is the plain render of that window to the bit; the margin is rendered at its
// true, negative or past-the-edge, place and kept with the windows. At 1/2 size the same holds
// of the reduced renders where the margin is a whole number of reduced pixels.
TEST(StudioFiles, OverscanInsideTheDisplayWindowIsThePlainRender)
{
    TempDir dir;
    std::string why;
    const std::string full = dir.file("full.exr"), over = dir.file("over.exr"), plain = dir.file("plain.exr");
    if (!make_picture(full, why)) GTEST_SKIP() << why;
    ASSERT_TRUE(oiiotool({full, "--fullsize", "216x120+20+20", "-o", over}, why)) << why;
    ASSERT_TRUE(oiiotool({full, "--cut", "216x120+20+20", "-o", plain}, why)) << why;
    for (const char* downsample : {"1", "2"}) {
        SCOPED_TRACE(std::string("--downsample ") + downsample);
        const std::vector<std::string> reduced = {"--downsample", downsample};
        render(with(with({over, dir.file("over_out.exr")}, kLook), reduced));
        render(with(with({plain, dir.file("plain_out.exr")}, kLook), reduced));
        const int d = std::stoi(downsample);
        const std::string inside = std::to_string(216 / d) + "x" + std::to_string(120 / d) + "+" +
            std::to_string(20 / d) + "+" + std::to_string(20 / d);
        ASSERT_TRUE(oiiotool({dir.file("over_out.exr"), "--cut", inside, "-o", dir.file("inside.exr")}, why)) << why;
        const Image got = read_test_image(dir.file("inside.exr")), want = read_test_image(dir.file("plain_out.exr"));
        ASSERT_EQ(got.samples.size(), want.samples.size());
        EXPECT_EQ(got.samples, want.samples);
        if (d == 1) {
            EXPECT_EQ(windows_of(dir.file("over_out.exr")), windows_of(over));
        }
    }
    // The margin is rendered, not copied: the vignette darkens it further out than the edge.
    const Image out = read_test_image(dir.file("over_out.exr")), in = read_test_image(over);
    EXPECT_NE(out.at(0, 0, 0), in.at(0, 0, 0));
    // Framed on the stored pixels instead, the display window's area differs.
    render(with({over, dir.file("data.exr"), "--layer", "data"}, kLook));
    ASSERT_TRUE(oiiotool({dir.file("data.exr"), "--cut", "216x120+20+20", "-o", dir.file("data_in.exr")}, why));
    render(with({plain, dir.file("plain_out.exr")}, kLook));
    EXPECT_NE(read_test_image(dir.file("data_in.exr")).samples, read_test_image(dir.file("plain_out.exr")).samples);
}

struct Premultiplied {
    const char* name;    // of the element
    const char* stored;  // oiiotool's -d for it
    const char* ext;     // its format
};

// A CG element with soft edges, stored premultiplied, renders as oiiotool's unpremultiply, a
// render of the straight element and oiiotool's premultiply, to the bit, in float EXR and in
// 16-bit TIFF with associated alpha; where alpha is 0 the colour is 0. --alpha straight gives
// the look on the values as stored (not the same), and a TIFF that says unassociated is
// rendered as stored.
TEST(StudioFiles, PremultipliedIsUnpremultiplyLookPremultiply)
{
    const Premultiplied cases[] = {{"exr", "float", "exr"}, {"tiff", "uint16", "tif"}};
    for (const Premultiplied& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string why;
        const std::string element = dir.file(std::string("element.") + c.ext);
        const std::string straight = dir.file("straight.exr"), out = dir.file(std::string("out.") + c.ext);
        // Alpha from 0 to 1 across, colour up and down: every alpha of the edge.
        if (!oiiotool({"--pattern", "fill:left=0.1,0.5,0.9,0:right=0.4,0.3,0.2,1", "128x64", "4", "--premult", "-d",
                          c.stored, "-o", element},
                why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(oiiotool({element, "--unpremult", "-d", "float", "-o", straight}, why)) << why;
        render(with({element, out}, kLook));
        render(with({straight, dir.file("look.exr"), "--alpha", "straight"}, kLook));
        // Multiplied back in floating point, then stored as trellion stores a value of 0..1 in
        // an integer: rounded to the nearest, halves up.
        ASSERT_TRUE(oiiotool({dir.file("look.exr"), "--premult", "-d", "float", "-o", dir.file("want.exr")}, why))
            << why;
        const Image got = read_test_image(out);
        Image want = read_test_image(dir.file("want.exr"));
        if (std::string(c.stored) == "uint16")
            for (double& v : want.samples) v = std::floor(std::min(std::max(v, 0.0), 1.0) * 65535 + 0.5);
        ASSERT_EQ(got.samples.size(), want.samples.size());
        EXPECT_EQ(got.samples, want.samples);
        for (int y = 0; y < got.height; ++y)
            if (got.at(0, y, 3) == 0) {
                EXPECT_EQ(got.at(0, y, 0), 0);
            }
        render(with({element, dir.file("as_stored.") + c.ext, "--alpha", "straight"}, kLook));
        EXPECT_NE(read_test_image(dir.file("as_stored.") + c.ext).samples, want.samples);
    }
}

// Straight alpha stays straight: a PNG and a TIFF marked unassociated holding the same
// values give the same render, the look on the values as stored; a mode that is none of the
// three is refused, naming them.
TEST(StudioFiles, StraightAlphaIsRenderedAsStored)
{
    TempDir dir;
    std::string why;
    const std::string png = dir.file("in.png");
    write_test_image(png, 64, 40, 4, 16);
    render(with({png, dir.file("png.png")}, kLook));
    if (!oiiotool({"--iconfig", "oiio:UnassociatedAlpha", "1", png, "-o", dir.file("un.tif")}, why))
        GTEST_SKIP() << why;
    ASSERT_EQ(read_test_image(dir.file("un.tif")).samples, read_test_image(png).samples);
    render(with({dir.file("un.tif"), dir.file("tif.png")}, kLook));
    EXPECT_EQ(read_test_image(dir.file("tif.png")).samples, read_test_image(dir.file("png.png")).samples);
    render(with({png, dir.file("auto.png"), "--alpha", "auto"}, kLook));
    EXPECT_EQ(read_file(dir.file("auto.png")), read_file(dir.file("png.png")));
    const RunResult bad = run_trellion({"render", png, dir.file("x.png"), "--alpha", "associated"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--alpha: associated not in {auto,straight,premultiplied}"), std::string::npos) << bad.err;
}

// A premultiplied sequence made into a clip that keeps no alpha shows the frames over black:
// the colour is multiplied back, so the empty areas stay black where the look lifts the
// straight render's; the frames of a display window are framed on it there too.
TEST(StudioFiles, PremultipliedFramesIntoAClipWithoutAlphaAreOverBlack)
{
    TempDir dir;
    std::string why;
    if (!oiiotool({"--pattern", "fill:left=0.1,0.5,0.9,0:right=0.4,0.3,0.2,1", "64x48", "4", "--premult", "-d", "half",
                      "-o", dir.file("e.1.exr")},
            why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(oiiotool({dir.file("e.1.exr"), "-o", dir.file("e.2.exr")}, why)) << why;
    const std::vector<std::string> clip = {
        "--codec", "png", "--pix-fmt", "rgb24", "--contrast", "120", "--brightness", "1.9"};
    render(with({dir.file("e.%d.exr"), dir.file("over.mov")}, clip));
    render(with({dir.file("e.%d.exr"), dir.file("straight.mov"), "--alpha", "straight"}, clip));
    auto first_pixel = [&](const std::string& path) {
        const RunResult r = run_program(
            {"ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        if (r.status == 127) return std::string("no ffmpeg");
        return r.out.substr(0, 3);
    };
    const std::string over = first_pixel(dir.file("over.mov"));
    if (over == "no ffmpeg") GTEST_SKIP() << "ffmpeg cannot be started";
    EXPECT_EQ(over, std::string(3, '\0'));
    EXPECT_NE(first_pixel(dir.file("straight.mov")), std::string(3, '\0'));
}

// A scene-linear plate with values above 1, two frames of it.
bool make_linear_plate(const TempDir& dir, std::string& why)
{
    return oiiotool({"--pattern",
                        "fill:topleft=0.02,0.1,0.3:topright=2.5,0.6,0.05:bottomleft=0.4,1.6,0.2:bottomright=0."
                        "8,0.3,4",
                        "48x32", "3", "-d", "half", "-o", dir.file("l.1.exr")},
               why) &&
        oiiotool({dir.file("l.1.exr"), "-o", dir.file("l.2.exr")}, why);
}

// One colour path: a linear sequence becomes an sRGB review clip in one step, its pictures
// those of the still render written in sRGB (--output-colorspace), to the bit in a lossless RGB
// clip; --output-colorspace Rec709 is oiiotool's conversion of that sRGB render; the warning of
// limited samples names --colorspace when the plate declares itself linear and it is not given.
TEST(StudioFiles, LinearSequenceBecomesAReviewClipInOneStep)
{
    TempDir dir;
    std::string why;
    if (!make_linear_plate(dir, why)) GTEST_SKIP() << why;
    const std::string seq = dir.file("l.%d.exr");
    render({seq, dir.file("review.mov"), "--colorspace", "linear", "--codec", "png", "--pix-fmt", "rgb48be"});
    render({dir.file("l.1.exr"), dir.file("still.png"), "--colorspace", "linear", "--output-colorspace", "sRGB",
        "--bits", "16"});
    const RunResult decoded = run_program({"ffmpeg", "-v", "error", "-i", dir.file("review.mov"), "-frames:v", "1",
        "-f", "rawvideo", "-pix_fmt", "rgb48le", "-"});
    if (decoded.status == 127) GTEST_SKIP() << "ffmpeg cannot be started";
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const Image still = read_test_image(dir.file("still.png"));
    ASSERT_EQ(decoded.out.size(), still.samples.size() * 2);
    std::vector<double> picture;
    for (size_t i = 0; i < decoded.out.size(); i += 2)
        picture.push_back(double(uint8_t(decoded.out[i]) | uint8_t(decoded.out[i + 1]) << 8));
    EXPECT_EQ(picture, still.samples);

    // In float, so that the sRGB render is not rounded to half before oiiotool converts it.
    ASSERT_TRUE(oiiotool({dir.file("l.1.exr"), "-d", "float", "-o", dir.file("f.exr")}, why)) << why;
    render({dir.file("f.exr"), dir.file("srgb.exr"), "--colorspace", "linear", "--output-colorspace", "sRGB"});
    render({dir.file("f.exr"), dir.file("rec709.exr"), "--colorspace", "linear", "--output-colorspace", "Rec709"});
    ASSERT_TRUE(oiiotool({dir.file("srgb.exr"), "--colorconvert", "sRGB", "linear", "--colorconvert", "linear",
                             "Rec709", "-d", "float", "-o", dir.file("want709.exr")},
        why))
        << why;
    EXPECT_EQ(read_test_image(dir.file("rec709.exr")).samples, read_test_image(dir.file("want709.exr")).samples);

    const RunResult plain = run_trellion({"render", dir.file("l.1.exr"), dir.file("plain.exr")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("limited to it (the look works on 0..1); the input is declared scene-linear "
                             "(oiio:ColorSpace linear): --colorspace linear renders it in the look's sRGB and back"),
        std::string::npos)
        << plain.err;
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
    const RunResult given =
        run_trellion({"render", dir.file("l.1.exr"), dir.file("given.exr"), "--colorspace", "linear"});
    EXPECT_EQ(given.err.find("declares"), std::string::npos) << given.err;

    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{dir.file("review.mov"), dir.file("x.%d.exr"), "--colorspace", "linear"},
            "a clip's pictures are display-referred sRGB (--output-colorspace NAME"},
        {{seq, dir.file("x.mov"), "--output-colorspace", "lineer"}, "--output-colorspace lineer: no such colour space"},
    };
    for (const auto& [args, says] : refused) {
        const RunResult r = run_trellion(with({"render"}, args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
}

// The contact sheet of a linear plate under --colorspace is the sheet of oiiotool's sRGB
// conversion of it, byte for byte: the tool for choosing a look sees what a render gets.
TEST(StudioFiles, ContactSheetTakesTheColourSpace)
{
    TempDir dir;
    std::string why;
    if (!make_linear_plate(dir, why)) GTEST_SKIP() << why;
    std::filesystem::create_directory(dir.file("srgb"));
    ASSERT_TRUE(oiiotool(
        {dir.file("l.1.exr"), "--colorconvert", "linear", "sRGB", "-d", "float", "-o", dir.file("srgb/l.1.exr")}, why))
        << why;
    const RunResult linear =
        run_trellion({"contact-sheet", dir.file("l.1.exr"), dir.file("linear.png"), "--colorspace", "linear", "-q"});
    ASSERT_EQ(linear.status, 0) << linear.err;
    const RunResult converted = run_trellion({"contact-sheet", dir.file("srgb/l.1.exr"), dir.file("srgb.png"), "-q"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(read_file(dir.file("linear.png")) == read_file(dir.file("srgb.png")));
    const RunResult plain = run_trellion({"contact-sheet", dir.file("l.1.exr"), dir.file("plain.png"), "-q"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(read_file(dir.file("plain.png")) == read_file(dir.file("srgb.png")));
}

// The look is recorded in what a render writes (an OpenEXR attribute, a PNG text chunk, a
// TIFF's description: the preset of its options, and the render's own settings that are not
// the default), and Software names trellion; --skip-existing keeps only the frames recorded
// with the same settings and names the others, and keeps frames of formats that record none
// as before.
TEST(StudioFiles, TheLookIsRecordedAndResumedRendersCheckIt)
{
    TempDir dir;
    write_test_image(dir.file("i.1.png"), 24, 16, 3, 8);
    write_test_image(dir.file("i.2.png"), 24, 16, 3, 8);
    render({dir.file("i.1.png"), dir.file("o.exr"), "--contrast", "30", "--save-preset", dir.file("look.preset")});
    render({dir.file("i.1.png"), dir.file("o.png"), "--contrast", "30", "--alpha", "straight"});
    render({dir.file("i.1.png"), dir.file("o.tif"), "--contrast", "30"});
    EXPECT_EQ(read_metadata(dir.file("o.exr"), "trellion:look"), read_file(dir.file("look.preset")));
    EXPECT_EQ(
        read_metadata(dir.file("o.png"), "trellion:look"), read_file(dir.file("look.preset")) + "# alpha = straight\n");
    EXPECT_EQ(read_metadata(dir.file("o.tif"), "ImageDescription"), read_file(dir.file("look.preset")));
    EXPECT_EQ(read_metadata(dir.file("o.exr"), "Software").rfind("trellion ", 0), 0u);

    const std::string in = dir.file("i.%d.png");
    const std::pair<const char*, bool> outputs[] = {{"s.%d.png", true}, {"t.%d.tif", true}, {"j.%d.jpg", false}};
    for (const auto& [out, records] : outputs) {
        SCOPED_TRACE(out);
        render({in, dir.file(out), "--contrast", "30"});
        const RunResult same = run_trellion({"render", in, dir.file(out), "--contrast", "30", "--skip-existing"});
        ASSERT_EQ(same.status, 0) << same.err;
        EXPECT_NE(same.err.find("kept 2 output frames already on disk"), std::string::npos) << same.err;
        const RunResult other = run_trellion({"render", in, dir.file(out), "--contrast", "31", "--skip-existing"});
        if (records) {
            EXPECT_EQ(other.status, 1) << other.err;
            EXPECT_NE(
                other.err.find("2 output frames on disk were made with other settings than these"), std::string::npos)
                << other.err;
            EXPECT_NE(other.err.find(dir.file(std::string(out).replace(2, 2, "1"))), std::string::npos) << other.err;
        } else {
            EXPECT_EQ(other.status, 0) << other.err;
            EXPECT_NE(other.err.find("kept 2 output frames already on disk"), std::string::npos) << other.err;
        }
    }
}

// A TIFF's own description stays, the look after it; a render of that TIFF replaces the look
// it read, not the words before it.
TEST(StudioFiles, TiffKeepsItsDescriptionBeforeTheLook)
{
    TempDir dir;
    std::string why;
    write_test_image(dir.file("i.png"), 24, 16, 3, 8);
    if (!oiiotool(
            {dir.file("i.png"), "--attrib", "ImageDescription", "plate 12, take 3", "-o", dir.file("d.tif")}, why))
        GTEST_SKIP() << why;
    render({dir.file("d.tif"), dir.file("a.tif"), "--contrast", "30", "--save-preset", dir.file("a.preset")});
    EXPECT_EQ(
        read_metadata(dir.file("a.tif"), "ImageDescription"), "plate 12, take 3\n\n" + read_file(dir.file("a.preset")));
    render({dir.file("a.tif"), dir.file("b.tif"), "--contrast", "50", "--save-preset", dir.file("b.preset")});
    EXPECT_EQ(
        read_metadata(dir.file("b.tif"), "ImageDescription"), "plate 12, take 3\n\n" + read_file(dir.file("b.preset")));
}

}  // namespace
