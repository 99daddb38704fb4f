// What each image format can hold, by OpenImageIO's format name: one row per format the host
// treats in its own way. What a writer says of itself through ImageOutput::supports() (alpha,
// tiles, MIP levels, several parts, a type per channel, writing through a proxy) is asked of
// the writer where it is used; these rows hold what OpenImageIO does not say, or says wrongly.
#pragma once

#include <string>
#include <vector>

namespace trellion {

// A compression a writer knows, and the levels it takes after a colon (none if max is 0).
struct Compression {
    const char* name;
    int min = 0;
    int max = 0;
};

// How colour and alpha are stored: straight; always multiplied (OpenEXR); or multiplied unless
// the file says its alpha is unassociated, as TIFF's extra sample does (oiio:UnassociatedAlpha).
enum class StoredAlpha { Straight, Premultiplied, PremultipliedUnlessMarked };

// Where the settings of a render are recorded: nowhere; in an attribute of ours (an OpenEXR
// header attribute, a PNG text chunk); or after the image's description (TIFF).
enum class LookPlace { None, Attribute, Description };
constexpr const char* kLookAttribute = "trellion:look";

// Where an Exif orientation goes: nowhere; in the tag OpenImageIO writes; or in an eXIf chunk
// the host adds after the writer is done (PNG).
enum class OrientationPlace { None, Tag, ExifChunk };

// How a cut file that a reader would fill in without complaint is found: it is not; by a DPX
// header's data offset and packing; or, uncompressed, by its samples (TIFF).
enum class LengthCheck { None, DpxHeader, UncompressedSamples };

struct FormatTraits {
    const char* format = "";  // OpenImageIO's name; empty for the row of every other format
    const char* kind = "";    // as messages name it; empty: the name in capitals
    // Samples and channels.
    bool floats = false;         // stores floating-point samples
    bool more_channels = false;  // channels beyond R, G, B and A, and further parts or pages
    bool bit_depth = false;      // integer samples of fewer than 16 bits kept in 16-bit words
    bool any_tiles = false;      // takes the tiles of a source of any format, not only its own
    StoredAlpha alpha = StoredAlpha::Straight;
    // Metadata.
    OrientationPlace orientation = OrientationPlace::None;
    LookPlace look = LookPlace::None;
    bool timecode = false;  // holds a frame's SMPTE timecode
    // The encoder: --quality 1..100, --compression, and the attribute that alone takes the
    // compression's level (empty: the level goes after a colon in "compression").
    bool quality = false;
    std::vector<Compression> compressions;
    const char* level_attribute = "";
    // The writer and reader themselves.
    bool by_name = false;         // written to a file by name, never through a proxy
    bool tile_by_tile = false;    // tiles handed to the writer one at a time, in order
    bool row_by_row = false;      // scanlines read one at a time
    bool exr_chunks = false;      // OpenEXR's chunks, whose buffers bound its thread count
    bool deflated_after = false;  // rows stored by the writer, filtered and compressed after closing (PNG)
    LengthCheck length = LengthCheck::None;
    const char* extension = "";  // of a temporary file; empty: the format's name
};

// The row of format; the row of every other format (holding nothing special) if none.
const FormatTraits& format_traits(const std::string& format);

// Every row, for the messages that list the formats that take a setting.
const std::vector<FormatTraits>& all_format_traits();

// The format as messages name it ("EXR", "WebP", ...); capitals: wholly in capitals ("WEBP"),
// as the writer's warnings name it.
std::string format_kind(const std::string& format, bool capitals = false);

// The extension of a file of format ("exr" for OpenEXR).
std::string format_extension(const std::string& format);

}  // namespace trellion
