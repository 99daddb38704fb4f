/*
 * Generates the small image files of the matrix and the table of what a render of each must give.
 * make_matrix goes through the cases in a fixed order, pairing each MatrixCase with a callable
 * that writes its input, through OpenImageIO or, for JPEG and palette PNG, through libjpeg and
 * libpng directly. Pixels come from a generator seeded per case, so two runs give the same values.
 * The seed goes up by one with each case, written or not, so a case put in the middle changes the
 * pixels of those after it. The folder must exist already.
 */
#include "tests/host/files/matrix.h"

#include <OpenImageIO/imageio.h>

#include <cstdio>
// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace trellion_test {
namespace {

namespace OIIO = OIIO_NAMESPACE;

// Reproducible values: 0..1, or, for "bright" float files, some above 1 and below 0 as
// scene-linear renders hold them.
struct Values {
    uint32_t state;
    bool bright = false;
    // Steps state modulo 2^32 and takes its top 24 bits, which a float holds exactly, so f is at
    // least 0 and below 1. State 1 becomes 1015568748; shifted by 8 that is 3967065, and over 2^24
    // about 0.236.
    float next()
    {
        state = state * 1664525u + 1013904223u;
        const float f = float(state >> 8) / float(1 << 24);
        if (!bright) return f;
        // Uses bits 4 to 6, which the shift by 8 dropped, so the choice shares no bits with f. One
        // pick in eight stretches the value to just under 4 at most, one turns it negative, down
        // to just above -0.5, and the other six leave it.
        const uint32_t pick = (state >> 4) % 8;
        return pick == 0 ? f * 4.0f : pick == 1 ? -f * 0.5f : f;
    }
};

// channelformats is empty when the channels share one type; spec.format then stands for each.
OIIO::TypeDesc type_of(OIIO::ImageSpec& spec, int c)
{
    return c < int(spec.channelformats.size()) ? spec.channelformats[c] : spec.format;
}

// Stored pixels of spec, every channel in its own type.
std::vector<unsigned char> pixels_for(OIIO::ImageSpec spec, Values& values)
{
    // true counts each channel at its own size: the nine of channels.exr take 7 x 2 + 4 + 4 = 22
    // bytes a pixel.
    std::vector<unsigned char> data(spec.image_bytes(true));
    unsigned char* p = data.data();
    for (size_t i = 0; i < size_t(spec.width) * spec.height; ++i)
        for (int c = 0; c < spec.nchannels; ++c) {
            const OIIO::TypeDesc t = type_of(spec, c);
            const float f = values.next();
            // Converted like the others, f would be spread over the full 32-bit range. The number
            // comes from state instead, which the unused draw above has just stepped.
            if (t == OIIO::TypeDesc::UINT32) {
                const uint32_t id = values.state % 1000;  // an ID matte's object numbers
                // Channels are packed without padding, so p may be unaligned for its type: id in
                // channels.exr starts at byte 18 of the pixel.
                std::memcpy(p, &id, 4);
            } else {
                OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &f, t, p, 1);
            }
            p += t.size();
        }
    return data;
}

// Writes the parts, each with levels MIP levels (halved each time), through OpenImageIO.
void write_parts(
    const std::string& path, std::vector<OIIO::ImageSpec> specs, uint32_t seed, bool bright = false, int levels = 1)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw std::runtime_error(path + ": " + OIIO::geterror());
    // One generator runs through all parts and levels, so a smaller level is fresh values and not
    // a reduced copy of the one above.
    Values values{seed, bright};
    for (auto& s : specs) {
        // Tells the writer that colour is not multiplied by alpha, so a format that keeps straight
        // colour, such as PNG, gets the samples as generated and not divided by alpha.
        s.attribute("oiio:UnassociatedAlpha", 1);
        // OpenImageIO's OpenEXR writer makes a single level unless this attribute asks for more.
        if (levels > 1) s.attribute("textureformat", "Plain Texture");
    }
    // An OpenEXR file holds the headers of all its parts at the start, so the specs are handed
    // over together. This call also opens part 0, which is why the loop below opens from part 1
    // on.
    const bool ok = specs.size() > 1 ? out->open(path, int(specs.size()), specs.data()) : out->open(path, specs[0]);
    if (!ok) throw std::runtime_error(path + ": " + out->geterror());
    for (size_t s = 0; s < specs.size(); ++s) {
        if (s > 0 && !out->open(path, specs[s], OIIO::ImageOutput::AppendSubimage))
            throw std::runtime_error(path + ": " + out->geterror());
        OIIO::ImageSpec level = specs[s];
        for (int m = 0; m < levels; ++m) {
            // 37 x 23 goes to 18 x 11, 9 x 5, 4 x 2, 2 x 1 and 1 x 1, six levels in all; max keeps
            // the shorter side from reaching 0.
            if (m > 0) {
                level.width = level.full_width = std::max(1, level.width / 2);
                level.height = level.full_height = std::max(1, level.height / 2);
                if (!out->open(path, level, OIIO::ImageOutput::AppendMIPLevel))
                    throw std::runtime_error(path + ": " + out->geterror());
            }
            const std::vector<unsigned char> data = pixels_for(level, values);
            // UNKNOWN says the buffer already holds each channel in its own type, as pixels_for
            // packs it.
            if (!out->write_image(OIIO::TypeDesc::UNKNOWN, data.data()))
                throw std::runtime_error(path + ": " + out->geterror());
        }
    }
    // Closing can still write data, so a failure here means an incomplete file.
    if (!out->close()) throw std::runtime_error(path + ": " + out->geterror());
}

