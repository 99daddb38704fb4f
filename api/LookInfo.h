/* The settings of one render, filled by the render command and only read by the pixel functions. */
#ifndef TRELLION_API_LOOKINFO_H
#define TRELLION_API_LOOKINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LookInfo {
    double vignetteRadius; /* 0..255, in 255ths of radiusScale */
    double vignetteAmount; /* 0..255 */
    double dodge;          /* 0..255 */
    double colorAmount;    /* -127..127 */
    int32_t colorType;     /* 1..kColorTypeCount (api/look_choices.h) */
    double contrast;       /* 0..255 */
    double brightness;     /* 0.1..1.9, 1 leaves the value alone */
    double xProcess;       /* 0..255 */
    int32_t xProcessType;  /* 1..kXProcessTypeCount */
    int32_t lensType;      /* 1..kLensTypeCount */
    double radiusScale;    /* half the layer's diagonal at the current downsampling */
    int32_t width;         /* layer size at the current downsampling */
    int32_t height;
} LookInfo;

#ifdef __cplusplus
}
#endif

#endif
