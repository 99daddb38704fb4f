/*
 * Supplies the plain functions behind FakeHost and builds the records for a render. The
 * constructor puts its own address into the broker, the effect reference and the input record's
 * private pointer, and the callbacks get back to the host through these. The iterate functions log
 * the call first, then run the test's hook, and touch pixels only if run_pixels is set and the
 * configured result is 0. RenderParams follows the order of kParams, with the input layer placed
 * in front.
 */
#include "tests/plugin/fake_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

FakeHost* HostOf(const SPBasicSuite* basic)
{
    return static_cast<FakeHost*>(basic->host);
}

int Format(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Never writes past size, and returns the length the full text would have had, even when it
    // was cut.
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

// The part common to all four iterate functions: it logs the call and gives the result the test
// configured.
FxErr Iterate(const char* suite, const FxInput* in, int32_t base, int32_t end, const FxWorld* src, const FxRect* area,
    void* reference, const void* fn, FxWorld* dst)
{
    FakeHost* host = static_cast<FakeHost*>(in->host_private);
    // The empty braces at the end zero the LookInfo, which is what stays there when the reference
    // is null.
    IterateCall call{suite, in, base, end, src, area, reference, fn, dst, {}};
    // Copied now because the reference need only live as long as the call. It must point to at
    // least a whole LookInfo, so a longer record has to begin with one.
    if (reference != nullptr) std::memcpy(&call.info, reference, sizeof call.info);
    host->iterations.push_back(call);
    host->host_calls.push_back(std::string("iterate ") + suite);
    // Runs after the logging, so the call is on record even if the hook throws.
    if (host->on_iterate) host->on_iterate();
    return host->iterate_result;
}

// Calls the pixel function for each position in the destination's extent hint. The same
// coordinates index the source, so the source must cover that area too.
template <typename Pixel, typename Fn> FxErr RunPixels(const FxWorld* src, void* reference, Fn fn, FxWorld* dst)
{
    const FxRect& r = dst->extent_hint;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        // row_bytes counts bytes, so the row is found with char arithmetic before the cast to the
        // pixel type.
        auto in_row = reinterpret_cast<const Pixel*>(static_cast<const char*>(src->data) + y * src->row_bytes);
        auto out_row = reinterpret_cast<Pixel*>(static_cast<char*>(dst->data) + y * dst->row_bytes);
        // The first code other than zero ends the whole run and is returned.
        for (int32_t x = r.left; x < r.right; ++x)
            if (FxErr err = fn(reference, x, y, &in_row[x], &out_row[x])) return err;
    }
    return 0;
}

FxErr Iterate8(const FxInput* in, int32_t base, int32_t end, const FxWorld* src, const FxRect* area, void* reference,
    FxPixelFn8 fn, FxWorld* dst)
{
    FxErr err = Iterate(FX_ITERATE8_SUITE, in, base, end, src, area, reference, reinterpret_cast<const void*>(fn), dst);
    // The progress range and the area are only recorded; neither limits which pixels are run.
    if (static_cast<FakeHost*>(in->host_private)->run_pixels && err == 0)
        err = RunPixels<PF_Pixel>(src, reference, fn, dst);
    return err;
}

FxErr Iterate16(const FxInput* in, int32_t base, int32_t end, const FxWorld* src, const FxRect* area, void* reference,
    FxPixelFn16 fn, FxWorld* dst)
{
    FxErr err =
        Iterate(FX_ITERATE16_SUITE, in, base, end, src, area, reference, reinterpret_cast<const void*>(fn), dst);
    if (static_cast<FakeHost*>(in->host_private)->run_pixels && err == 0)
        err = RunPixels<PF_Pixel16>(src, reference, fn, dst);
    return err;
}

