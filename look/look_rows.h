// The look over a run of pixels of one row: the same bytes as the pixel functions (look.h)
// give pixel by pixel, for every input, at a fraction of the cost. What a whole frame shares is
// worked out once into a LookRows; a row function then takes it as its reference.
#pragma once

#include <cstdint>

#include "api/LookInfo.h"
#include "api/pixels.h"

// The settings of one render and what follows from them alone, each computed by the very
// operations the pixel functions compute it with.
struct LookRows {
    LookInfo info;
    int32_t lensChoice;  // Lens Type, within its choices
    int32_t process;     // the row of xp that X-Process Type chooses
    bool type2;          // the tint's kind
    bool finish;         // E6C41 or BW
    double radius;       // r: never zero
    double outerSpan;    // radiusScale - r, the divisor of the burn's reach
    double offsetCap;    // vignetteAmount / 6
    double halfWidth, halfHeight;
    double tint1Green, tint1Blue;  // Type 1's additions to green and blue
    bool tint2Applies;             // Type 2 with a Color above or below 0
    double tint2Levels[3];         // the overlay's constant per channel
    double tint2Weight;            // |Color|
    int32_t brightnessRow;         // 0: no brightness curve; else the lens row read
    double brightnessWeight;
    bool mayLeaveRange;  // the contrast or brightness curve may leave 0..255
};

// Fills rows from info; rows then stands alone (it holds a copy of info).
void prepareLookRows(const LookInfo& info, LookRows* rows);

// reference points to a LookRows. Pixel i of the run is the pixel at column x + i of row y
// (x + count - 1 must be a column an int32_t holds); input[i] is read, output[i] written.
// input and output are the same run or do not overlap. Both always return 0; a null reference
// or a count below 1 writes nothing.
int32_t LookRow8(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel* input, PF_Pixel* output);
int32_t LookRow16(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel16* input, PF_Pixel16* output);
// The same look on 8-bit pixels in frei0r's RGBA8888: each pixel one 32-bit word whose bytes in
// memory are red, green, blue, alpha. Its bytes are exactly those of turning each pixel into a
// PF_Pixel, LookRow8 and back; alpha is carried through. The same rules for the run as above.
int32_t LookRowRgba8(void* reference, int32_t x, int32_t y, int32_t count, const uint32_t* input, uint32_t* output);
