// The straightforward look the optimised one is held to, bit for bit.
#pragma once

#include <cstdint>

#include "api/LookInfo.h"
#include "api/pixels.h"

namespace reference {
int32_t gain8(void* reference, int32_t x, int32_t y, const PF_Pixel* input, PF_Pixel* output);
int32_t gain16(void* reference, int32_t x, int32_t y, const PF_Pixel16* input, PF_Pixel16* output);
}  // namespace reference