// The row counterpart of RunPixels: a call covers up to run neighbouring pixels. run must be above
// zero or x would not advance.
template <typename Pixel, typename Fn>
FxErr RunRows(const FxWorld* src, void* reference, Fn fn, FxWorld* dst, int32_t run)
{
    const FxRect& r = dst->extent_hint;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        auto in_row = reinterpret_cast<const Pixel*>(static_cast<const char*>(src->data) + y * src->row_bytes);
        auto out_row = reinterpret_cast<Pixel*>(static_cast<char*>(dst->data) + y * dst->row_bytes);
        for (int32_t x = r.left; x < r.right; x += run) {
            // For a row from 0 to 12 with runs of 5, the counts are 5, 5 and 12 - 10 = 2.
            const int32_t count = r.right - x < run ? r.right - x : run;
            if (FxErr err = fn(reference, x, y, count, &in_row[x], &out_row[x])) return err;
        }
    }
    return 0;
}

FxErr IterateRows8(const FxInput* in, int32_t base, int32_t end, const FxWorld* src, const FxRect* area,
    void* reference, FxRowFn8 fn, FxWorld* dst)
{
    FxErr err = Iterate(
        FX_ITERATE_ROWS_SUITE "/8", in, base, end, src, area, reference, reinterpret_cast<const void*>(fn), dst);
    FakeHost* host = static_cast<FakeHost*>(in->host_private);
    if (host->run_pixels && err == 0) err = RunRows<PF_Pixel>(src, reference, fn, dst, host->rows_run);
    return err;
}

FxErr IterateRows16(const FxInput* in, int32_t base, int32_t end, const FxWorld* src, const FxRect* area,
    void* reference, FxRowFn16 fn, FxWorld* dst)
{
    FxErr err = Iterate(
        FX_ITERATE_ROWS_SUITE "/16", in, base, end, src, area, reference, reinterpret_cast<const void*>(fn), dst);
    FakeHost* host = static_cast<FakeHost*>(in->host_private);
    if (host->run_pixels && err == 0) err = RunRows<PF_Pixel16>(src, reference, fn, dst, host->rows_run);
    return err;
}

const FxIterateRowsSuite1 kIterateRows = {IterateRows8, IterateRows16};
const FxAnsiSuite1 kAnsi = {Format};
const FxIterate8Suite1 kIterate8 = {Iterate8};
const FxIterate16Suite1 kIterate16 = {Iterate16};

// Null stands for a suite this host does not have: an unknown name, another version, or the rows
// suite when it is not offered. Acquire turns it into a refusal.
const void* SuiteTable(const FakeHost& host, const std::string& name, int32_t version)
{
    if (version != FX_SUITE_VERSION1) return nullptr;
    if (name == FX_ITERATE_ROWS_SUITE) return host.offer_rows ? &kIterateRows : nullptr;
    if (name == FX_ANSI_SUITE) return &kAnsi;
    if (name == FX_ITERATE8_SUITE) return &kIterate8;
    if (name == FX_ITERATE16_SUITE) return &kIterate16;
    return nullptr;
}

FxErr Acquire(const SPBasicSuite* self, const char* name, int32_t version, const void** suite)
{
    FakeHost* host = HostOf(self);
    const void* table = SuiteTable(*host, name, version);
    // A refusal leaves the caller's pointer as it was and is not counted as acquired, so no
    // release is due for it.
    if (host->refuse.count(name) || table == nullptr) {
        ++host->failed_acquisitions;
        host->host_calls.push_back(std::string("refused ") + name);
        return FX_ERR_UNKNOWN_SUITE;
    }
    *suite = host->null_suite.count(name) ? nullptr : table;
    // Counted even when the table handed out is null, so the effect owes a release in that case
    // too.
    ++host->acquired[name];
    host->host_calls.push_back(std::string("acquire ") + name);
    return 0;
}

// Accepts any name without checking it; releasing something that was never acquired shows up
// later, when Balanced compares the two maps.
FxErr Release(const SPBasicSuite* self, const char* name, int32_t)
{
    ++HostOf(self)->released[name];
    HostOf(self)->host_calls.push_back(std::string("release ") + name);
    return 0;
}

