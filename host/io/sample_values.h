// One sample between the form a file stores it in and the plug-in's depth (0..255, or
// 0..32768 for 16 bits), exactly, rounded halves up. The conversions of one sample are inline:
// every sample of every frame read or written passes through them.
#pragma once

#include "host/io/frame.h"

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace trellion::image_io {

namespace OIIO = OIIO_NAMESPACE;

SampleType sample_type(OIIO::TypeDesc t);
bool is_float(SampleType t);

// The type channel c of spec is stored in; inline, as the writer asks it of every sample.
inline OIIO::TypeDesc channel_type(const OIIO::ImageSpec& spec, int c)
{
    return c < static_cast<int>(spec.channelformats.size()) ? spec.channelformats[c] : spec.format;
}

// Every channel's byte offset within a stored pixel, and the pixel's size last.
std::vector<size_t> channel_offsets(const OIIO::ImageSpec& spec);

// Divides a row's colour values (3 floats a pixel) by their alpha where it lies strictly
// between 0 and 1, and marks those pixels in divided; the others keep their values.
void divide_alpha(const unsigned char* row, size_t pixel_bytes, size_t alpha_offset, OIIO::TypeDesc alpha_type,
    std::vector<float>& colour, std::vector<unsigned char>& divided);

// v of 0..from_max to 0..to_max, rounded halves up, exactly.
inline uint32_t rescale(uint32_t v, uint32_t from_max, uint32_t to_max)
{
    if (v > from_max) v = from_max;
    return static_cast<uint32_t>((2ull * v * to_max + from_max) / (2ull * from_max));
}

// f of 0..1 to 0..to_max, rounded halves up; NaN and below 0 give 0, above 1 to_max.
inline uint32_t float_to(float f, uint32_t to_max)
{
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return to_max;
    return static_cast<uint32_t>(std::floor(static_cast<double>(f) * to_max + 0.5));
}

// A float value at the plug-in's depth (full = 255 or 32768); one outside 0..1 is counted in limited.
inline uint32_t float_to_frame(float f, uint32_t full, uint64_t& limited)
{
    if (!(f >= 0.0f && f <= 1.0f)) ++limited;
    return float_to(f, full);
}

// One stored sample at the plug-in's depth (full = 255 or 32768); a float outside 0..1 is
// counted in limited.
inline uint32_t stored_to_frame(const unsigned char* p, OIIO::TypeDesc t, uint32_t full, uint64_t& limited)
{
    float f;
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
        return rescale(*p, 255, full);
    case OIIO::TypeDesc::UINT16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return rescale(v, 65535, full);
    }
    case OIIO::TypeDesc::HALF:
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
        OIIO::convert_pixel_values(t, p, OIIO::TypeDesc::FLOAT, &f, 1);
        return float_to_frame(f, full, limited);
    default: {
        // Other integers are scaled to 16 bits over their full range.
        uint16_t v = 0;
        OIIO::convert_pixel_values(t, p, OIIO::TypeDesc::UINT16, &v, 1);
        return rescale(v, 65535, full);
    }
    }
}

// A sample n of 0..2^bits - 1 (9 to 16 bits) in a 16-bit word, bit-replicated.
inline void store_word(uint32_t n, int bits, unsigned char* p)
{
    const uint16_t s = static_cast<uint16_t>(n << (16 - bits) | n >> (2 * bits - 16));
    std::memcpy(p, &s, 2);
}

inline int word_bits(int bits)
{
    return bits > 0 && bits < 16 ? bits : 16;
}

// A value of the plug-in's depth (full = 255 or 32768) stored as a sample of type t, of
// bits significant bits for integer types (10 and 12 are given to the writer bit-replicated,
// so that it keeps them exactly).
inline void frame_to_stored(uint32_t v, uint32_t full, OIIO::TypeDesc t, int bits, unsigned char* p)
{
    if (v > full) v = full;
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
        *p = static_cast<uint8_t>(rescale(v, full, 255));
        return;
    case OIIO::TypeDesc::UINT16:
        store_word(rescale(v, full, (1u << word_bits(bits)) - 1), word_bits(bits), p);
        return;
    default: {
        const float f = static_cast<float>(static_cast<double>(v) / full);
        OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &f, t, p, 1);
    }
    }
}

// The same for a value of 0..1 in floating point (converted back from the look's colour space).
inline void float_to_stored(float f, OIIO::TypeDesc t, int bits, unsigned char* p)
{
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
        *p = static_cast<uint8_t>(float_to(f, 255));
        return;
    case OIIO::TypeDesc::UINT16:
        store_word(float_to(f, (1u << word_bits(bits)) - 1), word_bits(bits), p);
        return;
    case OIIO::TypeDesc::HALF:
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
        OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &f, t, p, 1);
        return;
    default: {
        const uint16_t s = static_cast<uint16_t>(float_to(f, 65535));
        OIIO::convert_pixel_values(OIIO::TypeDesc::UINT16, &s, t, p, 1);
    }
    }
}

}  // namespace trellion::image_io
