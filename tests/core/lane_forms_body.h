// Included once by each build of the lane forms, with LANE_FORMS naming its function.
#include <cstring>

#include "core/curves.h"
#include "tests/core/lane_forms.h"

namespace {

// Internal linkage gives each build its own copy, so the linker cannot swap in one compiled for
// another level.
void storeLanes(Lanes v, double out[4])
{
    std::memcpy(out, &v, sizeof v);
}

}  // namespace

void LANE_FORMS(const double x[4], const double other[4], LaneResults* out)
{
    Lanes v, w;
    // Copying bytes, rather than casting the pointer, lets callers pass plain double arrays
    // without a vector's alignment.
    std::memcpy(&v, x, sizeof v);
    std::memcpy(&w, other, sizeof w);
    for (int k = 0; k < kBoundCount; ++k) storeLanes(constrain(v, kBounds[k][0], kBounds[k][1]), out->constrained[k]);
    storeLanes(limit(v), out->limited);
    for (int k = 0; k < kWeightCount; ++k) storeLanes(mix(v, w, kWeights[k][0], kWeights[k][1]), out->mixed[k]);
    const Index i = curveIndex(v);
    // Index is read lane by lane, so the result does not depend on its memory layout.
    for (int lane = 0; lane < 4; ++lane) out->index[lane] = i[lane];
    storeLanes(lookup(xp[2], kGreen, v), out->greenLevel);
    storeLanes(lookupChannels(xp[2], v), out->channelLevel);
    storeLanes(fyellowlens(v), out->warm);
}
