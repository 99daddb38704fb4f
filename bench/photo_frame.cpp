/*
 * Turns a photograph into benchmark input in two stages: photoFrame decodes, scales and crops it
 * to RGBA floats, then toPixels8 or toPixels16 rounds these to the host's alpha-first pixels.
 * Nothing is cached, so each photoFrame call reads and resizes the file again.
 */
#include "bench/photo_frame.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

std::string photoPath()
{
    if (const char* path = std::getenv("TRELLION_BENCH_PHOTO")) return path;
    return TRELLION_BENCH_DEFAULT_PHOTO;
}

std::vector<float> photoFrame(int width, int height, double zoom, double panX, double panY)
{
    using namespace OIIO;
    ImageBuf photo(photoPath());
    if (!photo.read(0, 0, true, TypeDesc::FLOAT)) throw std::runtime_error("cannot read " + photoPath());
    const ROI src = photo.roi();
    // The larger ratio covers both sides: a 3000x2000 photograph for 3840x2160 gives max(1.28,
    // 1.08), so it becomes 3840x2560 and a centred crop starts at row 200.
    const double cover = std::max(double(width) / src.width(), double(height) / src.height()) * zoom;
    // The lower bound keeps the crop window inside the scaled picture even if zoom is below 1.
    const int scaledW = std::max(width, int(std::ceil(src.width() * cover)));
    const int scaledH = std::max(height, int(std::ceil(src.height() * cover)));
    ImageBuf scaled = ImageBufAlgo::resize(photo, "", 0, ROI(0, scaledW, 0, scaledH, 0, 1, 0, src.nchannels()));
    if (scaled.has_error()) throw std::runtime_error(scaled.geterror());

    const int left = int((scaledW - width) * panX);
    const int top = int((scaledH - height) * panY);
    const int channels = src.nchannels();
    std::vector<float> window(size_t(width) * height * channels);
    scaled.get_pixels(ROI(left, left + width, top, top + height, 0, 1, 0, channels), TypeDesc::FLOAT, window.data());
    // Filling with 1 sets alpha; the loop below writes only the colours.
    std::vector<float> rgba(size_t(width) * height * 4, 1.0f);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        // With fewer than three channels, the first is repeated as grey.
        for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = window[i * channels + (channels >= 3 ? c : 0)];
    }
    return rgba;
}

namespace {
template <typename T> T level(float f, double full)
{
    // Resizing can overshoot 0..1, so the value is clamped before the narrowing cast. Halves round
    // up: 0.5 at 255 is 127.5 and becomes 128.
    const double v = std::round(std::clamp(double(f), 0.0, 1.0) * full);
    return static_cast<T>(v);
}
}  // namespace

std::vector<PF_Pixel> toPixels8(const std::vector<float>& rgba)
{
    std::vector<PF_Pixel> out(rgba.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        const float* p = &rgba[i * 4];
        out[i] = {
            level<uint8_t>(p[3], 255), level<uint8_t>(p[0], 255), level<uint8_t>(p[1], 255), level<uint8_t>(p[2], 255)};
    }
    return out;
}

std::vector<PF_Pixel16> toPixels16(const std::vector<float>& rgba)
{
    std::vector<PF_Pixel16> out(rgba.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        const float* p = &rgba[i * 4];
        out[i] = {level<uint16_t>(p[3], 32768), level<uint16_t>(p[0], 32768), level<uint16_t>(p[1], 32768),
            level<uint16_t>(p[2], 32768)};
    }
    return out;
}
