// The colour toolkit: scalar helpers, packed-colour accessors, RGB <-> HSL and the vintage
// pre-tone. Channels are doubles on 0..255; nothing here limits or rounds them. Results of
// the colour functions go to a caller-owned array of three doubles.
//
// The look calls the short helpers per pixel, so they live here inline. Each one keeps its
// exact order of operations: the look's results are defined to the bit.
#pragma once

#include <cstdint>

inline double sq(double x) { return x * x; }

inline void put(double x, int index, double* array) { array[index] = x; }
inline double get(int index, const double* array) { return array[index]; }
inline double ctl(int index, const double* array) { return array[index]; }

// a weighted c/d, b the rest; each product is divided before the two are added.
inline double mix(double a, double b, double c, double d) { return a * c / d + b * (d - c) / d; }

// The upper bound is tested first, against x itself, so swapped bounds give high above high
// and low everywhere else. A NaN x comes back as NaN.
inline double constrain(double x, double low, double high) {
    if (x > high) return high;
    if (x < low) return low;
    return x;
}

inline double map(double x, double inLow, double inHigh, double outLow, double outHigh) {
    return (x - inLow) / (inHigh - inLow) * (outHigh - outLow) + outLow;
}

inline double val(int index, double low, double high, const double* array) {
    return low + array[index] / 255 * (high - low);
}

// Packed colour: 0x00BBGGRR.
inline double red(int32_t packed) { return static_cast<double>(packed & 0xFF); }
inline double green(int32_t packed) { return static_cast<double>((packed >> 8) & 0xFF); }
inline double blue(int32_t packed) { return static_cast<double>((packed >> 16) & 0xFF); }

// No masking: a field outside 0..255 spills into its neighbour. Summed as doubles, which is
// exact for every int argument and cannot overflow.
inline double color(int red, int green, int blue) {
    return static_cast<double>(red) + 256.0 * green + 65536.0 * blue;
}

// Hue in degrees, not wrapped: (-60, 300]. Ties for the maximum go to blue, then green.
void rgb2hsl(double red, double green, double blue, double out[3]);

// Hue from -240 to 600 degrees; saturation and lightness on 0..1. Output on 0..255, not
// limited and not made whole.
void hsl2rgb(double hue, double saturation, double lightness, double out[3]);

// Blends each channel towards the average of itself and a warm tone of the same luma;
// amount 0..255.
void fvintage(double red, double green, double blue, double amount, double out[3]);
