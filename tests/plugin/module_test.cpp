// Loads the built module the way a host does and renders through it end to end.
#include "api/effect_api.h"
#include "look/look.h"
#include "tests/plugin/fake_host.h"
#include "tests/plugin/module_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Carries the name from Register to SetUp: the callback is a plain function with no context of its
// own, so the name comes back through a global.
std::string g_entry_point;

// Plays the host's part in registration. It copies the reported entry point name into a string, so
// SetUp can look it up once the entry call has returned.
FxErr Register(FxPluginHandle, const char*, const char*, const char*, const char* entryPointName, uint32_t, int32_t,
    int32_t, int32_t)
{
    g_entry_point = entryPointName;
    return 0;
}

class Module : public testing::Test {
protected:
    // Each test loads the module afresh and registers it before main_ is set. A fatal failure here
    // keeps the test body from running, so the tests call main_ without checking it.
    void SetUp() override
    {
        module_ = std::make_unique<LoadedModule>(TRELLION_MODULE_PATH);
        ASSERT_TRUE(module_->loaded()) << module_->error();
        auto entry = module_->symbol<FxPluginDataEntryFn>("PluginDataEntryFunction");
        ASSERT_NE(entry, nullptr);
        // Forgets the name an earlier test stored, so that the lookup below depends on this
        // registration alone.
        g_entry_point.clear();
        ASSERT_EQ(entry(nullptr, Register, nullptr, "test host"), 0);
        main_ = module_->symbol<FxEffectMainFn>(g_entry_point.c_str());
        ASSERT_NE(main_, nullptr) << "no entry point named " << g_entry_point;
    }

    // The parameters as the host keeps them after set-up: each at its default.
    void SetUpParams(FakeHost& host, RenderParams& p)
    {
        FxOutput out{};
        ASSERT_EQ(main_(FX_CMD_GLOBAL_SETUP, &host.in, &out, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(main_(FX_CMD_PARAMS_SETUP, &host.in, &out, nullptr, nullptr, nullptr), 0);
        // The module counts one parameter more than it adds: slot 0 is the input layer, which
        // RenderAndCompare fills in before each render.
        ASSERT_EQ(out.num_params, kParamCount + 1);
        ASSERT_EQ(host.added.size(), static_cast<size_t>(kParamCount));
        for (const FxParamDef& def : host.added) p.defs[def.id] = def;
    }

    // Owns the library that main_ points into, so main_ must not be called once this is reset.
    std::unique_ptr<LoadedModule> module_;
    FxEffectMainFn main_ = nullptr;
};

template <typename Pixel> struct Frame {
    // The ramps divide by width - 1 and height - 1, so both sizes must be at least 2. With full =
    // 255 and width 21, alpha falls from 255 to 195, red is 255 * 10 / 20 = 127 at x = 10, and
    // blue cycles through 0, 127 and 255 along the diagonals.
    Frame(int32_t width, int32_t height, uint32_t flags, int32_t full)
        : pixels(width * height), world(MakeWorld(pixels.data(), width, height, sizeof(Pixel), flags))
    {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                Pixel& px = pixels[y * width + x];
                px.alpha = static_cast<decltype(px.alpha)>(full - x * 3);
                px.red = static_cast<decltype(px.red)>(full * x / (width - 1));
                px.green = static_cast<decltype(px.green)>(full * y / (height - 1));
                px.blue = static_cast<decltype(px.blue)>(full * ((x + y) % 3) / 2);
            }
    }
    // Must stay declared before world, whose initializer takes the address of these pixels.
    std::vector<Pixel> pixels;
    FxWorld world;
};

// Settings beside the defaults, so that other curves and both tints are reached.
void Vary(RenderParams& p)
{
    // Numbers set a value and texts pick a pop-up's choice. Parameters not named here keep what
    // SetUpParams stored.
    p.Set("Color", -60.5)
        .Set("Color Type", "Type2")
        .Set("Contrast", 140)
        .Set("Brightness", 1.3)
        .Set("X-Process Type", "Vintage")
        .Set("Lens Type", "Warm Lens");
}

// Renders one frame through the module, then builds the expected frame by calling `look` on each
// source pixel with the LookInfo that the same parameters give.
template <typename Pixel, typename Fn>
void RenderAndCompare(FxEffectMainFn main, FakeHost& host, RenderParams& p, uint32_t flags, int32_t full, Fn look)
{
    const int32_t width = 21, height = 6;
    Frame<Pixel> src(width, height, flags, full);
    Frame<Pixel> dst(width, height, flags, full);
    // Frame filled dst with the same ramps as src. Clearing it keeps a pixel the module never
    // wrote from passing as a copy of the source.
    std::memset(dst.pixels.data(), 0, dst.pixels.size() * sizeof(Pixel));
    // The layer refers to pixels that src owns and frees on return, so each render has to set slot
    // 0 again, even when p is reused.
    p.defs[0].u.layer = src.world;
    host.in.width = width;
    host.in.height = height;
    host.run_pixels = true;
    ASSERT_EQ(main(FX_CMD_RENDER, &host.in, nullptr, p.list, &dst.world, nullptr), 0);
    EXPECT_TRUE(host.Balanced());

    LookInfo info = p.Info(width, height);
    std::vector<Pixel> expected(src.pixels.size());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) look(&info, x, y, &src.pixels[y * width + x], &expected[y * width + x]);
    // Compares exact bytes, alpha included, with no tolerance for rounding.
    EXPECT_EQ(std::memcmp(dst.pixels.data(), expected.data(), expected.size() * sizeof(Pixel)), 0);
}

}  // namespace

