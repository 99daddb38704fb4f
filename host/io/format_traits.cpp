#include "host/io/format_traits.h"

#include "core/letter_case.h"

#include <climits>

namespace trellion {
namespace {

FormatTraits row(const char* format, const char* kind)
{
    FormatTraits t;
    t.format = format;
    t.kind = kind;
    return t;
}

FormatTraits jpeg()
{
    FormatTraits t = row("jpeg", "JPEG");
    t.quality = true;
    t.orientation = OrientationPlace::Tag;
    return t;
}

FormatTraits webp()
{
    // No "lossless": OpenImageIO 2.4's lossless WebP does not give back the pixels it was given.
    FormatTraits t = row("webp", "WebP");
    t.quality = true;
    return t;
}

FormatTraits png()
{
    FormatTraits t = row("png", "PNG");
    t.compressions = {{"zip", 0, 9}};
    // PNG's writer takes its zlib level from its own attribute alone.
    t.level_attribute = "png:compressionLevel";
    t.orientation = OrientationPlace::ExifChunk;  // OpenImageIO writes no orientation to a PNG
    t.look = LookPlace::Attribute;
    t.deflated_after = true;
    return t;
}

// The two formats of many channels and parts: any sample type, and an orientation tag.
FormatTraits many_channels(const char* format, const char* kind)
{
    FormatTraits t = row(format, kind);
    t.floats = true;
    t.more_channels = true;
    t.orientation = OrientationPlace::Tag;
    return t;
}

FormatTraits tiff()
{
    FormatTraits t = many_channels("tiff", "TIFF");
    t.bit_depth = true;
    t.alpha = StoredAlpha::PremultipliedUnlessMarked;
    // A TIFF holds no attribute of ours.
    t.look = LookPlace::Description;
    t.compressions = {{"none"}, {"lzw"}, {"zip", 1, 9}, {"packbits"}};
    // libtiff through a proxy links an Exif directory in place of the image's own, leaving a
    // file no reader opens; it checks every write itself.
    t.by_name = true;
    // Given several tiles at once, libtiff compresses them side by side and writes each as it
    // is done, in whatever order they finish.
    t.tile_by_tile = true;
    // OpenImageIO decodes several TIFF strips at once on its threads, and one of a damaged file
    // may overrun (a crash in zlib's inflate); a row at a time it decodes one strip, once.
    t.row_by_row = true;
    t.length = LengthCheck::UncompressedSamples;
    return t;
}

FormatTraits openexr()
{
    FormatTraits t = many_channels("openexr", "EXR");
    t.any_tiles = true;
    t.alpha = StoredAlpha::Premultiplied;
    t.look = LookPlace::Attribute;
    t.timecode = true;
    t.compressions = {{"none"}, {"rle"}, {"zips", 1, 9}, {"zip", 1, 9}, {"piz"}, {"pxr24"}, {"b44"}, {"b44a"},
        {"dwaa", 1, INT_MAX}, {"dwab", 1, INT_MAX}};
    t.exr_chunks = true;
    t.extension = "exr";
    return t;
}

FormatTraits dpx()
{
    FormatTraits t = row("dpx", "");
    t.bit_depth = true;
    t.timecode = true;
    t.length = LengthCheck::DpxHeader;
    return t;
}

FormatTraits floats_only(const char* format)
{
    FormatTraits t = row(format, "");
    t.floats = true;
    return t;
}

}  // namespace

const std::vector<FormatTraits>& all_format_traits()
{
    // The formats that take --quality or --compression are listed in messages in this order.
    static const std::vector<FormatTraits> table = {
        jpeg(), webp(), png(), tiff(), openexr(), dpx(), floats_only("fits"), floats_only("hdr")};
    return table;
}

const FormatTraits& format_traits(const std::string& format)
{
    static const FormatTraits other;
    for (const FormatTraits& t : all_format_traits())
        if (format == t.format) return t;
    return other;
}

std::string format_kind(const std::string& format, bool capitals)
{
    const FormatTraits& t = format_traits(format);
    const std::string s = *t.kind ? t.kind : format;
    return *t.kind && !capitals ? s : asciiUpperCase(s);
}

std::string format_extension(const std::string& format)
{
    const FormatTraits& t = format_traits(format);
    return *t.extension ? t.extension : format;
}

}  // namespace trellion
