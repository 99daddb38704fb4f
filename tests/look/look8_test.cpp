/*
 * Pins the 8-bit look with single pixels that can be worked out by hand, then checks that settings
 * outside their normal range still give a defined result. The tests start from neutralLook(),
 * which by itself leaves a pixel unchanged, alter a few fields and render through render8. The
 * tables kExamples and kCircle pair such alterations with a position, an input and the expected
 * output, while the curve tests take their expected levels from the stored tables. The robustness
 * test runs render16 on the same settings too, because both depths have to hold there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "core/curves.h"
#include "look_settings.h"

namespace {

PF_Pixel grey(uint8_t v, uint8_t alpha = 200)
{
    // Alpha comes first in the pixel, so the braced literals in the tables below read alpha, red,
    // green, blue.
    return PF_Pixel{alpha, v, v, v};
}

struct Example {
    const char* name;
    // A plain function pointer, so the lambdas in the tables can't capture anything.
    void (*settings)(LookInfo&);
    int x, y;
    PF_Pixel in;
    PF_Pixel out;
};

void none(LookInfo&)
{
}

// Results are truncated, not rounded. In the corner burn of 200 the offset is 255 / 6 = 42.5,
// leaving 157.5, and the full-weight burn gives 2 * 157.5 - 255 = 60. For 100 the doubled value,
// 115, is below 255, so the burn gives 0.
const Example kExamples[] = {
    {"identity at centre", none, 50, 40, {77, 10, 128, 250}, {77, 10, 128, 250}},
    {"identity at corner", none, 0, 0, {77, 10, 128, 250}, {77, 10, 128, 250}},
    {"corner burn of 200", [](LookInfo& i) { i.vignetteAmount = 255; }, 0, 0, grey(200), grey(60)},
    {"corner burn of 100", [](LookInfo& i) { i.vignetteAmount = 255; }, 0, 0, grey(100), grey(0)},
    {"full-radius dodge",
        [](LookInfo& i) {
            // At the centre the dodge weight is dodge * radius / radiusScale. Full radius makes it
            // 255, which doubles 100 to 200; a weight of 170 in the next example gives 100 + 100 *
            // 170 / 255 = 166.7, stored as 166.
            i.dodge = 255;
            i.vignetteRadius = 255;
        },
        50, 40, grey(100), grey(200)},
    {"dodge at radius 170", [](LookInfo& i) { i.dodge = 255; }, 50, 40, grey(100), grey(166)},
    {"Type2 +127 on 100",
        [](LookInfo& i) {
            // At 127 the overlay replaces the value entirely. Below 128 it is h * v * 2 / 255, so
            // green with h = 101 gives 79.2 and is stored as 79.
            i.colorType = kColorType2;
            i.colorAmount = 127;
        },
        3, 3, grey(100), {200, 1, 79, 125}},
    {"Type2 -127 on 100",
        [](LookInfo& i) {
            // A negative amount selects the other overlay colour; its size alone sets the
            // strength.
            i.colorType = kColorType2;
            i.colorAmount = -127;
        },
        3, 3, grey(100), {200, 84, 46, 18}},
    {"Type2 +127 on 200",
        [](LookInfo& i) {
            // From 128 up the other half of the overlay applies: red with h = 2 gives (202 - 1.57)
            // * 2 - 255 = 145.9, stored as 145.
            i.colorType = kColorType2;
            i.colorAmount = 127;
        },
        3, 3, grey(200), {200, 145, 188, 214}},
    {"Type2 -127 on 200",
        [](LookInfo& i) {
            i.colorType = kColorType2;
            i.colorAmount = -127;
        },
        3, 3, grey(200), {200, 191, 170, 155}},
    {"Type2 at 0", [](LookInfo& i) { i.colorType = kColorType2; }, 3, 3, {77, 10, 128, 250}, {77, 10, 128, 250}},
    {"Type1 +127", [](LookInfo& i) { i.colorAmount = 127; }, 3, 3, grey(100), {200, 100, 110, 68}},
    {"Type1 -127", [](LookInfo& i) { i.colorAmount = -127; }, 3, 3, grey(100), {200, 100, 89, 131}},
    {"contrast, middle", [](LookInfo& i) { i.contrast = 255; }, 50, 40, {5, 64, 192, 128}, {5, 48, 208, 128}},
    {"contrast, ends", [](LookInfo& i) { i.contrast = 255; }, 50, 40, {5, 0, 255, 127}, {5, 0, 255, 127}},
    {"BW", [](LookInfo& i) { i.xProcessType = kXProcessBW; }, 50, 40, {255, 200, 100, 50}, grey(107, 255)},
    {"BW white", [](LookInfo& i) { i.xProcessType = kXProcessBW; }, 50, 40, grey(255, 0), grey(255, 0)},
    {"E6C41", [](LookInfo& i) { i.xProcessType = kXProcessE6C41; }, 50, 40, {255, 200, 100, 50}, {255, 185, 105, 65}},
};

void circleOf50(LookInfo& i)
{
    // With the scale at 255 the radius in pixels equals the setting, 50. The point (80, 80) is 30
    // and 40 away from the centre (50, 40), so it lies exactly on the circle, where both offset
    // and weight are 0. One pixel further out the offset is about 0.17, enough for truncation to
    // turn 100 into 99.
    i.radiusScale = 255;
    i.vignetteRadius = 50;
    i.vignetteAmount = 255;
    i.dodge = 255;
}

void radius(LookInfo& i, double r)
{
    // Burn and dodge are both at full strength, so a pixel put on the wrong side of the circle
    // gets the wrong one of the two. Radius 0 becomes a tiny positive radius, which leaves only
    // the centre pixel inside.
    i.vignetteRadius = r;
    i.vignetteAmount = 255;
    i.dodge = 255;
}

const Example kCircle[] = {
    {"on the circle", circleOf50, 80, 80, grey(100), grey(100)},
    {"just inside", circleOf50, 80, 79, grey(100), grey(100)},
    {"just outside", circleOf50, 80, 81, grey(100), grey(99)},
    {"radius 0, centre", [](LookInfo& i) { radius(i, 0); }, 50, 40, grey(100), grey(100)},
    {"radius 0, next to centre", [](LookInfo& i) { radius(i, 0); }, 51, 40, grey(100), grey(99)},
    {"radius 255, corner", [](LookInfo& i) { radius(i, 255); }, 0, 0, grey(100), grey(100)},
};

TEST(Look8, WorkedExamples)
{
    for (const auto& e : kExamples) {
        LookInfo info = neutralLook();
        e.settings(info);
        EXPECT_EQ(render8(info, e.x, e.y, e.in), e.out) << e.name;
    }
}

TEST(Look8, CircleBoundaryAndRadiusEnds)
{
    for (const auto& e : kCircle) {
        LookInfo info = neutralLook();
        e.settings(info);
        EXPECT_EQ(render8(info, e.x, e.y, e.in), e.out) << e.name;
    }
}

// With everything else at rest a curve's weight of 255 (or the warm lens, or a lens
// pre-curve) gives exactly the stored level of each channel.
TEST(Look8, FullWeightCurvesGiveTheStoredLevel)
{
    for (int v = 0; v < 256; ++v) {
        // 7 is odd, so v * 7 modulo 256 also runs through each byte value once, in another order
        // than red and green.
        const PF_Pixel in{42, uint8_t(v), uint8_t(255 - v), uint8_t((v * 7) & 0xFF)};
        const int levels[3] = {in.red, in.green, in.blue};
        // Only these five types are used because the later ones add a step of their own before or
        // after the curve, and the output would no longer be the stored level.
        for (int row = xpRow(kXProcessType1); row <= xpRow(kXProcessType5); ++row) {
            LookInfo info = neutralLook();
            info.xProcessType = row + 1;
            info.xProcess = 255;
            const PF_Pixel out = render8(info, 50, 40, in);
            const uint8_t got[3] = {out.red, out.green, out.blue};
            for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], lookup(xp[row], c, levels[c])) << row << " " << v;
        }
        const struct {
            int32_t lensType;
            const int32_t* rows[3];
        } lenses[] = {
            {kLensZuiko, {lens[kZuikoRow], lens[kZuikoRow], lens[kZuikoRow]}},
            {kLensExpiredFilm, {lens[kExpiredFilmRow], lens[kExpiredFilmRow], lens[kExpiredFilmRow]}},
            {kLensWarm, {yellowlens[0], yellowlens[1], yellowlens[2]}},
        };
        for (const auto& l : lenses) {
            LookInfo info = neutralLook();
            info.lensType = l.lensType;
            const PF_Pixel out = render8(info, 50, 40, in);
            const uint8_t got[3] = {out.red, out.green, out.blue};
            // The two pre-curves pack three channels into one row, read by channel field; the warm
            // lens has a row per channel, each read through its red field.
            const bool packed = l.lensType != kLensWarm;
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(got[c], lookup(l.rows[c], packed ? c : kRed, levels[c])) << l.lensType << " " << v;
            }
            ASSERT_EQ(out.alpha, 42);
        }
    }
}

// At the slider's ends the brightness blend is all but entirely the grey curve's level.
TEST(Look8, BrightnessEndsFollowTheirCurves)
{
    for (int v = 0; v < 256; ++v) {
        // Both ends lie 0.9 from the neutral 1, where the blend gives the curve full weight. 1.9 -
        // 1 falls just short of 0.9 in doubles, so truncation may land one level low, which the
        // two bounds below allow.
        for (const auto& [brightness, row] : {std::pair{1.9, kBrightenRow}, std::pair{0.1, kDarkenRow}}) {
            LookInfo info = neutralLook();
            info.brightness = brightness;
            const PF_Pixel out = render8(info, 50, 40, grey(uint8_t(v)));
            const int e = static_cast<int>(lookup(lens[row], kRed, v));
            ASSERT_LE(out.red, e) << brightness << " " << v;
            ASSERT_GE(out.red + 1, e) << brightness << " " << v;
            ASSERT_EQ(out.green, out.red);
            ASSERT_EQ(out.blue, out.red);
        }
    }
}

TEST(Look8, SelectorsOutsideTheirRangeTakeTheNearestEnd)
{
    // Colour type is only ever 1 or 2; other values are taken to the nearer of the two.
    for (const auto& [odd, end] : {std::pair<int32_t, int32_t>{0, kColorType1}, {-3, kColorType1},
             {kColorTypeCount + 1, kColorType2}, {77, kColorType2}}) {
        LookInfo a = neutralLook();
        // The amount must not be 0: both colour types would then leave the pixel alone and a wrong
        // choice would go unnoticed.
        a.colorAmount = -90;
        LookInfo b = a;
        a.colorType = odd;
        b.colorType = end;
        EXPECT_EQ(render8(a, 5, 5, grey(150)), render8(b, 5, 5, grey(150))) << "colorType " << odd;
    }

    const struct {
        bool lens;
        int32_t odd, end;
    } cases[] = {
        {true, 0, kLensNormal},
        {true, -7, kLensNormal},
        {true, std::numeric_limits<int32_t>::min(), kLensNormal},
        {true, kLensTypeCount + 1, kLensWarm},
        {true, 99, kLensWarm},
        {true, std::numeric_limits<int32_t>::max(), kLensWarm},
        {false, 0, kXProcessType1},
        {false, -5, kXProcessType1},
        {false, std::numeric_limits<int32_t>::min(), kXProcessType1},
        {false, kXProcessTypeCount + 1, kXProcessVintage},
        {false, 99, kXProcessVintage},
        {false, std::numeric_limits<int32_t>::max(), kXProcessVintage},
    };
    const PF_Pixel pixels[] = {{255, 200, 100, 50}, {7, 30, 140, 250}, grey(128)};
    for (const auto& c : cases) {
        LookInfo odd = neutralLook();
        // A process weight above 0 lets the chosen curve row show in the pixel.
        odd.xProcess = 180;
        odd.contrast = 60;
        // Copied after the shared settings, so the two looks differ only in the selector set next.
        LookInfo end = odd;
        (c.lens ? odd.lensType : odd.xProcessType) = c.odd;
        (c.lens ? end.lensType : end.xProcessType) = c.end;
        for (const auto& p : pixels) {
            EXPECT_EQ(render8(odd, 10, 20, p), render8(end, 10, 20, p)) << (c.lens ? "lens " : "xp ") << c.odd;
        }
    }
}

// Values the parameter sliders never produce: the look must still give a defined pixel
// (the sanitizer build checks that every conversion and index is defined) and the same
// one every time.
TEST(LookRobustness, OddSettingsGiveDefinedRepeatablePixels)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers NaN, infinities, values that overflow when multiplied, the smallest denormal,
    // negative zero, and 256 and -128, just past the 255 and -127 used above.
    const double oddDoubles[] = {nan, -nan, inf, -inf, 1e308, -1e308, 4.9e-324, -0.0, 256, -128, 1e9};
    const int32_t oddInts[] = {std::numeric_limits<int32_t>::min(), -1, 0, 3, 9, std::numeric_limits<int32_t>::max()};
    double LookInfo::*doubles[] = {&LookInfo::vignetteRadius, &LookInfo::vignetteAmount, &LookInfo::dodge,
        &LookInfo::colorAmount, &LookInfo::contrast, &LookInfo::brightness, &LookInfo::xProcess,
        &LookInfo::radiusScale};
    int32_t LookInfo::*ints[] = {
        &LookInfo::colorType, &LookInfo::xProcessType, &LookInfo::lensType, &LookInfo::width, &LookInfo::height};
    // The smallest int32_t as x would overflow if the centre were subtracted in integers; the
    // distance has to be taken in doubles.
    const int where[][2] = {{50, 40}, {0, 0}, {100000, -100000}, {std::numeric_limits<int32_t>::min(), 7}};

    auto check = [&](const LookInfo& info) {
        for (const auto& p : where) {
            for (int32_t type = 1; type <= 8; ++type) {
                LookInfo withType = info;
                // All eight process types are tried unless the process type is itself the odd
                // value under test, which must be kept.
                if (info.xProcessType == 1) withType.xProcessType = type;
                const PF_Pixel in8{3, 250, 17, 128};
                // Red starts above full intensity, so the bounds of 32768 below also check that
                // output is capped.
                const PF_Pixel16 in16{3, 65535, 17, 32768};
                const PF_Pixel a8 = render8(withType, p[0], p[1], in8);
                const PF_Pixel16 a16 = render16(withType, p[0], p[1], in16);
                ASSERT_EQ(render8(withType, p[0], p[1], in8), a8);
                ASSERT_EQ(render16(withType, p[0], p[1], in16), a16);
                ASSERT_EQ(a8.alpha, 3);
                ASSERT_EQ(a16.alpha, 3);
                ASSERT_LE(a16.red, 32768);
                ASSERT_LE(a16.green, 32768);
                ASSERT_LE(a16.blue, 32768);
            }
        }
    };
    for (auto field : doubles) {
        for (double v : oddDoubles) {
            LookInfo info = neutralLook();
            // Vignette, dodge and tint are switched on so that the odd value enters their
            // arithmetic instead of being multiplied by 0.
            info.vignetteAmount = 200;
            info.dodge = 200;
            info.colorType = 2;
            info.colorAmount = 50;
            info.*field = v;
            check(info);
        }
    }
    for (auto field : ints) {
        for (int32_t v : oddInts) {
            LookInfo info = neutralLook();
            info.vignetteAmount = 200;
            info.*field = v;
            check(info);
        }
    }
    // A radius that is not a number is "not above the smallest radius" and takes the tiny
    // one, like radius 0.
    LookInfo nanRadius = neutralLook();
    // Comparing NaN with the smallest radius is false, as it is for 0, so both settings must end
    // in the same pixels.
    nanRadius.vignetteRadius = nan;
    nanRadius.vignetteAmount = 255;
    nanRadius.dodge = 255;
    LookInfo zeroRadius = nanRadius;
    zeroRadius.vignetteRadius = 0;
    for (const auto& p : where) {
        EXPECT_EQ(render8(nanRadius, p[0], p[1], PF_Pixel{1, 100, 150, 200}),
            render8(zeroRadius, p[0], p[1], PF_Pixel{1, 100, 150, 200}));
    }

    // Full radius: a pixel beyond the half-diagonal divides by zero.
    LookInfo info = neutralLook();
    // The radius then equals radiusScale, so the divisor radiusScale - r is 0. For the far
    // positions the quotient is infinite and the blend turns into NaN, which the output conversion
    // has to bring to 0.
    info.vignetteRadius = 255;
    info.vignetteAmount = 255;
    check(info);
}

}  // namespace