// types is empty or has one entry per name. Alpha is found by name, replacing the constructor's
// guess from the channel count: in R, G, B, A, mask it is channel 3, in Y, A channel 1.
OIIO::ImageSpec spec_of(
    int w, int h, std::vector<std::string> names, OIIO::TypeDesc type, std::vector<OIIO::TypeDesc> types = {})
{
    OIIO::ImageSpec spec(w, h, int(names.size()), type);
    spec.channelnames = names;
    spec.alpha_channel = -1;
    for (size_t c = 0; c < names.size(); ++c)
        if (names[c] == "A") spec.alpha_channel = int(c);
    spec.channelformats = types;
    return spec;
}

// 37 x 23 in 16 x 16 tiles makes 3 x 2 of them, the right and bottom ones only partly filled.
OIIO::ImageSpec tiled(OIIO::ImageSpec spec, int tw, int th)
{
    spec.tile_width = tw;
    spec.tile_height = th;
    spec.tile_depth = 1;
    return spec;
}

// Names must differ between the parts of one OpenEXR file; the stereo case picks its part by this
// name.
OIIO::ImageSpec named(OIIO::ImageSpec spec, const std::string& name)
{
    spec.attribute("name", name);
    return spec;
}

// A fake but well-formed profile header for colour model space ("RGB ", "CMYK").
std::vector<unsigned char> profile(const char* space)
{
    // A 128-byte header and a tag count of zero. The first four bytes give the total size,
    // big-endian, hence 132 in the fourth. space needs four characters, so RGB is padded with a
    // blank.
    std::vector<unsigned char> p(132, 0);
    p[3] = 132;
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], space, 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    return p;
}

