// The by-name settings that tests, benchmarks and fuzzers build looks with: they are the
// effect's own parameters, and a name or a choice the effect does not have stops the program.
#include "api/effect_api.h"
#include "tests/plugin/fake_host.h"
#include "tests/support/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

using trellion_test::Settings;

namespace {

// What the effect's render puts in its LookInfo for these host records, at 300 x 200.
LookInfo RenderedInfo(RenderParams& p)
{
    // Calls EffectMain directly instead of loading a module. It does not turn on run_pixels and
    // passes a zeroed output world, because what matters is the LookInfo the host records from the
    // iterate call.
    FakeHost host;
    FxWorld output;
    std::memset(&output, 0, sizeof output);
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_EQ(EffectMain(FX_CMD_RENDER, &host.in, nullptr, p.list, &output, nullptr), 0);
    EXPECT_EQ(host.iterations.size(), 1u);
    // Without a recorded iteration, a zeroed LookInfo is returned, so the failure above is
    // reported instead of an element being read from an empty vector.
    return host.iterations.empty() ? LookInfo{} : host.iterations[0].info;
}

// Compares member by member, because padding between the int32_t and double fields may hold
// different bytes. A field added to LookInfo has to be added here too, or a difference in it goes
// unnoticed.
bool SameFields(const LookInfo& a, const LookInfo& b)
{
    return a.vignetteRadius == b.vignetteRadius && a.vignetteAmount == b.vignetteAmount && a.dodge == b.dodge &&
        a.colorAmount == b.colorAmount && a.colorType == b.colorType && a.contrast == b.contrast &&
        a.brightness == b.brightness && a.xProcess == b.xProcess && a.xProcessType == b.xProcessType &&
        a.lensType == b.lensType && a.radiusScale == b.radiusScale && a.width == b.width && a.height == b.height;
}

}  // namespace

// Ties two sources of defaults together: those the effect registers with the host and those a
// fresh Settings starts from.
TEST(Settings, StartAtTheDefaultsTheEffectSetsUp)
{
    FakeHost host;
    FxOutput out{};
    ASSERT_EQ(EffectMain(FX_CMD_PARAMS_SETUP, &host.in, &out, nullptr, nullptr, nullptr), 0);
    RenderParams p;
    for (const FxParamDef& def : host.added) p.defs[def.id] = def;
    EXPECT_TRUE(SameFields(RenderedInfo(p), Settings().info(300, 200)));
}

