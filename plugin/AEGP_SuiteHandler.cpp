/*
 * Borrows suites from the host's broker and keeps a record of each successful acquisition in a
 * small fixed array. The two load functions search that array first, by name and version, and go
 * to the broker only for a suite not yet held. The typed accessors sit on top of them and check
 * the function pointers their callers will use. The destructor walks the array backwards to give
 * everything back, so a suite pointer must not be used after its handler is gone.
 */
#include "plugin/AEGP_SuiteHandler.h"

#include <cstring>

AEGP_SuiteHandler::AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic), held_{}, count_(0)
{
    // Checking both function pointers here lets the load functions and the destructor call them
    // without a test of their own.
    if (basic == nullptr || basic->acquire == nullptr || basic->release == nullptr) throw int32_t{MissingSuiteError};
}

AEGP_SuiteHandler::~AEGP_SuiteHandler()
{
    // Last acquired, first released; a release has nothing left to report to.
    while (count_ > 0) {
        --count_;
        basic_->release(basic_, held_[count_].name, held_[count_].version);
    }
}

const void* AEGP_SuiteHandler::LoadSuite(const char* name, int32_t version)
{
    for (int i = 0; i < count_; ++i)
        if (held_[i].version == version && std::strcmp(held_[i].name, name) == 0) return held_[i].suite;
    // Tested before the broker is called, so a suite that is acquired has a slot from which it
    // will be released. A fifth distinct suite ends here.
    if (count_ == kCapacity) throw int32_t{FX_ERR_INTERNAL};

    const void* suite = nullptr;
    if (basic_->acquire(basic_, name, version, &suite) != FX_ERR_NONE) throw int32_t{MissingSuiteError};
    // The broker counted a successful acquisition even when it handed out no table, so it
    // is kept, and released with the others, before the suite is reported missing.
    held_[count_++] = HeldSuite{name, version, suite};
    if (suite == nullptr) throw int32_t{MissingSuiteError};
    return suite;
}

const void* AEGP_SuiteHandler::LoadOptionalSuite(const char* name, int32_t version)
{
    for (int i = 0; i < count_; ++i)
        if (held_[i].version == version && std::strcmp(held_[i].name, name) == 0) return held_[i].suite;
    if (count_ == kCapacity) throw int32_t{FX_ERR_INTERNAL};

    const void* suite = nullptr;
    if (basic_->acquire(basic_, name, version, &suite) != FX_ERR_NONE) return nullptr;
    // A null table is recorded too, so a repeat request finds it here; a refusal is not recorded,
    // and the broker is asked again.
    held_[count_++] = HeldSuite{name, version, suite};
    return suite;
}

const FxAnsiSuite1* AEGP_SuiteHandler::ANSICallbacksSuite1()
{
    auto suite = static_cast<const FxAnsiSuite1*>(LoadSuite(FX_ANSI_SUITE, FX_SUITE_VERSION1));
    if (suite->format == nullptr) throw int32_t{MissingSuiteError};
    return suite;
}

const FxIterate8Suite1* AEGP_SuiteHandler::Iterate8Suite1()
{
    auto suite = static_cast<const FxIterate8Suite1*>(LoadSuite(FX_ITERATE8_SUITE, FX_SUITE_VERSION1));
    if (suite->iterate == nullptr) throw int32_t{MissingSuiteError};
    return suite;
}

const FxIterate16Suite1* AEGP_SuiteHandler::Iterate16Suite1()
{
    auto suite = static_cast<const FxIterate16Suite1*>(LoadSuite(FX_ITERATE16_SUITE, FX_SUITE_VERSION1));
    if (suite->iterate == nullptr) throw int32_t{MissingSuiteError};
    return suite;
}

const FxIterateRowsSuite1* AEGP_SuiteHandler::IterateRowsSuite1()
{
    auto suite = static_cast<const FxIterateRowsSuite1*>(LoadOptionalSuite(FX_ITERATE_ROWS_SUITE, FX_SUITE_VERSION1));
    // A table with only one of the two functions is reported as absent, yet stays held until the
    // destructor releases it.
    if (suite == nullptr || suite->iterate8 == nullptr || suite->iterate16 == nullptr) return nullptr;
    return suite;
}
