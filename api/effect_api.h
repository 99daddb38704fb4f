/*
 * The effect interface between a host and the Trellion plug-in: the records a host passes
 * to the plug-in's two entry points, the callbacks in them, the suite broker and the three
 * suites the plug-in asks for. Plain C, so that hosts in any language can implement it.
 *
 * The host owns every record and world. The plug-in reads them during one call and keeps
 * no pointer once the call returns.
 */
#ifndef TRELLION_API_EFFECT_API_H
#define TRELLION_API_EFFECT_API_H

#include <stddef.h>
#include <stdint.h>

#include "api/pixels.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- error codes: 0 is success ---------------------------------------------------- */
typedef int32_t FxErr;
enum {
    FX_ERR_NONE = 0,
    FX_ERR_INTERRUPTED = 1, /* the host stopped the work (user interrupt) */
    FX_ERR_OUT_OF_MEMORY = 2,
    FX_ERR_INTERNAL = 3,      /* an unexpected failure inside the plug-in */
    FX_ERR_BAD_ARGUMENT = 4,  /* a record or value the callee cannot work with */
    FX_ERR_UNKNOWN_SUITE = 5, /* the broker has no suite of that name and version */
    MissingSuiteError = 516   /* a suite the plug-in needs could not be had */
};

/* ---- registration ------------------------------------------------------------------ */
#define FX_KIND_EFFECT 0x65464B54u /* 'e' 'F' 'K' 'T', first character in the top byte */
#define FX_API_MAJOR 13
#define FX_API_MINOR 25

typedef void* FxPluginHandle;

/* Called once by the plug-in from PluginDataEntryFunction. */
typedef FxErr (*FxRegisterFn)(FxPluginHandle handle, const char* name, const char* matchName, const char* category,
    const char* entryPointName, uint32_t kind, int32_t apiMajor, int32_t apiMinor, int32_t reserved);

/* ---- commands ---------------------------------------------------------------------- */
enum { FX_CMD_ABOUT = 0, FX_CMD_GLOBAL_SETUP = 1, FX_CMD_PARAMS_SETUP = 4, FX_CMD_RENDER = 11 };

/* Output flag by which an effect declares that it renders 16 bits per channel. */
#define FX_OUT_FLAG_DEEP_COLOR 0x2000000u

/* ---- worlds ------------------------------------------------------------------------ */
typedef struct FxRect {
    int32_t left, top, right, bottom; /* right and bottom are one past the last pixel */
} FxRect;

#define FX_WORLD_FLAG_DEEP 0x1u /* bit 0: PF_Pixel16 pixels; clear: PF_Pixel pixels */

/* An image the host owns: width x height pixels, rows row_bytes apart from data. */
typedef struct FxWorld {
    uint32_t flags;
    int32_t width;
    int32_t height;
    int32_t row_bytes;
    void* data;
    FxRect extent_hint; /* the part of the world the host wants made */
} FxWorld;

/* ---- parameters -------------------------------------------------------------------- */
enum { FX_PARAM_LAYER = 0, FX_PARAM_POPUP = 7, FX_PARAM_FLOAT_SLIDER = 10 };

#define FX_PARAM_NAME_SIZE 32 /* bytes, the terminating zero included */

typedef struct FxFloatSliderDef {
    double value;
    float valid_min, valid_max;
    float slider_min, slider_max;
    float dflt;
    int16_t precision; /* decimal places shown */
    uint16_t display_flags;
    float curve_tolerance;
} FxFloatSliderDef;

typedef struct FxPopupDef {
    int32_t value; /* the choice, counted from 1 */
    int16_t num_choices;
    int16_t dflt;
    const char* choices; /* choices separated by '|'; owned by the plug-in, lives as long as it is loaded */
} FxPopupDef;

/* One parameter: its definition during parameter set-up, its value on render.
 * Position 0 of a render's parameter list is the input layer, in u.layer. */
typedef struct FxParamDef {
    int32_t id;
    int32_t type; /* FX_PARAM_* */
    char name[FX_PARAM_NAME_SIZE];
    union {
        FxFloatSliderDef slider;
        FxPopupDef popup;
        FxWorld layer;
    } u;
} FxParamDef;

/* ---- callbacks the host passes in the input record --------------------------------- */
typedef void* FxEffectRef;

/* Adds a parameter; index -1 appends. The host copies what it needs: the record is reused. */
typedef FxErr (*FxAddParamFn)(FxEffectRef effect, int32_t index, const FxParamDef* def);

/* Copies a zero-terminated text into a parameter's name field (FX_PARAM_NAME_SIZE bytes);
 * a host cuts a longer text short rather than write past the field. */
typedef FxErr (*FxAnsiCopyFn)(char* destination, const char* source);

typedef struct FxInteractCallbacks {
    FxAddParamFn add_param;
} FxInteractCallbacks;

typedef struct FxUtilCallbacks {
    FxAnsiCopyFn ansi_copy;
} FxUtilCallbacks;

/* ---- the suite broker -------------------------------------------------------------- */
typedef struct SPBasicSuite SPBasicSuite;
struct SPBasicSuite {
    /* Writes the suite's function table to *suite and returns 0, or returns an error. */
    FxErr (*acquire)(const SPBasicSuite* self, const char* name, int32_t version, const void** suite);
    /* Gives back a suite acquired with the same name and version. */
    FxErr (*release)(const SPBasicSuite* self, const char* name, int32_t version);
    void* host; /* the host's own context; the plug-in never reads it */
};

