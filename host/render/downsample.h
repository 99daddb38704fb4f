// Reduced-resolution frames, as a compositing host makes them for its previews: the layer at
// 1/factor of its size both ways, every pixel the average of the block of factor x factor
// pixels it covers.
#pragma once

#include "host/io/frame.h"

#include <cstdint>

namespace trellion {

// The size of a side of n pixels at 1/factor: ceil(n / factor), so no pixel is left out.
int32_t downsampled_size(int32_t n, int factor);

// in at 1/factor into out (same depth): each channel of a pixel is the mean of the pixels of
// its block that lie inside in (edge blocks may be partial), rounded half up, in integers so
// that every machine gives the same values. factor 1 copies.
void downsample_frame(const Frame& in, int factor, Frame& out);

}  // namespace trellion
