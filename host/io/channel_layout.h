// Which of a part's channels are red, green, blue and alpha, and the frame header they make.
#pragma once

#include "host/io/frame.h"

#include <OpenImageIO/imageio.h>

#include <string>

namespace trellion::image_io {

// Where red, green, blue and alpha are among a part's channels; alpha -1 if none. Grey parts
// name one channel three times.
struct Layout {
    int rgb[3] = {0, 0, 0};
    int alpha = -1;
    bool grey = false;
    bool colour(int c) const { return c == rgb[0] || c == rgb[1] || c == rgb[2] || c == alpha; }
};

Layout layout_of(const OIIO_NAMESPACE::ImageSpec& spec);

// The header of a frame read from the part of spec, of format (OpenImageIO's name), its alpha
// taken as alpha says.
FrameHeader header_of(const OIIO_NAMESPACE::ImageSpec& spec, const std::string& format, AlphaMode alpha);

}  // namespace trellion::image_io
