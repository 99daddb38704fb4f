// The row kernel's shortcuts against the forms they stand for, lane by lane and bit for bit,
// on values at the places where they change course (row_shortcuts_checks.h), at every level
// the look is built for that this processor runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "look/look_rows.h"
#include "tests/look/row_shortcuts.h"
#include "tests/support/settings.h"

namespace {

using trellion_test::Settings;

struct Level {
    const char* name;
    bool runs;
    int (*lanes)();
    void (*plainContrast)(ShortcutReport*);
    void (*halves)(const LookRows*, int, ShortcutReport*);
    void (*hsl)(ShortcutReport*);
    void (*geometry)(const LookRows*, int, ShortcutReport*);
};

void PrintTo(const Level& level, std::ostream* os)
{
    *os << "the " << level.name << " build, " << level.lanes() << " lanes a block";
}

std::vector<Level> levels()
{
    std::vector<Level> all = {{"portable", true, shortcutLanesBase, checkPlainContrastBase, checkHalvesBase,
        checkHslBase, checkGeometryBase}};
#if defined(TRELLION_LOOK_LEVELS)
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    all.push_back({"x86-64-v3", v3, shortcutLanesV3, checkPlainContrastV3, checkHalvesV3, checkHslV3, checkGeometryV3});
    all.push_back({"x86-64-v4", v4, shortcutLanesV4, checkPlainContrastV4, checkHalvesV4, checkHslV4, checkGeometryV4});
#endif
    return all;
}

LookRows rowsOf(const Settings& settings)
{
    LookRows rows;
    prepareLookRows(settings.info(640, 480), &rows);
    return rows;
}

class RowShortcuts : public ::testing::TestWithParam<Level> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs) GTEST_SKIP() << "this processor does not run the look's " << GetParam().name << " build";
    }
};

TEST_P(RowShortcuts, PlainContrastLeftOutOnlyWhereTheIndexAndTheSignStay)
{
    ShortcutReport report;
    GetParam().plainContrast(&report);
    EXPECT_STREQ(report.failure, "");
    // Most blocks take it (the ordinary values and whole numbers), not every one.
    EXPECT_GT(report.taken, report.blocks / 2);
    EXPECT_LT(report.taken, report.blocks);
}

TEST_P(RowShortcuts, HalvesOfTheTintAndTheContrastDivideAsBefore)
{
    const LookRows tints[] = {rowsOf(Settings().with("Color Type", "Type2").with("Color", 60)),
        rowsOf(Settings().with("Color Type", "Type2").with("Color", -90))};
    ShortcutReport report;
    GetParam().halves(tints, 2, &report);
    EXPECT_STREQ(report.failure, "");
    EXPECT_GT(report.checked, 0);
}

TEST_P(RowShortcuts, HueAndSaturationTakeTheQuotientOfTheirCase)
{
    ShortcutReport report;
    GetParam().hsl(&report);
    EXPECT_STREQ(report.failure, "");
    EXPECT_GT(report.checked, 0);
}

TEST_P(RowShortcuts, GeometryOfBlocksInsideOutsideAndAcrossTheEdge)
{
    // A 640 x 480 layer; radii that put the edge at rows and columns of the checked blocks, a
    // radius of 0 (the tiny positive one) and the corners' own.
    std::vector<LookRows> layers;
    for (double radius : {170.0, 0.0, 255.0, 37.0})
        layers.push_back(rowsOf(Settings().with("Vignetting Radius", radius)));
    ShortcutReport report;
    GetParam().geometry(layers.data(), static_cast<int>(layers.size()), &report);
    EXPECT_STREQ(report.failure, "");
    EXPECT_GT(report.checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, RowShortcuts, ::testing::ValuesIn(levels()), [](const ::testing::TestParamInfo<Level>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

}  // namespace
