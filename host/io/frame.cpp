/*
 * Sizes a frame's pixel store, lends it to an effect as a world, and flattens its colour over
 * black. bits chooses between p8 and p16 throughout, so allocate has to run before the others.
 */
#include "host/io/frame.h"

#include <algorithm>

namespace trellion {

void Frame::allocate(int32_t w, int32_t h, int depth)
{
    width = w;
    height = h;
    bits = depth;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // clear alone would keep the capacity, so the depth not in use is also asked to return its
    // memory.
    if (depth == 16) {
        p8.clear();
        p8.shrink_to_fit();
        p16.assign(n, PF_Pixel16{});
    } else {
        p16.clear();
        p16.shrink_to_fit();
        p8.assign(n, PF_Pixel{});
    }
}

FxWorld Frame::world()
{
    // The world borrows the vector's memory, so a later allocate leaves its data pointer stale.
    FxWorld w{};
    w.flags = bits == 16 ? FX_WORLD_FLAG_DEEP : 0u;
    w.width = width;
    w.height = height;
    w.row_bytes =
        static_cast<int32_t>(static_cast<size_t>(width) * (bits == 16 ? sizeof(PF_Pixel16) : sizeof(PF_Pixel)));
    w.data = bits == 16 ? static_cast<void*>(p16.data()) : static_cast<void*>(p8.data());
    w.extent_hint = {0, 0, width, height};
    return w;
}

namespace {

template <class Pixel> void multiply(std::vector<Pixel>& pixels, uint64_t full)
{
    using Channel = decltype(Pixel::alpha);
    // At 8 bits, colour 200 with alpha 128 gives (25600 + 127) / 255 = 100.
    const auto times = [full](uint64_t c, uint64_t a) {
        return static_cast<Channel>((std::min(c, full) * std::min(a, full) + full / 2) / full);
    };
    for (Pixel& p : pixels) {
        p.red = times(p.red, p.alpha);
        p.green = times(p.green, p.alpha);
        p.blue = times(p.blue, p.alpha);
    }
}

}  // namespace

void multiply_by_alpha(Frame& frame)
{
    if (frame.bits == 16)
        multiply(frame.p16, 32768);
    else
        multiply(frame.p8, 255);
}

}  // namespace trellion
