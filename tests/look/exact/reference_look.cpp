// The look exactly as first written: plain, one channel at a time, the C library's round for
// every curve index. The optimised look must give the same bytes as this for every input and
// every setting; keep it as it is.
#include "tests/look/exact/reference_look.h"

#include <cmath>

#include "core/curves.h"

namespace reference {
namespace {

double sq(double x)
{
    return x * x;
}
double mix(double a, double b, double c, double d)
{
    return a * c / d + b * (d - c) / d;
}
double constrain(double x, double low, double high)
{
    if (x > high) return high;
    if (x < low) return low;
    return x;
}

int curveIndex(double v)
{
    const double limited = constrain(v, 0, 255);
    if (limited != limited) return 0;
    return static_cast<int>(std::round(limited));
}

double lookup(const int32_t* curve, int channel, double v)
{
    return static_cast<double>((curve[curveIndex(v)] >> (8 * channel)) & 0xFF);
}

void fyellowlens(double red, double green, double blue, double out[3])
{
    out[0] = lookup(yellowlens[0], kRed, red);
    out[1] = lookup(yellowlens[1], kRed, green);
    out[2] = lookup(yellowlens[2], kRed, blue);
}
void rgb2hsl(double red, double green, double blue, double out[3])
{
    const double r = red / 255;
    const double g = green / 255;
    const double b = blue / 255;
    double max = r;
    if (g > max) max = g;
    if (b > max) max = b;
    double min = r;
    if (g < min) min = g;
    if (b < min) min = b;

    const double lightness = (max + min) * 0.5;
    // A grey has neither hue nor saturation; deciding it first also spares the divisions
    // by zero below.
    if (max == min) {
        out[0] = 0;
        out[1] = 0;
        out[2] = lightness;
        return;
    }
    const double saturation = lightness < 0.5 ? (max - min) / (max + min) : (max - min) / (2 - max - min);

    double h = 0;
    if (r == max) h = (g - b) / (max - min);
    if (g == max) h = 2 + (b - r) / (max - min);
    if (b == max) h = 4 + (r - g) / (max - min);

    out[0] = h * 60;
    out[1] = saturation;
    out[2] = lightness;
}

double hueChannel(double p, double q, double t)
{
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

void hsl2rgb(double hue, double saturation, double lightness, double out[3])
{
    if (saturation == 0) {
        out[0] = out[1] = out[2] = lightness * 255;
        return;
    }
    const double q = lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const double p = 2 * lightness - q;
    const double hk = hue / 360;
    out[0] = hueChannel(p, q, hk + 1.0 / 3) * 255;
    out[1] = hueChannel(p, q, hk) * 255;
    out[2] = hueChannel(p, q, hk - 1.0 / 3) * 255;
}

void fvintage(double red, double green, double blue, double amount, double out[3])
{
    const double luma = 0.298912 * red + 0.586611 * green + 0.114478 * blue;
    double tone[3];
    hsl2rgb(43, 0.3, luma / 255, tone);
    const double in[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) {
        out[c] = (255 - amount) * in[c] / 255 + amount * ((tone[c] + in[c]) * 0.5) / 255;
    }
}

constexpr int kZuiko = 2;
constexpr int kExpiredFilm = 3;
constexpr int kWarmLens = 4;

constexpr int kE6C41 = 5;
constexpr int kBW = 6;
constexpr int kVintage = 7;

constexpr int kBrightenRow = 1;
constexpr int kZuikoRow = 2;
constexpr int kDarkenRow = 3;
constexpr int kExpiredFilmRow = 4;

// Type 2 tint overlay colour per channel, for Color above and below 0.
constexpr double kTintAbove[3] = {2, 101, 160};
constexpr double kTintBelow[3] = {108, 59, 24};

int clampSelector(int32_t value, int low, int high)
{
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

double limit(double v)
{
    return constrain(v, 0, 255);
}

// Vignette offset and blend weight of one pixel; the same for its three channels.
struct Geometry {
    bool outside;
    double offset;  // V
    double weight;  // W
};

Geometry geometry(const LookInfo& info, int32_t x, int32_t y)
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

double tint(const LookInfo& info, bool type2, int channel, double v)
{
    if (!type2) {
        if (channel == kGreen) return v + info.colorAmount / 12;
        if (channel == kBlue) return info.colorAmount * -0.25 + v;
        return v;
    }
    double h;
    if (info.colorAmount > 0) {
        h = kTintAbove[channel];
    } else if (info.colorAmount < 0) {
        h = kTintBelow[channel];
    } else {
        return v;
    }
    const double a = std::fabs(info.colorAmount);
    const double o = v < 128 ? h * v * 2 / 255 : ((v + h) - v * h / 255) * 2 - 255;
    return mix(o, v, a, 127);
}

double dodgeAndBurn(const Geometry& g, double v)
{
    double target;
    if (g.outside) {
        target = v + v < 255 ? 0 : (v + v) - 255;
    } else {
        target = v + v < 255 ? v + v : 255;
    }
    return limit(mix(target, v, g.weight, 255));
}

double contrastCurve(double contrast, double v)
{
    const double k = v / 255 * 128 + 64;
    const double s = v < 128 ? (k + k) * v / 255 : 255 - (255 - v) * ((255 - k) * 2) / 255;
    return v * (255 - contrast) / 255 + s * contrast / 255;
}

// The look on working values (doubles on 0..255), in place. Both pixel depths run exactly
// this; they differ only in how they get in and out of working values.
void look(const LookInfo& info, int32_t x, int32_t y, double rgb[3])
{
    const int lensChoice = clampSelector(info.lensType, 1, 4);
    const int process = clampSelector(info.xProcessType, 1, 8) - 1;
    // colorType only ever holds 1 or 2; anything else is taken to the nearer of the two.
    const bool type2 = info.colorType >= 2;

    const Geometry g = geometry(info, x, y);

    if (lensChoice == kZuiko || lensChoice == kExpiredFilm) {
        const int32_t* row = lens[lensChoice == kZuiko ? kZuikoRow : kExpiredFilmRow];
        for (int c = 0; c < 3; ++c) rgb[c] = lookup(row, c, rgb[c]);
    }

    if (process == kVintage) {
        double toned[3];
        fvintage(rgb[0], rgb[1], rgb[2], info.xProcess, toned);
        for (int c = 0; c < 3; ++c) rgb[c] = toned[c];
    }

    // The brightness blend and its curve row are the same for all three channels.
    const int32_t* brightnessRow = nullptr;
    double b = 0;
    if (info.brightness > 1) {
        brightnessRow = lens[kBrightenRow];
        b = info.brightness - 1;
    } else if (info.brightness < 1) {
        brightnessRow = lens[kDarkenRow];
        b = 1 - info.brightness;
    }
    const int32_t* processRow = xp[process];

    for (int c = 0; c < 3; ++c) {
        double v = limit(rgb[c]);
        v = limit(v - g.offset);
        v = limit(tint(info, type2, c, v));
        v = dodgeAndBurn(g, v);
        v = contrastCurve(info.contrast, v);
        if (brightnessRow != nullptr) {
            // Every channel reads the grey curve's red field.
            const double e = lookup(brightnessRow, kRed, v);
            v = v * (0.9 - b) / 0.9 + e * b / 0.9;
        }
        v = limit(v);
        v = limit(mix(lookup(processRow, c, v), v, info.xProcess, 255));
        rgb[c] = v;
    }

    if (lensChoice == kWarmLens) {
        double warm[3];
        fyellowlens(rgb[0], rgb[1], rgb[2], warm);
        for (int c = 0; c < 3; ++c) rgb[c] = warm[c];
    }

    if (process == kE6C41) {
        double hsl[3];
        rgb2hsl(rgb[0], rgb[1], rgb[2], hsl);
        hsl2rgb(hsl[0], hsl[1] * 0.8, hsl[2], rgb);
    } else if (process == kBW) {
        const double grey = limit(rgb[0] * 0.25 + rgb[1] * 0.39 + rgb[2] * 0.36);
        for (int c = 0; c < 3; ++c) rgb[c] = grey;
    }
}

// Working value in from 8 bits: exactly the byte.
double fromByte(uint8_t c)
{
    return static_cast<double>(c) / 255 * 255;
}

// Out to 8 bits, truncated. "Not above 0" also takes NaN to 0, so the conversion is defined
// for every double.
uint8_t toByte(double w)
{
    if (w > 255) return 255;
    const double lifted = w > 0 ? w : 0;
    return static_cast<uint8_t>(lifted / 255 * 255);
}

// Deep channels: full intensity is 32768. 2^-15 is exact, so this is c * 255 / 32768
// rounded once.
double fromDeep(uint16_t c)
{
    return static_cast<double>(c) * 0x1p-15 * 255;
}

uint16_t toDeep(double w)
{
    if (255 < w) return 32768;
    const double lifted = w > 0 ? w : 0;
    double value = lifted / 255 * 32768;
    if (value > 32768) value = 32768;
    return static_cast<uint16_t>(value);
}

}  // namespace

int32_t gain8(void* reference, int32_t x, int32_t y, const PF_Pixel* input, PF_Pixel* output)
{
    if (reference == nullptr) return 0;
    const LookInfo& info = *static_cast<const LookInfo*>(reference);
    double rgb[3] = {fromByte(input->red), fromByte(input->green), fromByte(input->blue)};
    look(info, x, y, rgb);
    output->alpha = input->alpha;
    output->red = toByte(rgb[0]);
    output->green = toByte(rgb[1]);
    output->blue = toByte(rgb[2]);
    return 0;
}

int32_t gain16(void* reference, int32_t x, int32_t y, const PF_Pixel16* input, PF_Pixel16* output)
{
    if (reference == nullptr) return 0;
    const LookInfo& info = *static_cast<const LookInfo*>(reference);
    double rgb[3] = {fromDeep(input->red), fromDeep(input->green), fromDeep(input->blue)};
    look(info, x, y, rgb);
    output->alpha = input->alpha;
    output->red = toDeep(rgb[0]);
    output->green = toDeep(rgb[1]);
    output->blue = toDeep(rgb[2]);
    return 0;
}

}  // namespace reference
