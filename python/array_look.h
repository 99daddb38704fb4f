// The look on pixels held by someone else (a NumPy array): height x width pixels of 3 (RGB) or
// 4 (RGBA) samples, 8 or 16 bits, at any byte strides. The pixels go into the host's frames as
// an image file's do (8 bits unchanged, 16 bits v -> round(v * 32768 / 65535), a missing alpha
// full), are rendered as `trellion render` renders a frame, and come back as the host writes
// them; alpha goes through the same way.
#pragma once

#include "host/module/plugin_host.h"
#include "host/render/render.h"

#include <cstdint>
#include <vector>

namespace trellion::python {

struct PixelArray {
    char* data = nullptr;  // the first sample of the first pixel
    int64_t height = 0, width = 0, channels = 0;
    int64_t strides[3] = {0, 0, 0};  // bytes between rows, pixels and samples; any sign
    int bits = 8;                    // 8: uint8 samples, 16: uint16 samples
};

// Where the array lies in the layer the look sees: by default it is the whole layer. A tile
// (layer) is the part at x, y of a layer of layer_width x layer_height, so the geometry of
// the look (the vignette, the grain's positions) is the whole frame's. A reduced render
// (downsample N) takes the whole layer at full size and gives it at 1/N, as a host's preview.
struct ApplyOptions {
    int threads = 0;  // 0: every core
    int downsample = 1;
    bool tile = false;
    int64_t layer_width = 0, layer_height = 0, x = 0, y = 0;
    uint64_t max_pixels = kDefaultMaxPixels;
};

// The result's height and width for this input; a UsageError for an input or options the
// look cannot take (checked before anything is rendered).
void result_size(
    const Plugin& plugin, const PixelArray& in, const ApplyOptions& options, int64_t& height, int64_t& width);

// Renders in into out (of result_size, the same channels and bits; may be in itself): in is
// read whole before out is written. Throws UsageError or Failure.
void apply_look(const Plugin& plugin, const std::vector<ParamValue>& values, const PixelArray& in,
    const PixelArray& out, const ApplyOptions& options);

}  // namespace trellion::python
