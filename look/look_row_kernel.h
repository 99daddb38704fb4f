// The row kernel: the look of look_kernel.h over neighbouring pixels of a row, as many at a
// time as a vector register holds doubles (8 with AVX-512, 4 with AVX2, 2 elsewhere), built
// with it for each x86-64 level (included after it; LOOK_KERNEL names the functions).
//
// Each channel of a block of pixels sits in the lanes of one vector (core/lanes.h's Row), and
// the vignette's geometry too: lane i belongs to pixel i from first to last. Every lane does
// the IEEE operations of the pixel kernel in the pixel kernel's order, so it gives the same
// bits:
// - What the kernel decides from the settings alone (selectors, tint kind, which curves are
//   read, the shortened identity steps) is decided once per run, as there, from the same tests.
// - What it decides per pixel (inside or outside the circle, the halves of the tint, dodge
//   and contrast curves, the HSL cases) is computed both ways and selected lane by lane; the
//   side not taken may divide by zero or overflow, which IEEE arithmetic does quietly. Where
//   both sides divide, each lane selects its side's dividend or divisor and divides once; a
//   block wholly inside or wholly outside the circle computes only its side.
// - A step that cannot move a value past the rounding that follows it is left out for a block
//   whose every lane is far from where that rounding changes (indicesPastPlainContrast).
// - Limits are the toolkit's: the same min and max rule, NaN and zeros included.
// - Curves are read lane by lane at the index the toolkit's one rule gives, always within the
//   table, and the tables of outputs are those of the pixel kernel.
// - A run that is not a whole number of blocks ends in a block whose missing pixels are zeros
//   at columns past the run: they are worked like any other and never stored.
#pragma once

#include <cstring>

