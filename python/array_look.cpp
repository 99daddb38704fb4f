/*
 * Renders the look over a caller's pixel array into a second array of the same kind. apply_look
 * has result_size check the image and options, then chooses by depth and by whether a tile is
 * asked for: a layer goes through whole frames, reduced first if asked, while a tile goes through
 * worlds placed inside a larger layer. Both paths copy rows into the host's pixel structs, call
 * render_frame and copy the result out. The checks must come first, because the copying narrows
 * sizes to 32 bits on their word.
 */
#include "python/array_look.h"

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/render/downsample.h"
#include "host/workers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace trellion::python {
namespace {

constexpr int kMaxDownsample = 64;  // as --downsample

// A thread's share of a small image is worth less than waking it: the look takes about 20 ns a
// pixel, waking a parked thread some microseconds. The bytes are the same at any count.
constexpr int64_t kPixelsPerThread = 32768;

int threads_for(int asked, int64_t pixels)
{
    // A 1920x1080 image has 2073600 pixels and is worth at most 63 threads; one of 100x100 divides
    // to 0 and is raised to 1.
    const int64_t worth = std::max<int64_t>(1, pixels / kPixelsPerThread);
    return static_cast<int>(std::min<int64_t>(resolve_thread_count(asked), worth));
}

const char* sample_at(const PixelArray& a, int64_t y, int64_t x, int64_t c)
{
    // Strides count bytes, so rows with padding between them, or channels stored apart, are
    // reached the same way as packed pixels.
    return a.data + y * a.strides[0] + x * a.strides[1] + c * a.strides[2];
}

uint16_t read_word(const char* p)
{
    uint16_t v;
    // Byte strides may put a sample at an odd address, where reading through a uint16_t pointer
    // would be undefined; the copy works at any address.
    std::memcpy(&v, p, 2);
    return v;
}

void write_word(char* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// Sample c (0 red .. 3 alpha) of the array at the host's depth.
uint16_t host_value(const PixelArray& a, int64_t y, int64_t x, int c)
{
    // A three-channel array has no alpha to read, so the pixel is made opaque at the host's full
    // scale. This must return before sample_at, which would address a sample beyond the pixel.
    if (c == 3 && a.channels == 3) return a.bits == 16 ? 32768 : 255;
    const char* p = sample_at(a, y, x, c);
    // The cast to uint8_t matters where char is signed: a sample of 200 would otherwise be read as
    // -56 and widen to 65480.
    return a.bits == 16 ? to_deep(read_word(p), 65535) : static_cast<uint8_t>(*p);
}

void store_value(const PixelArray& a, int64_t y, int64_t x, int c, uint16_t v)
{
    // sample_at returns a const pointer for readers and writers alike; the const is dropped here
    // because this array is the destination.
    char* p = const_cast<char*>(sample_at(a, y, x, c));
    if (a.bits == 16)
        write_word(p, static_cast<uint16_t>(from_deep(v, 65535)));
    else
        *p = static_cast<char>(static_cast<uint8_t>(v));
}

// Pixel must match the array's depth, since the casts narrow each value to the struct's own
// channel type. The row must have room for a.width pixels.
template <class Pixel> void read_row(const PixelArray& a, int64_t y, Pixel* row)
{
    for (int64_t x = 0; x < a.width; ++x) {
        Pixel& p = row[x];
        p.red = static_cast<decltype(p.red)>(host_value(a, y, x, 0));
        p.green = static_cast<decltype(p.green)>(host_value(a, y, x, 1));
        p.blue = static_cast<decltype(p.blue)>(host_value(a, y, x, 2));
        p.alpha = static_cast<decltype(p.alpha)>(host_value(a, y, x, 3));
    }
}

template <class Pixel> void write_row(const PixelArray& a, int64_t y, const Pixel* row)
{
    for (int64_t x = 0; x < a.width; ++x) {
        const Pixel& p = row[x];
        store_value(a, y, x, 0, p.red);
        store_value(a, y, x, 1, p.green);
        store_value(a, y, x, 2, p.blue);
        // With three channels the alpha is dropped; in a packed array a fourth write would land on
        // the next pixel's red.
        if (a.channels == 4) store_value(a, y, x, 3, p.alpha);
    }
}

// Rows into or out of the host's pixels, side by side on the look's threads.
void each_row(int threads, int64_t rows, const std::function<void(int64_t)>& body)
{
    const int n = resolve_thread_count(threads);
    // About four blocks per thread: 1080 rows on 8 threads go out 33 at a time. Fewer rows than
    // four per thread would divide to 0, hence the floor of 1.
    const int64_t block = std::max<int64_t>(1, rows / (int64_t(n) * 4));
    for_each_item(n, rows, block, body);
}

template <class Pixel> Pixel* pixels(Frame& f)
{
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel16))
        return f.p16.data();
    else
        return f.p8.data();
}

