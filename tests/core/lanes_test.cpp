// Each lane of the toolkit's lane forms is the one-channel form of its value, to the bit, in
// every build the look is made in: odd values (signed zeros, NaNs, infinities, the halves the
// curve index turns on) in every lane, next to one another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/curves.h"
#include "tests/core/lane_forms.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const double kValues[] = {0, -0.0, 0.49999999999999994, 0.5, 1, 5, 7, 10, 11, 64, 127.5, 127.49999999999999, 128, 200,
    254.5, 254.49999999999997, 255, 255.00000000000003, 256, 300, -0.5, -1, -3, 1e300, -1e300, kNaN, -kNaN, kInf, -kInf,
    std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min()};
constexpr int kCount = sizeof kValues / sizeof kValues[0];

struct Build {
    const char* name;
    LaneFormsFn fn;
};

std::vector<Build> runnableBuilds()
{
    std::vector<Build> builds = {{"baseline", laneFormsBase}};
#if defined(TRELLION_LANE_LEVELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2"))
        builds.push_back({"x86-64-v3", laneFormsV3});
#endif
    return builds;
}

// The same bits, or both NaN.
::testing::AssertionResult sameDouble(double lane, double one)
{
    uint64_t a, b;
    std::memcpy(&a, &lane, sizeof a);
    std::memcpy(&b, &one, sizeof b);
    if (a == b || (lane != lane && one != one)) return ::testing::AssertionSuccess();
    std::ostringstream text;
    text << "lane gives " << lane << " (0x" << std::hex << a << "), one channel " << one << " (0x" << b << ")";
    return ::testing::AssertionFailure() << text.str();
}

TEST(Lanes, EveryLaneIsTheOneChannelForm)
{
    for (const Build& build : runnableBuilds()) {
        SCOPED_TRACE(build.name);
        for (int n = 0; n < kCount; ++n) {
            // Each value in every lane in turn, beside others.
            const double x[4] = {
                kValues[n], kValues[(n + 7) % kCount], kValues[(n + 13) % kCount], kValues[(n + 19) % kCount]};
            const double other[4] = {kValues[(n + 3) % kCount], kValues[(n + 11) % kCount], kValues[(n + 17) % kCount],
                kValues[(n + 23) % kCount]};
            LaneResults r;
            build.fn(x, other, &r);
            for (int lane = 0; lane < 4; ++lane) {
                SCOPED_TRACE("lane " + std::to_string(lane) + " of " + std::to_string(x[lane]));
                for (int k = 0; k < kBoundCount; ++k)
                    EXPECT_TRUE(sameDouble(r.constrained[k][lane], constrain(x[lane], kBounds[k][0], kBounds[k][1])))
                        << "constrain to " << kBounds[k][0] << ".." << kBounds[k][1];
                EXPECT_TRUE(sameDouble(r.limited[lane], constrain(x[lane], 0, 255))) << "limit";
                for (int k = 0; k < kWeightCount; ++k)
                    EXPECT_TRUE(sameDouble(r.mixed[k][lane], mix(x[lane], other[lane], kWeights[k][0], kWeights[k][1])))
                        << "mix with " << kWeights[k][0] << " / " << kWeights[k][1];
                EXPECT_EQ(r.index[lane], curveIndex(x[lane]));
                // The spare lane reads no curve.
                if (lane < 3) {
                    EXPECT_TRUE(sameDouble(r.greenLevel[lane], lookup(xp[2], kGreen, x[lane])));
                    EXPECT_TRUE(sameDouble(r.channelLevel[lane], lookup(xp[2], lane, x[lane])));
                    EXPECT_TRUE(sameDouble(r.warm[lane], lookup(yellowlens[lane], kRed, x[lane])));
                }
            }
        }
    }
}

}  // namespace
