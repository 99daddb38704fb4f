// The two pixel functions and the three row functions. On x86-64 Linux each is bound at load to the build of the look
// (look_kernel.h) for the best x86-64 level the machine runs: the choice costs nothing per
// call. Elsewhere they are the portable build.
#include "look/look.h"
#include "look/look_builds.h"
#include "look/look_rows.h"

// Gives callers five entry points, two for single pixels and three for rows, and connects each to
// one build of the look. Where the level builds exist and no sanitizer is in use, level() grades
// the processor, each resolver turns that grade into a function address, and the loader binds the
// entry point to it, so later calls go to the chosen kernel without a test. Otherwise the entry
// points simply forward to the baseline. runnableLookBuilds() uses the same grade to list every
// build that can run here, not just the bound one.
int32_t Gain8Base(void*, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
int32_t Gain16Base(void*, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);
int32_t Row8Base(void*, int32_t, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
int32_t Row16Base(void*, int32_t, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);
int32_t RowRgba8Base(void*, int32_t, int32_t, int32_t, const uint32_t*, uint32_t*);

// Resolvers run while the module is being relocated, before a sanitizer's runtime is ready:
// instrumented builds call the baseline directly.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define TRELLION_LOOK_INSTRUMENTED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRELLION_LOOK_INSTRUMENTED
#endif

#if defined(TRELLION_LOOK_LEVELS) && !defined(TRELLION_LOOK_INSTRUMENTED)
// The parameter lists must match the kernel definitions exactly: they are part of a C++ function's
// linked name, so a difference shows up only as an undefined symbol at link time.
int32_t Gain8V3(void*, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
int32_t Gain16V3(void*, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);
int32_t Gain8V4(void*, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
int32_t Gain16V4(void*, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);
int32_t Row8V3(void*, int32_t, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
int32_t Row16V3(void*, int32_t, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);
int32_t Row8V4(void*, int32_t, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
int32_t Row16V4(void*, int32_t, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);
int32_t RowRgba8V3(void*, int32_t, int32_t, int32_t, const uint32_t*, uint32_t*);
int32_t RowRgba8V4(void*, int32_t, int32_t, int32_t, const uint32_t*, uint32_t*);

namespace {

using Gain8Fn = int32_t (*)(void*, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
using Gain16Fn = int32_t (*)(void*, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);
using Row8Fn = int32_t (*)(void*, int32_t, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
using Row16Fn = int32_t (*)(void*, int32_t, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);
using RowRgba8Fn = int32_t (*)(void*, int32_t, int32_t, int32_t, const uint32_t*, uint32_t*);

// 0 baseline, 3 x86-64-v3, 4 x86-64-v4. (Every processor with AVX2, FMA and BMI2 also has
// the rest of v3, which not every compiler lets one ask about.)
int level()
{
    // A resolver can run before the constructors that normally fill in the processor data, and
    // __builtin_cpu_supports reads that data, so it has to be filled in first.
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
    // Level 4 builds on v3, so a grade of 4 implies that the v3 build runs too. A processor with
    // AVX-512F but no AVX-512VL gets 3, not 4.
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    return v4 ? 4 : v3 ? 3 : 0;
}

}  // namespace

extern "C" {
// Resolvers run while the module is being loaded.
Gain8Fn trellionResolveGain8()
{
    const int l = level();
    // Any grade other than 4 or 3 falls to the baseline. A new level needs a branch in each
    // resolver and an entry in runnableLookBuilds().
    return l == 4 ? Gain8V4 : l == 3 ? Gain8V3 : Gain8Base;
}
Gain16Fn trellionResolveGain16()
{
    const int l = level();
    return l == 4 ? Gain16V4 : l == 3 ? Gain16V3 : Gain16Base;
}
Row8Fn trellionResolveRow8()
{
    const int l = level();
    return l == 4 ? Row8V4 : l == 3 ? Row8V3 : Row8Base;
}
Row16Fn trellionResolveRow16()
{
    const int l = level();
    return l == 4 ? Row16V4 : l == 3 ? Row16V3 : Row16Base;
}
RowRgba8Fn trellionResolveRowRgba8()
{
    const int l = level();
    return l == 4 ? RowRgba8V4 : l == 3 ? RowRgba8V3 : RowRgba8Base;
}
}

// The ifunc attribute names its resolver by linker symbol, which is why the resolvers are extern
// "C"; renaming one means changing this string as well.
int32_t MySimpleGainFunc8(void* reference, int32_t x, int32_t y, const PF_Pixel* input, PF_Pixel* output)
    __attribute__((ifunc("trellionResolveGain8")));
int32_t MySimpleGainFunc16(void* reference, int32_t x, int32_t y, const PF_Pixel16* input, PF_Pixel16* output)
    __attribute__((ifunc("trellionResolveGain16")));
// Here reference must point to a LookRows, not the LookInfo the pixel functions take; the void
// pointer hides a mix-up from the compiler. A null reference returns 0 and leaves output
// unwritten.
int32_t LookRow8(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel* input, PF_Pixel* output)
    __attribute__((ifunc("trellionResolveRow8")));
int32_t LookRow16(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel16* input, PF_Pixel16* output)
    __attribute__((ifunc("trellionResolveRow16")));
int32_t LookRowRgba8(void* reference, int32_t x, int32_t y, int32_t count, const uint32_t* input, uint32_t* output)
    __attribute__((ifunc("trellionResolveRowRgba8")));

std::vector<LookBuild> runnableLookBuilds()
{
    // The list is never empty and runs from lowest to highest level, so its last entry is the
    // build the entry points are bound to.
    std::vector<LookBuild> builds = {{"baseline", Gain8Base, Gain16Base, Row8Base, Row16Base, RowRgba8Base}};
    // Calling a build above the machine's level could hit an illegal instruction, hence the tests.
    // A grade of 4 passes both and gives three entries, 3 gives two. The compiler would not notice
    // a function from the wrong level in an entry, since the types agree across levels.
    if (level() >= 3) builds.push_back({"x86-64-v3", Gain8V3, Gain16V3, Row8V3, Row16V3, RowRgba8V3});
    if (level() >= 4) builds.push_back({"x86-64-v4", Gain8V4, Gain16V4, Row8V4, Row16V4, RowRgba8V4});
    return builds;
}

#else

int32_t MySimpleGainFunc8(void* reference, int32_t x, int32_t y, const PF_Pixel* input, PF_Pixel* output)
{
    return Gain8Base(reference, x, y, input, output);
}
int32_t MySimpleGainFunc16(void* reference, int32_t x, int32_t y, const PF_Pixel16* input, PF_Pixel16* output)
{
    return Gain16Base(reference, x, y, input, output);
}

// As with the kernel it forwards to, a count of 0 or less writes nothing, and input and output may
// be the same row.
int32_t LookRow8(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel* input, PF_Pixel* output)
{
    return Row8Base(reference, x, y, count, input, output);
}
int32_t LookRow16(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel16* input, PF_Pixel16* output)
{
    return Row16Base(reference, x, y, count, input, output);
}
int32_t LookRowRgba8(void* reference, int32_t x, int32_t y, int32_t count, const uint32_t* input, uint32_t* output)
{
    return RowRgba8Base(reference, x, y, count, input, output);
}

std::vector<LookBuild> runnableLookBuilds()
{
    // No other build is declared in this configuration, so the baseline is the whole list whatever
    // the processor offers.
    return {{"baseline", Gain8Base, Gain16Base, Row8Base, Row16Base, RowRgba8Base}};
}

#endif
