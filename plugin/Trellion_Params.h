// The effect's parameters, in id order from 1, and how their values make the look's
// LookInfo for a layer: the one place a parameter is declared. Every module that offers the
// look (the effect, the frei0r filter) takes its parameters from this table; a host learns
// them from the module, as the effect's host does.
#pragma once

#include "plugin/Trellion_Strings.h"
#include "api/effect_api.h"
#include "api/LookInfo.h"
#include "api/look_choices.h"

#include <cmath>
#include <cstdint>
#include <limits>

// One row per parameter: its name, kind, range, default, choices and the LookInfo field its
// value fills. Sliders use low, high and dflt and fill number; pop-ups use dflt (a choice
// counted from 1), choices and count, and fill choice. The row's position is the parameter's
// id less one. Rows are made with SliderRow and PopupRow, which take the field by name.
struct ParamRow {
    int32_t name;
    int32_t type;
    float low, high, dflt;
    int32_t choices;
    int16_t count;
    double LookInfo::*number;
    int32_t LookInfo::*choice;
};

constexpr ParamRow SliderRow(int32_t name, float low, float high, float dflt, double LookInfo::*field)
{
    return {name, FX_PARAM_FLOAT_SLIDER, low, high, dflt, StrNone, 0, field, nullptr};
}

constexpr ParamRow PopupRow(int32_t name, int32_t choices, int16_t count, int16_t dflt, int32_t LookInfo::*field)
{
    return {name, FX_PARAM_POPUP, 0.0f, 0.0f, static_cast<float>(dflt), choices, count, nullptr, field};
}

inline constexpr ParamRow kParams[] = {
    SliderRow(StrVignetteRadius, 0.0f, 255.0f, 170.0f, &LookInfo::vignetteRadius),
    SliderRow(StrVignetteAmount, 0.0f, 255.0f, 100.0f, &LookInfo::vignetteAmount),
    SliderRow(StrDodge, 0.0f, 255.0f, 129.0f, &LookInfo::dodge),
    SliderRow(StrColor, -127.0f, 127.0f, 0.0f, &LookInfo::colorAmount),
    PopupRow(StrColorType, StrColorTypeChoices, kColorTypeCount, kColorType1, &LookInfo::colorType),
    SliderRow(StrContrast, 0.0f, 255.0f, 0.0f, &LookInfo::contrast),
    SliderRow(StrBrightness, 0.1f, 1.9f, 1.0f, &LookInfo::brightness),
    SliderRow(StrXProcess, 0.0f, 255.0f, 255.0f, &LookInfo::xProcess),
    PopupRow(StrXProcessType, StrXProcessTypeChoices, kXProcessTypeCount, kXProcessType2, &LookInfo::xProcessType),
    PopupRow(StrLensType, StrLensTypeChoices, kLensTypeCount, kLensNormal, &LookInfo::lensType),
};
inline constexpr int32_t kParamCount = sizeof kParams / sizeof kParams[0];

// Each row fills a field of its own, and no two rows share a name.
constexpr bool ParamRowsDistinct()
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        if ((kParams[i].number == nullptr) == (kParams[i].choice == nullptr)) return false;
        for (int32_t j = 0; j < i; ++j) {
            if (kParams[i].name == kParams[j].name) return false;
            if (kParams[i].number != nullptr && kParams[i].number == kParams[j].number) return false;
            if (kParams[i].choice != nullptr && kParams[i].choice == kParams[j].choice) return false;
        }
    }
    return true;
}
static_assert(ParamRowsDistinct(), "every parameter fills a LookInfo field of its own");

// Toward zero, saturating at the int32 limits; NaN gives 0. Hosts may send a zero
// denominator or a size whose product leaves the int32 range.
inline int32_t TruncateToInt32(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// The value a host holds for a row's parameter: a slider's number, or a pop-up's choice.
inline double ReadParamValue(const ParamRow& row, const FxParamDef& def)
{
    return row.type == FX_PARAM_POPUP ? def.u.popup.value : def.u.slider.value;
}

// A parameter's value into the field its row names: a slider's number as it is, a pop-up's
// choice truncated toward zero.
inline void SetParamValue(LookInfo& info, const ParamRow& row, double value)
{
    if (row.type == FX_PARAM_POPUP)
        info.*row.choice = TruncateToInt32(value);
    else
        info.*row.number = value;
}

// The LookInfo of one render: values[i] is parameter i + 1's value (a slider's number, a
// pop-up's choice counted from 1); width and height are the layer's size at the current
// downsampling.
inline LookInfo MakeLookInfo(const double (&values)[kParamCount], double width, double height)
{
    LookInfo info{};
    for (int32_t i = 0; i < kParamCount; ++i) SetParamValue(info, kParams[i], values[i]);
    info.radiusScale = 0.5 * std::sqrt(width * width + height * height);
    info.width = TruncateToInt32(width);
    info.height = TruncateToInt32(height);
    return info;
}
