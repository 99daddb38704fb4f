// Cost of one call of the per-pixel look, the way a host's iteration makes it: through a
// function pointer, row by row over a photograph's pixels; and of the row kernel over the same
// rows, a row per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/looks.h"
#include "bench/photo_frame.h"
#include "look/look.h"
#include "look/look_rows.h"

namespace {

// Small enough for quick runs, large enough to leave the caches; the look's geometry is
// that of this frame, so the inside / outside mix is that of a real render.
constexpr int kWidth = 960;
constexpr int kHeight = 540;

template <typename Pixel> using PixelFn = int32_t (*)(void*, int32_t, int32_t, const Pixel*, Pixel*);

template <typename Pixel> const std::vector<Pixel>& source();
template <> const std::vector<PF_Pixel>& source<PF_Pixel>()
{
    static const std::vector<PF_Pixel> pixels = toPixels8(photoFrame(kWidth, kHeight));
    return pixels;
}
template <> const std::vector<PF_Pixel16>& source<PF_Pixel16>()
{
    static const std::vector<PF_Pixel16> pixels = toPixels16(photoFrame(kWidth, kHeight));
    return pixels;
}

template <typename Pixel> void perPixel(benchmark::State& state, PixelFn<Pixel> fn, LookInfo info)
{
    const std::vector<Pixel>& in = source<Pixel>();
    std::vector<Pixel> out(in.size());
    // Keeps the call indirect, as it is from a host.
    benchmark::DoNotOptimize(fn);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const Pixel* src = in.data() + size_t(y) * kWidth;
            Pixel* dst = out.data() + size_t(y) * kWidth;
            for (int x = 0; x < kWidth; ++x) fn(&info, x, y, src + x, dst + x);
        }
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = double(kWidth) * kHeight;
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

template <typename Pixel> using RowFn = int32_t (*)(void*, int32_t, int32_t, int32_t, const Pixel*, Pixel*);

template <typename Pixel> void perRow(benchmark::State& state, RowFn<Pixel> fn, LookInfo info)
{
    const std::vector<Pixel>& in = source<Pixel>();
    std::vector<Pixel> out(in.size());
    LookRows rows;
    prepareLookRows(info, &rows);
    benchmark::DoNotOptimize(fn);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            fn(&rows, 0, y, kWidth, in.data() + size_t(y) * kWidth, out.data() + size_t(y) * kWidth);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = double(kWidth) * kHeight;
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// The memory floor: one plain copy of a 4K frame.
template <typename Pixel> void frameCopy(benchmark::State& state)
{
    constexpr int w = 3840, h = 2160;
    std::vector<Pixel> in(size_t(w) * h), out(size_t(w) * h);
    std::memset(in.data(), 0x5a, in.size() * sizeof(Pixel));
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(Pixel));
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = double(w) * h;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size() * sizeof(Pixel)));
}

const bool registered = [] {
    for (const NamedLook& look : kLooks) {
        benchmark::RegisterBenchmark((std::string("pixel8/") + look.name).c_str(), perPixel<PF_Pixel>,
            &MySimpleGainFunc8, look.settings.info(kWidth, kHeight))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("pixel16/") + look.name).c_str(), perPixel<PF_Pixel16>,
            &MySimpleGainFunc16, look.settings.info(kWidth, kHeight))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("row8/") + look.name).c_str(), perRow<PF_Pixel>, &LookRow8,
            look.settings.info(kWidth, kHeight))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("row16/") + look.name).c_str(), perRow<PF_Pixel16>, &LookRow16,
            look.settings.info(kWidth, kHeight))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("copy8/4K", frameCopy<PF_Pixel>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("copy16/4K", frameCopy<PF_Pixel16>)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
