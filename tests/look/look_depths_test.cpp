// What the look does alike at 8 and 16 bits per channel, one typed test for both depths: the
// neutral look changes no value, a null reference writes nothing, and the row kernel's runs
// (at 8 bits on PF_Pixel and on frei0r's words too) write nothing when empty and work in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "look_settings.h"

namespace {

struct EightBits {
    using Pixel = PF_Pixel;
    static constexpr auto gain = MySimpleGainFunc8;
    static constexpr auto row = &LookBuild::row8;
    static constexpr int kTop = 255;  // the values 0 to kTop are the depth's range
    // Where the neutral look is checked on its 100 x 80 layer: centre, corners.
    static constexpr int kWhere[][2] = {{50, 40}, {0, 0}, {99, 79}, {0, 79}, {99, 0}};
    // A pixel for each value v of the range, its channels apart.
    static Pixel spread(int v) { return Pixel{uint8_t(v), uint8_t(v), uint8_t(255 - v), uint8_t((v * 7) & 0xFF)}; }
    // Pixel i of a run of 21.
    static Pixel ofRun(int i) { return Pixel{uint8_t(i), uint8_t(i * 12), uint8_t(250 - i * 7), uint8_t(i * 5)}; }
    static Pixel render(const LookInfo& info, int x, int y, const Pixel& in) { return render8(info, x, y, in); }
};

struct SixteenBits {
    using Pixel = PF_Pixel16;
    static constexpr auto gain = MySimpleGainFunc16;
    static constexpr auto row = &LookBuild::row16;
    static constexpr int kTop = 32768;
    static constexpr int kWhere[][2] = {{50, 40}, {0, 0}, {99, 79}};
    static Pixel spread(int v)
    {
        return Pixel{uint16_t(v * 2), uint16_t(v), uint16_t(32768 - v), uint16_t((v * 7919) % 32769)};
    }
    static Pixel ofRun(int i)
    {
        return Pixel{uint16_t(i * 128), uint16_t(i * 1560), uint16_t(32500 - i * 910), uint16_t(i * 650)};
    }
    static Pixel render(const LookInfo& info, int x, int y, const Pixel& in) { return render16(info, x, y, in); }
};

struct DepthName {
    template <typename Depth> static std::string GetName(int)
    {
        return std::is_same_v<Depth, EightBits> ? "EightBits" : "SixteenBits";
    }
};

template <typename Depth> class LookDepths : public ::testing::Test {
};
using Depths = ::testing::Types<EightBits, SixteenBits>;
TYPED_TEST_SUITE(LookDepths, Depths, DepthName);

TYPED_TEST(LookDepths, NeutralSettingsLeaveEveryValueUnchanged)
{
    for (int32_t type = kXProcessType1; type <= kXProcessType5; ++type) {
        for (int32_t colorType : {kColorType1, kColorType2}) {
            for (double radius : {0.0, 170.0, 255.0}) {
                LookInfo info = neutralLook();
                info.xProcessType = type;
                info.colorType = colorType;
                info.vignetteRadius = radius;
                for (const auto& p : TypeParam::kWhere) {
                    for (int v = 0; v <= TypeParam::kTop; ++v) {
                        const auto in = TypeParam::spread(v);
                        ASSERT_EQ(TypeParam::render(info, p[0], p[1], in), in)
                            << "type " << type << " colorType " << colorType << " radius " << radius;
                    }
                }
            }
        }
    }
}

TYPED_TEST(LookDepths, NullReferenceWritesNothing)
{
    using Pixel = typename TypeParam::Pixel;
    const Pixel in{9, 9, 9, 9};
    Pixel out{1, 2, 3, 4};
    EXPECT_EQ(TypeParam::gain(nullptr, 0, 0, &in, &out), 0);
    EXPECT_EQ(out, (Pixel{1, 2, 3, 4}));
    for (const LookBuild& build : runnableLookBuilds()) {
        EXPECT_EQ((build.*TypeParam::row)(nullptr, 0, 0, 1, &in, &out), 0) << build.name;
        EXPECT_EQ(out, (Pixel{1, 2, 3, 4})) << build.name;
    }
}

// A null reference, or a run of no pixels or fewer, writes nothing; a run may be worked in
// place.
TYPED_TEST(LookDepths, EmptyRunsWriteNothingAndRunsWorkInPlace)
{
    using Pixel = typename TypeParam::Pixel;
    LookInfo info = trellion_test::Settings().with("X-Process Type", "E6C41").info(100, 80);
    LookRows rows;
    prepareLookRows(info, &rows);
    for (const LookBuild& build : runnableLookBuilds()) {
        const auto row = build.*TypeParam::row;
        const Pixel in[3] = {{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}};
        Pixel out[3] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
        EXPECT_EQ(row(nullptr, 0, 0, 3, in, out), 0) << build.name;
        EXPECT_EQ(row(&rows, 0, 0, 0, in, out), 0) << build.name;
        EXPECT_EQ(row(&rows, 0, 0, -5, in, out), 0) << build.name;
        for (const Pixel& p : out) EXPECT_EQ(p, (Pixel{1, 2, 3, 4})) << build.name;

        Pixel run[21], want[21];
        for (int i = 0; i < 21; ++i) run[i] = TypeParam::ofRun(i);
        for (int i = 0; i < 21; ++i) TypeParam::gain(&info, 30 + i, 7, &run[i], &want[i]);
        Pixel looked[21];
        for (int i = 0; i < 21; ++i) looked[i] = TypeParam::ofRun(i);
        EXPECT_EQ(row(&rows, 30, 7, 21, looked, looked), 0);
        for (int i = 0; i < 21; ++i) EXPECT_EQ(looked[i], want[i]) << build.name << " pixel " << i;

        if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
            // The same on frei0r's words.
            const uint32_t words[3] = {rgbaWord(in[0]), rgbaWord(in[1]), rgbaWord(in[2])};
            uint32_t written[3] = {1, 2, 3};
            EXPECT_EQ(build.rowRgba8(nullptr, 0, 0, 3, words, written), 0) << build.name;
            EXPECT_EQ(build.rowRgba8(&rows, 0, 0, 0, words, written), 0) << build.name;
            EXPECT_EQ(build.rowRgba8(&rows, 0, 0, -5, words, written), 0) << build.name;
            EXPECT_EQ(written[0], 1u) << build.name;
            EXPECT_EQ(written[1], 2u) << build.name;
            EXPECT_EQ(written[2], 3u) << build.name;
            for (const bool inPlace : {false, true}) {
                EXPECT_TRUE(rowThroughRgba(build, rows, 30, 7, 21, run, looked, inPlace)) << build.name;
                for (int i = 0; i < 21; ++i)
                    EXPECT_EQ(looked[i], want[i]) << build.name << " RGBA pixel " << i << (inPlace ? " in place" : "");
            }
        }
    }
}

}  // namespace
