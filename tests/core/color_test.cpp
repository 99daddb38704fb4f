/*
 * Holds the scalar colour functions to known answers: conversion between RGB and HSL, the
 * warm-tone blend, the clamp, blend and map helpers, and the packing of three channels into one
 * number. RGB levels run from 0 to 255 and hue is in degrees, while saturation and lightness are
 * fractions; converters write three doubles into an array the caller supplies. Exact comparisons
 * pin results that must not drift by a bit, and tolerances mark places where rounding is expected.
 * The round-trip tests pass one converter's output to the other unrounded.
 */
#include "core/color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Rgb2HslCase {
    double r, g, b;
    double hue, saturation, lightness;
};

TEST(Rgb2Hsl, ReferenceColours)
{
    // The last two rows can be worked by hand. For 200,100,50 the spread is 150 and the sum of the
    // extremes 250, so saturation is 150/250 = 0.6 and hue 60 * (100 - 50) / 150 = 20. For
    // 10,20,30 blue is largest, so hue is 240 + 60 * (10 - 20) / 20 = 210.
    const Rgb2HslCase cases[] = {
        {0, 0, 0, 0, 0, 0},
        {255, 255, 255, 0, 0, 1},
        {128, 128, 128, 0, 0, 128.0 / 255},
        {255, 0, 0, 0, 1, 0.5},
        {255, 255, 0, 60, 1, 0.5},
        {0, 255, 0, 120, 1, 0.5},
        {0, 255, 255, 180, 1, 0.5},
        {0, 0, 255, 240, 1, 0.5},
        {255, 0, 255, 300, 1, 0.5},
        {255, 0, 128, -60.0 * 128 / 255, 1, 0.5},
        {200, 100, 50, 20, 0.6, 125.0 / 255},
        {10, 20, 30, 210, 0.5, 20.0 / 255},
    };
    for (const auto& c : cases) {
        double out[3];
        rgb2hsl(c.r, c.g, c.b, out);
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_DOUBLE_EQ(out[0], c.hue);
        EXPECT_DOUBLE_EQ(out[1], c.saturation);
        EXPECT_DOUBLE_EQ(out[2], c.lightness);
    }
}

TEST(Rgb2Hsl, TiesGoToBlueThenGreenAndGreysHaveNoHue)
{
    double out[3];
    // This tie tells the formulas apart: red's would give 60 * (0 - 255) / 255 = -60, blue's gives
    // 240 + 60 = 300. The two ties below come to the same hue by either channel's formula.
    rgb2hsl(255, 0, 255, out);  // red and blue tie: blue's formula
    EXPECT_EQ(out[0], 300.0);
    rgb2hsl(0, 255, 255, out);  // green and blue tie
    EXPECT_EQ(out[0], 180.0);
    rgb2hsl(255, 255, 0, out);  // red and green tie
    EXPECT_EQ(out[0], 60.0);
    rgb2hsl(77, 77, 77, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 77.0 / 255);
}

TEST(Rgb2Hsl, HueIsNotWrapped)
{
    double out[3];
    rgb2hsl(255, 0, 128, out);
    // The hue is -60 * 128 / 255, about -30.1; wrapping it into 0 to 360 would give about 329.9
    // and fail here.
    EXPECT_LT(out[0], 0.0);
    EXPECT_GT(out[0], -60.0);
}

struct Hsl2RgbCase {
    double h, s, l;
    double r, g, b;
};

TEST(Hsl2Rgb, ReferenceColours)
{
    // For 43, 0.3, 0.5 the largest channel is 0.5 * 1.3 = 0.65 and the smallest 0.35; green lies
    // 43/60 of the way between them, 0.35 + 0.3 * 43 / 60 = 0.565, or 113/200.
    const Hsl2RgbCase cases[] = {
        {0, 1, 0.5, 255, 0, 0},
        {120, 1, 0.5, 0, 255, 0},
        {240, 1, 0.5, 0, 0, 255},
        {60, 0.5, 0.25, 255.0 * 3 / 8, 255.0 * 3 / 8, 255.0 / 8},
        {60, 0.5, 0.75, 255.0 * 7 / 8, 255.0 * 7 / 8, 255.0 * 5 / 8},
        {43, 0.3, 0.5, 255.0 * 65 / 100, 255.0 * 113 / 200, 255.0 * 35 / 100},
    };
    for (const auto& c : cases) {
        double out[3];
        hsl2rgb(c.h, c.s, c.l, out);
        SCOPED_TRACE(testing::Message() << c.h << "," << c.s << "," << c.l);
        EXPECT_NEAR(out[0], c.r, 1e-9);
        EXPECT_NEAR(out[1], c.g, 1e-9);
        EXPECT_NEAR(out[2], c.b, 1e-9);
    }
}

TEST(Hsl2Rgb, ZeroSaturationIsGreyWhateverTheHue)
{
    // Hues of -200 and 599 lie outside one turn, so they show that zero saturation bypasses the
    // hue altogether.
    for (double hue : {77.0, 0.0, -200.0, 599.0}) {
        double out[3];
        hsl2rgb(hue, 0, 0.4, out);
        EXPECT_EQ(out[0], 0.4 * 255);
        EXPECT_EQ(out[1], 0.4 * 255);
        EXPECT_EQ(out[2], 0.4 * 255);
    }
    double out[3];
    hsl2rgb(77, 0, 0.4, out);
    EXPECT_EQ(std::trunc(out[0]), 102.0);
}

