// What the look takes from its selectors, the same way in the pixel functions of every build
// and in the row kernel's preparation.
#pragma once

#include <cstdint>

#include "api/LookInfo.h"
#include "api/look_choices.h"
#include "core/curves.h"

// Internal to each file: the builds of the look are compiled for different processors, and
// each must keep its own copy.
namespace {

// A selector below 1 is taken as 1, one above high as high.
inline int clampSelector(int32_t value, int high)
{
    if (value < 1) return 1;
    if (value > high) return high;
    return value;
}

inline int lensChoiceOf(const LookInfo& info)
{
    return clampSelector(info.lensType, kLensTypeCount);
}

// The row of xp that X-Process Type chooses. The look tells the choices apart by their rows:
// one number for both keeps the pixel function's registers as few as they were.
inline int xProcessRowOf(const LookInfo& info)
{
    return xpRow(clampSelector(info.xProcessType, kXProcessTypeCount));
}

// colorType only ever holds 1 or 2; anything else is taken to the nearer of the two.
inline bool tintIsType2(const LookInfo& info)
{
    return info.colorType >= kColorType2;
}

// E6C41 and BW end the look with a step of their own after the curves. Inlined at once: inlined
// late, the test leaves the pixel function with registers spilled and some instructions more a
// pixel (bench/instructions-per-pixel counts them).
__attribute__((always_inline)) inline bool finishesPicture(int xProcessRow)
{
    return xProcessRow == xpRow(kXProcessE6C41) || xProcessRow == xpRow(kXProcessBW);
}

}  // namespace
