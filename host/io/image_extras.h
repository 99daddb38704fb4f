// What a frame read from an image file takes with it to the writer: the rendered part's
// metadata, its other channels as stored, and where its other parts are.
#pragma once

#include "host/io/channel_layout.h"
#include "host/io/image_io.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trellion::image_io {

struct ImageExtras : FrameExtras {
    OIIO_NAMESPACE::ImageSpec spec;  // the rendered part's metadata and windows, no pixels
    std::string format_name;
    std::string path;                         // the file the other parts are copied from; empty when read from memory
    std::shared_ptr<const ImageBytes> bytes;  // or its bytes, kept for them (null for the fuzzer's)
    int part = 0;                             // the rendered part, and how many the file has
    int parts = 1;
    int levels = 1;           // the rendered part's MIP levels
    uint64_t max_pixels = 0;  // the limit the other parts are read within
    Layout layout;
    std::vector<unsigned char> stored;  // every channel as stored, when there are more than colour and alpha
};

}  // namespace trellion::image_io
