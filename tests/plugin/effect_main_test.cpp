/*
 * Drives EffectMain one command at a time against a FakeHost and compares the returned code, the
 * raw bytes of the records and the calls the host logged. A test sets up the host's faults or
 * offers first, fills the records with known bytes, calls the entry point, and only then reads
 * what the host recorded. The render tests do not look at pixels: they check which function, suite
 * and LookInfo reached the iteration. The expected parameter records are built by hand here, while
 * the expected LookInfo mostly comes from RenderParams::Info.
 */
#include "plugin/Trellion_Strings.h"
#include "api/effect_api.h"
#include "look/look.h"
#include "look/look_rows.h"
#include "tests/plugin/fake_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// An output record whose every byte is known, to show which fields a command wrote.
FxOutput Filled()
{
    FxOutput out;
    // The pattern is not zero, so a field the command sets to zero shows up as a change too.
    std::memset(&out, 0xA5, sizeof out);
    return out;
}

// Compares raw bytes, so padding and the unused tail of the message count as well. This works
// because both sides start as copies of the same filled record.
bool Same(const FxOutput& a, const FxOutput& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// An output world with no pixels: its data pointer, width and height stay zero. That is enough as
// long as the host's run_pixels is off, since the iteration is then only recorded.
FxWorld OutputWorld(uint32_t flags)
{
    FxWorld w;
    std::memset(&w, 0, sizeof w);
    w.flags = flags;
    w.extent_hint = FxRect{0, 10, 5, 110};
    return w;
}

}  // namespace