// JPEG through libjpeg itself, for what OpenImageIO's writer does not make: CMYK, progressive
// scans, a profile.
void write_jpeg(const std::string& path, int w, int h, bool cmyk, bool progressive, const char* icc_space,
    int orientation, uint32_t seed)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error(path + ": cannot write");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    // These two must be set before jpeg_set_defaults, which picks the stored colour space from
    // in_color_space: YCbCr for RGB, while CMYK stays CMYK.
    c.input_components = cmyk ? 4 : 3;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    // Has to follow jpeg_set_defaults, which clears the scan script.
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Markers go between jpeg_start_compress and the first row. Orientation 1 is the upright
    // default, so it needs no tag.
    if (orientation != 1) {
        // Exif with one tag, Orientation.
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0,
            0, 0, 1, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    if (icc_space) {
        const std::vector<unsigned char> p = profile(icc_space);
        jpeg_write_icc_profile(&c, p.data(), unsigned(p.size()));
    }
    Values values{seed};
    std::vector<unsigned char> row(size_t(w) * c.input_components);
    while (c.next_scanline < c.image_height) {
        // The cast drops the fraction, so 0.236 gives 60, and 255 never occurs because next()
        // stays below 1.
        for (auto& v : row) v = uint8_t(values.next() * 255);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Writes out what is still buffered, so it comes before the destroy and the fclose.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// A palette PNG through libpng: OpenImageIO writes none.
void write_palette_png(const std::string& path, int w, int h, uint32_t seed)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error(path + ": cannot write");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    Values values{seed};
    png_color palette[16];
    // A braced list is evaluated left to right, so red, green and blue take their values in a
    // fixed order.
    for (auto& p : palette)
        p = {uint8_t(values.next() * 255), uint8_t(values.next() * 255), uint8_t(values.next() * 255)};
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    std::vector<unsigned char> row(w);
    for (int y = 0; y < h; ++y) {
        // An index must stay within the 16 palette entries: 0.236 gives 3, and the largest result
        // is 15.
        for (auto& v : row) v = uint8_t(values.next() * 16) & 15;
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

}  // namespace

// With write false nothing touches the disk and folder may be empty, but the table has the same
// content and order. matrix_test.cpp relies on that: it lists its tests from such a call and later
// finds each case by index in the written table.
std::vector<MatrixCase> make_matrix(const std::string& folder, bool write)
{
    const OIIO::TypeDesc u8 = OIIO::TypeDesc::UINT8, u16 = OIIO::TypeDesc::UINT16, h = OIIO::TypeDesc::HALF,
                         f = OIIO::TypeDesc::FLOAT, u32 = OIIO::TypeDesc::UINT32;
    const std::vector<std::string> rgb = {"R", "G", "B"}, rgba = {"R", "G", "B", "A"};
    auto at = [&](const std::string& name) { return folder + "/" + name; };
    const std::string limited = "outside 0..1 and limited";
    std::vector<MatrixCase> cases;
    uint32_t seed = 1;
    // Runs make at once, before c is moved from and the seed stepped, so the callables may refer
    // to locals such as seed.
    auto add = [&](MatrixCase c, const std::function<void(const std::string&)>& make) {
        if (write) make(at(c.input));
        cases.push_back(std::move(c));
        ++seed;
    };
    // The inner lambda copies seed when parts() is called, before add() steps it, so it gets the
    // same number as the callables that read seed by reference.
    auto parts = [&](std::vector<OIIO::ImageSpec> specs, bool bright = false, int levels = 1) {
        return [=](const std::string& p) { write_parts(p, specs, seed, bright, levels); };
    };
    auto bits = [](OIIO::ImageSpec s, int b) {
        s.attribute("oiio:BitsPerSample", b);
        return s;
    };

    add(MatrixCase("scanline8.png", "scanline8.out.png"), parts({spec_of(37, 23, rgb, u8)}));
    add(MatrixCase("scanline16a.png", "scanline16a.out.png"), parts({spec_of(37, 23, rgba, u16)}));
    add(MatrixCase("tiled8.tif", "tiled8.out.tif").with_tiled_output(),
        parts({tiled(spec_of(37, 23, rgb, u8), 16, 16)}));
    add(MatrixCase("tiled16a.tif", "tiled16a.out.png"), parts({tiled(spec_of(37, 23, rgba, u16), 16, 16)}));
    // The seeded pixels' colour is not within their alpha, as an EXR's (multiplied by alpha)
    // is: EXRs with alpha are read as stored, straight.
    const std::vector<std::string> straight = {"--alpha", "straight"};
    add(MatrixCase("tiledhalf.exr", "tiledhalf.out.exr").with_tiled_output().with_options(straight),
        parts({tiled(spec_of(37, 23, rgba, h), 16, 16)}));
    add(MatrixCase("tiledfloat.exr", "tiledfloat.out.exr").with_said({limited}).with_tiled_output(),
        parts({tiled(spec_of(37, 23, rgb, f), 32, 16)}, true));
    add(MatrixCase("mipmap.exr", "mipmap.out.exr").with_tiled_output().with_levels(6),
        parts({tiled(spec_of(37, 23, rgb, h), 16, 16)}, false, 6));
    // PNG holds no MIP levels, so the loss must be reported, and the expected levels stay at 1.
    add(MatrixCase("mipmap2.exr", "mipmap2.out.png").with_said({"MIP levels"}),
        parts({tiled(spec_of(37, 23, rgb, h), 16, 16)}, false, 6));
    const OIIO::ImageSpec layers =
        spec_of(21, 13, {"R", "G", "B", "A", "N.x", "N.y", "N.z", "Z", "id"}, h, {h, h, h, h, h, h, h, f, u32});
    add(MatrixCase("channels.exr", "channels.out.exr").with_options(straight), parts({layers}));
    // The names are matched as one text, so their order counts.
    add(MatrixCase("channels2.exr", "channels2.out.png")
            .with_said({"holds no channel Z, id, N.x, N.y, N.z"})
            .with_options(straight),
        parts({layers}));
    add(MatrixCase("channels16.tif", "channels16.out.tif"),
        parts({spec_of(21, 13, {"R", "G", "B", "A", "mask"}, u16)}));
    add(MatrixCase("multipart.exr", "multipart.out.exr").with_options(straight),
        parts({named(spec_of(19, 11, rgba, h), "beauty"), named(spec_of(19, 11, {"Z"}, f), "depth"),
            named(spec_of(19, 11, {"N.x", "N.y", "N.z"}, h), "normals")}));
    // Part 0 holds only Z, so the look is expected on part 1 with no option given.
    add(MatrixCase("depthfirst.exr", "depthfirst.out.exr").with_part(1),
        parts({named(spec_of(19, 11, {"Z"}, f), "depth"), named(spec_of(19, 11, rgb, h), "beauty")}));
    add(MatrixCase("stereo.exr", "stereo.out.exr").with_part(1).with_options({"--part", "right"}),
        parts({named(spec_of(19, 11, rgb, h), "left"), named(spec_of(19, 11, rgb, h), "right")}));
    add(MatrixCase("multipart2.exr", "multipart2.out.png").with_said({"other part(s) are not written"}),
        parts({named(spec_of(19, 11, rgb, h), "beauty"), named(spec_of(19, 11, {"Z"}, f), "depth")}));
    // The pages differ in size, and the last in its channels too, so each must keep its own
    // layout.
    add(MatrixCase("pages.tif", "pages.out.tif"),
        parts({spec_of(23, 17, rgb, u8), spec_of(11, 7, rgb, u8), spec_of(5, 3, {"Y"}, u8)}));
    add(MatrixCase("grey8.png", "grey8.out.png"), parts({spec_of(29, 17, {"Y"}, u8)}));
    add(MatrixCase("greyalpha16.png", "greyalpha16.out.png"), parts({spec_of(29, 17, {"Y", "A"}, u16)}));
    add(MatrixCase("palette.png", "palette.out.png"),
        [&](const std::string& p) { write_palette_png(p, 29, 17, seed); });
    // A CMYK profile would not be true of the output's colour, so the render must say so and
    // with_profile is left out.
    add(MatrixCase("cmyk_profile.jpg", "cmyk_profile.out.png").with_said({"colour profile describes CMYK"}),
        [&](const std::string& p) { write_jpeg(p, 24, 16, true, false, "CMYK", 1, seed); });
    add(MatrixCase("cmyk.jpg", "cmyk.out.png"),
        [&](const std::string& p) { write_jpeg(p, 24, 16, true, false, nullptr, 1, seed); });
    add(MatrixCase("rgb_profile.jpg", "rgb_profile.out.tif").with_profile(),
        [&](const std::string& p) { write_jpeg(p, 24, 16, false, false, "RGB ", 1, seed); });
    add(MatrixCase("progressive.jpg", "progressive.out.png"),
        [&](const std::string& p) { write_jpeg(p, 33, 19, false, true, nullptr, 1, seed); });
    for (int o = 2; o <= 8; ++o)
        add(MatrixCase("orientation" + std::to_string(o) + ".jpg", "orientation" + std::to_string(o) + ".out.png")
                .with_orientation(o),
            [&, o](const std::string& p) { write_jpeg(p, 24, 16, false, false, nullptr, o, seed); });
    // BMP cannot store the tag, so the expected orientation stays at 1 and the loss must be
    // reported.
    add(MatrixCase("orientation6b.jpg", "orientation6b.out.bmp").with_said({"no place for the input's orientation"}),
        [&](const std::string& p) { write_jpeg(p, 24, 16, false, false, nullptr, 6, seed); });
    add(MatrixCase("orientation6.tif", "orientation6.out.tif").with_orientation(6), [&](const std::string& p) {
        OIIO::ImageSpec s = spec_of(24, 16, rgb, u8);
        s.attribute("Orientation", 6);
        write_parts(p, {s}, seed);
    });
    add(MatrixCase("rgb8.dpx", "rgb8.out.dpx"), parts({spec_of(25, 9, rgb, u8)}));
    // with_bits marks the files whose depth is less than their 16-bit type; for the 8 and 16 bit
    // ones it stays 0.
    add(MatrixCase("rgb10.dpx", "rgb10.out.dpx").with_bits(10), parts({bits(spec_of(25, 9, rgb, u16), 10)}));
    add(MatrixCase("rgb12.dpx", "rgb12.out.dpx").with_bits(12), parts({bits(spec_of(25, 9, rgb, u16), 12)}));
    add(MatrixCase("rgba16.dpx", "rgba16.out.dpx"), parts({spec_of(25, 9, rgba, u16)}));
    add(MatrixCase("rgb10.tif", "rgb10.out.tif").with_bits(10), parts({bits(spec_of(25, 9, rgb, u16), 10)}));
    add(MatrixCase("rgb12.tif", "rgb12.out.tif").with_bits(12), parts({bits(spec_of(25, 9, rgb, u16), 12)}));
    add(MatrixCase("half.exr", "half.out.exr"), parts({spec_of(25, 9, rgb, h)}));
    // The bright values leave 0..1, so limiting must be reported; float.tif next to it stays
    // within the range and must be silent.
    add(MatrixCase("floata.exr", "floata.out.exr").with_said({limited}), parts({spec_of(25, 9, rgba, f)}, true));
    add(MatrixCase("float.tif", "float.out.tif"), parts({spec_of(25, 9, rgb, f)}));
    // The extremes of shape: a single pixel, then one column of 9999 rows.
    add(MatrixCase("one.png", "one.out.png"), parts({spec_of(1, 1, rgb, u8)}));
    add(MatrixCase("tall.tif", "tall.out.tif"), parts({spec_of(1, 9999, rgb, u8)}));
    return cases;
}

}  // namespace trellion_test
