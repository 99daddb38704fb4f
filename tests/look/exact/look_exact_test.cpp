// The optimised look, in every build this machine runs, pixel by pixel and through the row
// kernel (at 8 bits in both byte orders), against the straightforward one kept beside this test: the same bytes for every 8-bit colour and a dense sample of 16-bit values,
// over settings that take every branch (all X-Process and lens types, both tints, contrast,
// brightness above and below 1, odd geometry, pixels beyond the layer, values no host should
// send).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/curves.h"
#include "look/look.h"
#include "look/look_builds.h"
#include "look/look_rows.h"
#include "tests/look/exact/reference_look.h"
#include "tests/look/rgba_rows.h"
#include "tests/support/settings.h"

namespace {

using trellion_test::Settings;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

#if defined(TRELLION_EXACT_STRIDE)
constexpr uint32_t kStride = TRELLION_EXACT_STRIDE;  // under an emulator, a sample
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr uint32_t kStride = 61;  // instrumented builds check a sample
#else
constexpr uint32_t kStride = 1;
#endif

struct Case {
    const char* name;
    Settings look;      // by parameter name, the rest at the effect's defaults
    int width, height;  // the layer; its radiusScale is half its diagonal
    bool beyond;        // pixels also left of, above and far beyond the layer
};

// What test listings and failures show for a case: its name and layer, not its 112 bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name << ", " << c.width << "x" << c.height << " layer" << (c.beyond ? " and beyond it" : "");
}

