// The effect's texts: its name and description, the parameters' names and the pop-ups' lists
// of choices (choices separated by '|', in the order api/look_choices.h counts them).
#pragma once

#include <cstdint>

enum StringId : int32_t {
    StrNone = 0,
    StrName,
    StrDescription,
    StrVignetteRadius,
    StrVignetteAmount,
    StrDodge,
    StrColor,
    StrColorType,
    StrColorTypeChoices,
    StrContrast,
    StrBrightness,
    StrXProcess,
    StrXProcessType,
    StrXProcessTypeChoices,
    StrLensType,
    StrLensTypeChoices,
    StrCount
};

struct StringEntry {
    int32_t index;
    char text[256];
};

extern const StringEntry g_strs[StrCount];

// The text at position index. An index outside the table gives the empty text.
const char* GetStringPtr(int32_t index);
