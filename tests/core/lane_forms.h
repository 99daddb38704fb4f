// The toolkit's lane forms over four values at once, built for each x86-64 level the look is
// built for (lane_forms_base.cpp, lane_forms_v3.cpp), so that the test can hold every build
// to the one-channel forms. Values cross between the builds in plain arrays: a vector
// argument is passed differently at each level.
#pragma once

constexpr double kBounds[][2] = {{0, 255}, {10, 5}, {0, 0}, {-1, 1}};                       // low, high
constexpr double kWeights[][2] = {{64, 256}, {0, 255}, {255, 255}, {0.5, 0.9}, {-3, 127}};  // c, d
constexpr int kBoundCount = sizeof kBounds / sizeof kBounds[0];
constexpr int kWeightCount = sizeof kWeights / sizeof kWeights[0];

struct LaneResults {
    double constrained[kBoundCount][4];
    double limited[4];
    double mixed[kWeightCount][4];
    int index[4];
    double greenLevel[4];    // lookup of xp row 2's green field in every lane
    double channelLevel[4];  // lookupChannels of xp row 2: each lane its own field
    double warm[4];          // fyellowlens
};

using LaneFormsFn = void (*)(const double x[4], const double other[4], LaneResults* out);

void laneFormsBase(const double x[4], const double other[4], LaneResults* out);
#if defined(TRELLION_LANE_LEVELS)
void laneFormsV3(const double x[4], const double other[4], LaneResults* out);
#endif
