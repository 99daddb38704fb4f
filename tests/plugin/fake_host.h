// A host for the plug-in's tests: a suite broker that counts what it hands out and gets
// back, parameter and string-copy callbacks that record what the effect sends, and iterate
// functions that record their arguments and, when asked, run the pixel function over the
// destination's extent hint. It offers our own rows suite only when told to (OfferRows): by
// default it is the documented host, whose input record says it offers nothing more.
#pragma once

#include "api/effect_api.h"
#include "api/LookInfo.h"
#include "plugin/Trellion_Params.h"
#include "tests/support/settings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct IterateCall {
    std::string suite;
    const FxInput* in;
    int32_t progress_base;
    int32_t progress_end;
    const FxWorld* src;
    const FxRect* area;
    void* reference;
    const void* fn;
    FxWorld* dst;
    LookInfo info;  // a copy of *reference, taken while the iteration ran
};

struct FakeHost {
    FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // The broker. A name in refuse is answered with an error, one in null_suite with
    // success and no table.
    std::set<std::string> refuse;
    std::set<std::string> null_suite;
    std::map<std::string, int> acquired;  // successful acquisitions, by name
    std::map<std::string, int> released;
    int failed_acquisitions = 0;
    // Every broker and iterate call in order: "acquire NAME", "refused NAME", "release NAME",
    // "iterate SUITE" (SUITE as in IterateCall::suite).
    std::vector<std::string> host_calls;
    // Whether the broker hands out the rows suite; the input record's host_offers says so
    // only when set apart from it, so that each can be had without the other. Its calls are
    // recorded as iterations of the suite FX_ITERATE_ROWS_SUITE "/8" or "/16"; with run_pixels
    // they run the row function over the extent hint in runs of rows_run pixels (the last of a
    // row shorter).
    bool offer_rows = false;
    int32_t rows_run = 5;
    // A host of our own: the broker has the rows suite and the input record says so.
    void OfferRows()
    {
        offer_rows = true;
        in.host_offers |= FX_HOST_OFFERS_ROWS;
    }

    // add_param: the records received; refuse_id makes the call for that id return
    // refuse_code; on_add runs first on each call (it may throw).
    std::vector<FxParamDef> added;
    int32_t refuse_id = 0;
    FxErr refuse_code = 0;
    std::function<void()> on_add;
    int name_copies = 0;

    // iterate: the calls received, the code to return, and whether to run the pixels.
    std::vector<IterateCall> iterations;
    FxErr iterate_result = 0;
    bool run_pixels = false;
    std::function<void()> on_iterate;

    FxInteractCallbacks interact;
    FxUtilCallbacks utils;
    SPBasicSuite basic;
    FxInput in;

    // Counts of both balanced: every acquired suite given back.
    bool Balanced() const { return acquired == released; }
};

// A host's records for a render: the input layer at position 0 and the effect's parameters
// after it, in its table's order, each at its default unless set by name.
struct RenderParams {
    RenderParams();

    // The parameter called name (as the effect names it): a slider's number or a pop-up's
    // choice number; or a pop-up's choice by its text. A name the effect lacks ends the test.
    RenderParams& Set(const char* name, double value);
    RenderParams& Set(const char* name, int value) { return Set(name, static_cast<double>(value)); }
    RenderParams& Set(const char* name, const char* choice);
    // Every parameter as the settings give it.
    RenderParams& Set(const trellion_test::Settings& settings);

    // The LookInfo the effect makes of these values for a layer of width x height at full size.
    LookInfo Info(int32_t width, int32_t height) const;

    FxParamDef defs[kParamCount + 1];
    FxParamDef* list[kParamCount + 1];
};

// A world over width x height packed pixels of pixel_size bytes at data, the whole of it wanted.
FxWorld MakeWorld(void* data, int32_t width, int32_t height, size_t pixel_size, uint32_t flags);