// clang-format off
const Case kCases[] = {
    {"defaults", Settings(), 1920, 1080, false},
    {"neutral", Settings().with("Vignetting Amount", 0).with("Dodge", 0).with("X-Process", 0)
            .with("X-Process Type", "Type1"), 1920, 1080, false},
    {"Type1", Settings().with("Vignetting Radius", 150).with("Vignetting Amount", 80).with("Dodge", 100)
            .with("Contrast", 40).with("Brightness", 1.2).with("X-Process", 200)
            .with("X-Process Type", "Type1"), 1280, 720, false},
    {"Type2", Settings().with("Vignetting Radius", 150).with("Vignetting Amount", 80).with("Dodge", 100)
            .with("Contrast", 40).with("Brightness", 1.2).with("X-Process", 200), 1280, 720, false},
    {"Type3", Settings().with("Vignetting Radius", 150).with("Vignetting Amount", 80).with("Dodge", 100)
            .with("Contrast", 40).with("Brightness", 1.2).with("X-Process", 200)
            .with("X-Process Type", "Type3"), 1280, 720, false},
    {"Type4", Settings().with("Vignetting Radius", 150).with("Vignetting Amount", 80).with("Dodge", 100)
            .with("Contrast", 40).with("Brightness", 0.8).with("X-Process", 200)
            .with("X-Process Type", "Type4"), 1280, 720, false},
    {"Type5", Settings().with("Vignetting Radius", 150).with("Vignetting Amount", 80).with("Dodge", 100)
            .with("Contrast", 40).with("Brightness", 0.8).with("X-Process", 200)
            .with("X-Process Type", "Type5"), 1280, 720, false},
    {"E6C41", Settings().with("X-Process Type", "E6C41"), 1920, 1080, false},
    {"BW", Settings().with("X-Process Type", "BW"), 1920, 1080, false},
    {"Vintage", Settings().with("X-Process Type", "Vintage"), 1920, 1080, false},
    {"Vintage half", Settings().with("Vignetting Radius", 120).with("Vignetting Amount", 200).with("Dodge", 60)
            .with("Color", 30).with("Color Type", "Type2").with("Contrast", 90).with("Brightness", 1.3)
            .with("X-Process", 128).with("X-Process Type", "Vintage"), 1000, 1000, false},
    {"E6C41 Warm Lens", Settings().with("Color", -40).with("Color Type", "Type2").with("Contrast", 60)
            .with("Brightness", 0.7).with("X-Process", 180).with("X-Process Type", "E6C41")
            .with("Lens Type", "Warm Lens"), 1920, 1080, false},
    {"F.Zuiko", Settings().with("Lens Type", "F.Zuiko"), 1920, 1080, false},
    // Full cross-process weight, no contrast, no brightness curve: the row kernel's blocks
    // leave out the plain contrast step where no lane is near a half, here before the finish
    // after the warm lens, and after a tint that moves green and blue off whole numbers.
    {"E6C41 Warm Lens full", Settings().with("X-Process Type", "E6C41").with("Lens Type", "Warm Lens"), 1920, 1080,
            false},
    {"BW Type1 tint full", Settings().with("Color", -50).with("X-Process Type", "BW").with("Dodge", 255)
            .with("Vignetting Radius", 60), 640, 480, false},
    {"Expired Film", Settings().with("Color", 50).with("Contrast", 20).with("Brightness", 1.1).with("X-Process", 100)
            .with("X-Process Type", "Type3").with("Lens Type", "Expired Film"), 1920, 1080, false},
    {"Warm Lens", Settings().with("Lens Type", "Warm Lens"), 1920, 1080, false},
    {"BW Expired Film", Settings().with("Vignetting Radius", 200).with("Vignetting Amount", 30).with("Dodge", 200)
            .with("Color", -90).with("Contrast", 200).with("Brightness", 1.6).with("X-Process", 77)
            .with("X-Process Type", "BW").with("Lens Type", "Expired Film"), 720, 576, false},
    {"Type2 tint warm, contrast, brighter", Settings().with("Color", 60).with("Color Type", "Type2")
            .with("Contrast", 128).with("Brightness", 1.4), 1920, 1080, false},
    {"Type2 tint cold, brightest", Settings().with("Color", -127).with("Color Type", "Type2").with("Contrast", 255)
            .with("Brightness", 1.9).with("X-Process", 90).with("X-Process Type", "Type5"), 1920, 1080, false},
    {"Type2 tint full, darkest", Settings().with("Vignetting Radius", 90).with("Vignetting Amount", 255)
            .with("Dodge", 255).with("Color", 127).with("Color Type", "Type2").with("Contrast", 10)
            .with("Brightness", 0.1).with("X-Process", 30).with("X-Process Type", "Type4")
            .with("Lens Type", "F.Zuiko"), 1920, 1080, false},
    {"Type1 tint, darker", Settings().with("Color", 127).with("Brightness", 0.55).with("X-Process Type", "Type1")
            .with("Lens Type", "Warm Lens"), 1920, 1080, false},
    {"Type1 tint cold, contrast", Settings().with("Color", -60).with("Contrast", 128).with("Brightness", 1.45)
            .with("X-Process", 40).with("X-Process Type", "Vintage")
            .with("Lens Type", "Expired Film"), 1920, 1080, false},
    {"radius 0, odd layer", Settings().with("Vignetting Radius", 0).with("Vignetting Amount", 255).with("Dodge", 255)
            .with("X-Process", 0).with("X-Process Type", "Type1"), 101, 57, false},
    {"radius 255, odd layer", Settings().with("Vignetting Radius", 255).with("Vignetting Amount", 255)
            .with("Dodge", 255).with("Color", 20).with("Color Type", "Type2").with("Contrast", 30)
            .with("Brightness", 1.05).with("X-Process", 60), 333, 777, false},
    {"small radius, strong vignette", Settings().with("Vignetting Radius", 3).with("Vignetting Amount", 255)
            .with("Dodge", 0).with("X-Process", 0).with("X-Process Type", "Type1"), 4095, 4097, false},
    {"selectors out of range low", Settings().with("Color", 10).with("Color Type", 0).with("X-Process Type", 0)
            .with("Lens Type", 0), 640, 480, false},
    {"selectors out of range high", Settings().with("Color", 10).with("Color Type", 3).with("X-Process Type", 9)
            .with("Lens Type", 5), 640, 480, false},
    {"beyond the layer", Settings().with("Vignetting Amount", 200), 640, 360, true},
    {"radius 255 beyond the layer", Settings().with("Vignetting Radius", 255).with("Vignetting Amount", 200)
            .with("X-Process Type", "Vintage"), 640, 360, true},
    {"empty layer", Settings(), 0, 0, true},
    {"NaN radius and amount", Settings().with("Vignetting Radius", kNaN)
            .with("Vignetting Amount", kNaN), 1920, 1080, false},
    {"infinite sliders", Settings().with("Vignetting Radius", kInf).with("Vignetting Amount", kInf).with("Dodge", -kInf)
            .with("Color", kInf).with("Color Type", "Type2").with("Contrast", -kInf).with("Brightness", kInf)
            .with("X-Process", kInf).with("X-Process Type", "E6C41").with("Lens Type", "Warm Lens"), 1920, 1080, false},
    {"NaN tint and curves", Settings().with("Color", kNaN).with("Color Type", "Type2").with("Contrast", kNaN)
            .with("Brightness", kNaN).with("X-Process", kNaN).with("X-Process Type", "Vintage")
            .with("Lens Type", "F.Zuiko"), 1920, 1080, false},
    {"huge sliders", Settings().with("Vignetting Radius", 1e300).with("Vignetting Amount", -1e300).with("Dodge", 1e300)
            .with("Color", -1e300).with("Contrast", 1e300).with("Brightness", -1e300).with("X-Process", 1e300)
            .with("X-Process Type", "BW").with("Lens Type", "Expired Film"), 1920, 1080, false},
    {"negative sliders", Settings().with("Vignetting Radius", -50).with("Vignetting Amount", -80).with("Dodge", -129)
            .with("Color", -300).with("Color Type", "Type2").with("Contrast", -20).with("Brightness", -3)
            .with("X-Process", -255).with("X-Process Type", "Type5"), 1920, 1080, false},
};
// clang-format on

