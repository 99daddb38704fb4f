// The colour toolkit: scalar helpers, packed-colour accessors, RGB <-> HSL and the vintage
// pre-tone. Channels are doubles on 0..255; nothing here limits or rounds them. Results of
// the colour functions go to a caller-owned array of three doubles.
//
// The look runs this very arithmetic on every pixel, with the three channels in the lanes of
// one vector (core/lanes.h): the per-channel functions are written once for one channel and
// for the three in lanes, and the colour functions once in lanes, which the three-double forms
// below unpack. Each keeps its exact order of operations: the look's results are defined to
// the bit.
#pragma once

#include <cstdint>

#include "core/lanes.h"

TOOLKIT_INLINE double sq(double x)
{
    return x * x;
}

TOOLKIT_INLINE void put(double x, int index, double* array)
{
    array[index] = x;
}
TOOLKIT_INLINE double get(int index, const double* array)
{
    return array[index];
}
TOOLKIT_INLINE double ctl(int index, const double* array)
{
    return array[index];
}

// a weighted c/d, b the rest; each product is divided before the two are added.
template <typename T> TOOLKIT_INLINE ChannelValue<T> mix(T a, T b, double c, double d)
{
    return a * c / d + b * (d - c) / d;
}
TOOLKIT_INLINE double mix(double a, double b, double c, double d)
{
    return mix<double>(a, b, c, d);
}

// The upper bound is tested first, against x itself, so swapped bounds give high above high
// and low everywhere else. A NaN x comes back as NaN.
template <typename T> TOOLKIT_INLINE ChannelValue<T> constrain(T x, double low, double high)
{
    return select(x > high, splat<T>(high), atLeast(x, low));
}
TOOLKIT_INLINE double constrain(double x, double low, double high)
{
    return constrain<double>(x, low, high);
}

// constrain(v, 0, 255), the limit of a working value. With the bounds in order the upper test
// can be made on the lower limit's result: a value above 255 is not below 0 and passes it
// unchanged, and what the lower limit changes, it makes 0.
template <typename T> TOOLKIT_INLINE ChannelValue<T> limit(T v)
{
    return atMost(atLeast(v, 0), 255);
}

TOOLKIT_INLINE double map(double x, double inLow, double inHigh, double outLow, double outHigh)
{
    return (x - inLow) / (inHigh - inLow) * (outHigh - outLow) + outLow;
}

TOOLKIT_INLINE double val(int index, double low, double high, const double* array)
{
    return low + array[index] / 255 * (high - low);
}

// Packed colour: 0x00BBGGRR.
TOOLKIT_INLINE double red(int32_t packed)
{
    return static_cast<double>(packed & 0xFF);
}
TOOLKIT_INLINE double green(int32_t packed)
{
    return static_cast<double>((packed >> 8) & 0xFF);
}
TOOLKIT_INLINE double blue(int32_t packed)
{
    return static_cast<double>((packed >> 16) & 0xFF);
}

// No masking: a field outside 0..255 spills into its neighbour. Summed as doubles, which is
// exact for every int argument and cannot overflow.
TOOLKIT_INLINE double color(int red, int green, int blue)
{
    return static_cast<double>(red) + 256.0 * green + 65536.0 * blue;
}

// The colour functions with their channels in lanes: red, green, blue (or hue, saturation,
// lightness) in lanes 0 to 2. What a spare lane holds goes into no other lane.

// Hue in lane 0, saturation in lane 1, lightness in lane 2. Every candidate quotient is
// computed and the one the rule picks is kept (blue over green over red for a tied maximum),
// so which channel is largest costs no mispredicted branch; a grey is decided first, which
// also spares the divisions by zero.
TOOLKIT_INLINE Lanes rgb2hsl(Lanes rgb)
{
    const Lanes c = rgb / 255;
    const double r = c[0], g = c[1], b = c[2];
    double max = r;
    max = g > max ? g : max;
    max = b > max ? b : max;
    double min = r;
    min = g < min ? g : min;
    min = b < min ? b : min;
    const double lightness = (max + min) * 0.5;
    if (max == min) return Lanes{0, 0, lightness, 0};
    const double spread = max - min;
    const Lanes quotients = Lanes{spread, spread, g - b, b - r} / Lanes{max + min, 2 - max - min, spread, spread};
    const double lower = r - g;
    const double saturation = lightness < 0.5 ? quotients[0] : quotients[1];
    double h = 0;
    h = r == max ? quotients[2] : h;
    h = g == max ? 2 + quotients[3] : h;
    h = b == max ? 4 + lower / spread : h;
    return Lanes{h * 60, saturation, lightness, 0};
}

// The three hue channels side by side: red at hue + 1/3, green at hue, blue at hue - 1/3,
// each through the same piecewise rule, selected rather than branched.
TOOLKIT_INLINE Lanes hsl2rgb(double hue, double saturation, double lightness)
{
    if (saturation == 0) return splat<Lanes>(lightness * 255);
    const double darkQ = lightness * (1 + saturation);
    const double lightQ = lightness + saturation - lightness * saturation;
    const double q = lightness < 0.5 ? darkQ : lightQ;
    const double p = 2 * lightness - q;
    const double hk = hue / 360;
    Lanes t = Lanes{hk + 1.0 / 3, hk, hk - 1.0 / 3, 0};
    t = select(t < 0, t + 1, t);
    t = select(t > 1, t - 1, t);
    const Lanes rising = p + (q - p) * 6 * t;
    const Lanes falling = p + (q - p) * (2.0 / 3 - t) * 6;
    const Lanes level =
        select(6 * t < 1, rising, select(2 * t < 1, splat<Lanes>(q), select(3 * t < 2, falling, splat<Lanes>(p))));
    return level * 255;
}

// Each channel blended with the average of itself and a warm tone of the colour's luma:
// (255 - amount) x in / 255 + amount x average / 255, the blend mix is (products and sums
// taken the other way round, which IEEE arithmetic gives to the bit).
TOOLKIT_INLINE Lanes fvintage(Lanes in, double amount)
{
    const double luma = 0.298912 * in[0] + 0.586611 * in[1] + 0.114478 * in[2];
    const Lanes tone = hsl2rgb(43, 0.3, luma / 255);
    return mix((tone + in) * 0.5, in, amount, 255);
}

// The same, one colour in three doubles.

// Hue in degrees, not wrapped: (-60, 300]. Ties for the maximum go to blue, then green.
void rgb2hsl(double red, double green, double blue, double out[3]);

// Hue from -240 to 600 degrees; saturation and lightness on 0..1. Output on 0..255, not
// limited and not made whole.
void hsl2rgb(double hue, double saturation, double lightness, double out[3]);

// Blends each channel towards the average of itself and a warm tone of the same luma;
// amount 0..255.
void fvintage(double red, double green, double blue, double amount, double out[3]);
