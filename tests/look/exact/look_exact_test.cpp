// The optimised look, in every build this machine runs, against the straightforward one kept
// beside this test: the same bytes for every 8-bit colour and a dense sample of 16-bit values,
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
#include <vector>

#include "core/curves.h"
#include "look/look.h"
#include "look/look_builds.h"
#include "tests/look/exact/reference_look.h"

namespace {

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
    // radius, amount, dodge, color, color type, contrast, brightness, x-process, x-process type, lens
    LookInfo look;
    int width, height;  // the layer; its radiusScale is half its diagonal
    bool beyond;        // pixels also left of, above and far beyond the layer
};

// What test listings and failures show for a case: its name and layer, not its 112 bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name << ", " << c.width << "x" << c.height << " layer" << (c.beyond ? " and beyond it" : "");
}

const Case kCases[] = {
    {"defaults", {170, 100, 129, 0, 1, 0, 1, 255, 2, 1, 0, 0, 0}, 1920, 1080, false},
    {"neutral", {170, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0}, 1920, 1080, false},
    {"Type1", {150, 80, 100, 0, 1, 40, 1.2, 200, 1, 1, 0, 0, 0}, 1280, 720, false},
    {"Type2", {150, 80, 100, 0, 1, 40, 1.2, 200, 2, 1, 0, 0, 0}, 1280, 720, false},
    {"Type3", {150, 80, 100, 0, 1, 40, 1.2, 200, 3, 1, 0, 0, 0}, 1280, 720, false},
    {"Type4", {150, 80, 100, 0, 1, 40, 0.8, 200, 4, 1, 0, 0, 0}, 1280, 720, false},
    {"Type5", {150, 80, 100, 0, 1, 40, 0.8, 200, 5, 1, 0, 0, 0}, 1280, 720, false},
    {"E6C41", {170, 100, 129, 0, 1, 0, 1, 255, 6, 1, 0, 0, 0}, 1920, 1080, false},
    {"BW", {170, 100, 129, 0, 1, 0, 1, 255, 7, 1, 0, 0, 0}, 1920, 1080, false},
    {"Vintage", {170, 100, 129, 0, 1, 0, 1, 255, 8, 1, 0, 0, 0}, 1920, 1080, false},
    {"Vintage half", {120, 200, 60, 30, 2, 90, 1.3, 128, 8, 1, 0, 0, 0}, 1000, 1000, false},
    {"E6C41 Warm Lens", {170, 100, 129, -40, 2, 60, 0.7, 180, 6, 4, 0, 0, 0}, 1920, 1080, false},
    {"F.Zuiko", {170, 100, 129, 0, 1, 0, 1, 255, 2, 2, 0, 0, 0}, 1920, 1080, false},
    {"Expired Film", {170, 100, 129, 50, 1, 20, 1.1, 100, 3, 3, 0, 0, 0}, 1920, 1080, false},
    {"Warm Lens", {170, 100, 129, 0, 1, 0, 1, 255, 2, 4, 0, 0, 0}, 1920, 1080, false},
    {"BW Expired Film", {200, 30, 200, -90, 1, 200, 1.6, 77, 7, 3, 0, 0, 0}, 720, 576, false},
    {"Type2 tint warm, contrast, brighter", {170, 100, 129, 60, 2, 128, 1.4, 255, 2, 1, 0, 0, 0}, 1920, 1080, false},
    {"Type2 tint cold, brightest", {170, 100, 129, -127, 2, 255, 1.9, 90, 5, 1, 0, 0, 0}, 1920, 1080, false},
    {"Type2 tint full, darkest", {90, 255, 255, 127, 2, 10, 0.1, 30, 4, 2, 0, 0, 0}, 1920, 1080, false},
    {"Type1 tint, darker", {170, 100, 129, 127, 1, 0, 0.55, 255, 1, 4, 0, 0, 0}, 1920, 1080, false},
    {"Type1 tint cold, contrast", {170, 100, 129, -60, 1, 128, 1.45, 40, 8, 3, 0, 0, 0}, 1920, 1080, false},
    {"radius 0, odd layer", {0, 255, 255, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0}, 101, 57, false},
    {"radius 255, odd layer", {255, 255, 255, 20, 2, 30, 1.05, 60, 2, 1, 0, 0, 0}, 333, 777, false},
    {"small radius, strong vignette", {3, 255, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0}, 4095, 4097, false},
    {"selectors out of range low", {170, 100, 129, 10, 0, 0, 1, 255, 0, 0, 0, 0, 0}, 640, 480, false},
    {"selectors out of range high", {170, 100, 129, 10, 3, 0, 1, 255, 9, 5, 0, 0, 0}, 640, 480, false},
    {"beyond the layer", {170, 200, 129, 0, 1, 0, 1, 255, 2, 1, 0, 0, 0}, 640, 360, true},
    {"radius 255 beyond the layer", {255, 200, 129, 0, 1, 0, 1, 255, 8, 1, 0, 0, 0}, 640, 360, true},
    {"empty layer", {170, 100, 129, 0, 1, 0, 1, 255, 2, 1, 0, 0, 0}, 0, 0, true},
    {"NaN radius and amount", {kNaN, kNaN, 129, 0, 1, 0, 1, 255, 2, 1, 0, 0, 0}, 1920, 1080, false},
    {"infinite sliders", {kInf, kInf, -kInf, kInf, 2, -kInf, kInf, kInf, 6, 4, 0, 0, 0}, 1920, 1080, false},
    {"NaN tint and curves", {170, 100, 129, kNaN, 2, kNaN, kNaN, kNaN, 8, 2, 0, 0, 0}, 1920, 1080, false},
    {"huge sliders", {1e300, -1e300, 1e300, -1e300, 1, 1e300, -1e300, 1e300, 7, 3, 0, 0, 0}, 1920, 1080, false},
    {"negative sliders", {-50, -80, -129, -300, 2, -20, -3, -255, 5, 1, 0, 0, 0}, 1920, 1080, false},
};

