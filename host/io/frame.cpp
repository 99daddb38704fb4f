/*
 * Sizes a frame's pixel storage and describes it to the plug-in; the depth given to allocate()
 * decides which buffer world() points into.
 */
#include "host/io/frame.h"

namespace trellion {

void Frame::allocate(int32_t w, int32_t h, int depth)
{
    width = w;
    height = h;
    bits = depth;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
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

// The world borrows the pixels: its data pointer is good only until the next allocate() or the
// frame's end.
FxWorld Frame::world()
{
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

}  // namespace trellion
