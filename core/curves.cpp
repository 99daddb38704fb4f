#include "core/curves.h"

void fyellowlens(double red, double green, double blue, double out[3]) {
    out[0] = lookup(yellowlens[0], kRed, red);
    out[1] = lookup(yellowlens[1], kRed, green);
    out[2] = lookup(yellowlens[2], kRed, blue);
}
