// EffectMain driven by a hostile host: any command number; null records; a broker that
// is missing, refuses, hands out no table or a table without its function; any layer size
// and downsampling (zero and huge included); extent hints outside the world; parameter
// values of any bits; an add-parameter callback that fails at any position; an iterate
// function that fails part way; an input record that says, or does not say, the host offers
// the rows suite (this host then refuses it). Whatever happens EffectMain returns a code,
// throws nothing, releases every suite it acquired before it returns, and asks for no suite
// beyond the documented ones unless the record said rows were offered.
#include "fuzz/fuzz_input.h"
#include "api/effect_api.h"
#include "plugin/Trellion_Params.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

enum class Grant : uint8_t { Give, Refuse, NoTable, NoFunction };

struct Host {
    FuzzInput* in = nullptr;

    // The broker's behaviour, one per suite, decided before the command.
    Grant ansi = Grant::Give, iterate8 = Grant::Give, iterate16 = Grant::Give;
    FxErr refusal = FX_ERR_UNKNOWN_SUITE;
    int held_ansi = 0, held_iterate8 = 0, held_iterate16 = 0;
    int acquisitions = 0;
    int rows_requests = 0;     // of the rows suite, which this host refuses
    int unknown_requests = 0;  // of any other name

    // The add-parameter callback refuses the call numbered refuse_at (counted from 0) with
    // refuse_code; later calls are a fault of the plug-in.
    int add_calls = 0;
    int refuse_at = -1;
    FxErr refuse_code = 0;
    bool refused = false;
    FxEffectRef effect_ref = nullptr;

    // The iterate function visits up to pixels pixels of the extent hint, then returns
    // result; a non-zero pixel result ends it early with that result.
    int pixels = 0;
    FxErr iterate_result = 0;
    const FxInput* expected_in = nullptr;
    const FxWorld* expected_source = nullptr;
    const FxWorld* expected_output = nullptr;
    int iterate_calls = 0;
};

// The render's parameter list: the input layer, then the effect's parameters.
constexpr int kListSize = kParamCount + 1;

Host* g_host = nullptr;  // the fuzzer runs one input at a time

int* heldCount(const char* name, int32_t version)
{
    if (version != FX_SUITE_VERSION1) return nullptr;
    if (std::strcmp(name, FX_ANSI_SUITE) == 0) return &g_host->held_ansi;
    if (std::strcmp(name, FX_ITERATE8_SUITE) == 0) return &g_host->held_iterate8;
    if (std::strcmp(name, FX_ITERATE16_SUITE) == 0) return &g_host->held_iterate16;
    return nullptr;
}

