// Opening an image file to read, from a path or from bytes in memory, and reading the pixels
// of a part as stored, with every check a header from outside needs first.
#pragma once

#include "host/io/image_io.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace trellion::image_io {

namespace OIIO = OIIO_NAMESPACE;

// Opens the file at path; Failure naming it if it cannot be read as an image.
std::unique_ptr<OIIO::ImageInput> open_input(const std::string& path);

// Opens a file held in memory through proxy, which outlives the reader, as format, or as the
// format its bytes show when format is empty.
std::unique_ptr<OIIO::ImageInput> open_memory(const std::string& name, const std::string& format,
    const unsigned char* data, size_t size, OIIO::Filesystem::IOMemReader& proxy);

// The reader of a file in memory, and an opener that opens it again as the format found.
struct MemoryReader {
    explicit MemoryReader(const std::shared_ptr<const ImageBytes>& image)
        : image(image), proxy(const_cast<unsigned char*>(image->data.data()), image->data.size())
    {
        in = open_memory(image->name, image->format, image->data.data(), image->data.size(), proxy);
        format = in->format_name();
    }
    std::unique_ptr<OIIO::ImageInput> reopen()
    {
        return open_memory(image->name, format, image->data.data(), image->data.size(), proxy);
    }
    std::shared_ptr<const ImageBytes> image;
    OIIO::Filesystem::IOMemReader proxy;
    std::string format;
    std::unique_ptr<OIIO::ImageInput> in;
};

// Where a file that is read comes from: a path, or its bytes in memory.
struct Origin {
    std::string path;
    std::shared_ptr<const ImageBytes> bytes;
};

// Refuses a part whose header no reader could honour, or whose pixels would take more memory
// than the limit allows. The header is outside input: every size that a reader divides by or
// allocates from is checked here.
void check_part(const std::string& name, const OIIO::ImageSpec& spec, uint64_t max_pixels);

// Some readers fill in what a cut file lacks without complaint (DPX, uncompressed TIFF):
// the file must be at least as long as the pixels its header promises.
void check_file_holds_pixels(
    const std::string& name, const Origin& origin, OIIO::ImageInput& in, const OIIO::ImageSpec& spec);

// Reads every channel of the current part, level 0, as stored, in strips of whole rows
// (whole rows of tiles for a tiled part); each strip is handed to use(first row, rows, data).
void read_strips(OIIO::ImageInput& in, int part, const std::string& name,
    const std::function<void(int32_t, int32_t, const unsigned char*)>& use);

}  // namespace trellion::image_io
