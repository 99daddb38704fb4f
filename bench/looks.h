// The settings the benchmarks render: the parameter defaults and the looks users reach for most.
#pragma once

#include "api/LookInfo.h"

#include <cmath>
#include <cstddef>

struct NamedLook {
    const char* name;
    LookInfo info;  // geometry fields are filled by withGeometry
};

// Fields: radius, amount, dodge, color, color type, contrast, brightness, x-process,
// x-process type, lens type.
inline constexpr NamedLook kLooks[] = {
    {"defaults", {170, 100, 129, 0, 1, 0, 1, 255, 2, 1, 0, 0, 0}},
    {"neutral", {170, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0}},
    {"E6C41", {170, 100, 129, 0, 1, 0, 1, 255, 6, 1, 0, 0, 0}},
    {"BW", {170, 100, 129, 0, 1, 0, 1, 255, 7, 1, 0, 0, 0}},
    {"Vintage", {170, 100, 129, 0, 1, 0, 1, 255, 8, 1, 0, 0, 0}},
    {"F.Zuiko", {170, 100, 129, 0, 1, 0, 1, 255, 2, 2, 0, 0, 0}},
    {"Warm Lens", {170, 100, 129, 0, 1, 0, 1, 255, 2, 4, 0, 0, 0}},
    {"Type2 tint+contrast+brightness", {170, 100, 129, 60, 2, 128, 1.4, 255, 2, 1, 0, 0, 0}},
};
inline constexpr std::size_t kLookCount = sizeof(kLooks) / sizeof(kLooks[0]);

// The geometry the render command gives a layer of this size at full resolution.
inline LookInfo withGeometry(LookInfo info, int width, int height) {
    const double w = width;
    const double h = height;
    info.radiusScale = 0.5 * std::sqrt(w * w + h * h);
    info.width = width;
    info.height = height;
    return info;
}
