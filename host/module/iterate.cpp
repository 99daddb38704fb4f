#include "host/module/iterate.h"

#include "host/errors.h"
#include "host/workers.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace trellion {
namespace {

bool deep(const FxWorld* w)
{
    return (w->flags & FX_WORLD_FLAG_DEEP) != 0;
}

// Only the right and bottom edges are tested, so the caller must already have ruled out negative
// or reversed rectangles. The product is taken in 64 bits, where a large width cannot overflow.
template <class Pixel> bool holds(const FxWorld* w, const FxRect& r)
{
    return w->data != nullptr && r.right <= w->width && r.bottom <= w->height && w->row_bytes >= 0 &&
        static_cast<int64_t>(w->row_bytes) >= static_cast<int64_t>(w->width) * int64_t(sizeof(Pixel));
}

// A row's pixels through a pixel function, one call each; through a row function, one call.
// The columns told are the world's plus origin_x (the caller has checked they stay 32-bit).
template <class Pixel>
FxErr make_row(FxErr (*fn)(void*, int32_t, int32_t, const Pixel*, Pixel*), void* reference, int32_t left, int32_t right,
    int64_t origin_x, int32_t y, const Pixel* s, Pixel* d)
{
    for (int32_t x = left; x < right; ++x, ++s, ++d) {
        const FxErr e = fn(reference, static_cast<int32_t>(x + origin_x), y, s, d);
        if (e != FX_ERR_NONE) return e;
    }
    return FX_ERR_NONE;
}
template <class Pixel>
FxErr make_row(FxErr (*fn)(void*, int32_t, int32_t, int32_t, const Pixel*, Pixel*), void* reference, int32_t left,
    int32_t right, int64_t origin_x, int32_t y, const Pixel* s, Pixel* d)
{
    return fn(reference, static_cast<int32_t>(left + origin_x), y, right - left, s, d);
}

// Where the output world lies over the input's own pixels (the host renders a frame in place),
// each row of the input is copied before the first pixel of that row is written, and the
// function is handed the copy. So a pixel or row function reads the input exactly as with two
// worlds, whatever order it reads and writes in: rows lie at the same place in both worlds, a
// row is made by one thread, once, and no other row's making writes into it.
bool shares_rows(const FxWorld* src, const FxWorld* dst)
{
    return src->data == dst->data && src->row_bytes == dst->row_bytes;
}

template <class Pixel> const Pixel* row_before_writing(const Pixel* s, int32_t columns, bool shared)
{
    if (!shared) return s;
    thread_local std::vector<Pixel> copy;
    copy.assign(s, s + columns);
    return copy.data();
}

template <class Pixel, class PixelFn>
FxErr iterate_rows(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
    const FxRect* area, void* reference, PixelFn fn, FxWorld* dst, bool want_deep)
{
    if (in == nullptr || src == nullptr || dst == nullptr || fn == nullptr) return FX_ERR_BAD_ARGUMENT;
    if (deep(src) != want_deep || deep(dst) != want_deep) return FX_ERR_BAD_ARGUMENT;
    const FxRect r = area != nullptr ? *area : dst->extent_hint;
    if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom) return FX_ERR_BAD_ARGUMENT;
    if (!holds<Pixel>(src, r) || !holds<Pixel>(dst, r)) return FX_ERR_BAD_ARGUMENT;

    HostContext* context = static_cast<HostContext*>(in->host_private);
    const int64_t origin_x = context != nullptr ? context->origin_x : 0;
    const int64_t origin_y = context != nullptr ? context->origin_y : 0;
    // Every column and row told stays a 32-bit value.
    constexpr int64_t kLow = INT32_MIN, kHigh = INT32_MAX;
    if (r.left + origin_x < kLow || r.right + origin_x > kHigh || r.top + origin_y < kLow ||
        r.bottom + origin_y > kHigh)
        return FX_ERR_BAD_ARGUMENT;
    const std::atomic<bool>* stop = context != nullptr ? context->stop : nullptr;
    auto report = [&](int64_t rows_done, int64_t rows) {
        if (context == nullptr || !context->progress) return;
        int64_t span = int64_t(progress_end) - progress_base;
        int64_t current = rows == 0 ? progress_end : progress_base + span * rows_done / rows;
        context->progress(static_cast<int32_t>(current), progress_base, progress_end);
    };

    const int32_t rows = r.bottom - r.top;
    const int32_t columns = r.right - r.left;
    report(0, rows);
    if (rows == 0 || columns == 0) {
        report(rows, rows);
        return FX_ERR_NONE;
    }

    const int threads = resolve_thread_count(context != nullptr ? context->threads : 0);
    // Many small blocks per thread keep the threads busy to the end when rows differ in cost
    // (the look's centre and corners do).
    const int32_t block = std::max<int32_t>(1, rows / (std::min<int32_t>(threads, rows) * 16));

