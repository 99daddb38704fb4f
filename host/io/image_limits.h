// The bounds every image file read or written is held within: what a header may ask of the
// memory and the work of the host, whatever the file says.
#pragma once

#include <cstdint>
#include <limits>

namespace trellion::image_io {

constexpr int kStripRows = 256;                // rows converted at a time: bounds the extra memory
constexpr uint64_t kStripBytes = 64ull << 20;  // and so does this, for very wide rows
constexpr int kMaxParts = 1024;                // parts, pages or subimages of one file
constexpr int kMaxLevels = 64;                 // MIP levels of one part
constexpr int kMaxChannels = 1024;
// A read may hold --max-pixels pixels of this many bytes: four float channels.
constexpr uint64_t kBytesPerPixel = 16;

// The bytes a read within max_pixels may hold.
inline uint64_t read_budget(uint64_t max_pixels)
{
    return max_pixels > std::numeric_limits<uint64_t>::max() / kBytesPerPixel ? std::numeric_limits<uint64_t>::max()
                                                                              : max_pixels * kBytesPerPixel;
}

}  // namespace trellion::image_io
