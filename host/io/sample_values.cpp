/*
 * Sorts stored sample types into the program's own kinds, lays out the channels of a pixel,
 * divides colour by alpha, and fixes 32768 as full scale for the header's rescaling.
 */
#include "host/io/sample_values.h"

#include "host/io/image_io.h"

namespace trellion::image_io {

SampleType sample_type(OIIO::TypeDesc t)
{
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
        return SampleType::UInt8;
    case OIIO::TypeDesc::UINT16:
        return SampleType::UInt16;
    case OIIO::TypeDesc::HALF:
        return SampleType::Half;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
        return SampleType::Float;
    default:
        return SampleType::Other;
    }
}

bool is_float(SampleType t)
{
    return t == SampleType::Half || t == SampleType::Float;
}

std::vector<size_t> channel_offsets(const OIIO::ImageSpec& spec)
{
    std::vector<size_t> offsets(spec.nchannels + 1, 0);
    // A running sum, as channels may differ in type: three halves and a float give 0, 2, 4, 6, 10.
    for (int c = 0; c < spec.nchannels; ++c) offsets[c + 1] = offsets[c] + channel_type(spec, c).size();
    return offsets;
}

void divide_alpha(const unsigned char* row, size_t pixel_bytes, size_t alpha_offset, OIIO::TypeDesc alpha_type,
    std::vector<float>& colour, std::vector<unsigned char>& divided)
{
    // The size of divided sets the pixel count, so colour must hold three floats for each of its
    // entries.
    for (size_t x = 0; x < divided.size(); ++x) {
        float a = 0;
        OIIO::convert_pixel_values(alpha_type, row + x * pixel_bytes + alpha_offset, OIIO::TypeDesc::FLOAT, &a, 1);
        // NaN fails both comparisons, so such a pixel keeps its colour, as one with zero alpha
        // does.
        divided[x] = a > 0.0f && a < 1.0f;
        if (!divided[x]) continue;
        for (int c = 0; c < 3; ++c) colour[3 * x + c] /= a;
    }
}

}  // namespace trellion::image_io

namespace trellion {

using image_io::float_to;
using image_io::rescale;

uint16_t to_deep(uint32_t v, uint32_t file_max)
{
    // file_max must not be 0, as it is the divisor; 128 of 255 gives 16448.
    return static_cast<uint16_t>(rescale(v, file_max, 32768));
}

uint32_t from_deep(uint16_t c, uint32_t file_max)
{
    return rescale(c, 32768, file_max);
}

uint16_t float_to_deep(float f)
{
    return static_cast<uint16_t>(float_to(f, 32768));
}

}  // namespace trellion
