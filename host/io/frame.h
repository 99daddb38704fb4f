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

// What a source knows of a frame before its pixels are read.
struct FrameHeader {
    int64_t width = 0;
    int64_t height = 0;
    int channels = 0;
    bool alpha = false;
    SampleType type = SampleType::UInt8;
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
