// OpenEXR decodes and encodes a chunk of rows on each of its threads, holding four chunks
// worth of buffers per thread (two line buffers, each with its compressed and uncompressed
// bytes): at 100000 pixels of 16 half channels a row, a chunk of 16 rows is 51 MB, and 15
// threads held 3 GB. Its thread count is lowered for such a file, so that those buffers stay
// within a budget; the pixels are the same with any number of threads.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <mutex>

namespace trellion::image_io {

// The bytes of one chunk of an OpenEXR part of spec: a tile, or the rows compressed together.
uint64_t exr_chunk_bytes(const OIIO_NAMESPACE::ImageSpec& spec);

// The threads OpenEXR may use for chunks of chunk_bytes within the budget; 0 when the
// count it has already fits.
int exr_threads_within_budget(uint64_t chunk_bytes);

// The largest chunk of any part of an open file of a format of chunks (0 for another format).
uint64_t largest_exr_chunk(OIIO_NAMESPACE::ImageInput& in);

// OpenEXR's thread count lowered, while one of these lives, to what keeps the buffers of chunks
// of chunk_bytes within the budget. OpenEXR reads the count when a file is opened; the lowest
// wanted holds until the last of these ends, which gives back the count there was.
class ExrThreadLimit {
public:
    explicit ExrThreadLimit(uint64_t chunk_bytes);
    ~ExrThreadLimit();
    ExrThreadLimit(const ExrThreadLimit&) = delete;
    ExrThreadLimit& operator=(const ExrThreadLimit&) = delete;

private:
    static std::mutex& mutex();
    static int& holders();
    static int& saved();
};

}  // namespace trellion::image_io
