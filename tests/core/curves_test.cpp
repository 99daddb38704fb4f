/*
 * Checks the stored tone curves and the functions that read them. A value is first limited and
 * rounded to an entry from 0 to 255, then one level is taken from that entry; the first tests pin
 * those two steps. The rest check the tables themselves through level(), by samples, by order, by
 * the rules some curves follow and by where their flat ends stop. Entries of lens and xp pack
 * three levels, one byte per channel, while yellowlens has a separate table for each channel with
 * its level in the lowest byte.
 */
#include "core/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The last position is 255 rather than 256, which would lie past the end of a curve.
constexpr int kSampleAt[17] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};

int level(const int32_t* curve, int channel, int i)
{
    // Channel 0 is the lowest byte, so an entry of 0x00030201 gives 1, 2 and 3 for channels 0, 1
    // and 2. Reading the bits here keeps the table checks independent of lookup().
    return (curve[i] >> (8 * channel)) & 0xFF;
}

TEST(CurveIndex, LimitsThenRoundsHalvesAway)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The value just under 0.5 catches rounding done by adding 0.5 and cutting, since that sum
    // rounds up to 1.0. 254.5 catches rounding halves to even, which would give 254. Infinities
    // and 1e300 must be limited before the conversion to int, where they would be out of range,
    // and NaN of either sign goes to entry 0.
    const struct {
        double v;
        int index;
    } cases[] = {
        {-3, 0},
        {0.49999999999999994, 0},
        {0.5, 1},
        {127.5, 128},
        {std::nextafter(127.5, 0.0), 127},
        {254.5, 255},
        {300, 255},
        {inf, 255},
        {-inf, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, 255},
        {-0.0, 0},
        {std::numeric_limits<double>::denorm_min(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curveIndex(c.v), c.index) << c.v;
    }
}

TEST(CurveLookup, ReadsOneStoredLevel)
{
    // This curve maps each entry to itself, so the level returned is the index chosen: 99.6 reads
    // entry 100 and 99.4 reads entry 99.
    const int32_t* bw = xp[6];
    EXPECT_EQ(lookup(bw, kRed, 99.6), 100.0);
    EXPECT_EQ(lookup(bw, kBlue, 99.4), 99.0);
    const int32_t* vintage = xp[7];
    EXPECT_EQ(lookup(vintage, kGreen, 0), 51.0);
    EXPECT_EQ(lookup(vintage, kGreen, 128), 128.0);
    EXPECT_EQ(lookup(vintage, kGreen, 255), 204.0);

    const int32_t* brighten = lens[1];
    // 212.5 rounds to entry 213, where this curve first reaches 255; the next double below it
    // reads entry 212, which is still lower.
    EXPECT_EQ(lookup(brighten, kRed, 212.5), 255.0);
    EXPECT_LT(lookup(brighten, kRed, std::nextafter(212.5, 0.0)), 255.0);
    const int32_t* darken = lens[3];
    EXPECT_EQ(lookup(darken, kRed, 255), 213.0);
    // Entries 0 and 1 hold 0 and entry 2 is the first above it, so the step falls exactly at 1.5.
    EXPECT_EQ(lookup(darken, kRed, std::nextafter(1.5, 0.0)), 0.0);
    EXPECT_GT(lookup(darken, kRed, 1.5), 0.0);
}

TEST(Fyellowlens, EachChannelThroughItsCurve)
{
    // Inputs past either end read the end entries, and NaN reads entry 0. Blue's curve starts at
    // 35, so even black or NaN input comes out with some blue.
    const struct {
        double in[3];
        double out[3];
    } cases[] = {
        {{0, 0, 0}, {0, 0, 35}},
        {{128, 128, 128}, {139, 133, 116}},
        {{255, 255, 255}, {240, 237, 201}},
        {{400, 300, 1000}, {240, 237, 201}},
        {{-5, -5, -5}, {0, 0, 35}},
        {{std::nan(""), std::nan(""), std::nan("")}, {0, 0, 35}},
    };
    for (const auto& c : cases) {
        double out[3];
        fyellowlens(c.in[0], c.in[1], c.in[2], out);
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out[ch], c.out[ch]) << c.in[0] << " channel " << ch;
    }
}

