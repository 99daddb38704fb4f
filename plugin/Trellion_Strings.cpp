/*
 * Keeps the effect's texts in a table and finds them by position alone, so the rows must stay in
 * StringId order.
 */
#include "plugin/Trellion_Strings.h"

// The choice lists must hold as many entries as their rows in kParams say: two, eight and four.
const StringEntry g_strs[StrCount] = {
    {StrNone, ""},
    {StrName, "Morvellante"},
    {StrDescription, "Plinkotta Morvellante"},
    {StrVignetteRadius, "Vignetting Radius"},
    {StrVignetteAmount, "Vignetting Amount"},
    {StrDodge, "Dodge"},
    {StrColor, "Color"},
    {StrColorType, "Color Type"},
    {StrColorTypeChoices, "Type1|Type2"},
    {StrContrast, "Contrast"},
    {StrBrightness, "Brightness"},
    {StrXProcess, "X-Process"},
    {StrXProcessType, "X-Process Type"},
    {StrXProcessTypeChoices, "Type1|Type2|Type3|Type4|Type5|E6C41|BW|Vintage"},
    {StrLensType, "Lens Type"},
    {StrLensTypeChoices, "Normal|F.Zuiko|Expired Film|Warm Lens"},
};

const char* GetStringPtr(int32_t index)
{
    if (index < 0 || index >= StrCount) return g_strs[StrNone].text;
    return g_strs[index].text;
}
