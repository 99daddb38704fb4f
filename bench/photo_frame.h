// Benchmark frames made from a real photograph, so that the look's branches are taken as
// often as on footage rather than on a synthetic pattern.
#pragma once

#include "api/pixels.h"

#include <string>
#include <vector>

// The photograph scaled to cover width x height and cropped to its centre, as RGBA floats
// 0..1 (alpha 1), row after row. panX/panY (0..1) move the crop window across the scaled
// picture and zoom (>= 1) enlarges it first: a sequence of slightly different frames.
std::vector<float> photoFrame(int width, int height, double zoom = 1, double panX = 0.5, double panY = 0.5);

std::vector<PF_Pixel> toPixels8(const std::vector<float>& rgba);
std::vector<PF_Pixel16> toPixels16(const std::vector<float>& rgba);  // full intensity 32768

// The photograph used: $TRELLION_BENCH_PHOTO, else the bundled sample.
std::string photoPath();
