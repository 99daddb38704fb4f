#include "host/io/png_orientation.h"

#include "host/errors.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace trellion::image_io {
namespace {

// The signature and the IHDR chunk, after which the chunk goes.
constexpr size_t kAfterIhdr = 33;

// An eXIf chunk that holds an orientation tag alone, in a big-endian TIFF structure.
std::vector<unsigned char> exif_chunk(int orientation)
{
    const unsigned char exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8,        // header, first directory at 8
        0, 1,                                                         // one entry
        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0,  // Orientation, SHORT, 1
        0, 0, 0, 0};                                                  // no next directory
    // Length, type, data and CRC, laid out in storage sized for all four at once.
    std::vector<unsigned char> chunk(8 + sizeof exif);
    const unsigned char head[] = {0, 0, 0, uint8_t(sizeof exif), 'e', 'X', 'I', 'f'};
    std::copy(head, head + sizeof head, chunk.begin());
    std::copy(exif, exif + sizeof exif, chunk.begin() + sizeof head);
    chunk.reserve(chunk.size() + 4);
    const uLong crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    return chunk;
}

// Inserts bytes at offset of the open file fd, moving what follows in bounded blocks.
bool insert_bytes(int fd, off_t offset, const std::vector<unsigned char>& bytes)
{
    struct stat st { };
    if (fstat(fd, &st) != 0 || st.st_size < offset) return false;
    std::vector<unsigned char> block(1 << 20);
    for (off_t end = st.st_size; end > offset;) {
        const off_t start = std::max<off_t>(offset, end - static_cast<off_t>(block.size()));
        const size_t n = static_cast<size_t>(end - start);
        if (::pread(fd, block.data(), n, start) != static_cast<ssize_t>(n)) return false;
        if (::pwrite(fd, block.data(), n, start + static_cast<off_t>(bytes.size())) != static_cast<ssize_t>(n))
            return false;
        end = start;
    }
    return ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

void add_png_orientation(std::vector<unsigned char>& bytes, int orientation, const std::string& name)
{
    if (bytes.size() < kAfterIhdr || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        throw Failure(name + ": cannot write: the PNG writer's output has no IHDR chunk first");
    const std::vector<unsigned char> chunk = exif_chunk(orientation);
    bytes.insert(bytes.begin() + kAfterIhdr, chunk.begin(), chunk.end());
}

bool add_png_orientation(int fd, int orientation)
{
    unsigned char ihdr[8];
    return ::pread(fd, ihdr, 8, 8) == 8 && std::memcmp(ihdr + 4, "IHDR", 4) == 0 &&
        insert_bytes(fd, kAfterIhdr, exif_chunk(orientation));
}

}  // namespace trellion::image_io