// Besides the pixel functions themselves, every build of the look this machine runs.
const std::vector<LookBuild>& builds()
{
    static const std::vector<LookBuild> all = runnableLookBuilds();
    return all;
}

// The look's settings with the layer's geometry, as the effect's render makes them.
LookInfo withLayer(const Case& c)
{
    return c.look.info(c.width, c.height);
}

// Pixel i of a run: where it sits. Inside the layer it walks the layer row by row
// (wrapping); beyond it, it spreads over a field 4096 wide starting left of and above it.
void position(const Case& c, uint32_t i, int32_t& x, int32_t& y)
{
    const int32_t gx = int32_t(i & 4095), gy = int32_t(i >> 12);
    if (c.beyond || c.width == 0 || c.height == 0) {
        x = gx - 1000;
        y = gy - 700;
    } else {
        x = gx % c.width;
        y = gy % c.height;
    }
}

// Every 24-bit colour once; the multiplier (odd) scatters colours over positions.
PF_Pixel colour8(uint32_t i)
{
    const uint32_t rgb = (i * 2654435761u) & 0xFFFFFFu;
    return {uint8_t(i >> 4), uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
}

// Each channel visits every value 0..32768 many times, with values beyond full intensity
// (up to 65535) mixed in.
PF_Pixel16 colour16(uint32_t i)
{
    const uint32_t h = i * 2246822519u ^ (i >> 7) * 3266489917u;
    const uint16_t r = uint16_t(i % 32769u);
    const uint16_t g = uint16_t((i / 32769u + i * 40503u) % 32769u);
    const uint16_t b = (h & 31) == 0 ? uint16_t(h >> 16) : uint16_t((h >> 8) % 32769u);
    return {uint16_t(h), r, g, b};
}

// Pixels are checked in runs along a row, so that the row kernel sees them as a host hands
// them over: runs of every length up to 40 (each tail of a block of eight, and blocks whole),
// and some far longer. A run ends where the walk wraps to another row.
constexpr int32_t kRunLengths[] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40, 64, 100, 257, 1000};
constexpr int32_t kRunKinds = sizeof kRunLengths / sizeof kRunLengths[0];

