// A whole 3840x2160 frame the way `trellion render` makes it: the module loaded from disk,
// EffectMain's render command, and the host's iterate spreading rows over its thread pool.
// Every benchmark runs at 1 thread and at every core ($TRELLION_BENCH_THREADS, default all).
// A copy through the same iterate is the floor of the host's path. render* is the host as it
// is, which offers the module its rows suite; pixelrender* the same host not offering it, so
// that the module takes the documented path of one call per pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/looks.h"
#include "bench/photo_frame.h"
#include "host/io/frame.h"
#include "host/module/iterate.h"
#include "host/module/plugin_host.h"

namespace {

// Static initialisation registers the benchmarks before main runs them, and the heavy work waits
// until then: the first run that needs the plug-in or the photograph loads it into a
// function-local static. A render run turns a look into parameter values, wraps source and
// destination frames as worlds and times only the render_frame calls. The copy runs use the same
// frame size, depths and thread counts, so their times can be set beside the render times.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

const trellion::Plugin& plugin()
{
    // Loaded on the first call and kept until exit; values() makes that call ahead of the timed
    // loop, so loading is not measured.
    static const std::unique_ptr<trellion::Plugin> loaded = trellion::load_plugin(trellion::choose_plugin_path(""));
    return *loaded;
}

trellion::Frame& source(int bits)
{
    static trellion::Frame frames[2];
    // Index 0 holds the 8-bit frame and 1 the 16-bit one; a width of 0 marks a frame not made yet.
    trellion::Frame& f = frames[bits == 16];
    if (f.width == 0) {
        const std::vector<float> rgba = photoFrame(kWidth, kHeight);
        f.allocate(kWidth, kHeight, bits);
        if (bits == 16)
            f.p16 = toPixels16(rgba);
        else
            f.p8 = toPixels8(rgba);
    }
    return f;
}

// The values of the look for the parameters the module reports, matched by name.
std::vector<trellion::ParamValue> values(const trellion_test::Settings& look)
{
    std::vector<trellion::ParamValue> out;
    for (const trellion::ParamInfo& p : plugin().params) {
        const double v = look.value(p.name.c_str());
        // A popup's choice, counted from 1, goes in the second field and a slider's value in the
        // first; the other field stays 0.
        out.push_back(
            p.type == FX_PARAM_POPUP ? trellion::ParamValue{0, static_cast<int32_t>(v)} : trellion::ParamValue{v, 0});
    }
    return out;
}

void render(benchmark::State& state, int bits, trellion_test::Settings look, int threads, bool rows)
{
    trellion::Frame& in = source(bits);
    trellion::Frame out;
    out.allocate(kWidth, kHeight, bits);
    FxWorld src = in.world();
    FxWorld dst = out.world();
    const std::vector<trellion::ParamValue> v = values(look);
    trellion::HostContext context;
    context.threads = threads;
    context.offer_rows = rows;
    for (auto _ : state) trellion::render_frame(plugin(), v, src, dst, context);
    state.counters["pixels"] = double(kWidth) * kHeight;
}

template <typename Pixel> FxErr copyPixel(void*, int32_t, int32_t, const Pixel* in, Pixel* out)
{
    *out = *in;
    return FX_ERR_NONE;
}

void copy(benchmark::State& state, int bits, int threads)
{
    trellion::Frame in, out;
    in.allocate(kWidth, kHeight, bits);
    out.allocate(kWidth, kHeight, bits);
    FxWorld src = in.world();
    FxWorld dst = out.world();
    trellion::HostContext context;
    context.threads = threads;
    FxInput input{};
    // iterate8 and iterate16 take no thread count, so the context that holds it travels in the
    // input record.
    input.host_private = &context;
    for (auto _ : state) {
        if (bits == 16)
            trellion::iterate16(&input, 0, kHeight, &src, nullptr, nullptr, copyPixel<PF_Pixel16>, &dst);
        else
            trellion::iterate8(&input, 0, kHeight, &src, nullptr, nullptr, copyPixel<PF_Pixel>, &dst);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = double(kWidth) * kHeight;
}

int everyCore()
{
    if (const char* n = std::getenv("TRELLION_BENCH_THREADS")) return std::max(1, std::atoi(n));
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

const bool registered = [] {
    const std::string looks[] = {"defaults", "E6C41"};
    for (int threads : {1, everyCore()}) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        for (int bits : {8, 16}) {
            const std::string depth = std::to_string(bits);
            for (const NamedLook& look : kLooks) {
                if (std::find(std::begin(looks), std::end(looks), look.name) == std::end(looks)) continue;
                for (bool rows : {true, false})
                    benchmark::RegisterBenchmark(
                        ((rows ? "render" : "pixelrender") + depth + "/" + look.name + suffix).c_str(), render, bits,
                        look.settings, threads, rows)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
            }
            benchmark::RegisterBenchmark(("copy" + depth + suffix).c_str(), copy, bits, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
