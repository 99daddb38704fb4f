// OpenEXR's header reader takes as much memory as an attribute's size field says before it
// reads the value, and opening a part makes the buffers of one chunk (a tile, or the rows
// compressed together) from the header alone: a field larger than the file, or a chunk larger
// than the limit, is refused here before the reader sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace trellion::image_io {

// Gives up to n bytes at offset into into, and returns how many.
using ByteReader = std::function<size_t(uint64_t offset, unsigned char* into, size_t n)>;

// Refuses (Failure naming name) an OpenEXR file of size bytes, read through read, whose header
// is damaged or cut short, names a channel type OpenEXR does not have, or asks for a chunk
// larger than the limit; a file of another format passes.
void check_exr_header(const ByteReader& read, uint64_t size, const std::string& name);

}  // namespace trellion::image_io