int32_t runLength(const Case& c, uint32_t i, uint32_t end, int32_t kind)
{
    int32_t length = kRunLengths[kind % kRunKinds];
    const int32_t gx = int32_t(i & 4095);
    length = std::min(length, 4096 - gx);
    if (!(c.beyond || c.width == 0 || c.height == 0)) length = std::min(length, c.width - gx % c.width);
    return std::min(length, int32_t(end - i));
}

// Runs check(i, n) over runs of [0, count), a run every kStride pixels, on the threads the
// build gives each test (ctest counts them as its processors); check returns the first
// failing pixel of its run, or -1. Returns the first failing pixel found.
template <typename Check> int64_t firstMismatch(const Case& c, uint32_t count, Check check)
{
    constexpr uint32_t kChunk = 1u << 16;
    std::atomic<uint32_t> next{0};
    std::atomic<int64_t> first{-1};
    auto work = [&] {
        for (uint32_t start = next.fetch_add(kChunk); start < count; start = next.fetch_add(kChunk)) {
            int32_t kind = int32_t(start / kChunk);
            for (uint32_t i = start; i < start + kChunk;) {
                const int32_t n = runLength(c, i, start + kChunk, kind++);
                const int64_t bad = check(i, n);
                if (bad >= 0) {
                    int64_t expected = -1;
                    while (!first.compare_exchange_weak(expected, bad) && (expected == -1 || expected > bad)) { }
                    return;
                }
                i += uint32_t(n) + kStride - 1;
            }
        }
    };
    std::vector<std::thread> threads(TRELLION_EXACT_THREADS);
    for (auto& t : threads) t = std::thread(work);
    for (auto& t : threads) t.join();
    return first.load();
}

// Whether every way of making the n pixels from pixel i gives the reference's bytes: the pixel
// functions, each build's pixel function, and each build's row kernel over the run (at 8 bits
// on PF_Pixel and on frei0r's RGBA8888 words).
template <typename Pixel, typename Colour, typename Reference, typename PixelFn>
int64_t firstDifferentPixel(const Case& c, const LookInfo& info, const LookRows& rows, uint32_t i, int32_t n,
    Colour colour, Reference reference, PixelFn pixelFn, PixelFn LookBuild::*gain,
    int32_t (*LookBuild::*row)(void*, int32_t, int32_t, int32_t, const Pixel*, Pixel*))
{
    Pixel in[1000], want[1000], got[1000];
    int32_t x0, y;
    position(c, i, x0, y);
    for (int32_t k = 0; k < n; ++k) {
        int32_t x;
        position(c, i + uint32_t(k), x, y);
        in[k] = colour(i + uint32_t(k));
        want[k] = Pixel{1, 2, 3, 4};
        reference(const_cast<LookInfo*>(&info), x, y, &in[k], &want[k]);
        Pixel each{1, 2, 3, 4};
        pixelFn(const_cast<LookInfo*>(&info), x, y, &in[k], &each);
        if (std::memcmp(&want[k], &each, sizeof each) != 0) return i + k;
        for (const LookBuild& build : builds()) {
            each = Pixel{1, 2, 3, 4};
            (build.*gain)(const_cast<LookInfo*>(&info), x, y, &in[k], &each);
            if (std::memcmp(&want[k], &each, sizeof each) != 0) return i + k;
        }
    }
    for (const LookBuild& build : builds()) {
        for (int32_t k = 0; k < n; ++k) got[k] = Pixel{1, 2, 3, 4};
        (build.*row)(const_cast<LookRows*>(&rows), x0, y, n, in, got);
        for (int32_t k = 0; k < n; ++k)
            if (std::memcmp(&want[k], &got[k], sizeof got[k]) != 0) return i + k;
        if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
            // frei0r's words, in place for every other run.
            if (!rowThroughRgba(build, rows, x0, y, n, in, got, (i & 1) != 0)) return i + n - 1;
            for (int32_t k = 0; k < n; ++k)
                if (std::memcmp(&want[k], &got[k], sizeof got[k]) != 0) return i + k;
        }
    }
    return -1;
}

