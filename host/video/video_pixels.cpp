/*
 * Converts pictures to the plug-in's pixel rows and back at unchanged size, through one libswscale
 * setup shared by both directions. 8-bit rows are wrapped as an ARGB frame, so swscale reads or
 * writes them in place. 16-bit rows go through an RGBA64 staging frame, because swscale's full
 * scale is 65535 and the plug-in's is 32768; lookup tables bridge the two. Each converter object
 * owns its context and staging frame and reuses them from call to call, so one object must not
 * convert on two threads at once. Failures surface as VideoError.
 */
#include "host/video/video_pixels.h"

#include "host/video/video_format.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "host/io/image_io.h"
#include "host/render/threads.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace trellion::video {
namespace {

// Accurate rounding and full-resolution chroma both ways: the conversion is part of the
// render, so it favours fidelity over speed; BITEXACT keeps the bytes the same on every CPU.
constexpr int kSwsFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;

AVFrame* make_wide(int width, int height)
{
    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them. Alignment 0 lets FFmpeg pick the row padding, so a 100-pixel row takes at least 800
    // bytes and may take more: step through rows by linesize, not by width.
    AVFrame* f = av_frame_alloc();
    if (!f) throw VideoError("out of memory for a video picture");
    f->format = AV_PIX_FMT_RGBA64;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        throw VideoError("out of memory for a video picture");
    }
    return f;
}

// swscale splits a picture into slices of rows over its own threads; each slice is computed
// as a whole picture would be, so the bytes do not depend on the count.
int swscale_threads()
{
    // A set limit is used as it stands; otherwise the core count is held to 1..8, so 16 cores give
    // 8 threads.
    return thread_limit() > 0 ? thread_limit() : std::max(1, std::min(8, av_cpu_count()));
}

SwsContext* make_sws(
    int width, int height, AVPixelFormat from, AVPixelFormat to, AVColorSpace matrix, bool from_full, bool to_full)
{
    // The context is built through options because the thread count must be known before
    // sws_init_context. Source and destination sizes are equal, so only the format, matrix and
    // range change.
    SwsContext* sws = sws_alloc_context();
    if (!sws) throw VideoError("out of memory for a video picture");
    av_opt_set_int(sws, "srcw", width, 0);
    av_opt_set_int(sws, "srch", height, 0);
    av_opt_set_int(sws, "src_format", from, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", to, 0);
    av_opt_set_int(sws, "sws_flags", kSwsFlags, 0);
    av_opt_set_int(sws, "threads", swscale_threads(), 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        throw VideoError(std::string("cannot convert video pictures from ") + av_get_pix_fmt_name(from) + " to " +
            av_get_pix_fmt_name(to));
    }
    const int* table = sws_getCoefficients(swscale_matrix(matrix));
    // The same matrix table goes to both sides, since one side is RGB here and swscale applies the
    // matrix only where YUV is involved. Brightness 0 with contrast and saturation 1 << 16 (1.0 in
    // 16.16 fixed point) leaves the colours unadjusted.
    sws_setColorspaceDetails(sws, table, from_full ? 1 : 0, table, to_full ? 1 : 0, 0, 1 << 16, 1 << 16);
    return sws;
}

// The plug-in's rows as a picture swscale can read or write: a reference-counted buffer
// that frees nothing, since the frame owns the memory.
struct WrappedRows {
    WrappedRows(const PixelTarget& rows, AVPixelFormat format) : frame(av_frame_alloc())
    {
        if (!frame) throw VideoError("out of memory for a video picture");
        const size_t size = static_cast<size_t>(rows.row_bytes) * static_cast<size_t>(rows.height);
        // sws_scale_frame treats a destination without buf[0] as unallocated and would write to a
        // buffer of its own instead of these rows. The rows must outlive this wrapper.
        frame->buf[0] = av_buffer_create(
            static_cast<uint8_t*>(rows.data), size, [](void*, uint8_t*) {}, nullptr, 0);
        // A constructor that throws gets no destructor call, so the frame is freed here.
        if (!frame->buf[0]) {
            av_frame_free(&frame);
            throw VideoError("out of memory for a video picture");
        }
        frame->data[0] = static_cast<uint8_t*>(rows.data);
        frame->linesize[0] = static_cast<int>(rows.row_bytes);
        frame->format = format;
        frame->width = rows.width;
        frame->height = rows.height;
    }
    ~WrappedRows() { av_frame_free(&frame); }
    WrappedRows(const WrappedRows&) = delete;
    WrappedRows& operator=(const WrappedRows&) = delete;
    AVFrame* frame;
};

void scale(SwsContext* sws, AVFrame* to, const AVFrame* from)
{
    const int r = sws_scale_frame(sws, to, from);
    if (r < 0) throw VideoError("cannot convert a video picture (" + av_error_text(r) + ")");
}

const std::vector<uint16_t>& to_plugin_table()
{
    static const std::vector<uint16_t> table = [] {
        // One entry for each uint16_t value, so lookups need no bounds check. The counter is 32
        // bits wide because a 16-bit one would wrap to 0 before reaching 65536.
        std::vector<uint16_t> t(65536);
        for (uint32_t v = 0; v < t.size(); ++v) t[v] = to_deep(v, 65535);
        return t;
    }();
    return table;
}

const std::vector<uint16_t>& from_plugin_table()
{
    static const std::vector<uint16_t> table = [] {
        // 32769 entries, since 32768 itself is a valid value (full scale). Larger values must be
        // clamped before the lookup.
        std::vector<uint16_t> t(32769);
        for (uint32_t c = 0; c < t.size(); ++c)
            t[c] = static_cast<uint16_t>(from_deep(static_cast<uint16_t>(c), 65535));
        return t;
    }();
    return table;
}

}  // namespace

