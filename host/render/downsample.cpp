/*
 * Shrinks a frame by averaging blocks of pixels in integer arithmetic. downsample_frame checks the
 * factor, sizes the output and carries over source and extras, then runs one template for either
 * pixel depth. The template adds up one row of blocks at a time and divides each sum by the number
 * of pixels the block really covers. The output has to be allocated first, because the averaging
 * writes into it without resizing.
 */
#include "host/render/downsample.h"

#include "host/errors.h"

#include <vector>

namespace trellion {
namespace {

template <class Pixel>
void average_blocks(const std::vector<Pixel>& in, int32_t width, int32_t height, int factor, int32_t out_width,
    int32_t out_height, std::vector<Pixel>& out)
{
    std::vector<uint64_t> sums(static_cast<size_t>(out_width) * 4);
    for (int32_t oy = 0; oy < out_height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const int32_t y0 = oy * factor, y1 = std::min(height, y0 + factor);
        for (int32_t y = y0; y < y1; ++y) {
            const Pixel* row = in.data() + static_cast<size_t>(y) * width;
            for (int32_t x = 0; x < width; ++x) {
                // Four running sums per output column. With factor 2, x = 4 and x = 5 both add to
                // the group at index 8.
                uint64_t* s = &sums[static_cast<size_t>(x / factor) * 4];
                s[0] += row[x].alpha;
                s[1] += row[x].red;
                s[2] += row[x].green;
                s[3] += row[x].blue;
            }
        }
        Pixel* dst = out.data() + static_cast<size_t>(oy) * out_width;
        for (int32_t ox = 0; ox < out_width; ++ox) {
            // The last block may be cut off: width 5 and factor 2 give 2, 2 and 1 columns.
            const uint64_t columns = static_cast<uint64_t>(std::min(width, (ox + 1) * factor) - ox * factor);
            const uint64_t count = columns * static_cast<uint64_t>(y1 - y0);
            const uint64_t* s = &sums[static_cast<size_t>(ox) * 4];
            using Channel = decltype(dst->alpha);
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) /
            // 4 = 3.
            dst[ox].alpha = static_cast<Channel>((s[0] + count / 2) / count);
            dst[ox].red = static_cast<Channel>((s[1] + count / 2) / count);
            dst[ox].green = static_cast<Channel>((s[2] + count / 2) / count);
            dst[ox].blue = static_cast<Channel>((s[3] + count / 2) / count);
        }
    }
}

}  // namespace

int32_t downsampled_size(int32_t n, int factor)
{
    // Widened to 64 bits so that n + factor - 1 cannot overflow for an n near the 32-bit limit.
    return factor <= 1 ? n : static_cast<int32_t>((static_cast<int64_t>(n) + factor - 1) / factor);
}

void downsample_frame(const Frame& in, int factor, Frame& out)
{
    if (factor < 1) throw UsageError("downsampling factor " + std::to_string(factor) + " is not a whole number from 1");
    out.allocate(downsampled_size(in.width, factor), downsampled_size(in.height, factor), in.bits);
    out.source = in.source;
    out.extras = in.extras;
    if (in.bits == 16)
        average_blocks(in.p16, in.width, in.height, factor, out.width, out.height, out.p16);
    else
        average_blocks(in.p8, in.width, in.height, factor, out.width, out.height, out.p8);
}

}  // namespace trellion
