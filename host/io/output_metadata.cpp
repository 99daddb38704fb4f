#include "host/io/image_writer.h"

#include "host/io/image_errors.h"
#include "host/io/image_parts.h"
#include "host/io/kept_metadata.h"
#include "host/io/png_deflate.h"
#include "host/io/sample_values.h"
#include "host/io/settled_header.h"
#include "host/options/look_record.h"

namespace trellion::image_io {
namespace {

// The colour model an ICC profile describes ("RGB", "CMYK", "GRAY", ...), from its header.
std::string icc_colour_space(const OIIO::ParamValue& p)
{
    if (p.datasize() < 20) return "unknown";
    std::string s(static_cast<const char*>(p.data()) + 16, 4);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

}  // namespace

// Of the source's header: what describes the picture, its windows and part name, profile,
// orientation, bit depth and tiles, where they still hold for what is written.
void ImageWriter::keep_metadata()
{
    const bool same_format = extras->format_name == format;
    for (const auto& p : extras->spec.extra_attribs)
        if (kept_metadata(p.name().string(), same_format, format, same_size))
            spec.attribute(p.name(), p.type(), p.data());
    if (same_size) keep_windows();
    keep_profile();
    keep_orientation();
    keep_bit_depth();
    keep_tiles();
}

void ImageWriter::keep_windows()
{
    spec.x = extras->spec.x;
    spec.y = extras->spec.y;
    spec.full_x = extras->spec.full_x;
    spec.full_y = extras->spec.full_y;
    spec.full_width = extras->spec.full_width;
    spec.full_height = extras->spec.full_height;
    const std::string part = part_name(extras->spec);
    if (extras->parts > 1 && !part.empty()) {
        spec.attribute("name", part);
        spec.attribute("oiio:subimagename", part);
    }
}

// A profile is written only where it still describes the pixels, which are RGB now.
void ImageWriter::keep_profile()
{
    const OIIO::ParamValue* icc = extras->spec.find_attribute("ICCProfile");
    if (!icc) return;
    const std::string space = icc_colour_space(*icc);
    if (space == "RGB")
        spec.attribute(icc->name(), icc->type(), icc->data());
    else
        warn_once("icc",
            final_name + ": the input's colour profile describes " + space +
                " pixels, which are RGB now; it is not written");
}

void ImageWriter::keep_orientation()
{
    orientation = extras->spec.get_int_attribute("Orientation", 1);
    if (orientation < 1 || orientation > 8) orientation = 1;
    if (orientation == 1) return;
    if (traits.orientation == OrientationPlace::None) {
        warn_once("orientation",
            final_name + ": " + kind + " has no place for the input's orientation (Exif " +
                std::to_string(orientation) + "); its pixels are written as stored, unturned");
        orientation = 1;
    } else if (traits.orientation == OrientationPlace::Tag) {
        spec.attribute("Orientation", orientation);
    }
}

// 10- and 12-bit samples stay so, where a 16-bit render is stored in 16-bit words.
void ImageWriter::keep_bit_depth()
{
    const int bits_in = extras->spec.get_int_attribute("oiio:BitsPerSample", 0);
    if (frame.bits == 16 && want == OIIO::TypeDesc::UINT16 && bits_in > 8 && bits_in < 16 && traits.bit_depth &&
        same_size && sample_type(channel_type(extras->spec, extras->layout.rgb[0])) == SampleType::UInt16) {
        stored_bits = bits_in;
        spec.attribute("oiio:BitsPerSample", bits_in);
    }
}

// Tiled in, tiled out, where the format holds tiles of that size.
void ImageWriter::keep_tiles()
{
    if (same_size && extras->spec.tile_width > 0 && out->supports("tiles") &&
        (format == extras->format_name || traits.any_tiles)) {
        spec.tile_width = extras->spec.tile_width;
        spec.tile_height = extras->spec.tile_height;
        spec.tile_depth = 1;
    }
}

// Colour divided by alpha on reading is multiplied back where the format stores it so;
// elsewhere it is written straight, as rendered, and said to be.
void ImageWriter::describe_alpha()
{
    multiply = alpha && frame.source.premultiplied && traits.alpha != StoredAlpha::Straight;
    if (alpha && !multiply) spec.attribute("oiio:UnassociatedAlpha", 1);
    if (alpha && frame.source.premultiplied && !multiply)
        warn_once("straight alpha",
            final_name + ": " + kind +
                " holds straight alpha; the colour is written as rendered, not multiplied by alpha as the input stored "
                "it");
}

// The frame's timecode, the Software tag, the settings of the render, and the encoder's.
void ImageWriter::record_settings()
{
    // A frame's timecode (a clip's frame, numbered from the clip's) goes where the format holds one.
    if (frame.source.has_timecode && traits.timecode && !spec.find_attribute("smpte:TimeCode"))
        spec.attribute("smpte:TimeCode", OIIO::TypeTimeCode, frame.source.timecode);
    if (!settings.software.empty()) spec.attribute("Software", settings.software);
    if (!settings.look.empty() && traits.look == LookPlace::Attribute) spec.attribute(kLookAttribute, settings.look);
    if (!settings.look.empty() && traits.look == LookPlace::Description)
        spec.attribute(
            "ImageDescription", text_with_look(spec.get_string_attribute("ImageDescription"), settings.look));
    leave_out_writing_time(spec, format);
    apply_encoder_settings(settings, format, spec);
    // libpng stores a PNG's rows as they are; they are filtered and compressed after closing.
    if (traits.deflated_after) {
        png_level = spec.get_int_attribute("png:compressionLevel", kPngDefaultLevel);
        spec.attribute("png:compressionLevel", 0);
        spec.attribute("png:filter", 8);  // PNG_FILTER_NONE
    }
}

}  // namespace trellion::image_io