TEST(Settings, SetTheParameterOfTheirNameAndNoOther)
{
    struct Case {
        const char* name;
        double value;
    };
    // The fractions are sums of powers of two, such as 33.125 = 33 + 1/8 and 1.375 = 1 + 3/8, so
    // they are stored exactly and can be compared with ==. Pop-ups get whole choice numbers.
    const Case cases[] = {{"Vignetting Radius", 11.5}, {"Vignetting Amount", 22.25}, {"Dodge", 33.125},
        {"Color", -44.5}, {"Color Type", 2}, {"Contrast", 55.75}, {"Brightness", 1.375}, {"X-Process", 66.5},
        {"X-Process Type", 7}, {"Lens Type", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings settings = Settings().with(c.name, c.value);
        EXPECT_EQ(settings.value(c.name), c.value);
        RenderParams p;
        p.Set(c.name, c.value);
        // The same change made through the host's records and through Settings must lead to the
        // same LookInfo.
        EXPECT_TRUE(SameFields(RenderedInfo(p), settings.info(300, 200)));
        for (const Case& other : cases) {
            // Compares pointers, not text. That is enough because both names come from the same
            // array, where each appears once.
            if (other.name != c.name) {
                EXPECT_EQ(settings.value(other.name), Settings().value(other.name)) << other.name;
            }
        }
    }
}

// Choices count from 1, not 0: "Type1" gives 1 and "Vintage", the eighth, gives 8.
TEST(Settings, TakeAPopUpsChoiceByItsText)
{
    EXPECT_EQ(Settings().with("X-Process Type", "BW").info().xProcessType, 7);
    EXPECT_EQ(Settings().with("X-Process Type", "Type1").info().xProcessType, 1);
    EXPECT_EQ(Settings().with("X-Process Type", "Vintage").info().xProcessType, 8);
    EXPECT_EQ(Settings().with("Lens Type", "Expired Film").info().lensType, 3);
    EXPECT_EQ(Settings().with("Color Type", "Type2").info().colorType, 2);
}

// EXPECT_DEATH runs each statement in a child process and matches the pattern against its error
// output, so the test itself goes on. Names are case-sensitive, and a choice must be spelt in
// full: "Warm" does not select "Warm Lens".
TEST(SettingsDeathTest, AMisspeltNameOrChoiceStopsTheProgram)
{
    EXPECT_DEATH(Settings().with("Brightnes", 1.2), "no parameter \"Brightnes\"");
    EXPECT_DEATH(Settings().with("brightness", 1.2), "no parameter \"brightness\"");
    EXPECT_DEATH(Settings().with("Lens Type", "Warm"), "no such choice \"Warm\"");
    EXPECT_DEATH(Settings().with("Brightness", "Type1"), "not a pop-up");
    EXPECT_DEATH(Settings().with("Lens Type", 2.5), "whole choices");
    // The host-side records refuse an unknown name with the same message as Settings.
    EXPECT_DEATH(RenderParams().Set("X Process", 10), "no parameter \"X Process\"");
}

// The table's fields, in their order in the record, leave nothing out before the geometry:
// each starts where the one before it ends (or at the next place its alignment allows).
TEST(ParamTable, FillsEveryParameterFieldOfLookInfo)
{
    struct Field {
        size_t offset, size;
    };
    // The rows hold pointers to members, which offsetof cannot take, so each offset is measured as
    // an address within this object.
    LookInfo info{};
    const char* base = reinterpret_cast<const char*>(&info);
    std::vector<Field> fields;
    for (const ParamRow& row : kParams) {
        // The row's type decides which member pointer applies: pop-ups use `choice`, an int32_t,
        // and the others use `number`, a double.
        if (row.type == FX_PARAM_POPUP)
            fields.push_back({size_t(reinterpret_cast<const char*>(&(info.*row.choice)) - base), sizeof(int32_t)});
        else
            fields.push_back({size_t(reinterpret_cast<const char*>(&(info.*row.number)) - base), sizeof(double)});
    }
    // Sorted by offset, so the check does not depend on the order of the table's rows.
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.offset < b.offset; });
    size_t end = 0;
    for (const Field& f : fields) {
        // Rounds `end` up to a multiple of the field's size, which serves as its alignment. After
        // a field ending at byte 28, a double is expected at (28 + 7) / 8 * 8 = 32, but an int32_t
        // at 28.
        const size_t aligned = (end + f.size - 1) / f.size * f.size;
        EXPECT_EQ(f.offset, aligned) << "a field between bytes " << end << " and " << f.offset
                                     << " is not in the table";
        end = f.offset + f.size;
    }
    // The loop checks the gaps before each field; this checks the one after the last, up to where
    // the geometry begins.
    EXPECT_EQ((end + alignof(double) - 1) / alignof(double) * alignof(double), offsetof(LookInfo, radiusScale))
        << "a field before radiusScale is not in the table";
}

// The look picks its steps by the named choices: each names the choice its list spells at that
// place, and each list holds as many choices as its row counts.
TEST(ParamTable, NamedChoicesAreTheListedOnes)
{
    const struct {
        const char* param;
        int choice;
        const char* text;
    } cases[] = {
        {"Color Type", kColorType1, "Type1"},
        {"Color Type", kColorType2, "Type2"},
        {"X-Process Type", kXProcessType1, "Type1"},
        {"X-Process Type", kXProcessType5, "Type5"},
        {"X-Process Type", kXProcessE6C41, "E6C41"},
        {"X-Process Type", kXProcessBW, "BW"},
        {"X-Process Type", kXProcessVintage, "Vintage"},
        {"Lens Type", kLensNormal, "Normal"},
        {"Lens Type", kLensZuiko, "F.Zuiko"},
        {"Lens Type", kLensExpiredFilm, "Expired Film"},
        {"Lens Type", kLensWarm, "Warm Lens"},
    };
    // Looks the number up from the text, so reordering a list without changing its constants fails
    // here.
    for (const auto& c : cases)
        EXPECT_EQ(trellion_test::choice_number(trellion_test::param_row(c.param), c.text), c.choice) << c.text;
    // Each count constant is checked against its row, and the loop below checks the row against
    // its list. Adding a choice therefore means changing the list, the row's count and the
    // constant together.
    const std::pair<const char*, int> counts[] = {
        {"Color Type", kColorTypeCount}, {"X-Process Type", kXProcessTypeCount}, {"Lens Type", kLensTypeCount}};
    for (const auto& [param, count] : counts) EXPECT_EQ(trellion_test::param_row(param).count, count) << param;
    for (const ParamRow& row : kParams) {
        if (row.type == FX_PARAM_POPUP) {
            EXPECT_EQ(splitChoices(GetStringPtr(row.choices)).size(), static_cast<size_t>(row.count))
                << GetStringPtr(row.name);
        }
    }
}
