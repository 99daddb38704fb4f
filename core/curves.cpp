/*
 * Runs one colour through the Lanes overload of fyellowlens, dropping the spare lane.
 */
#include "core/curves.h"

void fyellowlens(double red, double green, double blue, double out[3])
{
    storeChannels(fyellowlens(Lanes{red, green, blue, 0}), out);
}
