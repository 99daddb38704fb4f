// The 8-bit row kernel on frei0r's RGBA8888 words (LookRowRgba8), driven from PF_Pixel runs, so
// that the look's tests hold it to the bytes of the PF_Pixel row kernel and pixel function.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/pixels.h"
#include "look/look_builds.h"
#include "look/look_rows.h"

// A pixel as frei0r's word: its bytes in memory are red, green, blue, alpha.
inline uint32_t rgbaWord(const PF_Pixel& p)
{
    const uint8_t bytes[4] = {p.red, p.green, p.blue, p.alpha};
    uint32_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

inline PF_Pixel pixelOfRgbaWord(uint32_t w)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &w, sizeof bytes);
    return PF_Pixel{bytes[3], bytes[0], bytes[1], bytes[2]};
}

// The run of count pixels from in through build's rowRgba8, into out: worked on a frame of
// words apart from the input's, or in place on the input's words. A word past the run's end
// holds a guard; returns false if the kernel wrote it.
inline bool rowThroughRgba(const LookBuild& build, const LookRows& rows, int32_t x, int32_t y, int32_t count,
    const PF_Pixel* in, PF_Pixel* out, bool inPlace)
{
    constexpr uint32_t kGuard = 0x5a0ff0a5u;
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    std::vector<uint32_t> words(n + 1, kGuard), apart(n + 1, kGuard);
    for (std::size_t i = 0; i < n; ++i) words[i] = rgbaWord(in[i]);
    std::vector<uint32_t>& result = inPlace ? words : apart;
    build.rowRgba8(const_cast<LookRows*>(&rows), x, y, count, words.data(), result.data());
    for (std::size_t i = 0; i < n; ++i) out[i] = pixelOfRgbaWord(result[i]);
    return result[n] == kGuard;
}
