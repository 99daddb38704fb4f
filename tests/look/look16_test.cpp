/*
 * Checks the deep (16-bit) look one pixel at a time, with 32768 as full channel intensity. The
 * tests start from neutralLook(), switch on the settings under test, render through render16 and
 * compare the pixel or its alpha. Expected curve results come from the stored tables by way of two
 * local helpers: indexOfDeep picks the table entry for an input channel and deepOfLevel turns the
 * entry's level into a deep value.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/curves.h"
#include "look_settings.h"

namespace {

// The deep output of a whole working level n.
uint16_t deepOfLevel(int n)
{
    // The cast truncates, as the look's own output conversion does: level 1 is 128.5 and becomes
    // 128.
    return static_cast<uint16_t>(n / 255.0 * 32768);
}

// The curve index of deep channel c, from the rule in integers: round(c * 255 / 32768),
// halves up.
int indexOfDeep(int c)
{
    // Adding half the divisor before dividing does the rounding: 64 gives 65408 / 65536 = 0, 65
    // gives 65918 / 65536 = 1, and the exact half at 16384 (127.5) goes to 128.
    return (2 * c * 255 + 32768) / 65536;
}

PF_Pixel16 deepGrey(uint16_t v, uint16_t alpha = 65535)
{
    return PF_Pixel16{alpha, v, v, v};
}

TEST(Look16, LensPreCurveSnapsToTheRoundedIndex)
{
    LookInfo info = neutralLook();
    info.lensType = kLensZuiko;
    // Deep 64 is 0.498 on the working scale and 65 is 0.506, so they fall to indices 0 and 1; 128
    // is 0.996 and still shares index 1.
    const PF_Pixel16 at0 = render16(info, 50, 40, deepGrey(0));
    const PF_Pixel16 at64 = render16(info, 50, 40, deepGrey(64));
    const PF_Pixel16 at65 = render16(info, 50, 40, deepGrey(65));
    const PF_Pixel16 at128 = render16(info, 50, 40, deepGrey(128));
    EXPECT_EQ(at0, at64);
    EXPECT_EQ(at65, at128);
    EXPECT_NE(at64, at65);
    EXPECT_EQ(at64.red, deepOfLevel(6));
    EXPECT_EQ(at64.green, deepOfLevel(9));
    EXPECT_EQ(at64.blue, deepOfLevel(7));
    const PF_Pixel16 full = render16(info, 50, 40, deepGrey(32768));
    EXPECT_EQ(full.red, deepOfLevel(243));
    // Inputs above 32768 are limited to index 255 before the lookup, so they match full intensity.
    for (int v = 32769; v <= 65535; ++v) ASSERT_EQ(render16(info, 50, 40, deepGrey(uint16_t(v))), full) << v;
}

// A step that takes a table level outright leaves one of 256 deep values per channel.
TEST(Look16, FullWeightCurvesGiveWholeLevels)
{
    for (int v = 0; v <= 32768; ++v) {
        // 7919 shares no factor with 32769, so blue, like red and green, takes each value from 0
        // to 32768 once.
        const PF_Pixel16 in{7, uint16_t(v), uint16_t(32768 - v), uint16_t((v * 7919) % 32769)};
        const int channels[3] = {in.red, in.green, in.blue};
        for (int row = xpRow(kXProcessType1); row <= xpRow(kXProcessType5); ++row) {
            LookInfo info = neutralLook();
            // Rows count from 0 and the setting from 1.
            info.xProcessType = row + 1;
            info.xProcess = 255;
            const PF_Pixel16 out = render16(info, 50, 40, in);
            const uint16_t got[3] = {out.red, out.green, out.blue};
            for (int c = 0; c < 3; ++c) {
                const int e = (xp[row][indexOfDeep(channels[c])] >> (8 * c)) & 0xFF;
                ASSERT_EQ(got[c], deepOfLevel(e)) << row << " " << channels[c];
            }
        }
        LookInfo info = neutralLook();
        info.lensType = kLensWarm;
        const PF_Pixel16 out = render16(info, 50, 40, in);
        const uint16_t got[3] = {out.red, out.green, out.blue};
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], deepOfLevel(yellowlens[c][indexOfDeep(channels[c])])) << v;
        ASSERT_EQ(out.alpha, 7);
    }
    EXPECT_EQ(deepOfLevel(1), 128);
    EXPECT_EQ(deepOfLevel(255), 32768);
}

TEST(Look16, AlphaWordIsCopied)
{
    for (uint16_t alpha : {0, 1, 32768, 65535}) {
        LookInfo info = neutralLook();
        info.contrast = 100;
        EXPECT_EQ(render16(info, 1, 2, deepGrey(1000, alpha)).alpha, alpha);
    }
}

// Channels above full intensity are capped by the first limit they meet; only the
// vintage pre-tone, when no lens pre-curve comes first, sees them as they are.
TEST(Look16, ChannelsAboveFullIntensity)
{
    for (int32_t lensType = 1; lensType <= kLensTypeCount; ++lensType) {
        for (int32_t type = 1; type <= kXProcessTypeCount; ++type) {
            LookInfo info = neutralLook();
            info.lensType = lensType;
            info.xProcessType = type;
            info.xProcess = 255;
            info.contrast = 90;
            info.colorType = kColorType2;
            info.colorAmount = 40;
            info.vignetteAmount = 100;
            const PF_Pixel16 full = render16(info, 3, 5, PF_Pixel16{1, 32768, 0, 0});
            const PF_Pixel16 over = render16(info, 3, 5, PF_Pixel16{1, 65535, 0, 0});
            // The other two lenses look their curve up first, and that caps the index at 255. The
            // warm lens runs last, too late to cap what the vintage tone reads.
            const bool vintageSeesIt = type == kXProcessVintage && (lensType == kLensNormal || lensType == kLensWarm);
            if (vintageSeesIt) {
                EXPECT_NE(full, over) << "lens " << lensType;
            } else {
                EXPECT_EQ(full, over) << "lens " << lensType << " type " << type;
            }
        }
    }
}

TEST(Look16, WhiteUnderE6C41StaysFull)
{
    LookInfo info = neutralLook();
    info.xProcessType = kXProcessE6C41;
    // White and black have equal channels, so they count as grey and skip the saturation
    // divisions, whose divisors would be 0 here.
    EXPECT_EQ(render16(info, 50, 40, deepGrey(32768)), deepGrey(32768));
    EXPECT_EQ(render16(info, 50, 40, deepGrey(0)), deepGrey(0));
}

}  // namespace