TEST(Hsl2Rgb, OutputIsNotSnappedToWholeLevels)
{
    double out[3];
    hsl2rgb(300, 1, 0.5, out);
    // The exact comparison pins the order of the arithmetic as well as its result, two
    // representable steps below 255. Rounding inside hsl2rgb would break it.
    EXPECT_EQ(out[2], 254.99999999999994);
}

TEST(Hsl2Rgb, NegativeHueEqualsItsTurnAround)
{
    // This is the hue rgb2hsl gives for 255,0,128, so hsl2rgb has to accept negative hues as they
    // come.
    const double hue = -60.0 * 128 / 255;
    double a[3];
    double b[3];
    hsl2rgb(hue, 1, 0.5, a);
    hsl2rgb(hue + 360, 1, 0.5, b);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-9);
}

TEST(HslRoundTrip, EveryWholeColourComesBackWithinRoundingError)
{
    double worst = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                double hsl[3];
                double rgb[3];
                rgb2hsl(r, g, b, hsl);
                hsl2rgb(hsl[0], hsl[1], hsl[2], rgb);
                // The largest error over all 16,777,216 colours is gathered first and asserted
                // once after the loops.
                worst = std::fmax(worst, std::fabs(rgb[0] - r));
                worst = std::fmax(worst, std::fabs(rgb[1] - g));
                worst = std::fmax(worst, std::fabs(rgb[2] - b));
            }
        }
    }
    EXPECT_LT(worst, 1e-12);
}

TEST(HslRoundTrip, SomeColoursComeBackJustBelow)
{
    double hsl[3];
    double rgb[3];
    rgb2hsl(135, 4, 243, hsl);
    hsl2rgb(hsl[0], hsl[1], hsl[2], rgb);
    // Truncating these would lose a level.
    EXPECT_LT(rgb[0], 135.0);
    EXPECT_LT(rgb[1], 4.0);
    EXPECT_NEAR(rgb[0], 134.99999999999963, 1e-13);
    EXPECT_NEAR(rgb[1], 3.999999999999986, 1e-13);
    EXPECT_NEAR(rgb[2], 243.0, 1e-13);
}

TEST(Fvintage, BlendsTowardsTheWarmTone)
{
    double out[3];
    fvintage(128, 128, 128, 255, out);
    EXPECT_NEAR(out[0], 147, 0.5);
    EXPECT_NEAR(out[1], 136, 0.6);
    EXPECT_NEAR(out[2], 109, 0.5);
    EXPECT_GT(out[0], out[1]);
    EXPECT_GT(out[1], out[2]);

    // An amount of 0 must return the input exactly, not merely within a tolerance.
    fvintage(128, 128, 128, 0, out);
    EXPECT_EQ(out[0], 128.0);
    EXPECT_EQ(out[1], 128.0);
    EXPECT_EQ(out[2], 128.0);

    for (double amount : {0.0, 100.0, 255.0}) {
        fvintage(0, 0, 0, amount, out);
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(out[1], 0.0);
        EXPECT_EQ(out[2], 0.0);
    }
}

TEST(Fvintage, WhiteOvershootsSlightly)
{
    // The luma weights sum to 1.000001, so white's tone is a hair above full.
    double out[3];
    fvintage(255, 255, 255, 255, out);
    EXPECT_GT(out[0], 255.0);
    EXPECT_NEAR(out[0], 255.0001, 0.0001);
}

TEST(Constrain, UpperBoundIsTestedFirst)
{
    EXPECT_EQ(constrain(5, 0, 10), 5.0);
    EXPECT_EQ(constrain(-1, 0, 10), 0.0);
    EXPECT_EQ(constrain(11, 0, 10), 10.0);
    // With the bounds reversed the order of the tests shows: 7 is above 5 and becomes 5, though it
    // is also below 10. Then 3 passes the upper test and is raised to 10.
    EXPECT_EQ(constrain(7, 10, 5), 5.0);
    EXPECT_EQ(constrain(3, 10, 5), 10.0);
}

TEST(ScalarHelpers, BlendMapAndScale)
{
    EXPECT_EQ(mix(100, 200, 256, 256), 100.0);
    EXPECT_EQ(mix(100, 200, 0, 256), 200.0);
    // The third argument over the fourth is the share of the first value: 100 * 64/256 + 200 *
    // 192/256 = 175.
    EXPECT_EQ(mix(100, 200, 64, 256), 175.0);

    EXPECT_EQ(map(5, 0, 10, 0, 100), 50.0);
    // Input beyond the source range is extrapolated, not limited.
    EXPECT_EQ(map(15, 0, 10, 0, 100), 150.0);

    double values[2] = {255, 0};
    // The index picks an entry of values, and that entry weighs the pair: 255 selects the second
    // number, 0 the first.
    EXPECT_EQ(val(0, 10, 20, values), 20.0);
    EXPECT_EQ(val(1, 10, 20, values), 10.0);
    EXPECT_EQ(sq(-3), 9.0);
}

TEST(PackedColour, FieldsAndSpill)
{
    const double packed = color(1, 2, 3);
    // Red is the lowest field and blue the highest: 1 + 512 + 196608 = 197121, which a double and
    // an int32_t both hold exactly.
    EXPECT_EQ(packed, 1 + 2 * 256 + 3 * 65536.0);
    const int32_t p = static_cast<int32_t>(packed);
    EXPECT_EQ(red(p), 1.0);
    EXPECT_EQ(green(p), 2.0);
    EXPECT_EQ(blue(p), 3.0);
    // Not masked: 256 of red is one of green.
    EXPECT_EQ(color(256, 0, 0), color(0, 1, 0));
    EXPECT_EQ(blue(0x00FF0000), 255.0);
}

}  // namespace