FxErr AddParam(FxEffectRef effect, int32_t index, const FxParamDef* def)
{
    FakeHost* host = static_cast<FakeHost*>(effect);
    if (host->on_add) host->on_add();
    // Only -1 is accepted as the index, and another value is refused before the record is stored.
    if (index != -1) return FX_ERR_BAD_ARGUMENT;
    // Stored by value and before the refusal below, so the refused parameter is the last one in
    // the list.
    host->added.push_back(*def);
    return def->id == host->refuse_id ? host->refuse_code : 0;
}

// No context reaches the string copy; the count goes to the one host of the test.
FakeHost* g_copy_host = nullptr;

FxErr AnsiCopy(char* destination, const char* source)
{
    if (g_copy_host) ++g_copy_host->name_copies;
    // strncpy fills the rest of the name with zeros, which byte comparisons of whole records rely
    // on, but adds no terminator when the source is too long; the next line does.
    std::strncpy(destination, source, FX_PARAM_NAME_SIZE - 1);
    destination[FX_PARAM_NAME_SIZE - 1] = '\0';
    return 0;
}

}  // namespace

FakeHost::FakeHost()
{
    interact.add_param = AddParam;
    utils.ansi_copy = AnsiCopy;
    basic.acquire = Acquire;
    basic.release = Release;
    basic.host = this;
    // Zeroed before the fields are set, so anything not assigned below, such as host_offers,
    // starts at 0.
    std::memset(&in, 0, sizeof in);
    in.interact = &interact;
    in.utils = &utils;
    in.effect_ref = this;
    in.width = 300;
    in.height = 200;
    in.downsample_x = FxRational{1, 1};
    in.downsample_y = FxRational{1, 1};
    in.basic = &basic;
    in.host_private = this;
    // The host constructed last receives the count of string copies.
    g_copy_host = this;
}

RenderParams::RenderParams()
{
    std::memset(defs, 0, sizeof defs);
    for (int i = 0; i <= kParamCount; ++i) {
        defs[i].id = i;
        // The list points into this object's own defs, so both must be used together and in place.
        list[i] = &defs[i];
    }
    // Row i of kParams describes position i + 1, because position 0 is the layer.
    for (int i = 0; i < kParamCount; ++i) defs[i + 1].type = kParams[i].type;
    Set(trellion_test::Settings());
}

namespace {

// The row's type, not the record's, picks the union member; a pop-up holds an integer, so the
// number is truncated.
void SetValue(FxParamDef& def, const ParamRow& row, double value)
{
    if (row.type == FX_PARAM_POPUP)
        def.u.popup.value = TruncateToInt32(value);
    else
        def.u.slider.value = value;
}

}  // namespace

RenderParams& RenderParams::Set(const char* name, double value)
{
    const int i = trellion_test::param_index(name);
    SetValue(defs[i + 1], kParams[i], value);
    return *this;
}

RenderParams& RenderParams::Set(const char* name, const char* choice)
{
    // Lets a fresh Settings translate the text into its choice number, so only this one parameter
    // changes here.
    return Set(name, trellion_test::Settings().with(name, choice).value(name));
}

RenderParams& RenderParams::Set(const trellion_test::Settings& settings)
{
    for (int i = 0; i < kParamCount; ++i) SetValue(defs[i + 1], kParams[i], settings.values()[i]);
    return *this;
}

LookInfo RenderParams::Info(int32_t width, int32_t height) const
{
    // Read back from the records, so earlier calls to Set are reflected.
    double values[kParamCount];
    for (int i = 0; i < kParamCount; ++i) values[i] = ReadParamValue(kParams[i], defs[i + 1]);
    return MakeLookInfo(values, width, height);
}

FxWorld MakeWorld(void* data, int32_t width, int32_t height, size_t pixel_size, uint32_t flags)
{
    FxWorld world;
    std::memset(&world, 0, sizeof world);
    world.flags = flags;
    world.width = width;
    world.height = height;
    // Rows are packed without padding: 5 pixels of 8 bytes give 40. The world only points at data
    // and does not own it.
    world.row_bytes = static_cast<int32_t>(width * pixel_size);
    world.data = data;
    world.extent_hint = FxRect{0, 0, width, height};
    return world;
}
