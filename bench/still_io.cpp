// A 3840x2160 half-float OpenEXR read and written the way `trellion render` does, as it comes
// and under --colorspace linear (the conversion to the look's sRGB and back in floating point),
// and written with each of a few --compression settings: what the options cost beside the
// file's own decoding and encoding.
#include <benchmark/benchmark.h>

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/photo_frame.h"
#include "host/io/image_io.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr uint64_t kMaxPixels = uint64_t(1) << 30;

std::string folder()
{
    static const std::string dir = [] {
        const std::filesystem::path d = std::filesystem::temp_directory_path() / "trellion-bench-still-io";
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

// The photograph as a scene-linear half EXR (the sRGB photograph's values squared, a few above 1).
const std::string& input()
{
    static const std::string path = [] {
        const std::string p = folder() + "/linear.exr";
        std::vector<float> rgba = photoFrame(kWidth, kHeight);
        for (size_t i = 0; i < rgba.size(); ++i)
            if (i % 4 != 3) rgba[i] = rgba[i] * rgba[i] * 1.2f;
        OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::HALF);
        auto out = OIIO::ImageOutput::create(p);
        if (!out || !out->open(p, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, rgba.data()) || !out->close())
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
        return p;
    }();
    return path;
}

void read(benchmark::State& state, std::string colorspace)
{
    trellion::Frame frame;
    for (auto _ : state) trellion::read_image(input(), 16, kMaxPixels, frame, "", colorspace);
    trellion::take_limited_samples();
    state.counters["pixels"] = double(kWidth) * kHeight;
}

void write(benchmark::State& state, trellion::ImageSettings settings)
{
    trellion::Frame frame;
    trellion::read_image(input(), 16, kMaxPixels, frame, "", settings.colorspace);
    trellion::take_limited_samples();
    const std::string out = folder() + "/out.exr";
    // The writer writes into the temporary file it is given, as made by the safe-output path.
    std::fclose(std::fopen(out.c_str(), "wb"));
    for (auto _ : state) trellion::write_image(out, out, frame, settings);
    state.counters["bytes"] = double(std::filesystem::file_size(out));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("read/as-stored", read, std::string())->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("read/colorspace-linear", read, std::string("linear"))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const char* compression : {"none", "zip", "piz", "dwaa"}) {
        trellion::ImageSettings s;
        s.compression = compression;
        benchmark::RegisterBenchmark((std::string("write/") + compression).c_str(), write, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    trellion::ImageSettings linear;
    linear.compression = "zip";
    linear.colorspace = "linear";
    benchmark::RegisterBenchmark("write/zip/colorspace-linear", write, linear)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
