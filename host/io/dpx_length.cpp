/*
 * Finds the byte at which a DPX file's pixel data must end: the data offset from the header plus
 * the size of the samples. The magic number sets the byte order of the other fields; the image's
 * dimensions come from the spec.
 */
#include "host/io/dpx_length.h"

#include <cstring>

namespace trellion::image_io {

std::optional<uint64_t> dpx_data_end(const unsigned char* h, size_t size, const OIIO::ImageSpec& spec)
{
    // The last field read, at 808, ends before byte 812, so this covers each access below.
    if (size < 820) return std::nullopt;
    const bool big = std::memcmp(h, "SDPX", 4) == 0;
    if (!big && std::memcmp(h, "XPDS", 4) != 0) return std::nullopt;
    auto u32 = [&](size_t at) {
        return big ? (uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3])
                   : (uint32_t(h[at + 3]) << 24 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 1]) << 8 | h[at]);
    };
    auto u16 = [&](size_t at) { return big ? uint32_t(h[at]) << 8 | h[at + 1] : uint32_t(h[at + 1]) << 8 | h[at]; };
    const uint32_t bits = h[803], packing = u16(804), encoding = u16(806);
    uint64_t offset = u32(808);
    // Without a usable offset for the image element, the file header's own is taken.
    if (offset == 0 || offset == 0xffffffffu) offset = u32(4);
    if (encoding != 0 && encoding != 0xffff) return std::nullopt;  // run-length coded: the decoder checks
    const uint64_t samples = uint64_t(spec.width) * uint64_t(spec.height) * uint64_t(spec.nchannels);
    uint64_t bytes;
    // Filled 10-bit words hold three samples: 4 samples give (4 + 2) / 3 * 4 = 8 bytes. Packed
    // samples round up to whole 32-bit words: 7 of 10 bits give (70 + 31) / 32 * 4 = 12.
    if (bits == 10 && packing != 0)
        bytes = (samples + 2) / 3 * 4;
    else if (bits == 12 && packing != 0)
        bytes = samples * 2;
    else if (bits == 8 || bits == 16 || bits == 32 || bits == 64)
        bytes = samples * bits / 8;
    else if (bits == 10 || bits == 12)
        bytes = (samples * bits + 31) / 32 * 4;
    else
        return std::nullopt;
    return offset + bytes;
}

}  // namespace trellion::image_io
