#include "core/color.h"

void rgb2hsl(double red, double green, double blue, double out[3]) {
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
    const double saturation =
        lightness < 0.5 ? (max - min) / (max + min) : (max - min) / (2 - max - min);

    double h = 0;
    if (r == max) h = (g - b) / (max - min);
    if (g == max) h = 2 + (b - r) / (max - min);
    if (b == max) h = 4 + (r - g) / (max - min);

    out[0] = h * 60;
    out[1] = saturation;
    out[2] = lightness;
}

static double hueChannel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

void hsl2rgb(double hue, double saturation, double lightness, double out[3]) {
    if (saturation == 0) {
        out[0] = out[1] = out[2] = lightness * 255;
        return;
    }
    const double q = lightness < 0.5 ? lightness * (1 + saturation)
                                     : lightness + saturation - lightness * saturation;
    const double p = 2 * lightness - q;
    const double hk = hue / 360;
    out[0] = hueChannel(p, q, hk + 1.0 / 3) * 255;
    out[1] = hueChannel(p, q, hk) * 255;
    out[2] = hueChannel(p, q, hk - 1.0 / 3) * 255;
}

void fvintage(double red, double green, double blue, double amount, double out[3]) {
    const double luma = 0.298912 * red + 0.586611 * green + 0.114478 * blue;
    double tone[3];
    hsl2rgb(43, 0.3, luma / 255, tone);
    const double in[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) {
        out[c] = (255 - amount) * in[c] / 255 + amount * ((tone[c] + in[c]) * 0.5) / 255;
    }
}
