// The per-pixel look, built once for each x86-64 level by look_base.cpp, look_v3.cpp and
// look_v4.cpp (each defines LOOK_KERNEL to name its functions); look.cpp picks one at load.
//
// The look runs once per pixel and is defined to the bit, so it is written for speed without
// changing a single IEEE operation:
// - The three channels run the chain side by side in the lanes of one vector (red, green,
//   blue, and a fourth lane whose results are never used). Each lane performs exactly the operations
//   the one-channel formula performs, in the same order, so each lane gives the same bits. The
//   toolkit's limits, blends, curve lookups and colour functions are the toolkit's own
//   (core/color.h, core/curves.h), run in lanes. Every blend is mix, also where a step's
//   formula writes the value's term first: IEEE addition and multiplication are commutative,
//   so the order of the two terms, or of a product's factors, changes no bit.
// - Where the formula branches on a channel value, both sides are computed and one is
//   selected per lane: no mispredicted branch, same result.
// - A step whose weight makes it an identity is shortened only where the shortened form is
//   the same operations on what is left (see contrastCurve and crossProcess).
// - On x86-64 Linux the functions are built for the baseline, x86-64-v3 and x86-64-v4, and the
//   loader picks the best one the machine runs; elsewhere (64-bit ARM, Windows, the portable
//   build) the portable build is the only one. Contraction stays off in every build: no fused
//   multiply-add. With AVX the limits are single min and max instructions (core/lanes.h).
//
// Everything derived from the LookInfo is still computed inside each call.

#pragma once

#include <cmath>
#include <cstring>

#include "api/LookInfo.h"
#include "api/pixels.h"
#include "core/color.h"
#include "core/curves.h"
#include "look/look_choices.h"

