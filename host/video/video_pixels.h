// Conversion between decoded video pictures and the plug-in's pixels through libswscale.
// Video is read with the matrix and range the clip declares and written with the ones the
// output declares; RGB pictures pass without any matrix. swscale works in 0..255 and
// 0..65535; the plug-in's 16-bit pixels run to 32768.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "api/pixels.h"

struct SwsContext;

namespace trellion::video {

// A 16-bit picture's value (0..65535) as the plug-in's 0..32768 and back, by the same rule as
// 16-bit image files (to_deep / from_deep), through tables built from it.
uint16_t to_plugin16(uint16_t v);
uint16_t from_plugin16(uint16_t c);  // values above 32768 count as 32768

// Where the plug-in's pixels live: PF_Pixel rows, or PF_Pixel16 rows when deep.
struct PixelTarget {
    void* data = nullptr;
    ptrdiff_t row_bytes = 0;
    int width = 0;
    int height = 0;
    bool deep = false;
};

// The colour description a conversion uses.
struct ColourTags {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// Decoded picture -> plug-in pixels. Keeps its swscale context between pictures of the same
// kind. Pictures without alpha get full alpha.
class PictureToPixels {
public:
    PictureToPixels() = default;
    PictureToPixels(const PictureToPixels&) = delete;
    PictureToPixels& operator=(const PictureToPixels&) = delete;
    ~PictureToPixels();

    // fallback describes the stream, for pictures that do not describe themselves.
    void convert(const AVFrame& picture, const ColourTags& fallback, const PixelTarget& out);

private:
    SwsContext* sws_ = nullptr;
    AVFrame* wide_ = nullptr;  // RGBA64 staging for 16-bit renders
    int key_[6] = {};
};

// Plug-in pixels -> a picture in the encoder's format, matrix and range.
class PixelsToPicture {
public:
    PixelsToPicture(int width, int height, bool deep, AVPixelFormat format, const ColourTags& tags);
    PixelsToPicture(const PixelsToPicture&) = delete;
    PixelsToPicture& operator=(const PixelsToPicture&) = delete;
    ~PixelsToPicture();

    // Fills picture (allocated by the caller in the format and size given above).
    void convert(const PixelTarget& in, AVFrame& picture);

private:
    SwsContext* sws_ = nullptr;
    AVFrame* wide_ = nullptr;
};

}  // namespace trellion::video
