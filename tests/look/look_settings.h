// Settings and calls shared by the look's tests.
#pragma once

#include <cmath>
#include <ostream>

#include "api/LookInfo.h"
#include "look/look.h"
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

inline PF_Pixel render8(LookInfo info, int x, int y, PF_Pixel in)
{
    // Four distinct non-zero values, so a channel left unwritten shows up in the result instead of
    // passing for black.
    PF_Pixel out{1, 2, 3, 4};
    // The settings and the input pixel are copies, so passing their addresses cannot change the
    // caller's objects.
    MySimpleGainFunc8(&info, x, y, &in, &out);
    return out;
}

inline PF_Pixel16 render16(LookInfo info, int x, int y, PF_Pixel16 in)
{
    PF_Pixel16 out{1, 2, 3, 4};
    MySimpleGainFunc16(&info, x, y, &in, &out);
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