namespace {

#define LOOK_INLINE inline __attribute__((always_inline))

typedef uint8_t Bytes4 __attribute__((vector_size(4)));   // an 8-bit pixel: alpha, red, green, blue
typedef uint16_t Words4 __attribute__((vector_size(8)));  // a 16-bit pixel

LOOK_INLINE Index nanLanes(Lanes v)
{
    return __builtin_convertvector(v != v, Index);
}

// The output of a whole working value n, at both depths, by the very operations of toBytes
// and toDeep below, evaluated by the compiler.
constexpr uint8_t byteOfWhole(int n)
{
    return static_cast<uint8_t>(static_cast<double>(n) / 255 * 255);
}

constexpr uint16_t deepOfWhole(int n)
{
    const double deep = static_cast<double>(n) / 255 * 32768;
    return static_cast<uint16_t>(deep > 32768 ? 32768 : deep);
}

// Where the look ends by reading a curve outright, each channel's output follows from the
// index it reads: entry [c][i + 1] is the output of channel c at index i, entry [c][0] the
// output when its working value is NaN.
struct CurveOutputs {
    uint8_t byte[3][257];
    uint16_t deep[3][257];
};

struct AllCurveOutputs {
    CurveOutputs crossProcess[kXProcessTypeCount];      // the cross-process curve at full weight
    CurveOutputs warmCrossProcess[kXProcessTypeCount];  // the same, then the warm lens at the level read
    CurveOutputs warm;                                  // the warm lens read at a working value
};

constexpr AllCurveOutputs makeCurveOutputs()
{
    AllCurveOutputs t{};
    for (int c = 0; c < 3; ++c) {
        for (int p = 0; p < kXProcessTypeCount; ++p) {
            // NaN: the cross-process step keeps it, so the output is that of NaN, 0; the warm
            // lens reads its entry 0 for it.
            t.crossProcess[p].byte[c][0] = 0;
            t.crossProcess[p].deep[c][0] = 0;
            t.warmCrossProcess[p].byte[c][0] = byteOfWhole(field(yellowlens[c][0], kRed));
            t.warmCrossProcess[p].deep[c][0] = deepOfWhole(field(yellowlens[c][0], kRed));
            for (int i = 0; i < 256; ++i) {
                const int level = field(xp[p][i], c);
                const int warm = field(yellowlens[c][level], kRed);
                t.crossProcess[p].byte[c][i + 1] = byteOfWhole(level);
                t.crossProcess[p].deep[c][i + 1] = deepOfWhole(level);
                t.warmCrossProcess[p].byte[c][i + 1] = byteOfWhole(warm);
                t.warmCrossProcess[p].deep[c][i + 1] = deepOfWhole(warm);
            }
        }
        // A NaN working value reads index 0 like any other.
        for (int i = 0; i < 256; ++i) {
            t.warm.byte[c][i + 1] = byteOfWhole(field(yellowlens[c][i], kRed));
            t.warm.deep[c][i + 1] = deepOfWhole(field(yellowlens[c][i], kRed));
        }
    }
    return t;
}

constexpr AllCurveOutputs kCurveOutputs = makeCurveOutputs();

// An 8-bit channel c enters as (c / 255) x 255; for every byte that is c again, so the input
// conversion can be left out.
constexpr bool bytesComeBackWhole()
{
    for (int c = 0; c <= 255; ++c)
        if (static_cast<double>(c) / 255 * 255 != static_cast<double>(c)) return false;
    return true;
}
static_assert(bytesComeBackWhole(), "an 8-bit working value must be its byte");

// Vignette offset and blend weight of one pixel; the same for its three channels.
struct Geometry {
    bool outside;
    double offset;  // V
    double weight;  // W
};

LOOK_INLINE Geometry geometry(const LookInfo& info, int32_t x, int32_t y)
{
    const double d = std::sqrt(sq(static_cast<double>(y) - static_cast<double>(info.height) * 0.5) +
        sq(static_cast<double>(x) - static_cast<double>(info.width) * 0.5));
    double r = (info.vignetteRadius / 255) * info.radiusScale;
    // Written so that a NaN radius also takes the tiny positive one: r is never zero.
    if (!(r > 0.00001)) r = 0.0000001;

    Geometry g;
    g.outside = d > r;
    if (g.outside) {
        const double u = (d - r) / (info.radiusScale - r);
        g.offset = constrain(u * (info.vignetteAmount / 6), 0, info.vignetteAmount / 6);
        const double s = u * 25500;
        g.weight = s * s / 25500 / 25500 * info.vignetteAmount;
    } else {
        g.offset = 0;
        g.weight = (r - d) * (r - d) / info.radiusScale / r * info.dodge;
    }
    return g;
}

// Type 1: green gains Color / 12 and blue Color x -0.25; red gains -0, which leaves every
// value, a zero's sign and a NaN included, as it was.
LOOK_INLINE Lanes tintType1(double colorAmount, Lanes v)
{
    return v + Lanes{-0.0, colorAmount / 12, colorAmount * -0.25, -0.0};
}

// Type 2: the overlay of v with the channel's constant, mixed in with weight |Color| / 127.
LOOK_INLINE Lanes tintType2(double colorAmount, Lanes v)
{
    Lanes h;
    if (colorAmount > 0) {
        h = Lanes{2, 101, 160, 0};
    } else if (colorAmount < 0) {
        h = Lanes{108, 59, 24, 0};
    } else {
        return v;
    }
    const double a = std::fabs(colorAmount);
    // Both halves divide a product by 255, (h x v) x 2 below 128 and v x h (the same bits as
    // h x v) above: each lane divides the one its half takes.
    const Mask below = v < 128;
    const Lanes hv = h * v;
    const Lanes quotient = select(below, hv * 2, hv) / 255;
    return mix(select(below, quotient, ((v + h) - quotient) * 2 - 255), v, a, 127);
}

LOOK_INLINE Lanes dodgeAndBurn(const Geometry& g, Lanes v)
{
    const Lanes twice = v + v;
    const Mask darkHalf = twice < 255;
    const Lanes target =
        g.outside ? select(darkHalf, splat<Lanes>(0), twice - 255) : select(darkHalf, twice, splat<Lanes>(255));
    const double w = g.weight;
    return limit(mix(target, v, w, 255));
}

LOOK_INLINE Lanes contrastCurve(double contrast, Lanes v)
{
    if (contrast == 0) {
        // The curve's term (S x contrast) / 255 is then a zero whose sign is that of S times
        // that of contrast, or NaN when v is; S is NaN exactly when v is and otherwise has v's
        // sign, so v x contrast is that same value.
        return v * (255 - contrast) / 255 + v * contrast;
    }
    const Lanes k = v / 255 * 128 + 64;
    // Each half divides its own product by 255; each lane divides only the one it takes.
    const Mask below = v < 128;
    const Lanes quotient = select(below, (k + k) * v, (255 - v) * ((255 - k) * 2)) / 255;
    return mix(select(below, quotient, 255 - quotient), v, contrast, 255);
}

LOOK_INLINE Lanes brightnessCurve(const int32_t* row, double b, Lanes v)
{
    return mix(lookup(row, kRed, v), v, b, 0.9);
}

// v is limited here. At full weight the curve's term is (e x 255) / 255, which is e exactly
// (e is a whole number), and the value's term (v x 0) / 255 is v x 0. At no weight the
// curve's term (e x weight) / 255 is the zero weight itself (e is a whole number, not
// negative), so the curve need not be read.
LOOK_INLINE Lanes crossProcess(const int32_t* row, double weight, Lanes v)
{
    if (weight == 255) return channelLevelsAt(row, indexOfLimited(v)) + v * 0;
    if (weight == 0) return v * (255 - weight) / 255 + weight;
    return mix(channelLevelsAt(row, indexOfLimited(v)), v, weight, 255);
}

// The look's result: working values, or, when its last step read a curve outright, the table
// of outputs of that curve and the entry (index + 1, or 0 for NaN) each channel reads in it.
struct Finished {
    Lanes v;
    const CurveOutputs* outputs;  // null: v holds the result
    Index entries;
};

// The look on working values (doubles on 0..255). Both pixel depths run exactly this; they
// differ only in how they get in and out of working values.
LOOK_INLINE Finished look(const LookInfo& info, int32_t x, int32_t y, Lanes rgb)
{
    const int lensChoice = lensChoiceOf(info);
    const int process = xProcessRowOf(info);
    const bool type2 = tintIsType2(info);
    const bool finish = finishesPicture(process);

    const Geometry g = geometry(info, x, y);

    if (lensChoice == kLensZuiko || lensChoice == kLensExpiredFilm) {
        rgb = lookupChannels(lens[lensChoice == kLensZuiko ? kZuikoRow : kExpiredFilmRow], rgb);
    }

    if (process == xpRow(kXProcessVintage)) rgb = fvintage(rgb, info.xProcess);

    Lanes v = limit(rgb);
    v = limit(v - g.offset);
    v = limit(type2 ? tintType2(info.colorAmount, v) : tintType1(info.colorAmount, v));
    v = dodgeAndBurn(g, v);
    v = contrastCurve(info.contrast, v);
    bool mayLeaveRange = info.contrast != 0;
    if (info.brightness > 1) {
        v = brightnessCurve(lens[kBrightenRow], info.brightness - 1, v);
        mayLeaveRange = true;
    } else if (info.brightness < 1) {
        v = brightnessCurve(lens[kDarkenRow], 1 - info.brightness, v);
        mayLeaveRange = true;
    }
    // Otherwise v is (u x 255) / 255 + u x 0 of the limited u, within 0..255 or NaN: limiting
    // it would change nothing.
    if (mayLeaveRange) v = limit(v);

    if (info.xProcess == 255 && !finish) {
        // The cross-process step gives the curve's level e (e + v x 0, limited), or NaN
        // where v is NaN; the warm lens then reads its curves at index e, or 0 for NaN.
        const Index entries = (indexOfLimited(v) + 1) & ~nanLanes(v);
        const AllCurveOutputs& t = kCurveOutputs;
        return {v, lensChoice == kLensWarm ? &t.warmCrossProcess[process] : &t.crossProcess[process], entries};
    }
    v = limit(crossProcess(xp[process], info.xProcess, v));

    if (lensChoice == kLensWarm) {
        if (!finish) return {v, &kCurveOutputs.warm, indexOfLimited(v) + 1};
        v = fyellowlens(v);
    }

    if (process == xpRow(kXProcessE6C41)) {
        const Lanes hsl = rgb2hsl(v);
        v = hsl2rgb(hsl[0], hsl[1] * 0.8, hsl[2]);
    } else if (process == xpRow(kXProcessBW)) {
        const double grey = constrain(v[0] * 0.25 + v[1] * 0.39 + v[2] * 0.36, 0, 255);
        v = splat<Lanes>(grey);
    }
    return {v, nullptr, Index{}};
}

// Out to 8 bits, truncated. "Not above 0" also takes NaN to 0, so the conversion is defined
// for every double.
LOOK_INLINE Index toBytes(Lanes w)
{
    const Lanes lifted = select(w > 0, w, splat<Lanes>(0));
    const Lanes level = select(w > 255, splat<Lanes>(255), lifted / 255 * 255);
    return __builtin_convertvector(level, Index);
}

// Deep channels: full intensity is 32768. In, 2^-15 is exact, so this is c * 255 / 32768
// rounded once; out, truncated, capped at 32768.
LOOK_INLINE Index toDeep(Lanes w)
{
    const Lanes lifted = select(w > 0, w, splat<Lanes>(0));
    Lanes value = lifted / 255 * 32768;
    value = select(value > 32768, splat<Lanes>(32768), value);
    value = select(255 < w, splat<Lanes>(32768), value);
    return __builtin_convertvector(value, Index);
}

}  // namespace