// Besides the pixel functions themselves, every build of the look this machine runs.
const std::vector<LookBuild>& builds() {
    static const std::vector<LookBuild> all = runnableLookBuilds();
    return all;
}

LookInfo withLayer(const Case& c) {
    LookInfo info = c.look;
    info.radiusScale = 0.5 * std::sqrt(double(c.width) * c.width + double(c.height) * c.height);
    info.width = c.width;
    info.height = c.height;
    return info;
}

// Pixel i of a run: where it sits. Inside the layer it walks the layer row by row
// (wrapping); beyond it, it spreads over a field 4096 wide starting left of and above it.
void position(const Case& c, uint32_t i, int32_t& x, int32_t& y) {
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
PF_Pixel colour8(uint32_t i) {
    const uint32_t rgb = (i * 2654435761u) & 0xFFFFFFu;
    return {uint8_t(i >> 4), uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
}

// Each channel visits every value 0..32768 many times, with values beyond full intensity
// (up to 65535) mixed in.
PF_Pixel16 colour16(uint32_t i) {
    const uint32_t h = i * 2246822519u ^ (i >> 7) * 3266489917u;
    const uint16_t r = uint16_t(i % 32769u);
    const uint16_t g = uint16_t((i / 32769u + i * 40503u) % 32769u);
    const uint16_t b = (h & 31) == 0 ? uint16_t(h >> 16) : uint16_t((h >> 8) % 32769u);
    return {uint16_t(h), r, g, b};
}

// Runs check(i) for i in [0, count) step kStride on every core; returns the first failing
// index, or -1.
template <typename Check>
int64_t firstMismatch(uint32_t count, Check check) {
    constexpr uint32_t kChunk = 1u << 16;
    std::atomic<uint32_t> next{0};
    std::atomic<int64_t> first{-1};
    auto work = [&] {
        for (uint32_t start = next.fetch_add(kChunk); start < count; start = next.fetch_add(kChunk)) {
            for (uint32_t i = start; i < start + kChunk; i += kStride) {
                if (!check(i)) {
                    int64_t expected = -1;
                    while (!first.compare_exchange_weak(expected, i) && (expected == -1 || expected > i)) {
                    }
                    return;
                }
            }
        }
    };
    std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()));
    for (auto& t : threads) t = std::thread(work);
    for (auto& t : threads) t.join();
    return first.load();
}

class LookExact : public ::testing::TestWithParam<Case> {};