namespace {

struct RowGeometry {
    RowMask outside;
    Row offset;  // V
    Row weight;  // W
};

// Each lane takes the burn's side outside the circle and the dodge's inside, as the pixel
// kernel branches. Most blocks lie wholly on one side; they compute only that side, which
// spares its divisions, and give the same bits: a lane's result is that side's operations
// whichever way the block goes. A block across the edge computes both and selects.
LOOK_INLINE RowGeometry rowGeometry(const LookRows& p, double dy2, Row x)
{
    const Row dx = x - p.halfWidth;
    const Row d = squareRoot(dy2 + dx * dx);
    const double r = p.radius;
    RowGeometry g;
    g.outside = d > r;
    const unsigned outside = laneBits(g.outside);
    if (outside == 0) {
        g.offset = splat<Row>(0);
        g.weight = (r - d) * (r - d) / p.info.radiusScale / r * p.info.dodge;
        return g;
    }
    const Row u = (d - r) / p.outerSpan;
    const Row offset = constrain(u * p.offsetCap, 0, p.offsetCap);
    const Row s = u * 25500;
    const Row outerWeight = s * s / 25500 / 25500 * p.info.vignetteAmount;
    if (outside == kEveryLane) {
        g.offset = offset;
        g.weight = outerWeight;
        return g;
    }
    const Row innerWeight = (r - d) * (r - d) / p.info.radiusScale / r * p.info.dodge;
    g.offset = select(g.outside, offset, splat<Row>(0));
    g.weight = select(g.outside, outerWeight, innerWeight);
    return g;
}

// Field `channel` of the entry each lane's index picks.
LOOK_INLINE Row rowLevelsAt(const int32_t* curve, int channel, RowIndex i)
{
    Row out = {};
    for (int l = 0; l < kRowLanes; ++l) out[l] = field(curve[i[l]], channel);
    return out;
}

// mix with a weight per lane.
LOOK_INLINE Row mixEach(Row a, Row b, Row c, double d)
{
    return a * c / d + b * (d - c) / d;
}

struct RowHsl {
    Row hue, saturation, lightness;
};

// What the hue and the saturation are made from: the channels on 0..1, their largest and
// smallest (r first), the lightness and the spread.
struct RowHslParts {
    Row r, g, b, max, min, lightness, spread;
};

LOOK_INLINE RowHslParts rowHslParts(const Row v[3])
{
    RowHslParts h;
    h.r = v[0] / 255;
    h.g = v[1] / 255;
    h.b = v[2] / 255;
    h.max = h.r;
    h.max = select(h.g > h.max, h.g, h.max);
    h.max = select(h.b > h.max, h.b, h.max);
    h.min = h.r;
    h.min = select(h.g < h.min, h.g, h.min);
    h.min = select(h.b < h.min, h.b, h.min);
    h.lightness = (h.max + h.min) * 0.5;
    h.spread = h.max - h.min;
    return h;
}

LOOK_INLINE RowHsl rowRgb2hsl(const Row v[3])
{
    const RowHslParts parts = rowHslParts(v);
    const Row r = parts.r, g = parts.g, b = parts.b, max = parts.max, min = parts.min;
    const Row lightness = parts.lightness, spread = parts.spread;
    const RowMask grey = max == min;
    // Where the kernel keeps one of two quotients, each lane divides once, by the divisor (or
    // the dividend) of the quotient it keeps: the same division, so the same bits. The hue's
    // later choices override the earlier ones as there: blue over green over red, and 0 where
    // no channel equals the maximum (a NaN). The red side adds nothing, not even 0, which would
    // turn a -0 quotient into +0.
    const Row saturation = spread / select(lightness < 0.5, max + min, 2 - max - min);
    const RowMask redTop = r == max, greenTop = g == max, blueTop = b == max;
    const Row hueQuotient = select(blueTop, r - g, select(greenTop, b - r, g - b)) / spread;
    const Row h =
        select(blueTop, 4 + hueQuotient, select(greenTop, 2 + hueQuotient, select(redTop, hueQuotient, splat<Row>(0))));
    return {select(grey, splat<Row>(0), h * 60), select(grey, splat<Row>(0), saturation), lightness};
}

LOOK_INLINE Row rowHueLevel(Row t, Row p, Row q)
{
    t = select(t < 0, t + 1, t);
    t = select(t > 1, t - 1, t);
    const Row rising = p + (q - p) * 6 * t;
    const Row falling = p + (q - p) * (2.0 / 3 - t) * 6;
    return select(6 * t < 1, rising, select(2 * t < 1, q, select(3 * t < 2, falling, p)));
}

LOOK_INLINE void rowHsl2rgb(Row hue, Row saturation, Row lightness, Row out[3])
{
    const RowMask grey = saturation == 0;
    const Row darkQ = lightness * (1 + saturation);
    const Row lightQ = lightness + saturation - lightness * saturation;
    const Row q = select(lightness < 0.5, darkQ, lightQ);
    const Row p = 2 * lightness - q;
    const Row hk = hue / 360;
    const Row t[3] = {hk + 1.0 / 3, hk, hk - 1.0 / 3};
    const Row flat = lightness * 255;
    for (int c = 0; c < 3; ++c) out[c] = select(grey, flat, rowHueLevel(t[c], p, q) * 255);
}

LOOK_INLINE void rowVintage(Row v[3], double amount)
{
    const Row luma = 0.298912 * v[0] + 0.586611 * v[1] + 0.114478 * v[2];
    Row tone[3];
    rowHsl2rgb(splat<Row>(43), splat<Row>(0.3), luma / 255, tone);
    for (int c = 0; c < 3; ++c) v[c] = mix((tone[c] + v[c]) * 0.5, v[c], amount, 255);
}

LOOK_INLINE Row rowTint2(const LookRows& p, int c, Row v)
{
    const double h = p.tint2Levels[c];
    // Both halves divide a product by 255, (h x v) x 2 below 128 and v x h (the same bits as
    // h x v) above: each lane divides the one its half takes.
    const RowMask below = v < 128;
    const Row hv = h * v;
    const Row quotient = select(below, hv * 2, hv) / 255;
    const Row o = select(below, quotient, ((v + h) - quotient) * 2 - 255);
    return mix(o, v, p.tint2Weight, 127);
}

LOOK_INLINE Row rowDodgeAndBurn(const RowGeometry& g, Row v)
{
    const Row twice = v + v;
    const RowMask darkHalf = twice < 255;
    const Row outer = select(darkHalf, splat<Row>(0), twice - 255);
    const Row inner = select(darkHalf, twice, splat<Row>(255));
    return limit(mixEach(select(g.outside, outer, inner), v, g.weight, 255));
}

LOOK_INLINE Row rowContrast(double contrast, Row v)
{
    if (contrast == 0) return v * (255 - contrast) / 255 + v * contrast;
    const Row k = v / 255 * 128 + 64;
    // Each half divides its own product by 255; each lane divides only the one it takes.
    const RowMask below = v < 128;
    const Row quotient = select(below, (k + k) * v, (255 - v) * ((255 - k) * 2)) / 255;
    return mix(select(below, quotient, 255 - quotient), v, contrast, 255);
}

LOOK_INLINE Row rowCrossProcess(const int32_t* curve, int c, double weight, Row v)
{
    if (weight == 255) return rowLevelsAt(curve, c, indexOfLimited(v)) + v * 0;
    if (weight == 0) return v * (255 - weight) / 255 + weight;
    return mix(rowLevelsAt(curve, c, indexOfLimited(v)), v, weight, 255);
}

// How far from every place where a rounding to a whole number can change a value must be for
// a shortcut to skip the steps before that rounding: far above what two roundings move a value
// on 0..255 (below 2^-43), so the test need not be tight.
constexpr double kMargin = 0x1p-32;

// How far each lane is from the nearest whole number, for values on 0..2^51: adding and taking
// away 2^52 rounds to the nearest whole number, both exactly. NaN stays NaN.
LOOK_INLINE Row offWhole(Row v)
{
    const Row whole = (v + 0x1p52) - 0x1p52;
    const RowMask magnitude = reinterpret_cast<RowMask>(v - whole) & INT64_MAX;
    return reinterpret_cast<Row>(magnitude);
}

// The curve indices of values v on 0..255 or NaN that only the contrast step at no weight
// separates from the cross-process curve at full weight (no brightness curve, nothing limited
// after it). That step gives c = (v x 255) / 255 + v x 0: two roundings, within v x 2^-52 of
// v, and an added zero, which moves no index. The index of t, t + 0.5 truncated from 0.5 up and
// 0 below, is k for every t within 0.5 - 2^-42 of a whole k (rounding t + 0.5 moves it by at
// most 2^-45). So a lane at least kMargin from every half has c's index at v itself; it is not
// NaN, and c x 0 is v x 0 (c has v's sign, zeros included). The divisions of the step can then
// be left out. Returns false, with the indices unset, when some lane is nearer a half (or
// NaN): the block then runs the step.
LOOK_INLINE bool indicesPastPlainContrast(const Row v[3], RowIndex index[3])
{
    for (int c = 0; c < 3; ++c)
        if (laneBits(offWhole(v[c]) < 0.5 - kMargin) != kEveryLane) return false;
    for (int c = 0; c < 3; ++c) index[c] = indexOfLimited(v[c]);
    return true;
}

struct RowFinished {
    Row v[3];
    const CurveOutputs* outputs;  // null: v holds the result
    RowIndex entries[3];
};

// The look of a block of pixels at columns x of the row whose squared offset from the centre is dy2.
LOOK_INLINE void rowLook(const LookRows& p, double dy2, Row x, Row v[3], RowFinished& f)
{
    const LookInfo& info = p.info;
    const RowGeometry g = rowGeometry(p, dy2, x);

    if (p.lensChoice == kLensZuiko || p.lensChoice == kLensExpiredFilm) {
        const int32_t* curve = lens[p.lensChoice == kLensZuiko ? kZuikoRow : kExpiredFilmRow];
        for (int c = 0; c < 3; ++c) v[c] = rowLevelsAt(curve, c, curveIndex(v[c]));
    }
    if (p.process == xpRow(kXProcessVintage)) rowVintage(v, info.xProcess);

    for (int c = 0; c < 3; ++c) {
        v[c] = limit(v[c]);
        v[c] = limit(v[c] - g.offset);
    }
    if (p.type2) {
        if (p.tint2Applies)
            for (int c = 0; c < 3; ++c) v[c] = rowTint2(p, c, v[c]);
    } else {
        v[0] = v[0] + -0.0;
        v[1] = v[1] + p.tint1Green;
        v[2] = v[2] + p.tint1Blue;
    }
    for (int c = 0; c < 3; ++c) v[c] = rowDodgeAndBurn(g, limit(v[c]));

    const AllCurveOutputs& t = kCurveOutputs;
    const CurveOutputs* curveOutputs =
        p.lensChoice == kLensWarm ? &t.warmCrossProcess[p.process] : &t.crossProcess[p.process];
    RowIndex at[3];
    if (info.xProcess == 255 && info.contrast == 0 && p.brightnessRow == 0 && indicesPastPlainContrast(v, at)) {
        // The cross-process curve at full weight takes only each channel's index and, in
        // v x 0, its sign, which the contrast step at no weight keeps (see above).
        if (!p.finish) {
            for (int c = 0; c < 3; ++c) f.entries[c] = at[c] + 1;
            f.outputs = curveOutputs;
            return;
        }
        for (int c = 0; c < 3; ++c) v[c] = limit(rowLevelsAt(xp[p.process], c, at[c]) + v[c] * 0);
    } else {
        for (int c = 0; c < 3; ++c) {
            v[c] = rowContrast(info.contrast, v[c]);
            if (p.brightnessRow != 0)
                v[c] = mix(rowLevelsAt(lens[p.brightnessRow], kRed, curveIndex(v[c])), v[c], p.brightnessWeight, 0.9);
            if (p.mayLeaveRange) v[c] = limit(v[c]);
        }
        // At full cross-process weight the look ends by reading a curve outright, so only each
        // channel's entry counts.
        if (info.xProcess == 255 && !p.finish) {
            for (int c = 0; c < 3; ++c)
                f.entries[c] = (indexOfLimited(v[c]) + 1) & ~__builtin_convertvector(v[c] != v[c], RowIndex);
            f.outputs = curveOutputs;
            return;
        }
        for (int c = 0; c < 3; ++c) v[c] = limit(rowCrossProcess(xp[p.process], c, info.xProcess, v[c]));
    }
    f.outputs = nullptr;

    if (p.lensChoice == kLensWarm) {
        if (!p.finish) {
            for (int c = 0; c < 3; ++c) f.entries[c] = indexOfLimited(v[c]) + 1;
            f.outputs = &kCurveOutputs.warm;
            return;
        }
        for (int c = 0; c < 3; ++c) v[c] = rowLevelsAt(yellowlens[c], kRed, curveIndex(v[c]));
    }

    if (p.process == xpRow(kXProcessE6C41)) {
        const RowHsl hsl = rowRgb2hsl(v);
        rowHsl2rgb(hsl.hue, hsl.saturation * 0.8, hsl.lightness, v);
    } else if (p.process == xpRow(kXProcessBW)) {
        const Row grey = constrain(v[0] * 0.25 + v[1] * 0.39 + v[2] * 0.36, 0, 255);
        v[0] = v[1] = v[2] = grey;
    }
}

LOOK_INLINE RowIndex rowBytes(Row w)
{
    const Row lifted = select(w > 0, w, splat<Row>(0));
    return truncated(select(w > 255, splat<Row>(255), lifted / 255 * 255));
}

LOOK_INLINE RowIndex rowDeep(Row w)
{
    const Row lifted = select(w > 0, w, splat<Row>(0));
    Row value = lifted / 255 * 32768;
    value = select(value > 32768, splat<Row>(32768), value);
    value = select(255 < w, splat<Row>(32768), value);
    return truncated(value);
}

// Runs the look over count pixels in blocks of kRowLanes; Depth reads a block's channels into
// working values and writes its results. A block's pixels are all read before any is written,
// so a run may be worked in place.
template <typename Depth, typename Pixel>
LOOK_INLINE void lookRun(const LookRows& p, int32_t x, int32_t y, int32_t count, const Pixel* input, Pixel* output)
{
    const double dy2 = sq(static_cast<double>(y) - p.halfHeight);
    Row laneColumns = {};
    for (int l = 0; l < kRowLanes; ++l) laneColumns[l] = l;
    for (int32_t start = 0; start < count; start += kRowLanes) {
        const int live = count - start < kRowLanes ? count - start : kRowLanes;
        Pixel tail[kRowLanes] = {};
        const Pixel* block = input + start;
        if (live < kRowLanes) {
            for (int l = 0; l < live; ++l) tail[l] = block[l];
            block = tail;
        }
        Row v[3];
        Depth::read(block, v);
        RowFinished f;
        rowLook(p, dy2, (static_cast<double>(x) + start) + laneColumns, v, f);
        if (f.outputs != nullptr) {
            Depth::writeLooked(block, *f.outputs, f.entries, live, output + start);
            continue;
        }
        RowIndex out[3];
        for (int c = 0; c < 3; ++c) out[c] = Depth::convert(v[c]);
        Depth::write(block, out, live, output + start);
    }
}

// Where an 8-bit pixel's bytes sit in memory, as byte offsets: alpha, then red, with green and
// blue following red. The look's PF_Pixel is alpha, red, green, blue; frei0r's RGBA8888 is red,
// green, blue, alpha.
struct ArgbBytes {
    static constexpr int kAlpha = 0, kRed = 1;
};
struct RgbaBytes {
    static constexpr int kAlpha = 3, kRed = 0;
};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// A block of 8-bit pixels as one 32-bit word a lane, moved in and out of the lanes by shifts
// and masks instead of a byte at a time: on this byte order the byte at offset k of a pixel is
// bits 8k to 8k + 7 of its word.
typedef uint32_t RowWords __attribute__((vector_size(4 * kRowLanes)));
static_assert(sizeof(PF_Pixel) == 4 && sizeof(RowWords) == sizeof(PF_Pixel) * kRowLanes, "a pixel a word");

// How 8-bit pixels laid out as Bytes says go in and out of the lanes; Depth8 below adds what
// both byte orders share.
template <typename Bytes> struct Depth8Lanes {
    template <typename Pixel> static LOOK_INLINE void read(const Pixel* block, Row v[3])
    {
        static_assert(sizeof(Pixel) == 4, "a pixel a word");
        RowWords w;
        std::memcpy(&w, block, sizeof w);
        for (int c = 0; c < 3; ++c)
            v[c] =
                __builtin_convertvector(__builtin_convertvector((w >> (8 * (Bytes::kRed + c))) & 0xff, RowIndex), Row);
    }
    static LOOK_INLINE RowIndex convert(Row w) { return rowBytes(w); }
    // Pixels 0 to live - 1 of the block to output, alpha as it came.
    template <typename Pixel>
    static LOOK_INLINE void write(const Pixel* block, const RowIndex out[3], int live, Pixel* output)
    {
        RowWords w;
        std::memcpy(&w, block, sizeof w);
        w &= 0xffu << (8 * Bytes::kAlpha);
        for (int c = 0; c < 3; ++c) w |= (__builtin_convertvector(out[c], RowWords) & 0xff) << (8 * (Bytes::kRed + c));
        if (live == kRowLanes)
            std::memcpy(output, &w, sizeof w);
        else
            std::memcpy(output, &w, sizeof(Pixel) * static_cast<size_t>(live));
    }
    // One pixel's word with its colour bytes replaced, alpha as it was.
    static LOOK_INLINE uint32_t coloured(uint32_t word, const uint8_t colour[3])
    {
        word &= 0xffu << (8 * Bytes::kAlpha);
        for (int c = 0; c < 3; ++c) word |= uint32_t{colour[c]} << (8 * (Bytes::kRed + c));
        return word;
    }
};
#else
template <typename Bytes> struct Depth8Lanes {
    template <typename Pixel> static LOOK_INLINE void read(const Pixel* block, Row v[3])
    {
        static_assert(sizeof(Pixel) == 4, "a pixel a word");
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block);
        for (int c = 0; c < 3; ++c) {
            Row channel = {};
            for (int l = 0; l < kRowLanes; ++l) channel[l] = bytes[4 * l + Bytes::kRed + c];
            v[c] = channel;
        }
    }
    static LOOK_INLINE RowIndex convert(Row w) { return rowBytes(w); }
    template <typename Pixel>
    static LOOK_INLINE void write(const Pixel* block, const RowIndex out[3], int live, Pixel* output)
    {
        for (int l = 0; l < live; ++l) {
            unsigned char pixel[4];
            pixel[Bytes::kAlpha] = reinterpret_cast<const unsigned char*>(block + l)[Bytes::kAlpha];
            for (int c = 0; c < 3; ++c) pixel[Bytes::kRed + c] = static_cast<unsigned char>(out[c][l]);
            std::memcpy(output + l, pixel, sizeof pixel);
        }
    }
    static LOOK_INLINE uint32_t coloured(uint32_t word, const uint8_t colour[3])
    {
        unsigned char bytes[4];
        std::memcpy(bytes, &word, sizeof bytes);
        for (int c = 0; c < 3; ++c) bytes[Bytes::kRed + c] = colour[c];
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
};
#endif

template <typename Bytes> struct Depth8 : Depth8Lanes<Bytes> {
    // Pixels 0 to live - 1 of the block to output from the table's entries, a pixel at a time:
    // the indices are stored once and read back as numbers, which costs less than taking each
    // out of its lane, and each pixel's word is made whole before it is stored. A pixel is read
    // before it is written, so a run may still be worked in place.
    template <typename Pixel>
    static LOOK_INLINE void writeLooked(
        const Pixel* block, const CurveOutputs& t, const RowIndex entries[3], int live, Pixel* output)
    {
        int32_t at[3][kRowLanes];
        std::memcpy(at, entries, sizeof at);
        // Left to itself the compiler sees through the copy and takes each index out of its
        // lane after all, at some three instructions an index; an empty statement that may read
        // and change memory keeps the copy there (a tenth less time for a 4K frame of the
        // default look). It emits no instruction and changes no value.
        __asm__("" : : "r"(at) : "memory");
        const auto one = [&](int l) {
            uint32_t word;
            std::memcpy(&word, block + l, sizeof word);
            const uint8_t colour[3] = {t.byte[0][at[0][l]], t.byte[1][at[1][l]], t.byte[2][at[2][l]]};
            word = Depth8Lanes<Bytes>::coloured(word, colour);
            std::memcpy(output + l, &word, sizeof word);
        };
        if (live == kRowLanes)
            for (int l = 0; l < kRowLanes; ++l) one(l);
        else
            for (int l = 0; l < live; ++l) one(l);
    }
};

struct Depth16 {
    static LOOK_INLINE void read(const PF_Pixel16* block, Row v[3])
    {
        Row r = {}, g = {}, b = {};
        for (int l = 0; l < kRowLanes; ++l) {
            r[l] = block[l].red;
            g[l] = block[l].green;
            b[l] = block[l].blue;
        }
        v[0] = r * 0x1p-15 * 255;
        v[1] = g * 0x1p-15 * 255;
        v[2] = b * 0x1p-15 * 255;
    }
    // Pixels 0 to live - 1 of the block to output from the table's entries: each lane's read
    // from the indices stored once, the pixel made whole before it is stored.
    static LOOK_INLINE void writeLooked(
        const PF_Pixel16* block, const CurveOutputs& t, const RowIndex entries[3], int live, PF_Pixel16* output)
    {
        int32_t at[3][kRowLanes];
        std::memcpy(at, entries, sizeof at);
        PF_Pixel16 looked[kRowLanes];
        for (int l = 0; l < kRowLanes; ++l)
            looked[l] = PF_Pixel16{block[l].alpha, t.deep[0][at[0][l]], t.deep[1][at[1][l]], t.deep[2][at[2][l]]};
        if (live == kRowLanes)
            std::memcpy(output, looked, sizeof looked);
        else
            std::memcpy(output, looked, sizeof(PF_Pixel16) * static_cast<size_t>(live));
    }
    static LOOK_INLINE RowIndex convert(Row w) { return rowDeep(w); }
    static LOOK_INLINE void write(const PF_Pixel16* block, const RowIndex out[3], int live, PF_Pixel16* output)
    {
        for (int l = 0; l < live; ++l)
            output[l] = PF_Pixel16{block[l].alpha, static_cast<uint16_t>(out[0][l]), static_cast<uint16_t>(out[1][l]),
                static_cast<uint16_t>(out[2][l])};
    }
};

}  // namespace

int32_t LOOK_KERNEL(Row8)(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel* input, PF_Pixel* output)
{
    if (reference == nullptr) return 0;
    // A copy the output cannot alias: the settings are then read once a run, not once a block.
    const LookRows p = *static_cast<const LookRows*>(reference);
    lookRun<Depth8<ArgbBytes>>(p, x, y, count, input, output);
    return 0;
}

int32_t LOOK_KERNEL(Row16)(
    void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel16* input, PF_Pixel16* output)
{
    if (reference == nullptr) return 0;
    const LookRows p = *static_cast<const LookRows*>(reference);
    lookRun<Depth16>(p, x, y, count, input, output);
    return 0;
}

// frei0r's RGBA8888 words, worked where they lie: the same bytes as turning each pixel into a
// PF_Pixel, Row8 and back, since the lanes hold the same channel values either way.
int32_t LOOK_KERNEL(RowRgba8)(
    void* reference, int32_t x, int32_t y, int32_t count, const uint32_t* input, uint32_t* output)
{
    if (reference == nullptr) return 0;
    const LookRows p = *static_cast<const LookRows*>(reference);
    lookRun<Depth8<RgbaBytes>>(p, x, y, count, input, output);
    return 0;
}
