// A frame in the plug-in's pixel records, and the small interfaces through which the render
// loop reads and writes frames, whatever stores them (image files, later video).
#pragma once

#include "api/effect_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trellion {

// How a source stores its samples; decides the default render depth and the output type.
enum class SampleType { UInt8, UInt16, Half, Float, Other };

// How a frame's colour values stand to its alpha. Auto: as the file says (associated in
// OpenEXR, and in TIFF whose extra sample says so; straight elsewhere).
enum class AlphaMode { Auto, Straight, Premultiplied };

// What the look is framed on: the file's display window (a compositing host's layer), or its
// data window, the pixels stored.
enum class LayerMode { Display, Data };

// What a source knows of a frame before its pixels are read.
struct FrameHeader {
    int64_t width = 0;
    int64_t height = 0;
    int channels = 0;
    bool alpha = false;
    SampleType type = SampleType::UInt8;
    // The display window in the frame's own pixel coordinates (the first stored pixel is
    // column 0, row 0): negative where the stored pixels reach past it (overscan), positive
    // where they start inside it (a bounding box). A zero width: the frame is its own layer.
    int64_t layer_x = 0;
    int64_t layer_y = 0;
    int64_t layer_width = 0;
    int64_t layer_height = 0;
    // The file stores colour multiplied by alpha. Read so, the frame holds the colour divided
    // by alpha (the look works on straight colour), and a writer multiplies it back.
    bool premultiplied = false;
    // The frame's SMPTE timecode as image headers store it (OpenEXR's and DPX's two words:
    // time and flags, user bits), where it has one.
    bool has_timecode = false;
    uint32_t timecode[2] = {0, 0};
};

// Whatever a sink may carry over from the source (metadata); opaque to the render loop.
struct FrameExtras {
    virtual ~FrameExtras() = default;
};

// width x height pixels at bits 8 (PF_Pixel) or 16 (PF_Pixel16), rows packed.
struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;
    std::vector<PF_Pixel> p8;
    std::vector<PF_Pixel16> p16;
    FrameHeader source;                         // how the source stored it
    std::shared_ptr<const FrameExtras> extras;  // may be null

    void allocate(int32_t w, int32_t h, int depth);
    FxWorld world();  // a world over this frame's pixels, extent hint = the whole frame
};

// Multiplies each pixel's colour by its alpha (rounded to the nearest, halves up): the frame
// as seen over black, for an output that keeps no alpha.
void multiply_by_alpha(Frame& frame);

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual int64_t frame_count() const = 0;
    virtual std::string frame_name(int64_t index) const = 0;  // for messages
    virtual FrameHeader header(int64_t index) = 0;            // reads no pixels
    // Reads frame index at bits (8 or 16) into frame.
    virtual void read(int64_t index, int bits, Frame& frame) = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual std::string frame_name(int64_t index) const = 0;
    // Writes frame index; complete on return (nothing partial is ever visible).
    virtual void write(int64_t index, const Frame& frame) = 0;
};

}  // namespace trellion
