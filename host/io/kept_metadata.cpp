#include "host/io/kept_metadata.h"

#include <algorithm>
#include <iterator>

namespace trellion {
namespace {

bool listed(const std::string& name, const char* const* begin, const char* const* end)
{
    return std::any_of(begin, end, [&](const char* n) { return name == n; });
}

bool starts_with(const std::string& name, const char* prefix)
{
    return name.rfind(prefix, 0) == 0;
}

// What any format may carry: OpenImageIO gives these one name whatever the file.
const char* const kDescriptive[] = {"ImageDescription", "Artist", "Copyright", "DateTime", "DocumentName", "PageName",
    "HostComputer", "Software", "Make", "Model", "Keywords", "Comment", "PixelAspectRatio", "XResolution",
    "YResolution", "ResolutionUnit", "oiio:ColorSpace", "oiio:Gamma", "smpte:TimeCode", "smpte:KeyCode",
    "FramesPerSecond", "ExposureTime", "FNumber", "worldtocamera", "worldtoscreen", "worldtoNDC", "chromaticities",
    "whiteLuminance", "adoptedNeutral"};

// Camera, place and rights, in the groups OpenImageIO reads from Exif, GPS, IPTC and XMP.
const char* const kDescriptiveGroups[] = {"Exif:", "GPS:", "IPTC:", "XMP:", "photoshop:"};

// Fields of those groups that state the image's size, true only at the input's size.
const char* const kSizeFields[] = {"Exif:PixelXDimension", "Exif:PixelYDimension"};

// DPX's descriptive header fields. Not its image descriptor, packing, line and image padding,
// data sign and code range, user data or version: they say how the pixels lie in the file.
const char* const kDpx[] = {"dpx:Transfer", "dpx:Colorimetric", "dpx:Signal", "dpx:SourceDateTime", "dpx:FilmEdgeCode",
    "dpx:Format", "dpx:FrameId", "dpx:SlateInfo", "dpx:FramePosition", "dpx:SequenceLength", "dpx:HeldCount",
    "dpx:FrameRate", "dpx:ShutterAngle", "dpx:InputDevice", "dpx:InputDeviceSerialNumber", "dpx:Interlace",
    "dpx:FieldNumber", "dpx:HorizontalSampleRate", "dpx:VerticalSampleRate", "dpx:TemporalFrameRate", "dpx:TimeOffset",
    "dpx:BlackLevel", "dpx:BlackGain", "dpx:BreakPoint", "dpx:WhiteLevel", "dpx:IntegrationTimes", "dpx:TimeCode",
    "dpx:UserBits", "dpx:XScannedSize", "dpx:YScannedSize"};

// How the input was compressed, kept when the output is of its format (and yielding to
// --compression and --quality there).
const char* const kCompression[] = {"compression", "Compression", "CompressionQuality"};

// OpenEXR stores an attribute without a group prefix as it is (a camera's "lensModel"); the
// writer takes its layout only from the image it is given. These few are layout, not
// description, or are written from the render itself.
const char* const kExrLayout[] = {"name", "type", "version", "chunkCount", "tiles", "lineOrder", "dataWindow",
    "displayWindow", "channels", "textureformat", "wrapmodes", "fovCameraToScreen", "fovCameraToNDC"};

}  // namespace

bool kept_metadata(const std::string& name, bool same_format, const std::string& format, bool same_size)
{
    if (listed(name, std::begin(kDescriptive), std::end(kDescriptive))) return true;
    for (const char* group : kDescriptiveGroups)
        if (starts_with(name, group)) return same_size || !listed(name, std::begin(kSizeFields), std::end(kSizeFields));
    if (!same_format) return false;
    if (listed(name, std::begin(kCompression), std::end(kCompression))) return true;
    if (format == "dpx") return listed(name, std::begin(kDpx), std::end(kDpx));
    if (format == "openexr")
        return !name.empty() && name.find(':') == std::string::npos &&
            !listed(name, std::begin(kExrLayout), std::end(kExrLayout));
    return false;
}

}  // namespace trellion
