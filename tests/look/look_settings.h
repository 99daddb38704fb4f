// Settings and calls shared by the look's tests.
#pragma once

#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "api/LookInfo.h"
#include "look/look.h"
#include "look/look_builds.h"
#include "look/look_rows.h"
#include "tests/look/rgba_rows.h"
#include "tests/support/settings.h"

// A 100 x 80 layer with every effect at rest.
inline LookInfo neutralLook()
{
    // Only these four are overridden; every other value is whatever Settings() starts with, so the
    // result depends on those defaults too.
    return trellion_test::Settings()
        .with("Vignetting Amount", 0)
        .with("Dodge", 0)
        .with("X-Process", 0)
        .with("X-Process Type", "Type1")
        .info(100, 80);
}

// The pixel at (x, y) through the row kernel, in every build (at 8 bits on PF_Pixel and on
// frei0r's words, apart and in place): alone, and at one place of a run of 11 (the place drifts with x and y, so that the callers' many pixels land at the front,
// middle and tail of blocks). Each must give the bytes the pixel function gives; a difference
// is a failure of the calling test.
template <typename Pixel, typename RowFn>
void checkRows(const LookInfo& info, int x, int y, const Pixel& in, const Pixel& want, RowFn LookBuild::*row)
{
    static const std::vector<LookBuild> builds = runnableLookBuilds();
    LookRows rows;
    prepareLookRows(info, &rows);
    constexpr int kRun = 11;
    const int drift = static_cast<int>((static_cast<unsigned>(x) * 7u + static_cast<unsigned>(y) * 3u +
                                           static_cast<unsigned>(in.red) + static_cast<unsigned>(in.blue)) %
        kRun);
    for (const LookBuild& build : builds) {
        for (const int count : {1, kRun}) {
            // The run's columns must all be columns: near the ends of int32_t it shifts.
            int place = count == 1 ? 0 : drift;
            if (int64_t(x) - place < INT32_MIN) place = int(int64_t(x) - INT32_MIN);
            if (int64_t(x) - place + count - 1 > INT32_MAX) place = int(int64_t(x) + count - 1 - INT32_MAX);
            Pixel input[kRun], output[kRun + 1];
            for (Pixel& p : input) p = Pixel{9, 9, 9, 9};
            for (Pixel& p : output) p = Pixel{1, 2, 3, 4};
            input[place] = in;
            (build.*row)(&rows, x - place, y, count, input, output);
            if (std::memcmp(&output[place], &want, sizeof want) != 0)
                ADD_FAILURE() << build.name << " row kernel, pixel " << place << " of " << count << " at (" << x << ", "
                              << y << "): differs from the pixel function";
            const Pixel guard{1, 2, 3, 4};
            if (std::memcmp(&output[count], &guard, sizeof guard) != 0)
                ADD_FAILURE() << build.name << " row kernel wrote past its run of " << count;
            if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
                for (const bool inPlace : {false, true}) {
                    const char* how = inPlace ? " in place" : "";
                    if (!rowThroughRgba(build, rows, x - place, y, count, input, output, inPlace))
                        ADD_FAILURE() << build.name << " RGBA row kernel" << how << " wrote past its run of " << count;
                    if (std::memcmp(&output[place], &want, sizeof want) != 0)
                        ADD_FAILURE() << build.name << " RGBA row kernel" << how << ", pixel " << place << " of "
                                      << count << " at (" << x << ", " << y << "): differs from the pixel function";
                }
            }
        }
    }
}

inline PF_Pixel render8(LookInfo info, int x, int y, PF_Pixel in)
{
    PF_Pixel out{1, 2, 3, 4};
    MySimpleGainFunc8(&info, x, y, &in, &out);
    checkRows(info, x, y, in, out, &LookBuild::row8);
    return out;
}

inline PF_Pixel16 render16(LookInfo info, int x, int y, PF_Pixel16 in)
{
    PF_Pixel16 out{1, 2, 3, 4};
    MySimpleGainFunc16(&info, x, y, &in, &out);
    checkRows(info, x, y, in, out, &LookBuild::row16);
    return out;
}

inline bool operator==(const PF_Pixel& a, const PF_Pixel& b)
{
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator==(const PF_Pixel16& a, const PF_Pixel16& b)
{
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator!=(const PF_Pixel& a, const PF_Pixel& b)
{
    return !(a == b);
}
inline bool operator!=(const PF_Pixel16& a, const PF_Pixel16& b)
{
    return !(a == b);
}

inline std::ostream& operator<<(std::ostream& os, const PF_Pixel& p)
{
    // The casts matter: an 8-bit channel is a character type, and the stream would print it as a
    // character, not a number.
    return os << "(" << int(p.alpha) << ", " << int(p.red) << ", " << int(p.green) << ", " << int(p.blue) << ")";
}
inline std::ostream& operator<<(std::ostream& os, const PF_Pixel16& p)
{
    return os << "(" << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ")";
}
