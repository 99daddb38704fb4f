// PNG files with their image data filtered and compressed by the host, against the files
// OpenImageIO and libpng write on their own (level 6, libpng's choice of filter per row): the
// same chunks, the same filtered rows, the same pixels read back, and no more bytes.
#include "host/errors.h"
#include "host/io/png_deflate.h"
#include "tests/support/support.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using trellion::deflate_png;
using trellion_test::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// The picture of a PNG file at the given zlib level and filter ("png:filter", 0 for libpng's choice).
Bytes write_png(const OIIO::ImageBuf& image, int level, int filter)
{
    OIIO::ImageSpec spec = image.spec();
    spec.attribute("png:compressionLevel", level);
    if (filter != 0) spec.attribute("png:filter", filter);
    Bytes bytes;
    OIIO::Filesystem::IOVecOutput proxy(bytes);
    auto out = OIIO::ImageOutput::create("png");
    EXPECT_TRUE(out && out->set_ioproxy(&proxy) && out->open("memory.png", spec));
    EXPECT_TRUE(out->write_image(spec.format, image.localpixels()));
    EXPECT_TRUE(out->close());
    return bytes;
}

// Today's file and ours from the same picture and metadata.
Bytes libpng_png(const OIIO::ImageBuf& image)
{
    return write_png(image, 6, 0);
}

Bytes our_png(const OIIO::ImageBuf& image, int level = trellion::kPngDefaultLevel)
{
    const Bytes stored = write_png(image, 0, 8);
    return deflate_png(stored.data(), stored.size(), level, "memory.png");
}

struct Chunk {
    std::string type;
    Bytes bytes;          // the whole chunk: length, type, data, CRC; for IDAT the inflated data
    size_t deflated = 0;  // for IDAT, the bytes of its compressed data
};

uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every chunk of a PNG file with a valid CRC; the IDAT chunks as one holding the inflated
// image data, that is the filtered rows.
std::vector<Chunk> chunks(const Bytes& png)
{
    std::vector<Chunk> list;
    EXPECT_GE(png.size(), 8u);
    Bytes data;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(&png[at]);
        EXPECT_LE(at + 12 + length, png.size());
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        const uLong crc = crc32(0, &png[at + 4], 4 + length);
        EXPECT_EQ(be32(&png[at + 8 + length]), crc) << type << " at " << at;
        if (type == "IDAT") {
            data.insert(data.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
            if (list.empty() || list.back().type != "IDAT") list.push_back({"IDAT", {}});
            list.back().deflated += length;
        } else {
            list.push_back({type, Bytes(png.begin() + at, png.begin() + at + 12 + length)});
        }
        at += 12 + length;
    }
    for (auto& c : list)
        if (c.type == "IDAT") {
            const uint32_t width = be32(&png[16]), height = be32(&png[20]);
            const size_t bpp = size_t(png[24] / 8) * (png[25] == 6 ? 4 : png[25] == 2 ? 3 : png[25] == 4 ? 2 : 1);
            c.bytes.resize(size_t(height) * (width * bpp + 1));
            uLongf n = c.bytes.size();
            EXPECT_EQ(uncompress(c.bytes.data(), &n, data.data(), data.size()), Z_OK);
            EXPECT_EQ(n, c.bytes.size());
        }
    return list;
}

const Chunk& image_data(const std::vector<Chunk>& list)
{
    for (const Chunk& c : list)
        if (c.type == "IDAT") return c;
    static const Chunk none;
    ADD_FAILURE() << "no IDAT chunk";
    return none;
}

// The bytes with one changed, at offset from_end from their end.
Bytes changed(Bytes bytes, size_t from_end)
{
    if (bytes.size() > from_end) bytes[bytes.size() - 1 - from_end] ^= 1;
    return bytes;
}

OIIO::ImageBuf read_png(const Bytes& png)
{
    Bytes copy = png;
    OIIO::Filesystem::IOMemReader proxy(copy.data(), copy.size());
    auto in = OIIO::ImageInput::create("png");
    EXPECT_TRUE(in && in->set_ioproxy(&proxy));
    OIIO::ImageSpec spec;
    EXPECT_TRUE(in->open("memory.png", spec));
    OIIO::ImageBuf image(spec);
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, spec.format, image.localpixels()));
    return image;
}

