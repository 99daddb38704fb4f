// The table of what each format holds, against OpenImageIO's own writers and readers: each
// row's facts where the library can say them, and what a written file keeps as the row says.
#include "host/io/format_traits.h"
#include "host/io/image_io.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace trellion {
namespace {

namespace OIIO = OIIO_NAMESPACE;

std::unique_ptr<OIIO::ImageOutput> writer(const std::string& format)
{
    auto out = OIIO::ImageOutput::create(format);
    OIIO::geterror();
    return out;
}

TEST(FormatTraits, EveryRowIsAFormatOpenImageIOWritesAndSaysWhatItsWriterSays)
{
    for (const FormatTraits& t : all_format_traits()) {
        SCOPED_TRACE(t.format);
        auto out = writer(t.format);
        if (!out) {
            ADD_FAILURE() << t.format << ": OpenImageIO has no writer of this name";
            continue;
        }
        EXPECT_EQ(out->format_name(), std::string(t.format));
        // Parts and channels beyond RGBA need a writer of several images and any channel count.
        if (t.more_channels) {
            EXPECT_TRUE(out->supports("multiimage") && out->supports("nchannels"));
        }
        // Tiles taken from any source need a writer of tiles.
        if (t.any_tiles) {
            EXPECT_TRUE(out->supports("tiles"));
        }
        // Floats, and 10- and 12-bit words, cannot be asked of a writer; but one without alpha
        // is no place for premultiplied alpha.
        if (t.alpha != StoredAlpha::Straight) {
            EXPECT_TRUE(out->supports("alpha"));
        }
        // A level attribute is that of a compression with levels.
        if (*t.level_attribute) {
            EXPECT_FALSE(t.compressions.empty());
        }
    }
}

TEST(FormatTraits, AFormatWithoutARowHoldsNothingOfItsOwn)
{
    const FormatTraits& t = format_traits("bmp");
    EXPECT_FALSE(t.floats || t.more_channels || t.bit_depth || t.any_tiles || t.timecode || t.quality);
    EXPECT_TRUE(t.compressions.empty());
    EXPECT_EQ(t.alpha, StoredAlpha::Straight);
    EXPECT_EQ(t.look, LookPlace::None);
    EXPECT_EQ(t.orientation, OrientationPlace::None);
    EXPECT_FALSE(records_look("bmp"));
    EXPECT_TRUE(records_look("tiff"));  // in its description
    EXPECT_TRUE(records_look("openexr"));
}

TEST(FormatTraits, NamesInMessagesAndFiles)
{
    struct Case {
        const char* format;
        const char* kind;
        const char* in_capitals;
        const char* extension;
    };
    const Case cases[] = {
        {"openexr", "EXR", "EXR", "exr"},
        {"webp", "WebP", "WEBP", "webp"},
        {"tiff", "TIFF", "TIFF", "tiff"},
        {"dpx", "DPX", "DPX", "dpx"},
        {"targa", "TARGA", "TARGA", "targa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(format_kind(c.format), c.kind);
        EXPECT_EQ(format_kind(c.format, true), c.in_capitals);
        EXPECT_EQ(format_extension(c.format), c.extension);
    }
}

// A 16-bit frame rendered from a float source, with a timecode, as the bytes of a file of
// format, and the header read back from them.
FrameHeader written_and_read(const std::string& format)
{
    Frame frame;
    frame.allocate(4, 2, 16);
    for (PF_Pixel16& p : frame.p16) p = {32768, 16384, 8192, 0};
    frame.source.type = SampleType::Float;
    frame.source.has_timecode = true;
    frame.source.timecode[0] = 0x01020304;
    auto image = std::make_shared<ImageBytes>();
    image->name = "frame." + format_extension(format);
    image->format = format;
    image->data = write_image_bytes(format, image->name, frame);
    return read_image_header(image);
}

TEST(FormatTraits, AWrittenFileKeepsFloatsAndTimecodeWhereItsRowSaysItHoldsThem)
{
    for (const char* format : {"openexr", "tiff", "hdr", "dpx", "png", "jpeg"}) {
        SCOPED_TRACE(format);
        if (!writer(format)) GTEST_SKIP() << format << ": this OpenImageIO has no writer of it";
        const FormatTraits& t = format_traits(format);
        const FrameHeader h = written_and_read(format);
        EXPECT_EQ(h.type == SampleType::Half || h.type == SampleType::Float, t.floats);
        EXPECT_EQ(h.has_timecode, t.timecode);
    }
}

}  // namespace
}  // namespace trellion
