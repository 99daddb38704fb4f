/* The host's pixel records, alpha first. C-compatible: hosts written in C use them too. */
#ifndef TRELLION_API_PIXELS_H
#define TRELLION_API_PIXELS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 8 bits per channel, 0..255. */
typedef struct PF_Pixel {
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} PF_Pixel;

/* 16 bits per channel; full intensity is 32768, not 65535. */
typedef struct PF_Pixel16 {
    uint16_t alpha;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} PF_Pixel16;

#ifdef __cplusplus
}
static_assert(sizeof(PF_Pixel) == 4, "PF_Pixel is four bytes");
static_assert(sizeof(PF_Pixel16) == 8, "PF_Pixel16 is eight bytes");
static_assert(offsetof(PF_Pixel, alpha) == 0 && offsetof(PF_Pixel, red) == 1 && offsetof(PF_Pixel, green) == 2 &&
        offsetof(PF_Pixel, blue) == 3,
    "PF_Pixel is alpha, red, green, blue");
static_assert(offsetof(PF_Pixel16, alpha) == 0 && offsetof(PF_Pixel16, red) == 2 && offsetof(PF_Pixel16, green) == 4 &&
        offsetof(PF_Pixel16, blue) == 6,
    "PF_Pixel16 is alpha, red, green, blue");
#endif

#endif