// Ours against libpng's, for one picture.
void expect_same_file(const OIIO::ImageBuf& image, const std::string& what)
{
    const Bytes theirs = libpng_png(image), ours = our_png(image);
    const std::vector<Chunk> a = chunks(theirs), b = chunks(ours);
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].type, b[i].type) << what;
        // For IDAT: the same filter type and the same bytes on every row.
        EXPECT_TRUE(a[i].bytes == b[i].bytes) << what << ": chunk " << i << " " << a[i].type << " differs";
    }
    EXPECT_LE(ours.size(), theirs.size()) << what;
    const OIIO::ImageBuf x = read_png(theirs), y = read_png(ours);
    EXPECT_EQ(x.spec().serialize(OIIO::ImageSpec::SerialText), y.spec().serialize(OIIO::ImageSpec::SerialText));
    ASSERT_EQ(x.spec().image_bytes(), y.spec().image_bytes());
    EXPECT_EQ(std::memcmp(x.localpixels(), y.localpixels(), x.spec().image_bytes()), 0) << what;
}

// Reproducible noise over gradients, with flat areas, so that every filter is chosen somewhere.
OIIO::ImageBuf picture(int width, int height, int channels, OIIO::TypeDesc type, uint32_t seed)
{
    OIIO::ImageBuf image(OIIO::ImageSpec(width, height, channels, type));
    std::mt19937 random(seed);
    const unsigned full = type == OIIO::TypeDesc::UINT16 ? 65535 : 255;
    std::vector<float> pixel(channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const unsigned noise = random() % 9;
                float v = (y % 16 < 4) ? 0.5f : (x * (c + 1) + y * 3 + noise * (y % 5)) % (full + 1) / float(full);
                if (x > width / 2 && y > height / 2) v = float(noise) / full;
                pixel[c] = v;
            }
            image.setpixel(x, y, pixel.data());
        }
    return image;
}

struct Layout {
    const char* name;
    int channels;
    OIIO::TypeDesc type;
};

const Layout kLayouts[] = {
    {"8-bit grey", 1, OIIO::TypeDesc::UINT8},
    {"8-bit grey and alpha", 2, OIIO::TypeDesc::UINT8},
    {"8-bit RGB", 3, OIIO::TypeDesc::UINT8},
    {"8-bit RGBA", 4, OIIO::TypeDesc::UINT8},
    {"16-bit RGB", 3, OIIO::TypeDesc::UINT16},
    {"16-bit RGBA", 4, OIIO::TypeDesc::UINT16},
};

TEST(PngDeflate, EveryLayoutHasTheSameChunksRowsAndPixelsAsLibpngAndNoMoreBytes)
{
    for (const Layout& l : kLayouts)
        for (int width : {1, 7, 203}) {
            OIIO::ImageBuf image = picture(width, 37, l.channels, l.type, 5u + width);
            if (l.channels == 2 || l.channels == 4) image.specmod().alpha_channel = l.channels - 1;
            image.specmod().attribute("oiio:UnassociatedAlpha", 1);
            expect_same_file(image, std::string(l.name) + " " + std::to_string(width) + " wide");
        }
}

// Large 8-bit images are compressed in pieces joined into one stream: rows that end exactly
// on a piece, noise that libdeflate stores, and smooth rows over several pieces.
TEST(PngDeflate, RowsCompressedInPiecesMakeOneStream)
{
    struct Case {
        const char* name;
        int width, height, channels;
        bool noise;
    };
    const Case cases[] = {
        {"one piece exactly", 1023, 256, 1, false},
        {"two pieces exactly", 1023, 512, 1, false},
        {"noise over four pieces", 700, 500, 3, true},
        {"smooth over five pieces", 1000, 300, 4, false},
    };
    for (const Case& c : cases) {
        OIIO::ImageBuf image = picture(c.width, c.height, c.channels, OIIO::TypeDesc::UINT8, 11u);
        if (c.noise) {
            std::mt19937 random(3);
            std::vector<float> pixel(c.channels);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    for (float& v : pixel) v = float(random() % 256) / 255.0f;
                    image.setpixel(x, y, pixel.data());
                }
        }
        if (c.channels == 4) image.specmod().alpha_channel = 3;
        image.specmod().attribute("oiio:UnassociatedAlpha", 1);
        expect_same_file(image, c.name);
    }
}

