// Settings and calls shared by the look's tests.
#pragma once

#include <cmath>
#include <ostream>

#include "api/LookInfo.h"
#include "look/look.h"

// A 100 x 80 layer with every effect at rest.
inline LookInfo neutralLook() {
    LookInfo info{};
    info.vignetteRadius = 170;
    info.vignetteAmount = 0;
    info.dodge = 0;
    info.colorAmount = 0;
    info.colorType = 1;
    info.contrast = 0;
    info.brightness = 1;
    info.xProcess = 0;
    info.xProcessType = 1;
    info.lensType = 1;
    info.width = 100;
    info.height = 80;
    info.radiusScale = std::sqrt(100.0 * 100 + 80.0 * 80) / 2;
    return info;
}

inline PF_Pixel render8(LookInfo info, int x, int y, PF_Pixel in) {
    PF_Pixel out{1, 2, 3, 4};
    MySimpleGainFunc8(&info, x, y, &in, &out);
    return out;
}

inline PF_Pixel16 render16(LookInfo info, int x, int y, PF_Pixel16 in) {
    PF_Pixel16 out{1, 2, 3, 4};
    MySimpleGainFunc16(&info, x, y, &in, &out);
    return out;
}

inline bool operator==(const PF_Pixel& a, const PF_Pixel& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator==(const PF_Pixel16& a, const PF_Pixel16& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator!=(const PF_Pixel& a, const PF_Pixel& b) { return !(a == b); }
inline bool operator!=(const PF_Pixel16& a, const PF_Pixel16& b) { return !(a == b); }

inline std::ostream& operator<<(std::ostream& os, const PF_Pixel& p) {
    return os << "(" << int(p.alpha) << ", " << int(p.red) << ", " << int(p.green) << ", " << int(p.blue) << ")";
}
inline std::ostream& operator<<(std::ostream& os, const PF_Pixel16& p) {
    return os << "(" << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ")";
}
