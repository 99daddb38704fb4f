// What a render asks of its image files beyond the pixels: the encoder's quality or
// compression, and the colour space of scene-linear files.
#pragma once

#include <OpenImageIO/color.h>
#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>
#include <vector>

namespace trellion {

// As given on the command line; empty: as without the option. --quality and --compression go
// to the writer of each output's format as its own attributes; --colorspace names the space of
// the files' colour values, converted from it to the look's sRGB when read and back when written.
struct ImageSettings {
    std::string quality;      // JPEG and WebP: 1 to 100
    std::string compression;  // NAME or NAME:LEVEL, as the output's format accepts
    std::string colorspace;   // a colour space OpenImageIO knows (OpenColorIO's, where $OCIO is set)
    std::string software;     // the Software tag of what is written; empty: the input's kept
    std::string look;         // the settings that made the output, recorded where the format holds text
};

// OpenImageIO's name of the format the name of output (a file or frame pattern) says, as its
// writer is chosen; empty if none writes it.
std::string format_of(const std::string& output);

// Refuses (UsageError) settings that the format of output (a file name or frame pattern) does
// not accept, naming those it does, and a colour space the colour configuration does not know,
// naming those it does.
void check_image_settings(const ImageSettings& settings, const std::string& output);

// Sets on spec the writer attributes of settings (already checked) for format, OpenImageIO's
// format name; the compression attributes the input carried over give way to them.
void apply_encoder_settings(const ImageSettings& settings, const std::string& format, OIIO::ImageSpec& spec);

// The colour space the look is made for: display-referred sRGB.
constexpr const char* kLookColorSpace = "sRGB";

// Converts colour values between colorspace and the look's space (to_look: into it); null for
// an empty name. Throws UsageError for a space the colour configuration cannot convert.
OIIO::ColorProcessorHandle colour_processor(const std::string& colorspace, bool to_look);

// The displays and views of $OCIO's configuration, "DISPLAY/VIEW" each, which outputs may be
// written for (colour_processor of one, not to_look, is the view's display transform); none
// for OpenImageIO's built-in spaces.
std::vector<std::string> display_views(const OIIO::ColorConfig& config);

}  // namespace trellion
