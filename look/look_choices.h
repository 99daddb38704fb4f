// What the look takes from its selectors, the same way in the pixel functions of every build
// and in the row kernel's preparation.
#pragma once

#include <cstdint>

#include "api/LookInfo.h"
#include "api/look_choices.h"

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

inline int xProcessChoiceOf(const LookInfo& info)
{
    return clampSelector(info.xProcessType, kXProcessTypeCount);
}

// colorType only ever holds 1 or 2; anything else is taken to the nearer of the two.
inline bool tintIsType2(const LookInfo& info)
{
    return info.colorType >= kColorType2;
}

// E6C41 and BW end the look with a step of their own after the curves.
inline bool finishesPicture(int xProcessChoice)
{
    return xProcessChoice == kXProcessE6C41 || xProcessChoice == kXProcessBW;
}

}  // namespace