    const bool shared = shares_rows(src, dst);
    const char* src_base = static_cast<const char*>(src->data);
    char* dst_base = static_cast<char*>(dst->data);
    // The first failing pixel in row order is reported, whatever the thread count: rows before
    // it are still made.
    struct PixelFailure {
        FxErr code;
    };
    try {
        for_each_item(
            threads, rows, block,
            [&](int64_t i) {
                const int32_t y = r.top + static_cast<int32_t>(i);
                const Pixel* s = row_before_writing(
                    reinterpret_cast<const Pixel*>(src_base + int64_t(y) * src->row_bytes) + r.left, columns, shared);
                Pixel* d = reinterpret_cast<Pixel*>(dst_base + int64_t(y) * dst->row_bytes) + r.left;
                const int32_t row = static_cast<int32_t>(y + origin_y);
                const FxErr e = make_row<Pixel>(fn, reference, r.left, r.right, origin_x, row, s, d);
                if (e != FX_ERR_NONE) throw PixelFailure{e};
            },
            stop, [&](int64_t rows_done) { report(rows_done, rows); });
    } catch (const PixelFailure& failure) {
        return failure.code;
    } catch (const Interrupted&) {
        return FX_ERR_INTERRUPTED;
    } catch (const std::bad_alloc&) {
        return FX_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return FX_ERR_INTERNAL;
    }
    report(rows, rows);
    return FX_ERR_NONE;
}

// Returns vsnprintf's count, the length of the whole text, so a result of size or more means it
// was cut. A null buffer with size 0 only measures.
int ansi_format(char* buffer, size_t size, const char* format, ...)
{
    if (format == nullptr || (buffer == nullptr && size != 0)) return -1;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

const FxAnsiSuite1 kAnsiSuite = {ansi_format};
const FxIterate8Suite1 kIterate8Suite = {iterate8};
const FxIterate16Suite1 kIterate16Suite = {iterate16};
const FxIterateRowsSuite1 kIterateRowsSuite = {iterate_rows8, iterate_rows16};

const void* find_suite(const SPBasicSuite* self, const char* name, int32_t version)
{
    if (name == nullptr || version != FX_SUITE_VERSION1) return nullptr;
    if (std::strcmp(name, FX_ITERATE_ROWS_SUITE) == 0) {
        const auto* context = self != nullptr ? static_cast<const HostContext*>(self->host) : nullptr;
        return context == nullptr || context->offer_rows ? &kIterateRowsSuite : nullptr;
    }
    if (std::strcmp(name, FX_ANSI_SUITE) == 0) return &kAnsiSuite;
    if (std::strcmp(name, FX_ITERATE8_SUITE) == 0) return &kIterate8Suite;
    if (std::strcmp(name, FX_ITERATE16_SUITE) == 0) return &kIterate16Suite;
    return nullptr;
}

void count_row_iteration(const FxInput* in)
{
    if (in != nullptr && in->host_private != nullptr) static_cast<HostContext*>(in->host_private)->row_iterations++;
}

}  // namespace

FxErr iterate8(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src, const FxRect* area,
    void* reference, FxPixelFn8 fn, FxWorld* dst)
{
    return iterate_rows<PF_Pixel>(in, progress_base, progress_end, src, area, reference, fn, dst, false);
}

FxErr iterate16(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src, const FxRect* area,
    void* reference, FxPixelFn16 fn, FxWorld* dst)
{
    return iterate_rows<PF_Pixel16>(in, progress_base, progress_end, src, area, reference, fn, dst, true);
}

FxErr iterate_rows8(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
    const FxRect* area, void* reference, FxRowFn8 fn, FxWorld* dst)
{
    count_row_iteration(in);
    return iterate_rows<PF_Pixel>(in, progress_base, progress_end, src, area, reference, fn, dst, false);
}

FxErr iterate_rows16(const FxInput* in, int32_t progress_base, int32_t progress_end, const FxWorld* src,
    const FxRect* area, void* reference, FxRowFn16 fn, FxWorld* dst)
{
    count_row_iteration(in);
    return iterate_rows<PF_Pixel16>(in, progress_base, progress_end, src, area, reference, fn, dst, true);
}

bool rows_suite_offered()
{
    const char* no = std::getenv("TRELLION_NO_ROWS_SUITE");
    return no == nullptr || *no == '\0' || std::strcmp(no, "0") == 0;
}

FxErr acquire_suite(const SPBasicSuite* self, const char* name, int32_t version, const void** suite)
{
    if (suite == nullptr) return FX_ERR_BAD_ARGUMENT;
    const void* found = find_suite(self, name, version);
    if (found == nullptr) {
        if (self != nullptr && self->host != nullptr) static_cast<HostContext*>(self->host)->suites_refused++;
        return FX_ERR_UNKNOWN_SUITE;
    }
    *suite = found;
    if (self != nullptr && self->host != nullptr) static_cast<HostContext*>(self->host)->suites_held++;
    return FX_ERR_NONE;
}

FxErr release_suite(const SPBasicSuite* self, const char* name, int32_t version)
{
    if (find_suite(self, name, version) == nullptr) return FX_ERR_UNKNOWN_SUITE;
    if (self != nullptr && self->host != nullptr) static_cast<HostContext*>(self->host)->suites_held--;
    return FX_ERR_NONE;
}

// The broker keeps only a pointer to context, so copies of it share one count and context must
// outlive them.
SPBasicSuite make_basic_suite(HostContext& context)
{
    SPBasicSuite basic{};
    basic.acquire = acquire_suite;
    basic.release = release_suite;
    basic.host = &context;
    return basic;
}

}  // namespace trellion
