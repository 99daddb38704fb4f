// Writes the inputs the comparison runs read, all made from one photograph:
//   frame4k.rgba       3840x2160 RGBA, 8 bits, raw (FFmpeg's 8-bit chain)
//   frame4k.rgba64le   the same frame, 16 bits little-endian, raw (FFmpeg's 16-bit chain)
//   frame4k16.png      the same frame as a 16-bit RGB PNG (trellion's peak memory)
//   seq.0001.png ...   48 frames 1920x1080, 8-bit RGB, a slow push-in across the photograph
// Usage: bench_make_frames FOLDER
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/photo_frame.h"

namespace {

template <typename T> std::vector<T> levels(const std::vector<float>& rgba, int channels, double full)
{
    std::vector<T> out;
    out.reserve(rgba.size() / 4 * channels);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < channels; ++c) {
            const double f = rgba[i + c] < 0 ? 0 : rgba[i + c] > 1 ? 1 : rgba[i + c];
            out.push_back(static_cast<T>(std::lround(f * full)));
        }
    }
    return out;
}

template <typename T> bool writeRaw(const std::string& path, const std::vector<T>& data)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * sizeof(T)));
    return bool(file);
}

bool writeImage(const std::string& path, int width, int height, OIIO::TypeDesc type, const void* data)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(width, height, 3, type);
    return out->open(path, spec) && out->write_image(type, data) && out->close();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<float> frame = photoFrame(3840, 2160);
    bool ok = writeRaw(dir + "/frame4k.rgba", levels<uint8_t>(frame, 4, 255)) &&
        writeRaw(dir + "/frame4k.rgba64le", levels<uint16_t>(frame, 4, 65535)) &&
        writeImage(
            dir + "/frame4k16.png", 3840, 2160, OIIO::TypeDesc::UINT16, levels<uint16_t>(frame, 3, 65535).data());
    // PNG encoding dominates: the frames are made on every core.
    constexpr int kFrames = 48;
    std::atomic<int> next{1};
    std::atomic<bool> written{true};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        workers.emplace_back([&] {
            for (int i = next++; i <= kFrames; i = next++) {
                const double p = double(i - 1) / (kFrames - 1);
                const std::vector<float> shot = photoFrame(1920, 1080, 1 + 0.25 * p, 0.3 + 0.4 * p, 0.5);
                char name[32];
                std::snprintf(name, sizeof name, "/seq.%04d.png", i);
                if (!writeImage(dir + name, 1920, 1080, OIIO::TypeDesc::UINT8, levels<uint8_t>(shot, 3, 255).data()))
                    written = false;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    ok = ok && written;
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the frames into %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