// The row kernel's result for pixel i, for the failure message: the first build that differs,
// with the pixel at the end of runs of 1 to 8 (so at every place of a block), or the
// reference's when none does.
template <typename Pixel, typename Colour>
Pixel rowResult(const Case& c, const LookRows& rows, uint32_t i, Colour colour, const Pixel& want,
    int32_t (*LookBuild::*row)(void*, int32_t, int32_t, int32_t, const Pixel*, Pixel*), std::string& which)
{
    int32_t x, y;
    position(c, i, x, y);
    for (const LookBuild& build : builds()) {
        for (int32_t place = 0; place < 8 && int64_t(x) - place >= INT32_MIN; ++place) {
            Pixel in[8], got[8];
            for (int32_t k = 0; k <= place; ++k) {
                in[k] = colour(i);
                got[k] = Pixel{1, 2, 3, 4};
            }
            (build.*row)(const_cast<LookRows*>(&rows), x - place, y, place + 1, in, got);
            std::string kind;
            if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
                if (std::memcmp(&want, &got[place], sizeof want) == 0) {
                    rowThroughRgba(build, rows, x - place, y, place + 1, in, got, false);
                    kind = " on RGBA words";
                }
            }
            if (std::memcmp(&want, &got[place], sizeof want) != 0) {
                which = std::string(build.name) + kind + ", pixel " + std::to_string(place + 1) + " of a run of " +
                    std::to_string(place + 1);
                return got[place];
            }
        }
    }
    which = "none differs alone";
    return want;
}

class LookExact : public ::testing::TestWithParam<Case> { };

TEST_P(LookExact, EveryEightBitColourGivesTheReferenceBytes)
{
    const Case& c = GetParam();
    LookInfo info = withLayer(c);
    LookRows rows;
    prepareLookRows(info, &rows);
    const int64_t bad = firstMismatch(c, 1u << 24, [&](uint32_t i, int32_t n) {
        return firstDifferentPixel<PF_Pixel>(
            c, info, rows, i, n, colour8, reference::gain8, MySimpleGainFunc8, &LookBuild::gain8, &LookBuild::row8);
    });
    if (bad >= 0) {
        int32_t x, y;
        position(c, uint32_t(bad), x, y);
        const PF_Pixel in = colour8(uint32_t(bad));
        PF_Pixel want{}, got{};
        reference::gain8(&info, x, y, &in, &want);
        MySimpleGainFunc8(&info, x, y, &in, &got);
        std::string which;
        const PF_Pixel row = rowResult(c, rows, uint32_t(bad), colour8, want, &LookBuild::row8, which);
        FAIL() << "at (" << x << ", " << y << ") input " << int(in.red) << " " << int(in.green) << " " << int(in.blue)
               << ": expected " << int(want.red) << " " << int(want.green) << " " << int(want.blue) << ", got "
               << int(got.red) << " " << int(got.green) << " " << int(got.blue) << "; row kernel (" << which << ") "
               << int(row.red) << " " << int(row.green) << " " << int(row.blue);
    }
}

