// Scope-bound access to host suites for one command: every suite acquired through a
// handler is released when the handler goes out of scope, on error paths too.
#pragma once

#include "api/effect_api.h"

#include <cstdint>

class AEGP_SuiteHandler {
public:
    // Throws MissingSuiteError when basic is null: no command can reach a suite without it.
    explicit AEGP_SuiteHandler(const SPBasicSuite* basic);
    ~AEGP_SuiteHandler();

    AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
    AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

    // Acquires the suite the first time it is asked for and hands out the same table after
    // that. A refused or null acquisition throws MissingSuiteError. name must outlive the
    // handler (the suite names are literals).
    const void* LoadSuite(const char* name, int32_t version);
    // The same for a suite the command can do without: null when the host refuses it or
    // hands out no table (a table it counted as acquired is still released with the rest).
    const void* LoadOptionalSuite(const char* name, int32_t version);

    // The suites the effect uses. A table without its function counts as missing.
    const FxAnsiSuite1* ANSICallbacksSuite1();
    const FxIterate8Suite1* Iterate8Suite1();
    const FxIterate16Suite1* Iterate16Suite1();
    // Our own hosts' rows suite, or null when the host does not offer it whole. The render
    // asks for it only when the input record's host_offers says the broker has it.
    const FxIterateRowsSuite1* IterateRowsSuite1();

private:
    struct HeldSuite {
        const char* name;
        int32_t version;
        const void* suite;
    };
    // A command needs one suite; the room for a few more keeps this free of the heap.
    static constexpr int kCapacity = 4;

    const SPBasicSuite* basic_;
    HeldSuite held_[kCapacity];
    int count_;
};