TEST(PngDeflate, MetadataChunksAreKeptAsLibpngWritesThem)
{
    OIIO::ImageBuf image = picture(64, 40, 3, OIIO::TypeDesc::UINT8, 9);
    OIIO::ImageSpec& spec = image.specmod();
    // An ICC profile (its bytes as any), text, resolution, an offset and a time.
    // The smallest profile libpng takes: a display's RGB header and no tags.
    std::vector<unsigned char> icc(132, 0);
    icc[3] = 132;
    icc[8] = 2, icc[9] = 0x10;
    std::memcpy(&icc[12], "mntrRGB XYZ ", 12);
    std::memcpy(&icc[36], "acsp", 4);
    const unsigned char d50[12] = {0, 0, 0xf6, 0xd6, 0, 1, 0, 0, 0, 0, 0xd3, 0x2d};
    std::memcpy(&icc[68], d50, 12);
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()), icc.data());
    spec.attribute("ImageDescription", "a test picture");
    spec.attribute("Artist", "the tests");
    spec.attribute("DateTime", "2026:01:02 03:04:05");
    spec.attribute("XResolution", 300.0f);
    spec.attribute("YResolution", 300.0f);
    spec.attribute("ResolutionUnit", "in");
    spec.attribute("oiio:ColorSpace", "sRGB");
    spec.x = 3;
    spec.y = 4;
    expect_same_file(image, "with metadata");
    std::string types;
    for (const Chunk& c : chunks(our_png(image))) types += c.type + " ";
    for (const char* t : {"iCCP", "tEXt", "pHYs", "tIME", "oFFs", "IDAT", "IEND"})
        EXPECT_NE(types.find(t), std::string::npos) << t << " missing from " << types;
}

// The bundled photograph in each layout the host writes.
TEST(PngDeflate, ThePhotographIsNoLargerAtEveryLevel)
{
    const std::string path = std::string(TRELLION_SOURCE_DIR) + "/samples/coffee.png";
    OIIO::ImageBuf photo(path);
    ASSERT_TRUE(photo.read(0, 0, true, OIIO::TypeDesc::UINT8)) << photo.geterror();
    expect_same_file(photo, "photograph, 8-bit");
    OIIO::ImageBuf deep(OIIO::ImageSpec(photo.spec().width, photo.spec().height, 3, OIIO::TypeDesc::UINT16));
    ASSERT_TRUE(deep.copy_pixels(photo));
    expect_same_file(deep, "photograph, 16-bit");
    for (int level = 1; level <= 9; ++level) {
        const Bytes theirs = write_png(photo, level, 0), ours = our_png(photo, level);
        EXPECT_LE(ours.size(), theirs.size()) << "level " << level;
        EXPECT_TRUE(image_data(chunks(theirs)).bytes == image_data(chunks(ours)).bytes) << "level " << level;
    }
    // Level 0 stores the filtered rows as they are, as libpng does.
    const Bytes stored = our_png(photo, 0), theirs = write_png(photo, 0, 0);
    EXPECT_TRUE(image_data(chunks(theirs)).bytes == image_data(chunks(stored)).bytes);
    const OIIO::ImageBuf x = read_png(theirs), y = read_png(stored);
    EXPECT_EQ(std::memcmp(x.localpixels(), y.localpixels(), x.spec().image_bytes()), 0);
}

// The writer's own output is all it takes; anything else is refused with a reason, never read
// past its end.
TEST(PngDeflate, RefusesWhatIsNotAStoredPngWithAReason)
{
    const OIIO::ImageBuf image = picture(16, 9, 3, OIIO::TypeDesc::UINT8, 1);
    const Bytes stored = write_png(image, 0, 8);
    ASSERT_GT(stored.size(), 100u);
    auto cut = [&](size_t n) { return Bytes(stored.begin(), stored.begin() + n); };
    // The Adler-32 ends the image data, 4 bytes before IDAT's CRC and the 12-byte IEND.
    const Bytes bad_sum = changed(stored, 12 + 4);
    Bytes trailing = stored;
    trailing.push_back(0);
    Bytes no_signature = stored;
    no_signature[1] = 'Q';
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "shorter than a PNG signature"},
        {"no signature", no_signature, "no PNG signature"},
        {"cut in IHDR", cut(20), "longer than the file"},
        {"cut in the image data", cut(stored.size() - 40), "longer than the file"},
        {"without IEND", cut(stored.size() - 12), "no IEND"},
        {"bytes after IEND", trailing, "follow its IEND"},
        {"a wrong checksum", bad_sum, "fails its checksum"},
        {"compressed already", libpng_png(image), "compressed, not stored"},
    };
    for (const Case& c : cases) {
        try {
            deflate_png(c.bytes.data(), c.bytes.size(), 6, "x.png");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const trellion::Failure& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("x.png: cannot write: ", 0), 0u) << e.what();
        }
    }
    // Every single changed byte is refused or gives a PNG (under the sanitizers: never read amiss).
    std::mt19937 random(3);
    for (int i = 0; i < 400; ++i) {
        Bytes b = stored;
        b[random() % b.size()] ^= static_cast<unsigned char>(1 + random() % 255);
        try {
            const Bytes out = deflate_png(b.data(), b.size(), 6, "x.png");
            EXPECT_GT(out.size(), 8u);
        } catch (const trellion::Failure&) {
        }
    }
}

