// The host's suites: the SPBasicSuite broker and the ANSI, Iterate8 and iterate16 suites it
// hands out, and our own rows suite (FX_ITERATE_ROWS_SUITE) unless told not to offer it. An
// iteration's rows are spread over the host's workers (host/workers.h).
#pragma once

#include "api/effect_api.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace trellion {

// Whether the environment lets the broker offer the rows suite (see HostContext).
bool rows_suite_offered();

// Called on the thread that started the iteration, with current running from base to end.
using ProgressFn = std::function<void(int32_t current, int32_t base, int32_t end)>;

// What the host's suites know about the render in progress; reached through
// FxInput::host_private. Lives for as long as the records that point at it.
struct HostContext {
    int threads = 0;                          // 0: every core
    ProgressFn progress;                      // may be empty
    const std::atomic<bool>* stop = nullptr;  // set: iterations return FX_ERR_INTERRUPTED
    std::atomic<int> suites_held{0};          // acquired and not yet released
    // What a module asked of the broker and did not get, and how many iterations it made
    // through the rows suite: which path a render took, seen from the host.
    std::atomic<int> suites_refused{0};
    std::atomic<int> row_iterations{0};
    // Added to the column and row the pixel function is told: where the world's first pixel
    // lies on the layer (negative in a margin beyond it, as in overscan).
    int32_t origin_x = 0;
    int32_t origin_y = 0;
    // Whether the broker offers the rows suite, and the input records say so (host_offers):
    // yes, unless TRELLION_NO_ROWS_SUITE is set to anything but "" or "0" (the tests' way to
    // see the documented path through the host).
    bool offer_rows = rows_suite_offered();
};

// The broker a host passes to the plug-in; its host field points at context.
SPBasicSuite make_basic_suite(HostContext& context);

// Suites by name and version, FX_ERR_UNKNOWN_SUITE for anything else.
FxErr acquire_suite(const SPBasicSuite* self, const char* name, int32_t version, const void** suite);
FxErr release_suite(const SPBasicSuite* self, const char* name, int32_t version);

// The iterate functions of the two suites, callable directly (tests, benchmarks).
FxErr iterate8(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src, const FxRect* area,
    void* reference, FxPixelFn8 fn, FxWorld* dst);
FxErr iterate16(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src, const FxRect* area,
    void* reference, FxPixelFn16 fn, FxWorld* dst);
// The rows suite's: each row of the area in one run.
FxErr iterate_rows8(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
    const FxRect* area, void* reference, FxRowFn8 fn, FxWorld* dst);
FxErr iterate_rows16(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
    const FxRect* area, void* reference, FxRowFn16 fn, FxWorld* dst);

}  // namespace trellion