// Every curve the look reads, with its levels at every 16th entry and at the last.
struct SampledCurve {
    const char* name;
    const int32_t* curve;
    // The yellowlens rows use kRed for all three colours, because each of those tables keeps its
    // level in the lowest byte.
    int channel;
    int samples[17];
};

// Samples pair with kSampleAt by position: the fifth number of "warm red", 72, is the level at
// entry 64. The grey curves and BW are listed by their red field alone; the grey-curve test
// further down ties green and blue to it.
const SampledCurve kSampled[] = {
    {"warm red", yellowlens[0], kRed, {0, 18, 37, 55, 72, 91, 107, 123, 139, 155, 170, 183, 196, 208, 220, 230, 240}},
    {"warm green", yellowlens[1], kRed, {0, 17, 34, 51, 68, 86, 102, 118, 133, 149, 163, 178, 190, 203, 216, 227, 237}},
    {"warm blue", yellowlens[2], kRed, {35, 45, 55, 64, 75, 86, 96, 106, 116, 127, 137, 148, 159, 169, 179, 190, 201}},
    {"F.Zuiko red", lens[2], kRed, {6, 22, 38, 55, 71, 88, 104, 121, 138, 154, 169, 183, 197, 209, 221, 233, 243}},
    {"F.Zuiko green", lens[2], kGreen, {9, 24, 40, 57, 74, 91, 108, 125, 141, 156, 170, 184, 197, 210, 222, 234, 246}},
    {"F.Zuiko blue", lens[2], kBlue, {7, 24, 40, 57, 72, 88, 102, 117, 131, 145, 158, 172, 184, 197, 209, 221, 232}},
    {"Expired red", lens[4], kRed, {62, 76, 88, 101, 113, 124, 135, 145, 155, 163, 171, 179, 186, 193, 199, 205, 210}},
    {"Expired green", lens[4], kGreen, {32, 42, 52, 63, 75, 88, 102, 117, 132, 150, 168, 184, 200, 214, 224, 233, 240}},
    {"Expired blue", lens[4], kBlue, {55, 64, 73, 81, 91, 99, 108, 118, 127, 136, 144, 153, 162, 172, 181, 190, 198}},
    {"brighten", lens[1], kRed, {0, 27, 54, 80, 105, 129, 152, 174, 193, 210, 225, 238, 247, 253, 255, 255, 255}},
    {"darken", lens[3], kRed, {0, 8, 16, 24, 33, 42, 52, 63, 74, 87, 101, 116, 133, 151, 171, 192, 213}},
    {"Type1 red", xp[0], kRed, {23, 32, 43, 54, 67, 82, 98, 114, 130, 146, 162, 177, 192, 207, 223, 239, 255}},
    {"Type1 green", xp[0], kGreen, {23, 40, 56, 75, 93, 113, 132, 151, 169, 184, 199, 212, 224, 234, 242, 249, 255}},
    {"Type1 blue", xp[0], kBlue, {63, 81, 98, 113, 127, 139, 151, 161, 170, 180, 188, 196, 204, 212, 220, 228, 236}},
    {"Type2 red", xp[1], kRed, {23, 28, 34, 43, 56, 73, 93, 114, 137, 160, 183, 206, 229, 251, 255, 255, 255}},
    {"Type2 green", xp[1], kGreen, {23, 34, 47, 60, 77, 97, 117, 137, 158, 176, 194, 209, 223, 234, 243, 249, 255}},
    {"Type2 blue", xp[1], kBlue, {47, 62, 77, 92, 106, 119, 132, 144, 157, 168, 179, 190, 201, 211, 221, 231, 240}},
    {"Type3 red", xp[2], kRed, {0, 1, 4, 7, 10, 16, 24, 35, 50, 70, 95, 124, 154, 185, 213, 235, 255}},
    {"Type3 green", xp[2], kGreen, {0, 12, 25, 39, 55, 71, 90, 107, 126, 143, 160, 176, 190, 203, 214, 226, 235}},
    {"Type3 blue", xp[2], kBlue, {0, 12, 25, 39, 53, 69, 85, 101, 116, 130, 143, 154, 166, 176, 185, 195, 202}},
    {"Type4 red", xp[3], kRed, {0, 4, 9, 17, 28, 43, 61, 82, 106, 132, 160, 189, 219, 249, 255, 255, 255}},
    {"Type4 green", xp[3], kGreen, {0, 9, 20, 32, 47, 65, 85, 106, 129, 151, 173, 193, 211, 226, 238, 247, 255}},
    {"Type4 blue", xp[3], kBlue, {20, 33, 47, 60, 74, 87, 101, 114, 128, 141, 155, 168, 182, 195, 209, 222, 235}},
    {"Type5 red", xp[4], kRed, {21, 34, 47, 60, 73, 86, 99, 112, 125, 138, 152, 165, 178, 191, 204, 217, 229}},
    {"Type5 green", xp[4], kGreen, {0, 13, 30, 46, 62, 79, 95, 112, 128, 144, 161, 177, 194, 210, 226, 243, 255}},
    {"Type5 blue", xp[4], kBlue, {0, 0, 0, 10, 32, 55, 77, 100, 123, 145, 168, 190, 213, 235, 255, 255, 255}},
    {"E6C41 red", xp[5], kRed, {0, 0, 0, 2, 5, 12, 23, 45, 79, 120, 159, 191, 216, 233, 243, 250, 255}},
    {"E6C41 green", xp[5], kGreen, {0, 6, 14, 27, 47, 69, 96, 124, 150, 175, 197, 214, 228, 238, 245, 250, 255}},
    {"E6C41 blue", xp[5], kBlue, {0, 17, 47, 79, 104, 122, 133, 142, 149, 157, 166, 179, 193, 209, 226, 242, 255}},
    {"BW red", xp[6], kRed, {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255}},
    {"Vintage", xp[7], kRed, {51, 52, 54, 57, 62, 70, 84, 103, 128, 154, 172, 185, 194, 199, 202, 203, 204}},
};

