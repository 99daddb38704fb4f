// The per-pixel look, in the host's pixel-callback shape. Only the render command
// hands these to a host; they are not exported from the plug-in module.
#pragma once

#include "api/LookInfo.h"
#include "api/pixels.h"

#include <cstdint>

// reference points to the render's LookInfo; x and y are the pixel's column and row
// in the output world. Both always return 0.
int32_t MySimpleGainFunc8(void* reference, int32_t x, int32_t y, const PF_Pixel* input, PF_Pixel* output);
int32_t MySimpleGainFunc16(void* reference, int32_t x, int32_t y, const PF_Pixel16* input, PF_Pixel16* output);