template <class Pixel> void read_frame(const PixelArray& a, int threads, Frame& f)
{
    // The frame is allocated before its base pointer is taken, as the pointer leads into that
    // storage. Each row then fills its own stretch of a.width pixels, so threads never write the
    // same one.
    f.allocate(static_cast<int32_t>(a.width), static_cast<int32_t>(a.height), a.bits);
    Pixel* base = pixels<Pixel>(f);
    each_row(threads, a.height, [&](int64_t y) { read_row(a, y, base + y * a.width); });
}

template <class Pixel> void write_frame(Frame& f, int threads, const PixelArray& a)
{
    const Pixel* base = pixels<Pixel>(f);
    each_row(threads, a.height, [&](int64_t y) { write_row(a, y, base + y * a.width); });
}

// The whole layer, or the layer at 1/N: the steps of the render command for one frame.
template <class Pixel>
void render_layer(const Plugin& plugin, const std::vector<ParamValue>& values, const PixelArray& in,
    const PixelArray& out, const ApplyOptions& options)
{
    Frame source, result;
    read_frame<Pixel>(in, options.threads, source);
    RenderView view;
    if (options.downsample > 1) {
        // The view takes the full size and the factor while source still has them; below, source
        // becomes the reduced frame.
        view = RenderView{source.width, source.height, static_cast<uint32_t>(options.downsample), nullptr};
        Frame reduced;
        downsample_frame(source, options.downsample, reduced);
        source = std::move(reduced);
    }
    result.allocate(source.width, source.height, source.bits);
    // The worlds are taken after any replacement of source, so both describe the size being
    // rendered.
    FxWorld src = source.world();
    FxWorld dst = result.world();
    HostContext context;
    context.threads = options.threads;
    render_frame(plugin, values, src, dst, context, view);
    // write_frame steps through result by out.width, which apply_look has already matched to the
    // downsampled width.
    write_frame<Pixel>(result, options.threads, out);
}

// A world whose area at (x, y) is the tile's rows, each x + width pixels long: the look makes
// only the area's pixels and reads only the same pixels of the source, so the rows above the
// tile are never touched and need no memory.
template <class Pixel> FxWorld tile_world(std::vector<Pixel>& rows, const PixelArray& a, const ApplyOptions& o)
{
    FxWorld w{};
    w.flags = sizeof(Pixel) == sizeof(PF_Pixel16) ? FX_WORLD_FLAG_DEEP : 0u;
    w.width = static_cast<int32_t>(o.x + a.width);
    w.height = static_cast<int32_t>(o.y + a.height);
    // Multiplied in 64 bits, then narrowed; row_fits on x + width has made sure that it fits.
    w.row_bytes = static_cast<int32_t>(int64_t(w.width) * int64_t(sizeof(Pixel)));
    const uintptr_t first = reinterpret_cast<uintptr_t>(rows.data());
    // The start is moved back by y rows so that row y falls on the buffer's first row. With x =
    // 100, a width of 50 and 4-byte pixels a row is 600 bytes, so at y = 200 data lies 120000
    // bytes before the buffer. Integers are used because pointer arithmetic outside the buffer is
    // undefined.
    w.data = reinterpret_cast<void*>(first - static_cast<uintptr_t>(o.y) * static_cast<uintptr_t>(w.row_bytes));
    w.extent_hint = {static_cast<int32_t>(o.x), static_cast<int32_t>(o.y), w.width, w.height};
    return w;
}

template <class Pixel>
void render_tile(const Plugin& plugin, const std::vector<ParamValue>& values, const PixelArray& in,
    const PixelArray& out, const ApplyOptions& o)
{
    // Must equal the width tile_world gives its worlds, or rows would be read at the wrong
    // offsets. The x pixels before the tile in each row stay zero.
    const int64_t stride = o.x + in.width;  // pixels a row of the tile's worlds
    std::vector<Pixel> source(static_cast<size_t>(stride * in.height)), result(source.size());
    each_row(o.threads, in.height, [&](int64_t y) { read_row(in, y, source.data() + y * stride + o.x); });
    FxWorld src = tile_world(source, in, o);
    FxWorld dst = tile_world(result, in, o);
    const FxRect area = dst.extent_hint;
    HostContext context;
    context.threads = o.threads;
    // The view carries the whole layer's size, because the worlds end at the tile's lower right
    // corner and would give a smaller one.
    render_frame(plugin, values, src, dst, context,
        RenderView{static_cast<int32_t>(o.layer_width), static_cast<int32_t>(o.layer_height), 1, &area});
    each_row(o.threads, in.height, [&](int64_t y) { write_row(out, y, result.data() + y * stride + o.x); });
}

