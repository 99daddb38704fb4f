/*
 * Takes a frame's colour into or out of the look's colour space in place, leaving alpha alone.
 * Both directions share convert_frame, which works a row at a time: integers to float fractions,
 * through the processor, and back to integers.
 */
#include "host/io/image_io.h"

#include "host/io/sample_values.h"

#include <algorithm>

namespace trellion {
namespace {

namespace OIIO = OIIO_NAMESPACE;
using image_io::float_to_frame;

// The frame's colour through the processor, each sample read as a fraction of full intensity
// and back, as image files' samples are when they are read.
void convert_frame(Frame& frame, const OIIO::ColorProcessorHandle& processor)
{
    // Without a processor the samples stay exactly as they are, with no trip through float.
    if (!processor) return;
    const uint32_t full = frame.bits == 16 ? 32768u : 255u;
    const size_t w = static_cast<size_t>(frame.width);
    std::vector<float> colour(3 * w);
    for (int32_t y = 0; y < frame.height; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        const auto value = [&](size_t x, int c) -> uint32_t {
            if (frame.bits == 16) {
                const PF_Pixel16& p = frame.p16[row + x];
                return c == 0 ? p.red : c == 1 ? p.green : p.blue;
            }
            const PF_Pixel& p = frame.p8[row + x];
            return c == 0 ? p.red : c == 1 ? p.green : p.blue;
        };
        // A 16-bit word can hold more than full intensity, so 40000 is first cut to 32768 and
        // becomes 1.0.
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                colour[3 * x + c] = static_cast<float>(static_cast<double>(std::min(value(x, c), full)) / full);
        // The row goes in as an image w wide and 1 high, three packed floats a pixel, and the
        // result overwrites it.
        processor->apply(colour.data(), static_cast<int>(w), 1, 3, sizeof(float), 3 * sizeof(float),
            static_cast<OIIO::stride_t>(3 * w * sizeof(float)));
        // float_to_frame needs this argument; nothing here reads it afterwards.
        uint64_t limited = 0;
        for (size_t x = 0; x < w; ++x) {
            uint32_t v[3];
            for (int c = 0; c < 3; ++c) v[c] = float_to_frame(colour[3 * x + c], full, limited);
            if (frame.bits == 16) {
                PF_Pixel16& p = frame.p16[row + x];
                p.red = uint16_t(v[0]), p.green = uint16_t(v[1]), p.blue = uint16_t(v[2]);
            } else {
                PF_Pixel& p = frame.p8[row + x];
                p.red = uint8_t(v[0]), p.green = uint8_t(v[1]), p.blue = uint8_t(v[2]);
            }
        }
    }
}

}  // namespace

void convert_from_look(Frame& frame, const std::string& colorspace)
{
    convert_frame(frame, colour_processor(colorspace, false));
}

void convert_to_look(Frame& frame, const std::string& colorspace)
{
    convert_frame(frame, colour_processor(colorspace, true));
}

}  // namespace trellion