// The filled record holds no zero byte, so reading the message as a C string also relies on the
// command having written its terminator. The length adds up as 16 characters before the carriage
// return, the return itself, and 21 after it.
TEST(About, WritesTheMessageThroughTheAnsiSuiteAndReleasesIt)
{
    FakeHost host;
    FxOutput out = Filled();
    const FxOutput before = out;
    ASSERT_EQ(EffectMain(FX_CMD_ABOUT, &host.in, &out, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(out.message), "Morvellante v1.0\rPlinkotta Morvellante");
    EXPECT_EQ(std::strlen(out.message), 38u);
    // Only the message text changed.
    EXPECT_EQ(out.version, before.version);
    EXPECT_EQ(out.num_params, before.num_params);
    EXPECT_EQ(out.out_flags, before.out_flags);
    // The map must match as a whole, so acquiring a second suite, or this one twice, fails here.
    // Balanced then requires exactly one release of it.
    EXPECT_EQ(host.acquired, (std::map<std::string, int>{{FX_ANSI_SUITE, 1}}));
    EXPECT_TRUE(host.Balanced());
}

TEST(GlobalSetup, WritesVersionAndDeepColourFlagOnlyAndNeedsNoSuite)
{
    FakeHost host;
    // Without a broker the command cannot get a suite at all, so a return of 0 shows that it needs
    // none.
    host.in.basic = nullptr;
    FxOutput out = Filled();
    // Starting from a copy means the two fields set below are the only ones allowed to differ.
    FxOutput expected = out;
    expected.version = 0x80001;
    expected.out_flags = 0x2000000;
    ASSERT_EQ(EffectMain(FX_CMD_GLOBAL_SETUP, &host.in, &out, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(Same(out, expected));
}

namespace {

// Builds the record a float slider should arrive as. The name is an index into the effect's string
// table, and the valid range and the slider range are the same pair of limits.
FxParamDef Slider(int32_t id, int32_t name, float low, float high, float dflt)
{
    FxParamDef d;
    // The record is later compared byte for byte, so padding and the part of the union a slider
    // does not use must be zero as well.
    std::memset(&d, 0, sizeof d);
    d.id = id;
    d.type = FX_PARAM_FLOAT_SLIDER;
    // The bytes after the terminator stay zero, which agrees with the fake host's string copy, as
    // that pads the name with zeros.
    std::strcpy(d.name, GetStringPtr(name));
    d.u.slider.value = dflt;
    d.u.slider.valid_min = d.u.slider.slider_min = low;
    d.u.slider.valid_max = d.u.slider.slider_max = high;
    d.u.slider.dflt = dflt;
    d.u.slider.precision = 2;
    d.u.slider.curve_tolerance = 0.05f;
    return d;
}

// Builds the record a pop-up should arrive as. Two string table entries are involved, one for the
// name and one for the text listing the choices.
FxParamDef Popup(int32_t id, int32_t name, int16_t dflt, int32_t choices, int16_t count)
{
    FxParamDef d;
    std::memset(&d, 0, sizeof d);
    d.id = id;
    d.type = FX_PARAM_POPUP;
    std::strcpy(d.name, GetStringPtr(name));
    d.u.popup.value = dflt;
    d.u.popup.num_choices = count;
    d.u.popup.dflt = dflt;
    // The address is stored, not the text, so the byte comparison passes only if the effect hands
    // over this very table entry.
    d.u.popup.choices = GetStringPtr(choices);
    return d;
}

// Written from the parameter table of the effect's documentation, byte for byte: every
// field not named there is zero.
std::vector<FxParamDef> ExpectedParams()
{
    // Slider arguments are id, name string, low, high and default: the first row is id 1, string
    // 3, range 0 to 255, default 170. Pop-up arguments are id, name string, default choice,
    // choices string and number of choices: Popup(5, 7, 1, 8, 2) is id 5 named by string 7, with
    // choice 1 of the two in string 8. A pop-up uses two strings, which is why the next slider's
    // name is string 9.
    return {Slider(1, 3, 0.0f, 255.0f, 170.0f), Slider(2, 4, 0.0f, 255.0f, 100.0f), Slider(3, 5, 0.0f, 255.0f, 129.0f),
        Slider(4, 6, -127.0f, 127.0f, 0.0f), Popup(5, 7, 1, 8, 2), Slider(6, 9, 0.0f, 255.0f, 0.0f),
        Slider(7, 10, 0.1f, 1.9f, 1.0f), Slider(8, 11, 0.0f, 255.0f, 255.0f), Popup(9, 12, 2, 13, 8),
        Popup(10, 14, 1, 15, 4)};
}

}  // namespace

TEST(ParamsSetup, AddsTheDocumentedParametersInOrderAndWritesTheCount)
{
    FakeHost host;
    host.in.basic = nullptr;  // set-up needs no suite
    FxOutput out = Filled();
    FxOutput expected_out = out;
    const std::vector<FxParamDef> expected = ExpectedParams();
    // Ten parameters and the layer make 11. This is the only field of the output record that
    // set-up may change.
    expected_out.num_params = static_cast<int32_t>(expected.size()) + 1;  // the input layer first
    ASSERT_EQ(EffectMain(FX_CMD_PARAMS_SETUP, &host.in, &out, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(Same(out, expected_out));
    // One copy per parameter shows that each name went through the host's string callback.
    EXPECT_EQ(host.name_copies, static_cast<int>(expected.size()));

    // A fatal check, because the loop below indexes both lists by the same position.
    ASSERT_EQ(host.added.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const FxParamDef& got = host.added[i];
        EXPECT_EQ(got.id, expected[i].id);
        EXPECT_EQ(got.type, expected[i].type);
        EXPECT_STREQ(got.name, expected[i].name);
        // The slider and pop-up values share a union, so the type decides which member may be
        // read.
        if (got.type == FX_PARAM_POPUP) {
            EXPECT_EQ(got.u.popup.choices, expected[i].u.popup.choices);  // the table's own text
            EXPECT_EQ(got.u.popup.num_choices, expected[i].u.popup.num_choices);
        } else {
            EXPECT_EQ(got.u.slider.value, expected[i].u.slider.value);
            EXPECT_EQ(got.u.slider.valid_min, expected[i].u.slider.valid_min);
            EXPECT_EQ(got.u.slider.valid_max, expected[i].u.slider.valid_max);
        }
        // Catches whatever the named checks above leave out, such as a slider's default, precision
        // and curve tolerance or a pop-up's default. Those checks come first so that a common
        // mismatch is reported by field.
        EXPECT_EQ(std::memcmp(&got, &expected[i], sizeof got), 0) << "some other field differs";
    }
    // Positions count from 0 and ids from 1, so position 6 is the slider with id 7. Its limits are
    // not whole numbers and have no exact binary form, so they are compared with the float
    // literals.
    EXPECT_EQ(host.added[6].u.slider.valid_min, 0.1f);
    EXPECT_EQ(host.added[6].u.slider.valid_max, 1.9f);
    EXPECT_STREQ(host.added[8].u.popup.choices, "Type1|Type2|Type3|Type4|Type5|E6C41|BW|Vintage");
}

// The fake host records a parameter before it answers, so the refused one is the fifth and last in
// the list. A sixth would mean that set-up went on after the error.
TEST(ParamsSetup, ARefusalEndsItAtOnceWithoutTheCount)
{
    FakeHost host;
    // Id 5 lies in the middle of the table, with parameters both before and after it, so stopping
    // at once differs from finishing the loop.
    host.refuse_id = 5;
    host.refuse_code = 1234;
    FxOutput out = Filled();
    const FxOutput before = out;
    EXPECT_EQ(EffectMain(FX_CMD_PARAMS_SETUP, &host.in, &out, nullptr, nullptr, nullptr), 1234);
    ASSERT_EQ(host.added.size(), 5u);
    EXPECT_EQ(host.added.back().id, 5);
    // The whole record must be untouched, the parameter count included, although four parameters
    // had already been accepted.
    EXPECT_TRUE(Same(out, before));
}

namespace {

// One layer size and downsampling ratio with the results expected for it. The integer sizes are
// what LookInfo should hold, while w and h keep the fraction because the radius is worked out from
// them.
struct Geometry {
    int32_t width, height;
    FxRational ds;
    int32_t want_width, want_height;
    double w, h;  // the products before truncation
};

}  // namespace

TEST(Render, FillsLookInfoAndHandsTheHostTheIterationArguments)
{
    // The second case separates the truncated size from the exact one: 301 x 1/2 is 150.5 and is
    // stored as 150, 201 x 1/2 is 100.5 and is stored as 100. The third is written as a product
    // with 1.0 / 3.0 rather than as 100.0 / 3.0, since the two could round differently and the
    // radius is compared exactly.
    const Geometry cases[] = {
        {300, 200, {1, 1}, 300, 200, 300.0, 200.0},
        {301, 201, {1, 2}, 150, 100, 150.5, 100.5},
        {100, 100, {1, 3}, 33, 33, 100.0 * (1.0 / 3.0), 100.0 * (1.0 / 3.0)},
    };
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " at 1/" << g.ds.den);
        FakeHost host;
        host.in.width = g.width;
        host.in.height = g.height;
        // Both axes get the same ratio here, so these cases would not notice the two being
        // swapped.
        host.in.downsample_x = host.in.downsample_y = g.ds;
        host.iterate_result = 0;
        RenderParams p;
        // Distinct values, to show each field comes from its own position.
        const double sliders[kParamCount + 1] = {0, 11.5, 22.25, 33.125, -44.5, 0, 55.75, 1.375, 66.5};
        // The array is indexed by parameter position. Positions 0, 5, 9 and 10 are the layer and
        // the pop-ups, so they are skipped and the pop-ups are set by hand below. The fractions
        // are exact in binary, so they can be compared with plain equality later.
        for (int i : {1, 2, 3, 4, 6, 7, 8}) p.defs[i].u.slider.value = sliders[i];
        p.defs[5].u.popup.value = kColorType2;
        p.defs[9].u.popup.value = kXProcessBW;
        p.defs[10].u.popup.value = kLensExpiredFilm;
        FxWorld output = OutputWorld(0);
        ASSERT_EQ(EffectMain(FX_CMD_RENDER, &host.in, nullptr, p.list, &output, nullptr), 0);
        ASSERT_EQ(host.iterations.size(), 1u);
        const IterateCall& c = host.iterations[0];
        EXPECT_EQ(c.in, &host.in);
        EXPECT_EQ(c.progress_base, 0);
        // The hint from OutputWorld runs from 10 to 110, a span of 100 that matches this end,
        // while that world's height field is zero.
        EXPECT_EQ(c.progress_end, 100);
        EXPECT_EQ(c.src, &p.defs[0].u.layer);
        EXPECT_EQ(c.area, nullptr);
        EXPECT_EQ(c.dst, &output);
        // With a null reference the host would leave its copy of LookInfo all zero, and the checks
        // below would fail with less telling messages.
        EXPECT_NE(c.reference, nullptr);
        const LookInfo& info = c.info;
        EXPECT_EQ(info.vignetteRadius, 11.5);
        EXPECT_EQ(info.vignetteAmount, 22.25);
        EXPECT_EQ(info.dodge, 33.125);
        EXPECT_EQ(info.colorAmount, -44.5);
        EXPECT_EQ(info.colorType, kColorType2);
        EXPECT_EQ(info.contrast, 55.75);
        EXPECT_EQ(info.brightness, 1.375);
        EXPECT_EQ(info.xProcess, 66.5);
        EXPECT_EQ(info.xProcessType, kXProcessBW);
        EXPECT_EQ(info.lensType, kLensExpiredFilm);
        EXPECT_EQ(info.width, g.want_width);
        EXPECT_EQ(info.height, g.want_height);
        // Uses the sizes before truncation. For 301x201 at 1/2 that is half the square root of
        // 150.5² + 100.5², about 90.49; the truncated 150 and 100 would give about 90.14.
        EXPECT_EQ(info.radiusScale, 0.5 * std::sqrt(g.w * g.w + g.h * g.h));
    }
}

// The depth of the output world picks the suite and the pixel function, and the iteration's code
// comes back unchanged.
TEST(Render, DispatchesByDepthAndReturnsTheIterationsCode)
{
    struct Case {
        uint32_t flags;
        const char* suite;
        const void* fn;
    };
    // The last two cases differ in the lowest bit alone and expect different depths, so the other
    // flag bits must have no say in the choice.
    const Case cases[] = {
        {0, FX_ITERATE8_SUITE, reinterpret_cast<const void*>(&MySimpleGainFunc8)},
        {FX_WORLD_FLAG_DEEP, FX_ITERATE16_SUITE, reinterpret_cast<const void*>(&MySimpleGainFunc16)},
        {0xFFFFFFFEu, FX_ITERATE8_SUITE, reinterpret_cast<const void*>(&MySimpleGainFunc8)},
        {0xFFFFFFFFu, FX_ITERATE16_SUITE, reinterpret_cast<const void*>(&MySimpleGainFunc16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FakeHost host;
        // A code that the effect is unlikely to produce by itself, so seeing it returned means it
        // came from the iteration.
        host.iterate_result = 77;
        RenderParams p;
        FxWorld output = OutputWorld(c.flags);
        EXPECT_EQ(EffectMain(FX_CMD_RENDER, &host.in, nullptr, p.list, &output, nullptr), 77);
        ASSERT_EQ(host.iterations.size(), 1u);
        EXPECT_EQ(host.iterations[0].suite, c.suite);
        EXPECT_EQ(host.iterations[0].fn, c.fn);
        EXPECT_EQ(host.acquired, (std::map<std::string, int>{{c.suite, 1}}));
        EXPECT_TRUE(host.Balanced());
    }
}

// A host whose input record does not say it offers our rows suite sees exactly the
// documented render: the depth's iterate suite acquired, its iterate function called with the
// pixel function and the LookInfo, the suite released, and no other request; even when its
// broker would have handed the rows suite out, and whatever other bits host_offers holds.
TEST(Render, AHostThatDoesNotOfferRowsSeesOnlyTheDocumentedCalls)
{
    // host_offers and broker_has_rows are separate because the input record and the broker are
    // separate sources, and the effect must go by the first.
    struct Case {
        uint32_t flags;
        uint32_t host_offers;
        bool broker_has_rows;
        const char* suite;
        const void* fn;
    };
    const auto* fn8 = reinterpret_cast<const void*>(&MySimpleGainFunc8);
    const auto* fn16 = reinterpret_cast<const void*>(&MySimpleGainFunc16);
    // Three pairs, each at both depths: nothing offered, a broker that has the rows suite but an
    // input record that does not say so, and the same with every other bit of host_offers set.
    const Case cases[] = {
        {0, 0, false, FX_ITERATE8_SUITE, fn8},
        {FX_WORLD_FLAG_DEEP, 0, false, FX_ITERATE16_SUITE, fn16},
        {0, 0, true, FX_ITERATE8_SUITE, fn8},
        {FX_WORLD_FLAG_DEEP, 0, true, FX_ITERATE16_SUITE, fn16},
        {0, ~FX_HOST_OFFERS_ROWS, true, FX_ITERATE8_SUITE, fn8},
        {FX_WORLD_FLAG_DEEP, ~FX_HOST_OFFERS_ROWS, true, FX_ITERATE16_SUITE, fn16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.suite << ", host_offers " << c.host_offers << ", broker has rows "
                                        << c.broker_has_rows);
        FakeHost host;
        // Set directly rather than through OfferRows, which would also set the bit in the input
        // record.
        host.offer_rows = c.broker_has_rows;
        host.in.host_offers = c.host_offers;
        RenderParams p;
        // Values chosen by the test, so that the LookInfo compared below is not simply the one
        // made from the defaults.
        p.Set("X-Process Type", "E6C41").Set("Dodge", 12.5);
        FxWorld output = OutputWorld(c.flags);
        ASSERT_EQ(EffectMain(FX_CMD_RENDER, &host.in, nullptr, p.list, &output, nullptr), 0);
        const std::string suite = c.suite;
        // The list is compared whole and in order. A request the broker turned down would appear
        // in it as a refused entry, so even a failed try for the rows suite is caught.
        EXPECT_EQ(
            host.host_calls, (std::vector<std::string>{"acquire " + suite, "iterate " + suite, "release " + suite}));
        EXPECT_EQ(host.failed_acquisitions, 0);
        ASSERT_EQ(host.iterations.size(), 1u);
        EXPECT_EQ(host.iterations[0].fn, c.fn);
        // 300 and 200 are the layer size a FakeHost starts with, at a downsampling of 1/1.
        const LookInfo want = p.Info(300, 200);
        EXPECT_EQ(std::memcmp(&host.iterations[0].info, &want, sizeof want), 0);
    }
}

// A host that offers the rows suite and says so gets the row kernel and a reference that
// begins with the render's LookInfo, through the rows suite alone.
TEST(Render, AHostThatOffersRowsGetsTheRowKernel)
{
    // Both depths must go through the same suite; only the row function differs.
    for (uint32_t flags : {0u, FX_WORLD_FLAG_DEEP}) {
        SCOPED_TRACE(flags);
        const bool deep = flags != 0;
        const std::string rows = FX_ITERATE_ROWS_SUITE;
        // The ending is added by the fake host when it logs an iteration, to tell the suite's two
        // functions apart. Acquire and release use the plain name.
        const std::string iteration = rows + (deep ? "/16" : "/8");
        FakeHost host;
        host.OfferRows();
        RenderParams p;
        FxWorld output = OutputWorld(flags);
        ASSERT_EQ(EffectMain(FX_CMD_RENDER, &host.in, nullptr, p.list, &output, nullptr), 0);
        EXPECT_EQ(
            host.host_calls, (std::vector<std::string>{"acquire " + rows, "iterate " + iteration, "release " + rows}));
        ASSERT_EQ(host.iterations.size(), 1u);
        EXPECT_EQ(host.iterations[0].fn,
            deep ? reinterpret_cast<const void*>(&LookRow16) : reinterpret_cast<const void*>(&LookRow8));
        const LookInfo want = p.Info(300, 200);
        // The host copies only the first sizeof(LookInfo) bytes of the reference, so this checks
        // how the reference begins and says nothing about what may follow.
        EXPECT_EQ(std::memcmp(&host.iterations[0].info, &want, sizeof want), 0);
    }
}

// A host that says it offers the rows suite and then refuses it, or hands it out without a
// table, gets the documented iteration after that request; what it handed out it gets back.
TEST(Render, AHostThatOffersRowsButRefusesThemGetsTheDocumentedIteration)
{
    // In both cases the effect has to fall back by itself, without passing the broker's refusal on
    // to its caller.
    const std::string rows = FX_ITERATE_ROWS_SUITE;
    for (uint32_t flags : {0u, FX_WORLD_FLAG_DEEP}) {
        const std::string suite = flags != 0 ? FX_ITERATE16_SUITE : FX_ITERATE8_SUITE;
        const void* fn = flags != 0 ? reinterpret_cast<const void*>(&MySimpleGainFunc16)
                                    : reinterpret_cast<const void*>(&MySimpleGainFunc8);
        struct Case {
            const char* what;
            bool refuse;
            std::vector<std::string> calls;
        };
        // A refused suite is not released, as nothing was handed out. A suite handed out without a
        // table is released, and the expected order puts that after the fallback's own release.
        const Case cases[] = {
            {"refused", true, {"refused " + rows, "acquire " + suite, "iterate " + suite, "release " + suite}},
            {"no table", false,
                {"acquire " + rows, "acquire " + suite, "iterate " + suite, "release " + suite, "release " + rows}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(suite + ", " + c.what);
            FakeHost host;
            // The bit is set by hand so that the input record promises the suite while the
            // broker's side changes from case to case.
            host.in.host_offers = FX_HOST_OFFERS_ROWS;
            host.offer_rows = !c.refuse;
            // offer_rows has to be true here as well, because the broker refuses a suite it does
            // not have before it looks at null_suite.
            if (!c.refuse) host.null_suite.insert(rows);
            // Getting 31 back shows that the result is the fallback iteration's and not an error
            // from the rows request.
            host.iterate_result = 31;
            RenderParams p;
            p.Set("Lens Type", "Warm Lens");
            FxWorld output = OutputWorld(flags);
            EXPECT_EQ(EffectMain(FX_CMD_RENDER, &host.in, nullptr, p.list, &output, nullptr), 31);
            EXPECT_EQ(host.host_calls, c.calls);
            ASSERT_EQ(host.iterations.size(), 1u);
            EXPECT_EQ(host.iterations[0].fn, fn);
            const LookInfo want = p.Info(300, 200);
            EXPECT_EQ(std::memcmp(&host.iterations[0].info, &want, sizeof want), 0);
            EXPECT_TRUE(host.Balanced());
        }
    }
}

// Converting a double to int32_t is undefined in C++ when the value is NaN or out of range, so the
// results for such products are pinned here: the nearest limit for a value too large or too small,
// 0 for NaN.
TEST(Render, WidthAndHeightAreDefinedForEveryDownsampling)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t size;
        FxRational ds;
        int32_t want;
    };
    // The expected size is size x (num / den), with the quotient taken first. That order matters
    // for {0, {1, 0}}: 1 / 0 is infinity and 0 times that is NaN, hence 0. The largest finite case
    // is about 4.6e18, which ends at the upper limit.
    const Case cases[] = {
        {300, {1, 0}, kMax},      // zero denominator: +infinity
        {300, {-1, 0}, kMin},     // -infinity
        {0, {1, 0}, 0},           // 0 x infinity is NaN
        {300, {0, 0}, 0},         // 0 / 0 is NaN
        {kMax, {kMax, 1}, kMax},  // far past the int32 range
        {kMax, {kMin, 1}, kMin},
        {-300, {1, 2}, -150},  // what the host gives is taken without clamping
        {-301, {1, 2}, -150},  // toward zero
        {kMax, {1, 1}, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " x " << c.ds.num << "/" << c.ds.den);
        FakeHost host;
        host.in.width = host.in.height = c.size;
        host.in.downsample_x = host.in.downsample_y = c.ds;
        RenderParams p;
        FxWorld output = OutputWorld(0);
        ASSERT_EQ(EffectMain(FX_CMD_RENDER, &host.in, nullptr, p.list, &output, nullptr), 0);
        ASSERT_EQ(host.iterations.size(), 1u);
        EXPECT_EQ(host.iterations[0].info.width, c.want);
        EXPECT_EQ(host.iterations[0].info.height, c.want);
    }
}

TEST(MissingSuite, AboutAndRenderReturn516AndWriteNothing)
{
    // Three ways to be without a suite: no broker at all, a broker that answers with an error, and
    // one that reports success but gives a null table.
    enum Fault { NoBroker, Refused, NullTable };
    for (Fault fault : {NoBroker, Refused, NullTable}) {
        for (uint32_t flags : {0u, FX_WORLD_FLAG_DEEP}) {
            SCOPED_TRACE(testing::Message() << "fault " << fault << " flags " << flags);
            FakeHost host;
            if (fault == NoBroker) host.in.basic = nullptr;
            // All three names get the same fault, so whichever suite the command and depth ask for
            // is missing.
            if (fault != NoBroker)
                for (const char* name : {FX_ANSI_SUITE, FX_ITERATE8_SUITE, FX_ITERATE16_SUITE})
                    (fault == Refused ? host.refuse : host.null_suite).insert(name);

            FxOutput out = Filled();
            const FxOutput before = out;
            EXPECT_EQ(EffectMain(FX_CMD_ABOUT, &host.in, &out, nullptr, nullptr, nullptr), MissingSuiteError);
            EXPECT_TRUE(Same(out, before));

            RenderParams p;
            FxWorld output = OutputWorld(flags);
            const FxWorld world_before = output;
            EXPECT_EQ(EffectMain(FX_CMD_RENDER, &host.in, &out, p.list, &output, nullptr), MissingSuiteError);
            EXPECT_TRUE(host.iterations.empty());
            EXPECT_EQ(std::memcmp(&output, &world_before, sizeof output), 0);
            EXPECT_TRUE(Same(out, before));
            // This matters most for the null table, where the acquisition succeeded and is
            // counted, so the suite must still be given back.
            EXPECT_TRUE(host.Balanced());
        }
    }
}

// Valid records are passed along, so a command handled by mistake would have something to write to
// and would leave a trace in the host.
TEST(OtherCommands, ReturnZeroAndTouchNothing)
{
    for (int32_t command : {3, 5, -1, 2, 12, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(command);
        FakeHost host;
        FxOutput out = Filled();
        const FxOutput before = out;
        RenderParams p;
        FxWorld output = OutputWorld(0);
        EXPECT_EQ(EffectMain(command, &host.in, &out, p.list, &output, nullptr), 0);
        EXPECT_TRUE(Same(out, before));
        EXPECT_TRUE(host.acquired.empty());
        // Refused requests do not appear in acquired, so they are checked on their own.
        EXPECT_EQ(host.failed_acquisitions, 0);
        EXPECT_TRUE(host.added.empty());
        EXPECT_TRUE(host.iterations.empty());
    }
    // Commands that need no records do not look at them.
    EXPECT_EQ(EffectMain(3, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// The faults are thrown from inside the host's callbacks, so they travel through the effect's own
// code, with a suite held in the render case, before EffectMain turns them into a code.
TEST(Exceptions, NoneLeavesTheEntryPointAndSuitesAreStillReleased)
{
    struct Case {
        const char* what;
        std::function<void()> fault;
        FxErr want;
    };
    // A thrown int32_t becomes the returned code itself, bad_alloc has its own code, and another
    // standard exception or an unrelated type gives the internal error. Handlers match integer
    // types exactly, without conversion, which is why the thrown type is spelled out.
    const Case cases[] = {
        {"int", [] { throw int32_t{42}; }, 42},
        {"bad_alloc", [] { throw std::bad_alloc(); }, FX_ERR_OUT_OF_MEMORY},
        {"runtime_error", [] { throw std::runtime_error("host fault"); }, FX_ERR_INTERNAL},
        {"string", [] { throw std::string("host fault"); }, FX_ERR_INTERNAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        // Parameter set-up reaches only on_add and render only on_iterate, so one host serves both
        // calls.
        host.on_add = c.fault;
        host.on_iterate = c.fault;
        FxOutput out = Filled();
        EXPECT_EQ(EffectMain(FX_CMD_PARAMS_SETUP, &host.in, &out, nullptr, nullptr, nullptr), c.want);
        RenderParams p;
        FxWorld output = OutputWorld(0);
        EXPECT_EQ(EffectMain(FX_CMD_RENDER, &host.in, &out, p.list, &output, nullptr), c.want);
        // The call is recorded before on_iterate throws, so one entry proves that the render got
        // as far as the iteration. Balanced then shows that the suite was released although the
        // iteration never returned.
        EXPECT_EQ(host.iterations.size(), 1u);
        EXPECT_TRUE(host.Balanced());
    }
}

TEST(NullRecords, AreRefusedWhereTheCommandNeedsThem)
{
    FakeHost host;
    FxOutput out = Filled();
    RenderParams p;
    FxWorld output = OutputWorld(0);
    // Callback tables that exist but have an empty entry, which is a different case from having no
    // table.
    FxInteractCallbacks no_add = {nullptr};
    FxUtilCallbacks no_copy = {nullptr};
    // Copies of a working input record with one pointer replaced, so the refusal can only be due
    // to that callback.
    FxInput without_add = host.in;
    without_add.interact = &no_add;
    FxInput without_copy = host.in;
    without_copy.utils = &no_copy;
    FxParamDef* missing_param[kParamCount + 1];
    std::copy(p.list, p.list + kParamCount + 1, missing_param);
    // The gap is in the last position, so a check that stops before the end of the list would miss
    // it.
    missing_param[kParamCount] = nullptr;

    struct Case {
        const char* what;
        int32_t command;
        const FxInput* in;
        FxOutput* out;
        FxParamDef** params;
        FxWorld* output;
    };
    // Each row leaves out one thing the command needs; the remaining nulls are arguments that the
    // command does without in the tests above.
    const Case cases[] = {
        {"About, no input", FX_CMD_ABOUT, nullptr, &out, nullptr, nullptr},
        {"About, no output record", FX_CMD_ABOUT, &host.in, nullptr, nullptr, nullptr},
        {"global set-up, no output record", FX_CMD_GLOBAL_SETUP, &host.in, nullptr, nullptr, nullptr},
        {"parameter set-up, no input", FX_CMD_PARAMS_SETUP, nullptr, &out, nullptr, nullptr},
        {"parameter set-up, no output record", FX_CMD_PARAMS_SETUP, &host.in, nullptr, nullptr, nullptr},
        {"parameter set-up, no add-parameter", FX_CMD_PARAMS_SETUP, &without_add, &out, nullptr, nullptr},
        {"parameter set-up, no string copy", FX_CMD_PARAMS_SETUP, &without_copy, &out, nullptr, nullptr},
        {"render, no input", FX_CMD_RENDER, nullptr, &out, p.list, &output},
        {"render, no parameters", FX_CMD_RENDER, &host.in, &out, nullptr, &output},
        {"render, a parameter missing", FX_CMD_RENDER, &host.in, &out, missing_param, &output},
        {"render, no output world", FX_CMD_RENDER, &host.in, &out, p.list, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EffectMain(c.command, c.in, c.out, c.params, c.output, nullptr), FX_ERR_BAD_ARGUMENT);
    }
    // One host serves all the cases, so these checks cover the whole run: no case may add a
    // parameter, start an iteration or acquire a suite before it is refused.
    EXPECT_TRUE(host.added.empty());
    EXPECT_TRUE(host.iterations.empty());
    EXPECT_TRUE(host.acquired.empty());
}