// The file form rewrites the file in place, shorter, to the same bytes as the memory form.
// Small rows in one zlib stream; large ones in pieces written over the stored rows already read,
// smooth (written as they come) and noise (as large as what it overwrites, held to the end).
// 16-bit rows go through zlib, whose full IDAT blocks are written as they come too: noise of
// three blocks and a smooth picture of about one.
TEST(PngDeflate, AFileIsRewrittenInPlaceToTheSameBytes)
{
    struct Case {
        int width, height, channels;
        bool noise;
        OIIO::TypeDesc type = OIIO::TypeDesc::UINT8;
    };
    for (const Case& c : {Case{120, 50, 4, false}, Case{1000, 300, 4, false}, Case{700, 500, 3, true},
             Case{700, 500, 3, true, OIIO::TypeDesc::UINT16}, Case{1500, 800, 4, false, OIIO::TypeDesc::UINT16}}) {
        TempDir dir;
        OIIO::ImageBuf image = picture(c.width, c.height, c.channels, c.type, 2);
        if (c.noise) {
            std::mt19937 random(4);
            std::vector<float> pixel(c.channels);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    for (float& v : pixel)
                        v = c.type == OIIO::TypeDesc::UINT8 ? float(random() % 256) / 255.0f
                                                            : float(random() % 65536) / 65535.0f;
                    image.setpixel(x, y, pixel.data());
                }
        }
        const Bytes stored = write_png(image, 0, 8);
        const std::string path = dir.file("a.png");
        trellion_test::write_file(path, std::string(stored.begin(), stored.end()));
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        trellion::deflate_png_file(fd, 6, "a.png");
        ::close(fd);
        const std::string got = trellion_test::read_file(path);
        const Bytes expected = deflate_png(stored.data(), stored.size(), 6, "a.png");
        EXPECT_TRUE(Bytes(got.begin(), got.end()) == expected) << c.width << "x" << c.height;
        const OIIO::ImageBuf x = read_png(stored), y = read_png(expected);
        ASSERT_EQ(x.spec().image_bytes(), y.spec().image_bytes());
        EXPECT_EQ(std::memcmp(x.localpixels(), y.localpixels(), x.spec().image_bytes()), 0)
            << c.width << "x" << c.height;
    }
}

// Through the program: its PNG has the rows and size libpng would give the same pixels.
TEST(PngDeflate, TrellionWritesThePhotographAsLibpngWouldAndNoLarger)
{
    TempDir dir;
    const std::string out = dir.file("out.png");
    const auto r = trellion_test::run_trellion(
        {"render", std::string(TRELLION_SOURCE_DIR) + "/samples/coffee.png", out, "--quiet"}, TRELLION_MODULE);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = trellion_test::read_file(out);
    const Bytes ours(file.begin(), file.end());
    const OIIO::ImageBuf written = read_png(ours);
    OIIO::ImageBuf again(written.spec());
    again.copy_pixels(written);
    const Bytes theirs = libpng_png(again);
    const std::vector<Chunk> theirs_chunks = chunks(theirs), our_chunks = chunks(ours);
    const Chunk& a = image_data(theirs_chunks);
    const Chunk& b = image_data(our_chunks);
    EXPECT_TRUE(a.bytes == b.bytes) << "the filtered rows differ";
    EXPECT_LE(b.deflated, a.deflated);
}

}  // namespace
