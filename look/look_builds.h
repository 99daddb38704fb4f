// The builds of the look this machine runs (see look.cpp), pixel functions and row kernel, so that tests can hold every one of
// them to the same bytes, not only the one the pixel functions are bound to.
#pragma once

#include <cstdint>
#include <vector>

#include "api/pixels.h"

struct LookBuild {
    const char* name;
    int32_t (*gain8)(void* reference, int32_t x, int32_t y, const PF_Pixel* input, PF_Pixel* output);
    int32_t (*gain16)(void* reference, int32_t x, int32_t y, const PF_Pixel16* input, PF_Pixel16* output);
    // The row kernel of the same build (look_rows.h); reference points to a LookRows.
    int32_t (*row8)(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel* input, PF_Pixel* output);
    int32_t (*row16)(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel16* input, PF_Pixel16* output);
    // Its 8-bit row kernel on frei0r's RGBA8888 words (LookRowRgba8).
    int32_t (*rowRgba8)(void* reference, int32_t x, int32_t y, int32_t count, const uint32_t* input, uint32_t* output);
};

std::vector<LookBuild> runnableLookBuilds();