uint16_t to_plugin16(uint16_t v)
{
    return to_plugin_table()[v];
}
uint16_t from_plugin16(uint16_t c)
{
    return from_plugin_table()[c > 32768 ? 32768 : c];
}

PictureToPixels::~PictureToPixels()
{
    sws_freeContext(sws_);
    av_frame_free(&wide_);
}

void PictureToPixels::convert(const AVFrame& picture, const ColourTags& fallback, const PixelTarget& out)
{
    // The picture's own tags win over the stream's. The range is settled before the format is made
    // plain, because a "yuvj" format may still change it.
    AVColorRange range = picture.color_range != AVCOL_RANGE_UNSPECIFIED ? picture.color_range : fallback.range;
    const AVPixelFormat format = plain_pixel_format(static_cast<AVPixelFormat>(picture.format), &range);
    const AVColorSpace declared = picture.colorspace != AVCOL_SPC_UNSPECIFIED ? picture.colorspace : fallback.matrix;
    const AVColorSpace matrix = effective_matrix(declared, picture.width, picture.height);
    const bool full = pixel_format_is_rgb(format) || effective_range(range) == AVCOL_RANGE_JPEG;
    // Everything the context and staging frame depend on; a new input to make_sws must be added
    // here too, or a stale context would be reused.
    const int key[6] = {format, picture.width, picture.height, matrix, full, out.deep};
    if (!sws_ || !std::equal(key, key + 6, key_)) {
        sws_freeContext(sws_);
        // Cleared so that if make_sws throws, the destructor does not free the old context again
        // and the next call rebuilds it.
        sws_ = nullptr;
        av_frame_free(&wide_);
        sws_ = make_sws(
            picture.width, picture.height, format, out.deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_ARGB, matrix, full, true);
        if (out.deep) wide_ = make_wide(picture.width, picture.height);
        std::copy(key, key + 6, key_);
    }
    // A decoded picture without a reference-counted buffer is copied into one.
    AVFrame* source = const_cast<AVFrame*>(&picture);
    // Declared at this level so the copy lasts until the scaling below is done, and is freed on
    // return or throw alike.
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> copy(nullptr, [](AVFrame* f) { av_frame_free(&f); });
    if (!picture.buf[0]) {
        copy.reset(av_frame_alloc());
        if (!copy || av_frame_ref(copy.get(), &picture) < 0) throw VideoError("out of memory for a video picture");
        source = copy.get();
    }
    if (!out.deep) {
        // ARGB bytes are PF_Pixel's layout, so swscale writes the plug-in's rows directly.
        WrappedRows rows(out, AV_PIX_FMT_ARGB);
        scale(sws_, rows.frame, source);
        return;
    }
    scale(sws_, wide_, source);
    const uint16_t* map = to_plugin_table().data();
    // out must have the picture's size, as the staging frame was sized from the picture. Both
    // strides are in bytes, hence the byte arithmetic before each cast; channels are assigned by
    // name because the two layouts order them differently.
    for (int y = 0; y < out.height; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(wide_->data[0] + y * wide_->linesize[0]);
        PF_Pixel16* d = reinterpret_cast<PF_Pixel16*>(static_cast<uint8_t*>(out.data) + y * out.row_bytes);
        for (int x = 0; x < out.width; ++x, s += 4, ++d) {
            d->red = map[s[0]];
            d->green = map[s[1]];
            d->blue = map[s[2]];
            d->alpha = map[s[3]];
        }
    }
}

PixelsToPicture::PixelsToPicture(int width, int height, bool deep, AVPixelFormat format, const ColourTags& tags)
{
    // RGB output is full range whatever the tags say; YUV is full only when tagged so. The
    // plug-in's side is passed as full range (true) below.
    const bool full = pixel_format_is_rgb(format) || effective_range(tags.range) == AVCOL_RANGE_JPEG;
    sws_ = make_sws(width, height, deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_ARGB, format,
        effective_matrix(tags.matrix, width, height), true, full);
    if (deep) {
        // The destructor does not run if the constructor throws, so the context is released by
        // hand.
        try {
            wide_ = make_wide(width, height);
        } catch (...) {
            sws_freeContext(sws_);
            throw;
        }
    }
}

PixelsToPicture::~PixelsToPicture()
{
    sws_freeContext(sws_);
    av_frame_free(&wide_);
}

void PixelsToPicture::convert(const PixelTarget& in, AVFrame& picture)
{
    if (!in.deep) {
        WrappedRows rows(in, AV_PIX_FMT_ARGB);
        scale(sws_, &picture, rows.frame);
        return;
    }
    const uint16_t* map = from_plugin_table().data();
    // Clamps like from_plugin16, but with the table fetched once rather than for each channel:
    // 40000 reads entry 32768.
    const auto back = [map](uint16_t c) { return map[c > 32768 ? 32768 : c]; };
    for (int y = 0; y < in.height; ++y) {
        const PF_Pixel16* s =
            reinterpret_cast<const PF_Pixel16*>(static_cast<const uint8_t*>(in.data) + y * in.row_bytes);
        uint16_t* d = reinterpret_cast<uint16_t*>(wide_->data[0] + y * wide_->linesize[0]);
        for (int x = 0; x < in.width; ++x, ++s, d += 4) {
            d[0] = back(s->red);
            d[1] = back(s->green);
            d[2] = back(s->blue);
            d[3] = back(s->alpha);
        }
    }
    // The staging frame now holds the whole picture in swscale's 0..65535 scale; in must match the
    // constructor's size and depth.
    scale(sws_, &picture, wide_);
}

}  // namespace trellion::video