TEST(Curves, HoldEverySampledLevel)
{
    for (const auto& c : kSampled) {
        for (int s = 0; s < 17; ++s) {
            EXPECT_EQ(level(c.curve, c.channel, kSampleAt[s]), c.samples[s]) << c.name << " at " << kSampleAt[s];
        }
    }
}

TEST(Curves, EveryReadCurveIsNonDecreasing)
{
    // "Expired Film" is allowed one-level dips; ours has none, so it is held to the same rule.
    for (const auto& c : kSampled) {
        for (int i = 1; i < 256; ++i) {
            // ASSERT ends the whole test at the first dip, so one bad entry does not bring a flood
            // of messages.
            ASSERT_LE(level(c.curve, c.channel, i - 1), level(c.curve, c.channel, i)) << c.name << " at " << i;
        }
    }
    // This pass takes in the green and blue fields of the xp rows that the sample table lists by
    // red alone.
    for (int row = 0; row < 8; ++row) {
        for (int ch = 0; ch < 3; ++ch) {
            for (int i = 1; i < 256; ++i) {
                ASSERT_LE(level(xp[row], ch, i - 1), level(xp[row], ch, i)) << "xp " << row << "/" << ch;
            }
        }
    }
}

TEST(Curves, GreyCurvesHaveEqualFieldsAndEmptyTopByte)
{
    const int32_t* grey[] = {lens[1], lens[3], xp[6], xp[7]};
    for (const int32_t* curve : grey) {
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(level(curve, kGreen, i), level(curve, kRed, i));
            EXPECT_EQ(level(curve, kBlue, i), level(curve, kRed, i));
        }
    }
    for (int row = 0; row < 8; ++row) {
        for (int i = 0; i < 256; ++i) {
            // A negative entry would shift to a nonzero value, so this also rules out a set sign
            // bit.
            ASSERT_EQ(lens[row][i] >> 24, 0);
            ASSERT_EQ(xp[row][i] >> 24, 0);
        }
    }
    for (int ch = 0; ch < 3; ++ch) {
        for (int i = 0; i < 256; ++i) {
            ASSERT_GE(yellowlens[ch][i], 0);
            // A yellowlens entry is a bare level, so it has to fit the lowest byte with the upper
            // fields empty.
            ASSERT_LE(yellowlens[ch][i], 255);
        }
    }
}

// Nearest integer of num/den for num >= 0 (no rule lands on a half).
int roundedRatio(int num, int den)
{
    // Adding half the divisor before the division rounds to nearest in integers alone. For
    // 8540/255, about 33.49, this is 17335/510, which cuts to 33. A negative numerator would be
    // cut towards zero and round wrongly.
    return (2 * num + den) / (2 * den);
}
int limitedLevel(int n)
{
    // The straight lines below run past the top: at entry 255 the green rule gives 252 * 255 /
    // 249, about 258, which becomes 255.
    return n < 0 ? 0 : (n > 255 ? 255 : n);
}

