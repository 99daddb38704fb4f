// The image data of a PNG file, filtered and compressed by us: OpenImageIO and libpng write
// every chunk of the file with the rows stored as they are (level 0, no filter); here each row
// is given the filter libpng's own heuristic would choose, and the rows are compressed by
// libdeflate, several times faster than zlib for streams no larger (8-bit rows; see
// uses_libdeflate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trellion {

// The zlib level a PNG is compressed at when none is asked for.
constexpr int kPngDefaultLevel = 6;

// The zlib level (0 to 9) as the level libdeflate is run at.
int png_deflate_level(int zlib_level);

// Whether filtered rows of that many bytes and bits a sample are compressed by libdeflate, or
// else by zlib, as libpng compresses them, where libdeflate's stream would be larger.
constexpr size_t kLibdeflateBytes = size_t(64) << 10;
bool uses_libdeflate(int depth, size_t bytes);

// The PNG file in stored (unfiltered, uncompressed at level 0) as the same file, every chunk
// kept in its place, with the image data filtered and compressed at zlib_level (0 to 9).
// Throws Failure, its message starting with name, where the bytes are not such a file.
std::vector<unsigned char> deflate_png(
    const unsigned char* stored, size_t size, int zlib_level, const std::string& name);

// The same for the file open as fd, rewritten in place; what is read is bounded by its size.
void deflate_png_file(int fd, int zlib_level, const std::string& name);

// The filters tried on the rows of an image of that size: bit f for filter type f (0 to 4).
constexpr unsigned kAllPngFilters = 0x1f;
unsigned png_filters(uint32_t width, uint32_t height);

// The filter type (0 to 4) libpng's heuristic gives row among filters, given the row above
// (zeros for the first) and the bytes per pixel; filtered receives the filtered row, without
// its type byte.
int choose_png_filter(const unsigned char* row, const unsigned char* above, size_t bytes, size_t bpp, unsigned filters,
    unsigned char* filtered);

}  // namespace trellion