TEST_P(LookExact, DenseSixteenBitSampleGivesTheReferenceWords)
{
    const Case& c = GetParam();
    LookInfo info = withLayer(c);
    LookRows rows;
    prepareLookRows(info, &rows);
    const int64_t bad = firstMismatch(c, 1u << 22, [&](uint32_t i, int32_t n) {
        return firstDifferentPixel<PF_Pixel16>(c, info, rows, i, n, colour16, reference::gain16, MySimpleGainFunc16,
            &LookBuild::gain16, &LookBuild::row16);
    });
    if (bad >= 0) {
        int32_t x, y;
        position(c, uint32_t(bad), x, y);
        const PF_Pixel16 in = colour16(uint32_t(bad));
        PF_Pixel16 want{}, got{};
        reference::gain16(&info, x, y, &in, &want);
        MySimpleGainFunc16(&info, x, y, &in, &got);
        std::string which;
        const PF_Pixel16 row = rowResult(c, rows, uint32_t(bad), colour16, want, &LookBuild::row16, which);
        FAIL() << "at (" << x << ", " << y << ") input " << in.red << " " << in.green << " " << in.blue << ": expected "
               << want.red << " " << want.green << " " << want.blue << ", got " << got.red << " " << got.green << " "
               << got.blue << "; row kernel (" << which << ") " << row.red << " " << row.green << " " << row.blue;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LookExact, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The curve index is the limited value rounded half away from zero, as std::round gives it.
// Argument for the whole range: for 0 <= v <= 255 the truncation t of v is exact, t as a
// double is exact, and v - t is exact too (it keeps only bits of v below the units), so
// comparing the exact fraction with 0.5 decides the rounding exactly as the definition does.
// The checks below cover every double within a few thousand steps of each half and each
// whole number in range (where a wrong rule would first show), a random spread, and values
// outside the range.
int referenceIndex(double v)
{
    const double limited = v > 255 ? 255 : v < 0 ? 0 : v;
    if (limited != limited) return 0;
    return static_cast<int>(std::round(limited));
}

// Not every C library rounds right: MinGW-w64's round() adds a half and floors, so it takes
// 0.49999999999999994 to 1. The look never calls it; where it is wrong it is no reference.
#define SKIP_UNLESS_THE_LIBRARY_ROUNDS_RIGHT()                                                                         \
    do {                                                                                                               \
        volatile double justBelowAHalf = 0.49999999999999994;                                                          \
        if (std::round(justBelowAHalf) != 0)                                                                           \
            GTEST_SKIP() << "this C library's round() gives " << std::round(justBelowAHalf) << " for "                 \
                         << justBelowAHalf << ", so it cannot be the reference";                                       \
    } while (0)

TEST(CurveIndex, EqualsTheLibraryRoundNearHalvesAndWholeNumbers)
{
    SKIP_UNLESS_THE_LIBRARY_ROUNDS_RIGHT();
    for (int k = 0; k <= 510; ++k) {
        const double centre = k * 0.5;
        double up = centre, down = centre;
        for (int step = 0; step < 4096; ++step) {
            ASSERT_EQ(curveIndex(up), referenceIndex(up)) << up;
            ASSERT_EQ(curveIndex(down), referenceIndex(down)) << down;
            up = std::nextafter(up, kInf);
            down = std::nextafter(down, -kInf);
        }
    }
}

TEST(CurveIndex, EqualsTheLibraryRoundEverywhereElse)
{
    SKIP_UNLESS_THE_LIBRARY_ROUNDS_RIGHT();
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> inRange(0, 255);
    for (int i = 0; i < 4000000; ++i) {
        const double v = inRange(rng);
        ASSERT_EQ(curveIndex(v), referenceIndex(v)) << v;
    }
    const double odd[] = {kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 1e-320, -1e-320, 0.49999999999999994, 0.5, 254.5,
        254.49999999999997, 255, 255.00000000000003, 256, -0.5, -3, 1e300, -1e300, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::denorm_min(), 2147483648.0, 4294967296.5};
    for (double v : odd) EXPECT_EQ(curveIndex(v), referenceIndex(v)) << v;
}

}  // namespace
