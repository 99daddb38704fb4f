// The pixel functions of both depths with every LookInfo field, column, row and pixel
// taken from the fuzzer's bytes. Whatever the settings: no crash, no undefined behaviour,
// no read outside a curve table (the one index rule gives 0..255 for every double, and the
// sanitizers watch the tables' ends), return 0, alpha copied, deep channels within 0..32768,
// the same result twice, and a null reference writes nothing. The row kernel of every build
// gives the pixel functions' bytes for a run of the same pixels at consecutive columns.
#include "core/curves.h"
#include "fuzz/fuzz_input.h"
#include "look/look.h"
#include "look/look_builds.h"
#include "look/look_rows.h"
#include "plugin/Trellion_Params.h"

#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <vector>

// The parameters in the effect's order, each as its kind of value, then the geometry.
static LookInfo readLookInfo(FuzzInput& in)
{
    LookInfo info;
    for (const ParamRow& row : kParams) {
        if (row.type == FX_PARAM_POPUP)
            info.*row.choice = in.integer();
        else
            info.*row.number = in.number();
    }
    info.radiusScale = in.number();
    info.width = in.integer();
    info.height = in.integer();
    return info;
}

static void Check8(LookInfo& info, int32_t x, int32_t y, const PF_Pixel& input)
{
    PF_Pixel out{1, 2, 3, 4};
    FUZZ_CHECK(MySimpleGainFunc8(&info, x, y, &input, &out) == 0);
    FUZZ_CHECK(out.alpha == input.alpha);
    PF_Pixel again{};
    MySimpleGainFunc8(&info, x, y, &input, &again);
    FUZZ_CHECK(std::memcmp(&out, &again, sizeof out) == 0);

    PF_Pixel untouched = out;
    FUZZ_CHECK(MySimpleGainFunc8(nullptr, x, y, &input, &out) == 0);
    FUZZ_CHECK(std::memcmp(&out, &untouched, sizeof out) == 0);
}

static void Check16(LookInfo& info, int32_t x, int32_t y, const PF_Pixel16& input)
{
    PF_Pixel16 out{1, 2, 3, 4};
    FUZZ_CHECK(MySimpleGainFunc16(&info, x, y, &input, &out) == 0);
    FUZZ_CHECK(out.alpha == input.alpha);
    FUZZ_CHECK(out.red <= 32768 && out.green <= 32768 && out.blue <= 32768);
    PF_Pixel16 again{};
    MySimpleGainFunc16(&info, x, y, &input, &again);
    FUZZ_CHECK(std::memcmp(&out, &again, sizeof out) == 0);

    PF_Pixel16 untouched = out;
    FUZZ_CHECK(MySimpleGainFunc16(nullptr, x, y, &input, &out) == 0);
    FUZZ_CHECK(std::memcmp(&out, &untouched, sizeof out) == 0);
}

// The 8-bit run as frei0r's RGBA8888 words (red, green, blue, alpha in memory), worked in place,
// as the frei0r module may be handed one frame as input and output: the bytes of want.
static void checkRgbaRun(const LookBuild& build, const LookRows& rows, int32_t x, int32_t y, const PF_Pixel* run,
    int32_t count, const PF_Pixel* want)
{
    constexpr uint32_t kGuard = 0x5a0ff0a5u;
    uint32_t words[5] = {kGuard, kGuard, kGuard, kGuard, kGuard};
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t bytes[4] = {run[i].red, run[i].green, run[i].blue, run[i].alpha};
        std::memcpy(&words[i], bytes, sizeof bytes);
    }
    FUZZ_CHECK(build.rowRgba8(const_cast<LookRows*>(&rows), x, y, count, words, words) == 0);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t bytes[4] = {want[i].red, want[i].green, want[i].blue, want[i].alpha};
        FUZZ_CHECK(std::memcmp(&words[i], bytes, sizeof bytes) == 0);
    }
    FUZZ_CHECK(words[count] == kGuard);
}

// The run's pixels at columns x, x + 1, ... of row y, pixel by pixel and as a run (8-bit runs
// in frei0r's byte order too).
template <typename Pixel, typename Gain, typename Row>
static void checkRun(
    LookInfo& info, int32_t x, int32_t y, const Pixel* run, int32_t count, Gain gain, Row LookBuild::*row)
{
    static const std::vector<LookBuild> builds = runnableLookBuilds();
    if (x > std::numeric_limits<int32_t>::max() - count) x -= count;
    Pixel want[4];
    for (int32_t i = 0; i < count; ++i) gain(&info, x + i, y, &run[i], &want[i]);
    LookRows rows;
    prepareLookRows(info, &rows);
    for (const LookBuild& build : builds) {
        Pixel got[5] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
        FUZZ_CHECK((build.*row)(&rows, x, y, count, run, got) == 0);
        FUZZ_CHECK(std::memcmp(got, want, sizeof(Pixel) * size_t(count)) == 0);
        FUZZ_CHECK(got[count].alpha == 1 && got[count].red == 2 && got[count].green == 3 && got[count].blue == 4);
        if constexpr (std::is_same_v<Pixel, PF_Pixel>) checkRgbaRun(build, rows, x, y, run, count, want);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    LookInfo info = readLookInfo(in);
    const auto checkIndex = [](double v) {
        const int index = curveIndex(v);
        FUZZ_CHECK(index >= 0 && index <= 255);
    };
    for (const ParamRow& row : kParams)
        if (row.type != FX_PARAM_POPUP) checkIndex(info.*row.number);
    checkIndex(info.radiusScale);
    // A few pixels per settings record: the settings are the costly part to explore.
    PF_Pixel run8[4];
    PF_Pixel16 run16[4];
    int32_t count = 0, runX = 0, runY = 0;
    for (int i = 0; i < 4 && (i == 0 || !in.empty()); ++i) {
        int32_t x = in.integer();
        int32_t y = in.integer();
        PF_Pixel p8 = in.raw<PF_Pixel>();
        PF_Pixel16 p16 = in.raw<PF_Pixel16>();
        Check8(info, x, y, p8);
        Check16(info, x, y, p16);
        if (i == 0) {
            runX = x;
            runY = y;
        }
        run8[count] = p8;
        run16[count++] = p16;
    }
    checkRun(info, runX, runY, run8, count, MySimpleGainFunc8, &LookBuild::row8);
    checkRun(info, runX, runY, run16, count, MySimpleGainFunc16, &LookBuild::row16);
    return 0;
}
