/*
 * Wraps the inline lane functions for callers holding plain doubles, so both forms give the same
 * bits.
 */
#include "core/color.h"

void rgb2hsl(double red, double green, double blue, double out[3])
{
    storeChannels(rgb2hsl(Lanes{red, green, blue, 0}), out);
}

void hsl2rgb(double hue, double saturation, double lightness, double out[3])
{
    // Three arguments select the inline lane overload, so this does not recurse.
    storeChannels(hsl2rgb(hue, saturation, lightness), out);
}

void fvintage(double red, double green, double blue, double amount, double out[3])
{
    storeChannels(fvintage(Lanes{red, green, blue, 0}, amount), out);
}