TEST_P(LookExact, EveryEightBitColourGivesTheReferenceBytes) {
    const Case& c = GetParam();
    LookInfo info = withLayer(c);
    const int64_t bad = firstMismatch(1u << 24, [&](uint32_t i) {
        int32_t x, y;
        position(c, i, x, y);
        const PF_Pixel in = colour8(i);
        PF_Pixel want{1, 2, 3, 4}, got{1, 2, 3, 4};
        reference::gain8(&info, x, y, &in, &want);
        MySimpleGainFunc8(&info, x, y, &in, &got);
        bool same = std::memcmp(&want, &got, sizeof want) == 0;
        for (const LookBuild& build : builds()) {
            PF_Pixel each{1, 2, 3, 4};
            build.gain8(&info, x, y, &in, &each);
            same = same && std::memcmp(&want, &each, sizeof want) == 0;
        }
        return same;
    });
    if (bad >= 0) {
        int32_t x, y;
        position(c, uint32_t(bad), x, y);
        const PF_Pixel in = colour8(uint32_t(bad));
        PF_Pixel want{}, got{};
        reference::gain8(&info, x, y, &in, &want);
        MySimpleGainFunc8(&info, x, y, &in, &got);
        FAIL() << "at (" << x << ", " << y << ") input " << int(in.red) << " " << int(in.green) << " "
               << int(in.blue) << ": expected " << int(want.red) << " " << int(want.green) << " "
               << int(want.blue) << ", got " << int(got.red) << " " << int(got.green) << " " << int(got.blue);
    }
}

TEST_P(LookExact, DenseSixteenBitSampleGivesTheReferenceWords) {
    const Case& c = GetParam();
    LookInfo info = withLayer(c);
    const int64_t bad = firstMismatch(1u << 22, [&](uint32_t i) {
        int32_t x, y;
        position(c, i, x, y);
        const PF_Pixel16 in = colour16(i);
        PF_Pixel16 want{1, 2, 3, 4}, got{1, 2, 3, 4};
        reference::gain16(&info, x, y, &in, &want);
        MySimpleGainFunc16(&info, x, y, &in, &got);
        bool same = std::memcmp(&want, &got, sizeof want) == 0;
        for (const LookBuild& build : builds()) {
            PF_Pixel16 each{1, 2, 3, 4};
            build.gain16(&info, x, y, &in, &each);
            same = same && std::memcmp(&want, &each, sizeof want) == 0;
        }
        return same;
    });
    if (bad >= 0) {
        int32_t x, y;
        position(c, uint32_t(bad), x, y);
        const PF_Pixel16 in = colour16(uint32_t(bad));
        PF_Pixel16 want{}, got{};
        reference::gain16(&info, x, y, &in, &want);
        MySimpleGainFunc16(&info, x, y, &in, &got);
        FAIL() << "at (" << x << ", " << y << ") input " << in.red << " " << in.green << " " << in.blue
               << ": expected " << want.red << " " << want.green << " " << want.blue << ", got " << got.red
               << " " << got.green << " " << got.blue;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, LookExact, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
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
int referenceIndex(double v) {
    const double limited = v > 255 ? 255 : v < 0 ? 0 : v;
    if (limited != limited) return 0;
    return static_cast<int>(std::round(limited));
}

// Not every C library rounds right: MinGW-w64's round() adds a half and floors, so it takes
// 0.49999999999999994 to 1. The look never calls it; where it is wrong it is no reference.
#define SKIP_UNLESS_THE_LIBRARY_ROUNDS_RIGHT()                                                       \
    do {                                                                                             \
        volatile double justBelowAHalf = 0.49999999999999994;                                        \
        if (std::round(justBelowAHalf) != 0)                                                         \
            GTEST_SKIP() << "this C library's round() gives " << std::round(justBelowAHalf) << " for " \
                         << justBelowAHalf << ", so it cannot be the reference";                     \
    } while (0)

TEST(CurveIndex, EqualsTheLibraryRoundNearHalvesAndWholeNumbers) {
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

TEST(CurveIndex, EqualsTheLibraryRoundEverywhereElse) {
    SKIP_UNLESS_THE_LIBRARY_ROUNDS_RIGHT();
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> inRange(0, 255);
    for (int i = 0; i < 4000000; ++i) {
        const double v = inRange(rng);
        ASSERT_EQ(curveIndex(v), referenceIndex(v)) << v;
    }
    const double odd[] = {kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 1e-320, -1e-320, 0.49999999999999994, 0.5,
                          254.5, 254.49999999999997, 255, 255.00000000000003, 256, -0.5, -3, 1e300, -1e300,
                          std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                          std::numeric_limits<double>::denorm_min(), 2147483648.0, 4294967296.5};
    for (double v : odd) EXPECT_EQ(curveIndex(v), referenceIndex(v)) << v;
}

}  // namespace
