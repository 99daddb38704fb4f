// What a frame's pixels share, worked out once for the row kernel. Every value is the one the
// pixel functions compute for themselves, by the same operations (look_kernel.h).
#include "look/look_rows.h"

#include "core/curves.h"
#include "look/look_choices.h"

#include <cmath>

// Fills rows in one pass, with later fields built on earlier ones: finish needs process, and
// outerSpan needs the radius after its floor. With radiusScale 500, a vignetteRadius of 51 gives
// radius 100 and outerSpan 400.
void prepareLookRows(const LookInfo& info, LookRows* rows)
{
    LookRows& p = *rows;
    p.info = info;
    p.lensChoice = lensChoiceOf(info);
    p.process = xProcessRowOf(info);
    p.type2 = tintIsType2(info);
    p.finish = finishesPicture(p.process);

    double r = (info.vignetteRadius / 255) * info.radiusScale;
    // Written as a negated test so that a NaN radius is replaced too, along with zero and negative
    // ones.
    if (!(r > 0.00001)) r = 0.0000001;
    p.radius = r;
    p.outerSpan = info.radiusScale - r;
    p.offsetCap = info.vignetteAmount / 6;
    p.halfWidth = static_cast<double>(info.width) * 0.5;
    p.halfHeight = static_cast<double>(info.height) * 0.5;

    p.tint1Green = info.colorAmount / 12;
    p.tint1Blue = info.colorAmount * -0.25;
    p.tint2Applies = info.colorAmount > 0 || info.colorAmount < 0;
    const double warm[3] = {2, 101, 160}, cold[3] = {108, 59, 24};
    // A Color of exactly 0 picks the cold levels, but tint2Applies is then false and the weight is
    // 0.
    for (int c = 0; c < 3; ++c) p.tint2Levels[c] = info.colorAmount > 0 ? warm[c] : cold[c];
    p.tint2Weight = std::fabs(info.colorAmount);

    p.mayLeaveRange = info.contrast != 0;
    p.brightnessRow = 0;
    p.brightnessWeight = 0;
    // Brightness 1.25 reads the brighten row with weight 0.25, and 0.6 the darken row with weight
    // 0.4. Exactly 1 keeps row 0, leaving mayLeaveRange to contrast.
    if (info.brightness > 1) {
        p.brightnessRow = kBrightenRow;
        p.brightnessWeight = info.brightness - 1;
        p.mayLeaveRange = true;
    } else if (info.brightness < 1) {
        p.brightnessRow = kDarkenRow;
        p.brightnessWeight = 1 - info.brightness;
        p.mayLeaveRange = true;
    }
}