TEST_F(Module, Renders8BitFramesAsTheLookDoes)
{
    for (bool vary : {false, true}) {
        SCOPED_TRACE(vary ? "varied settings" : "defaults");
        // A new host for each round, so that the iteration count below covers a single render.
        FakeHost host;
        RenderParams p;
        SetUpParams(host, p);
        if (vary) Vary(p);
        RenderAndCompare<PF_Pixel>(main_, host, p, 0, 255, MySimpleGainFunc8);
        // The documented host: its iterate suite, and no request it does not know.
        ASSERT_EQ(host.iterations.size(), 1u);
        EXPECT_EQ(host.iterations[0].suite, FX_ITERATE8_SUITE);
        EXPECT_EQ(host.failed_acquisitions, 0);
        // A host with the rows suite, in runs of every kind: the same bytes.
        for (int32_t run : {1, 3, 8, 9, 21}) {
            SCOPED_TRACE("rows of " + std::to_string(run));
            // This host gets just the render call. The parameters come from the set-up done with
            // the first host, so the module has to render from the list it is passed.
            FakeHost rows;
            rows.OfferRows();
            rows.rows_run = run;
            RenderAndCompare<PF_Pixel>(main_, rows, p, 0, 255, MySimpleGainFunc8);
            ASSERT_EQ(rows.iterations.size(), 1u);
            EXPECT_EQ(rows.iterations[0].suite, FX_ITERATE_ROWS_SUITE "/8");
        }
        // A host that says it offers rows and then refuses them: the pixel path, the same bytes.
        FakeHost refusing;
        // Sets the offer flag without calling OfferRows, so the module's request for the suite
        // fails once, as counted below, and it must fall back.
        refusing.in.host_offers = FX_HOST_OFFERS_ROWS;
        RenderAndCompare<PF_Pixel>(main_, refusing, p, 0, 255, MySimpleGainFunc8);
        ASSERT_EQ(refusing.iterations.size(), 1u);
        EXPECT_EQ(refusing.iterations[0].suite, FX_ITERATE8_SUITE);
        EXPECT_EQ(refusing.failed_acquisitions, 1);
    }
}

TEST_F(Module, Renders16BitFramesAsTheLookDoes)
{
    for (bool vary : {false, true}) {
        SCOPED_TRACE(vary ? "varied settings" : "defaults");
        FakeHost host;
        RenderParams p;
        SetUpParams(host, p);
        if (vary) Vary(p);
        // Full intensity is 32768 at this depth, not 65535, and the deep flag tells the module how
        // to read the pixels.
        RenderAndCompare<PF_Pixel16>(main_, host, p, FX_WORLD_FLAG_DEEP, 32768, MySimpleGainFunc16);
        // The documented host: its iterate suite, and no request it does not know.
        ASSERT_EQ(host.iterations.size(), 1u);
        EXPECT_EQ(host.iterations[0].suite, FX_ITERATE16_SUITE);
        EXPECT_EQ(host.failed_acquisitions, 0);
        // Width 21 is a multiple of 1, 3 and 21, but leaves 5 pixels over after runs of 8 and 3
        // after runs of 9.
        for (int32_t run : {1, 3, 8, 9, 21}) {
            SCOPED_TRACE("rows of " + std::to_string(run));
            FakeHost rows;
            rows.OfferRows();
            rows.rows_run = run;
            RenderAndCompare<PF_Pixel16>(main_, rows, p, FX_WORLD_FLAG_DEEP, 32768, MySimpleGainFunc16);
            ASSERT_EQ(rows.iterations.size(), 1u);
            EXPECT_EQ(rows.iterations[0].suite, FX_ITERATE_ROWS_SUITE "/16");
        }
        // A host that says it offers rows and then refuses them: the pixel path, the same bytes.
        FakeHost refusing;
        refusing.in.host_offers = FX_HOST_OFFERS_ROWS;
        RenderAndCompare<PF_Pixel16>(main_, refusing, p, FX_WORLD_FLAG_DEEP, 32768, MySimpleGainFunc16);
        ASSERT_EQ(refusing.iterations.size(), 1u);
        EXPECT_EQ(refusing.iterations[0].suite, FX_ITERATE16_SUITE);
        EXPECT_EQ(refusing.failed_acquisitions, 1);
    }
}

TEST_F(Module, AnswersAbout)
{
    FakeHost host;
    FxOutput out{};
    // Sent with no set-up command before it, so the answer cannot depend on one.
    ASSERT_EQ(main_(FX_CMD_ABOUT, &host.in, &out, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(out.message, "Morvellante v1.0\rPlinkotta Morvellante");
}