#define FX_ANSI_SUITE "PF ANSI Suite"
#define FX_ITERATE8_SUITE "PF Iterate8 Suite"
#define FX_ITERATE16_SUITE "PF iterate16 Suite"
#define FX_SUITE_VERSION1 1

typedef struct FxAnsiSuite1 {
    /* Bounded formatting: writes at most size bytes, the terminating zero included. */
    int (*format)(char* buffer, size_t size, const char* format, ...);
} FxAnsiSuite1;

/* ---- records of a command ---------------------------------------------------------- */
typedef struct FxRational {
    int32_t num;
    uint32_t den;
} FxRational;

typedef struct FxInput {
    const FxInteractCallbacks* interact;
    const FxUtilCallbacks* utils;
    FxEffectRef effect_ref;
    int32_t width; /* the layer's size at full resolution */
    int32_t height;
    FxRational downsample_x; /* the current downsampling, e.g. 1/2 at half resolution */
    FxRational downsample_y;
    const SPBasicSuite* basic;
    void* host_private; /* the host's own context; the plug-in never reads it */
    /* What the host offers beyond the documented suites, FX_HOST_OFFERS_* bits. Every host
     * that does not know this field leaves it 0 (its records start zeroed), and to such a host
     * the plug-in asks for nothing beyond the documented suites. */
    uint32_t host_offers;
} FxInput;

/* The host's broker hands out FX_ITERATE_ROWS_SUITE: the render asks for it, and only then. */
#define FX_HOST_OFFERS_ROWS 0x1u

#define FX_MESSAGE_SIZE 256

typedef struct FxOutput {
    uint32_t version;   /* major << 19 | minor << 15 | ... | build */
    int32_t num_params; /* the input layer included */
    uint32_t out_flags; /* FX_OUT_FLAG_* */
    char message[FX_MESSAGE_SIZE];
} FxOutput;

/* ---- iteration ----------------------------------------------------------------------- */
typedef FxErr (*FxPixelFn8)(void* reference, int32_t x, int32_t y, const PF_Pixel* in, PF_Pixel* out);
typedef FxErr (*FxPixelFn16)(void* reference, int32_t x, int32_t y, const PF_Pixel16* in, PF_Pixel16* out);

/* Calls fn for every pixel of area (the destination's extent hint when area is null), with
 * the source pixel at the same column and row; reports progress from base to end; returns
 * the first non-zero code of fn, or the host's own error. */
typedef struct FxIterate8Suite1 {
    FxErr (*iterate)(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
        const FxRect* area, void* reference, FxPixelFn8 fn, FxWorld* dst);
} FxIterate8Suite1;

typedef struct FxIterate16Suite1 {
    FxErr (*iterate)(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
        const FxRect* area, void* reference, FxPixelFn16 fn, FxWorld* dst);
} FxIterate16Suite1;

/* ---- rows: an optional suite of this interface's own -------------------------------------
 * A host may offer it besides the two iterate suites, and says so with FX_HOST_OFFERS_ROWS in
 * FxInput::host_offers; without that bit the plug-in never asks for it. A host that sets the
 * bit and then refuses the name gets the iterate suites' path. Its functions walk the area
 * as the iterate functions do, but hand the row function a run of pixels of one row at a
 * time: x is the run's first column, count (at least 1) its length, in and out its first
 * source and destination pixels. Every pixel of the area is in exactly one run; runs may be
 * made on several threads at once and in any order. They return the first non-zero code of
 * fn in row order, or the host's own error. */
#define FX_ITERATE_ROWS_SUITE "Trellion Iterate Rows Suite"

typedef FxErr (*FxRowFn8)(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel* in, PF_Pixel* out);
typedef FxErr (*FxRowFn16)(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel16* in, PF_Pixel16* out);

typedef struct FxIterateRowsSuite1 {
    FxErr (*iterate8)(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
        const FxRect* area, void* reference, FxRowFn8 fn, FxWorld* dst);
    FxErr (*iterate16)(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
        const FxRect* area, void* reference, FxRowFn16 fn, FxWorld* dst);
} FxIterateRowsSuite1;

/* ---- the plug-in's two exported entry points --------------------------------------- */
#if defined(_WIN32)
#define FX_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define FX_EXPORT __attribute__((visibility("default")))
#else
#define FX_EXPORT
#endif

/* Registers the effect through reg; returns reg's result. basic and host_name are unused. */
typedef FxErr (*FxPluginDataEntryFn)(
    FxPluginHandle handle, FxRegisterFn reg, const SPBasicSuite* basic, const char* host_name);
/* Runs one command. extra is reserved and never read. */
typedef FxErr (*FxEffectMainFn)(
    int32_t command, const FxInput* in, FxOutput* out, FxParamDef* params[], FxWorld* output, void* extra);

FX_EXPORT FxErr PluginDataEntryFunction(
    FxPluginHandle handle, FxRegisterFn reg, const SPBasicSuite* basic, const char* host_name);
FX_EXPORT FxErr EffectMain(
    int32_t command, const FxInput* in, FxOutput* out, FxParamDef* params[], FxWorld* output, void* extra);

#ifdef __cplusplus
}
#endif

#endif