int Format(char* buffer, size_t size, const char* format, ...)
{
    FUZZ_CHECK(size <= FX_MESSAGE_SIZE);
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

template <typename Pixel, typename Fn>
FxErr Iterate(const FxInput* in, int32_t base, int32_t end, const FxWorld* src, const FxRect* area, void* reference,
    Fn fn, FxWorld* dst)
{
    Host& h = *g_host;
    ++h.iterate_calls;
    FUZZ_CHECK(in == h.expected_in && src == h.expected_source && dst == h.expected_output);
    FUZZ_CHECK(area == nullptr && reference != nullptr && fn != nullptr && base == 0);
    (void)end;
    // The pixel records live in the host; the coordinates come from the extent hint, which
    // a hostile host may place anywhere.
    const FxRect hint = dst->extent_hint;
    for (int i = 0; i < h.pixels; ++i) {
        int32_t x = (i & 1) ? hint.left : hint.right;
        int32_t y = (i & 2) ? hint.top : hint.bottom;
        if (i >= 4) {
            x = h.in->integer();
            y = h.in->integer();
        }
        Pixel source = h.in->raw<Pixel>();
        Pixel out{};
        FxErr err = fn(reference, x, y, &source, &out);
        FUZZ_CHECK(err == 0 && out.alpha == source.alpha);
    }
    return h.iterate_result;
}

const FxAnsiSuite1 kAnsi{Format};
const FxAnsiSuite1 kAnsiEmpty{nullptr};
const FxIterate8Suite1 kIterate8{Iterate<PF_Pixel, FxPixelFn8>};
const FxIterate8Suite1 kIterate8Empty{nullptr};
const FxIterate16Suite1 kIterate16{Iterate<PF_Pixel16, FxPixelFn16>};
const FxIterate16Suite1 kIterate16Empty{nullptr};

FxErr Acquire(const SPBasicSuite*, const char* name, int32_t version, const void** suite)
{
    Host& h = *g_host;
    FUZZ_CHECK(name != nullptr && suite != nullptr);
    int* held = heldCount(name, version);
    if (held == nullptr) {
        ++(std::strcmp(name, FX_ITERATE_ROWS_SUITE) == 0 ? h.rows_requests : h.unknown_requests);
        return FX_ERR_UNKNOWN_SUITE;
    }
    Grant grant = held == &h.held_ansi ? h.ansi : held == &h.held_iterate8 ? h.iterate8 : h.iterate16;
    if (grant == Grant::Refuse) return h.refusal;
    ++*held;
    ++h.acquisitions;
    if (grant == Grant::NoTable) {
        *suite = nullptr;
    } else if (held == &h.held_ansi) {
        *suite = grant == Grant::Give ? &kAnsi : &kAnsiEmpty;
    } else if (held == &h.held_iterate8) {
        *suite = grant == Grant::Give ? &kIterate8 : &kIterate8Empty;
    } else {
        *suite = grant == Grant::Give ? &kIterate16 : &kIterate16Empty;
    }
    return FX_ERR_NONE;
}

FxErr Release(const SPBasicSuite*, const char* name, int32_t version)
{
    int* held = heldCount(name, version);
    FUZZ_CHECK(held != nullptr && *held > 0);  // only what was acquired is given back
    --*held;
    return g_host->in->flag(20) ? FX_ERR_INTERNAL : FX_ERR_NONE;  // a release may fail; nothing to do about it
}

FxErr AddParam(FxEffectRef effect, int32_t index, const FxParamDef* def)
{
    Host& h = *g_host;
    FUZZ_CHECK(!h.refused);  // nothing is added after a refusal
    FUZZ_CHECK(effect == h.effect_ref && index == -1 && def != nullptr);
    FUZZ_CHECK(std::memchr(def->name, 0, FX_PARAM_NAME_SIZE) != nullptr);
    int call = h.add_calls++;
    if (call == h.refuse_at) {
        h.refused = true;
        return h.refuse_code;
    }
    return FX_ERR_NONE;
}

FxErr AnsiCopy(char* destination, const char* source)
{
    std::snprintf(destination, FX_PARAM_NAME_SIZE, "%s", source);
    return g_host->in->flag(10) ? FX_ERR_INTERNAL : FX_ERR_NONE;
}

Grant readGrant(FuzzInput& in)
{
    uint8_t b = in.byte();
    return b < 192 ? Grant::Give : static_cast<Grant>(b % 4);
}

int32_t readCommand(FuzzInput& in)
{
    static const int32_t kCommands[] = {FX_CMD_ABOUT, FX_CMD_GLOBAL_SETUP, FX_CMD_PARAMS_SETUP, FX_CMD_RENDER};
    uint8_t b = in.byte();
    return b < 224 ? kCommands[b % 4] : in.integer();
}

FxWorld readWorld(FuzzInput& in, void* data)
{
    FxWorld w{};
    w.flags = in.flag(50) ? in.raw<uint32_t>() : in.byte() & 1u;
    w.width = in.integer();
    w.height = in.integer();
    w.row_bytes = in.integer();
    w.data = data;
    w.extent_hint = FxRect{in.integer(), in.integer(), in.integer(), in.integer()};
    return w;
}

// One command of a host session, with everything the host passes decided by the bytes.
void runOne(FuzzInput& in)
{
    Host h;
    h.in = &in;
    g_host = &h;

    const int32_t command = readCommand(in);
    h.ansi = readGrant(in);
    h.iterate8 = readGrant(in);
    h.iterate16 = readGrant(in);
    h.refusal = in.flag(50) ? in.integer() : FX_ERR_UNKNOWN_SUITE;
    if (h.refusal == 0) h.refusal = FX_ERR_UNKNOWN_SUITE;  // a refusal is never a success
    h.refuse_at = in.flag(40) ? in.byte() % kListSize : -1;
    h.refuse_code = in.integer();
    if (h.refuse_code == 0) h.refuse_code = FX_ERR_INTERNAL;
    h.pixels = in.byte() % 12;
    h.iterate_result = in.flag(60) ? 0 : in.integer();

    const uint8_t nulls = in.flag(70) ? 0 : in.byte();
    SPBasicSuite basic{Acquire, Release, nullptr};
    if (nulls & 0x40) basic.acquire = nullptr;
    if (nulls & 0x80) basic.release = nullptr;
    FxInteractCallbacks interact{(nulls & 0x20) ? nullptr : AddParam};
    FxUtilCallbacks utils{AnsiCopy};
    int cookie = 0;
    h.effect_ref = &cookie;

    FxInput input{};
    input.interact = (nulls & 0x01) ? nullptr : &interact;
    input.utils = (nulls & 0x02) ? nullptr : &utils;
    input.effect_ref = h.effect_ref;
    input.width = in.integer();
    input.height = in.integer();
    input.downsample_x = FxRational{in.integer(), in.flag(50) ? in.raw<uint32_t>() : in.byte()};
    input.downsample_y = FxRational{in.integer(), in.flag(50) ? in.raw<uint32_t>() : in.byte()};
    input.basic = (nulls & 0x04) ? nullptr : &basic;

    FxOutput output_record;
    std::memset(&output_record, 0xA5, sizeof output_record);
    const FxOutput before = output_record;

    uint64_t pixels[4] = {};
    FxParamDef defs[kListSize];
    std::memset(defs, 0, sizeof defs);
    FxParamDef* params[kListSize];
    defs[0].type = FX_PARAM_LAYER;
    defs[0].u.layer = readWorld(in, pixels);
    for (int i = 1; i <= kParamCount; ++i) {
        defs[i].id = i;
        if (in.flag(50)) {
            defs[i].u.popup.value = in.integer();
        } else {
            defs[i].u.slider.value = in.number();
        }
    }
    for (int i = 0; i < kListSize; ++i) params[i] = &defs[i];
    if (nulls & 0x08) params[in.byte() % kListSize] = nullptr;
    uint64_t out_pixels[4] = {};
    FxWorld out_world = readWorld(in, out_pixels);
    // Mostly a host that knows nothing of the field; otherwise any bits, the rows bit among them.
    input.host_offers = in.flag(70) ? 0 : in.raw<uint32_t>();

    const bool null_in = (nulls & 0x10) && in.flag(50);
    const bool null_out = (nulls & 0x10) && in.flag(50);
    const bool null_params = (nulls & 0x10) && in.flag(50);
    const bool null_world = (nulls & 0x10) && in.flag(50);
    const FxInput* in_arg = null_in ? nullptr : &input;
    h.expected_in = in_arg;
    h.expected_source = &defs[0].u.layer;
    h.expected_output = &out_world;

    const FxErr err = EffectMain(command, in_arg, null_out ? nullptr : &output_record, null_params ? nullptr : params,
        null_world ? nullptr : &out_world, nullptr);

    // Every suite acquired during the command is given back before it returns.
    FUZZ_CHECK(h.held_ansi == 0 && h.held_iterate8 == 0 && h.held_iterate16 == 0);
    // A host that does not say it offers rows is asked for the documented suites alone.
    FUZZ_CHECK(h.unknown_requests == 0 && h.rows_requests <= 1);
    if ((input.host_offers & FX_HOST_OFFERS_ROWS) == 0 || command != FX_CMD_RENDER) FUZZ_CHECK(h.rows_requests == 0);
    if (command != FX_CMD_ABOUT && command != FX_CMD_RENDER) FUZZ_CHECK(h.acquisitions == 0);
    if (command != FX_CMD_PARAMS_SETUP) FUZZ_CHECK(h.add_calls == 0);
    if (command != FX_CMD_RENDER) FUZZ_CHECK(h.iterate_calls == 0);

    switch (command) {
    case FX_CMD_ABOUT:
        if (err == 0) FUZZ_CHECK(std::memchr(output_record.message, 0, FX_MESSAGE_SIZE) != nullptr);
        if (err != 0 && !null_out) FUZZ_CHECK(std::memcmp(&output_record, &before, sizeof before) == 0);
        break;
    case FX_CMD_GLOBAL_SETUP:
        // The version and the flags, and nothing else.
        if (!null_out) {
            FUZZ_CHECK(err == 0 && output_record.num_params == before.num_params);
            FUZZ_CHECK(std::memcmp(output_record.message, before.message, FX_MESSAGE_SIZE) == 0);
        }
        break;
    case FX_CMD_PARAMS_SETUP:
        if (h.refused) FUZZ_CHECK(err == h.refuse_code);
        if (err != 0 && !null_out) FUZZ_CHECK(output_record.num_params == before.num_params);
        if (err == 0) FUZZ_CHECK(h.add_calls == kParamCount && output_record.num_params == kListSize);
        break;
    case FX_CMD_RENDER:
        if (h.iterate_calls == 1) FUZZ_CHECK(err == h.iterate_result);
        FUZZ_CHECK(h.iterate_calls <= 1);
        if (!null_out) FUZZ_CHECK(std::memcmp(&output_record, &before, sizeof before) == 0);
        break;
    default:
        // Unknown commands are done at once and touch nothing.
        FUZZ_CHECK(err == 0);
        if (!null_out) FUZZ_CHECK(std::memcmp(&output_record, &before, sizeof before) == 0);
        break;
    }
    g_host = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    // A short host session: a few commands one after the other.
    for (int i = 0; i < 4 && (i == 0 || !in.empty()); ++i) runOne(in);
    return 0;
}