TEST(Curves, RuleDefinedCurvesFollowTheirRules)
{
    for (int i = 0; i < 256; ++i) {
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(level(xp[6], ch, i), i);
        // A straight line from 20 at entry 0 to 235 at entry 255; the red rule below runs from 21
        // to 229 in the same way.
        EXPECT_EQ(level(xp[3], kBlue, i), roundedRatio(20 * 255 + 215 * i, 255)) << i;
        EXPECT_EQ(level(xp[4], kRed, i), roundedRatio(21 * 255 + 208 * i, 255)) << i;
        // Testing i before dividing keeps the numerator from going negative, as roundedRatio
        // requires. The line leaves 0 at entry 3 and meets 255 at 252, which is 249 entries later.
        const int green = i < 3 ? 0 : limitedLevel(roundedRatio((i - 3) * 255, 249));
        EXPECT_EQ(level(xp[4], kGreen, i), green) << i;
        // The same shape between entries 41 and 222, 181 entries apart.
        const int blue = i < 41 ? 0 : limitedLevel(roundedRatio((i - 41) * 255, 181));
        EXPECT_EQ(level(xp[4], kBlue, i), blue) << i;
    }
    // The corners are repeated as plain numbers, so a mistake in the two helpers cannot hide a
    // matching mistake in a table. Entry 251, for example, is 248 * 255 / 249, about 253.98, hence
    // 254.
    EXPECT_EQ(level(xp[4], kGreen, 3), 0);
    EXPECT_EQ(level(xp[4], kGreen, 4), 1);
    EXPECT_EQ(level(xp[4], kGreen, 251), 254);
    EXPECT_EQ(level(xp[4], kGreen, 252), 255);
    EXPECT_EQ(level(xp[4], kBlue, 41), 0);
    EXPECT_EQ(level(xp[4], kBlue, 42), 1);
    EXPECT_EQ(level(xp[4], kBlue, 221), 254);
    EXPECT_EQ(level(xp[4], kBlue, 222), 255);
}

// Flat runs at the ends: `low` from entry 0 through lowEnd, `high` from highStart through 255,
// and nowhere else (the entries next to the runs differ).
struct FlatRuns {
    const char* name;
    const int32_t* curve;
    int channel;
    // lowEnd and highStart both belong to their runs. The test also reads lowEnd + 1 and highStart
    // - 1, so lowEnd must stay below 255 and highStart above 0.
    int low, lowEnd;
    int high, highStart;
};

TEST(Curves, FlatRunsEndWhereStated)
{
    // A run may be a single entry: "brighten" has 0 at entry 0 alone, and "darken" reaches 213
    // only at entry 255.
    const FlatRuns runs[] = {
        {"brighten", lens[1], kRed, 0, 0, 255, 213},
        {"darken", lens[3], kRed, 0, 1, 213, 255},
        {"Type1 red", xp[0], kRed, 23, 1, 255, 255},
        {"Type2 red", xp[1], kRed, 23, 2, 255, 211},
        {"Type3 red", xp[2], kRed, 0, 3, 255, 255},
        {"Type4 red", xp[3], kRed, 0, 2, 255, 211},
        {"E6C41 red", xp[5], kRed, 0, 32, 255, 253},
        {"Vintage", xp[7], kRed, 51, 5, 204, 250},
    };
    for (const auto& r : runs) {
        for (int i = 0; i <= r.lowEnd; ++i) EXPECT_EQ(level(r.curve, r.channel, i), r.low) << r.name << " " << i;
        // The strict comparison proves the run stops here; a run one entry longer than stated
        // would fail.
        EXPECT_GT(level(r.curve, r.channel, r.lowEnd + 1), r.low) << r.name;
        for (int i = r.highStart; i < 256; ++i) EXPECT_EQ(level(r.curve, r.channel, i), r.high) << r.name << " " << i;
        EXPECT_LT(level(r.curve, r.channel, r.highStart - 1), r.high) << r.name;
    }
    EXPECT_EQ(level(xp[7], kRed, 128), 128);
}

}  // namespace