int32_t LOOK_KERNEL(Gain8)(void* reference, int32_t x, int32_t y, const PF_Pixel* input, PF_Pixel* output)
{
    if (reference == nullptr) return 0;
    const LookInfo& info = *static_cast<const LookInfo*>(reference);
    // The working value of a byte c is (c / 255) x 255, which is c itself (checked above).
    // The pixel is read whole and widened in one go; alpha rides in the unused lane.
    Bytes4 bytes;
    std::memcpy(&bytes, input, sizeof bytes);
    const Index wide = __builtin_convertvector(bytes, Index);
    const Lanes in = __builtin_convertvector(__builtin_shufflevector(wide, wide, 1, 2, 3, 0), Lanes);
    const uint8_t alpha = bytes[0];
    const Finished f = look(info, x, y, in);
    const Index out = f.outputs != nullptr
        ? Index{f.outputs->byte[0][f.entries[0]], f.outputs->byte[1][f.entries[1]], f.outputs->byte[2][f.entries[2]], 0}
        : toBytes(f.v);
    *output = PF_Pixel{alpha, static_cast<uint8_t>(out[0]), static_cast<uint8_t>(out[1]), static_cast<uint8_t>(out[2])};
    return 0;
}

int32_t LOOK_KERNEL(Gain16)(void* reference, int32_t x, int32_t y, const PF_Pixel16* input, PF_Pixel16* output)
{
    if (reference == nullptr) return 0;
    const LookInfo& info = *static_cast<const LookInfo*>(reference);
    Words4 words;
    std::memcpy(&words, input, sizeof words);
    const Index wide = __builtin_convertvector(words, Index);
    const Lanes in = __builtin_convertvector(__builtin_shufflevector(wide, wide, 1, 2, 3, 0), Lanes) * 0x1p-15 * 255;
    const uint16_t alpha = words[0];
    const Finished f = look(info, x, y, in);
    const Index out = f.outputs != nullptr
        ? Index{f.outputs->deep[0][f.entries[0]], f.outputs->deep[1][f.entries[1]], f.outputs->deep[2][f.entries[2]], 0}
        : toDeep(f.v);
    *output =
        PF_Pixel16{alpha, static_cast<uint16_t>(out[0]), static_cast<uint16_t>(out[1]), static_cast<uint16_t>(out[2])};
    return 0;
}