// A world's row of n pixels must fit the interface's 32-bit byte count.
bool row_fits(int64_t n)
{
    // The wider pixel sets the limit for both depths: at 8 bytes each, 268435455 pixels.
    return n >= 1 && n <= INT32_MAX / int64_t(sizeof(PF_Pixel16));
}

std::string pixels_text(int64_t width, int64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

void check_tile(const PixelArray& in, const ApplyOptions& o)
{
    if (o.downsample != 1)
        throw UsageError("layer and downsample cannot be combined: a reduced render is of a whole layer");
    const std::string layer = "layer " + pixels_text(o.layer_width, o.layer_height);
    if (o.layer_width < 1 || o.layer_height < 1 || o.layer_width > INT32_MAX || o.layer_height > INT32_MAX)
        throw UsageError(layer + ": a layer's sides are whole numbers of pixels above 0");
    // Both sides are known to be within int32 by now, so the unsigned 64-bit product cannot
    // overflow.
    if (uint64_t(o.layer_width) * uint64_t(o.layer_height) > o.max_pixels)
        throw UsageError(layer + " is larger than max_pixels (" + std::to_string(o.max_pixels) + " pixels)");
    // A tile 50 wide in a layer 200 wide may start at x = 150 at most. A tile wider than the layer
    // makes the difference negative, which no allowed x satisfies.
    if (o.x < 0 || o.y < 0 || o.x > o.layer_width - in.width || o.y > o.layer_height - in.height)
        throw UsageError("a tile of " + pixels_text(in.width, in.height) + " at " + std::to_string(o.x) + ", " +
            std::to_string(o.y) + " does not lie inside the " + layer);
    if (!row_fits(o.x + in.width)) throw UsageError(layer + " is too wide for the plug-in's rows");
}

}  // namespace

// Throws UsageError at the first failed check and sets height and width only when all have passed.
// The result array must have exactly this size for apply_look to accept it.
void result_size(const Plugin& plugin, const PixelArray& in, const ApplyOptions& o, int64_t& height, int64_t& width)
{
    if (in.channels != 3 && in.channels != 4)
        throw UsageError("the look takes RGB or RGBA pixels (3 or 4 channels), not " + std::to_string(in.channels));
    if (in.bits != 8 && in.bits != 16) throw UsageError("the look takes 8- or 16-bit samples");
    if (in.bits == 16 && !plugin.deep_color()) throw UsageError("the plug-in does not render 16 bits per channel");
    if (in.height < 1 || in.width < 1)
        throw UsageError("an image of " + pixels_text(in.width, in.height) + " pixels has none to render");
    if (uint64_t(in.width) * uint64_t(in.height) > o.max_pixels)
        throw UsageError("an image of " + pixels_text(in.width, in.height) + " is larger than max_pixels (" +
            std::to_string(o.max_pixels) + " pixels)");
    if (!row_fits(in.width) || in.height > INT32_MAX) throw UsageError("the image is too wide for the plug-in's rows");
    if (o.threads < 0 || o.threads > 4096) throw UsageError("threads: 1 to 4096, or None for every core");
    if (o.downsample < 1 || o.downsample > kMaxDownsample)
        throw UsageError(
            "downsample: 1 to " + std::to_string(kMaxDownsample) + ", not " + std::to_string(o.downsample));
    if (o.tile) check_tile(in, o);
    // The casts rely on the row and height limits checked above.
    height = downsampled_size(static_cast<int32_t>(in.height), o.downsample);
    width = downsampled_size(static_cast<int32_t>(in.width), o.downsample);
}

void apply_look(const Plugin& plugin, const std::vector<ParamValue>& values, const PixelArray& in,
    const PixelArray& out, const ApplyOptions& options)
{
    int64_t height = 0, width = 0;
    result_size(plugin, in, options, height, width);
    if (out.height != height || out.width != width || out.channels != in.channels || out.bits != in.bits)
        throw UsageError("internal error: the result does not match the input");
    ApplyOptions o = options;
    // The count is settled once, from the input's full pixel count even for a reduced render, and
    // the copying and the look both use it.
    o.threads = threads_for(options.threads, in.height * in.width);
    if (o.tile)
        in.bits == 16 ? render_tile<PF_Pixel16>(plugin, values, in, out, o)
                      : render_tile<PF_Pixel>(plugin, values, in, out, o);
    else
        in.bits == 16 ? render_layer<PF_Pixel16>(plugin, values, in, out, o)
                      : render_layer<PF_Pixel>(plugin, values, in, out, o);
}

}  // namespace trellion::python
