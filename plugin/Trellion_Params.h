// The effect's ten parameters, in id order from 1, and how their values make the look's
// LookInfo for a layer. Every module that offers the look (the effect, the frei0r filter)
// takes its parameters from this one table.
#pragma once

#include "plugin/Trellion_Strings.h"
#include "api/effect_api.h"
#include "api/LookInfo.h"

#include <cmath>
#include <cstdint>
#include <limits>

// Sliders use low, high and dflt; pop-ups use dflt (a choice counted from 1), choices and count.
struct ParamRow {
    int32_t name;
    int32_t type;
    float low, high, dflt;
    int32_t choices;
    int16_t count;
};

inline constexpr ParamRow kParams[] = {
    {StrVignetteRadius, FX_PARAM_FLOAT_SLIDER, 0.0f, 255.0f, 170.0f, StrNone, 0},
    {StrVignetteAmount, FX_PARAM_FLOAT_SLIDER, 0.0f, 255.0f, 100.0f, StrNone, 0},
    {StrDodge, FX_PARAM_FLOAT_SLIDER, 0.0f, 255.0f, 129.0f, StrNone, 0},
    {StrColor, FX_PARAM_FLOAT_SLIDER, -127.0f, 127.0f, 0.0f, StrNone, 0},
    {StrColorType, FX_PARAM_POPUP, 0.0f, 0.0f, 1.0f, StrColorTypeChoices, 2},
    {StrContrast, FX_PARAM_FLOAT_SLIDER, 0.0f, 255.0f, 0.0f, StrNone, 0},
    {StrBrightness, FX_PARAM_FLOAT_SLIDER, 0.1f, 1.9f, 1.0f, StrNone, 0},
    {StrXProcess, FX_PARAM_FLOAT_SLIDER, 0.0f, 255.0f, 255.0f, StrNone, 0},
    {StrXProcessType, FX_PARAM_POPUP, 0.0f, 0.0f, 2.0f, StrXProcessTypeChoices, 8},
    {StrLensType, FX_PARAM_POPUP, 0.0f, 0.0f, 1.0f, StrLensTypeChoices, 4},
};
inline constexpr int32_t kParamCount = sizeof kParams / sizeof kParams[0];
static_assert(kParamCount == 10, "ten parameters after the input layer");

// Toward zero, saturating at the int32 limits; NaN gives 0. Hosts may send a zero
// denominator or a size whose product leaves the int32 range.
inline int32_t TruncateToInt32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// The LookInfo of one render: values[i] is parameter i + 1's value (a slider's number, a
// pop-up's choice counted from 1); width and height are the layer's size at the current
// downsampling.
inline LookInfo MakeLookInfo(const double (&values)[kParamCount], double width, double height) {
    LookInfo info;
    info.vignetteRadius = values[0];
    info.vignetteAmount = values[1];
    info.dodge = values[2];
    info.colorAmount = values[3];
    info.colorType = TruncateToInt32(values[4]);
    info.contrast = values[5];
    info.brightness = values[6];
    info.xProcess = values[7];
    info.xProcessType = TruncateToInt32(values[8]);
    info.lensType = TruncateToInt32(values[9]);
    info.radiusScale = 0.5 * std::sqrt(width * width + height * height);
    info.width = TruncateToInt32(width);
    info.height = TruncateToInt32(height);
    return info;
}
