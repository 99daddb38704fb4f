// `trellion plot`: the tone response of a look, measured through the plug-in and drawn as
// output level against input level, one panel per ramp (grey, red, green, blue).
#pragma once

#include "host/module/plugin_host.h"

#include <OpenImageIO/imagebuf.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace trellion {

enum Ramp { RampGrey, RampRed, RampGreen, RampBlue, RampCount };

// "grey", "red", "green", "blue".
const char* ramp_name(int ramp);

// What the plug-in made of each ramp: response[ramp][channel][i] is the output red (channel
// 0), green (1) or blue (2) for the input level levels[i] on that ramp. A grey ramp pixel has
// all three channels at the level, a red ramp pixel (level, 0, 0), and so on.
struct ToneResponse {
    int full = 255;           // full intensity of a channel: 255 at 8 bits, 32768 at 16 bits
    std::vector<int> levels;  // ascending, from 0 to full
    std::array<std::array<std::vector<int>, 3>, RampCount> response;
};

// The input levels a plot measures at this depth: every level at 8 bits; at 16 bits every
// 128th, which is 257 levels from 0 to 32768.
std::vector<int> plot_levels(int bits);

// The ramp pixel's red, green and blue at this level.
std::array<int, 3> ramp_colour(int ramp, int level);

// The measurements as comma-separated values: a header line, then one line per level.
std::string tone_table_csv(const ToneResponse& response);

// The picture: a caption on top (lines split at '\n'), then the four panels, each with the
// identity line in grey and the three output channels in their own colours (where channels
// coincide their colours add up, so a grey response is drawn white).
OIIO::ImageBuf draw_tone_plot(const ToneResponse& response, const std::string& caption);

// Measures the look with these values at bits (8 or 16). The look depends on the distance from
// the layer's centre, so every level is rendered as its own 2 x 2 layer: the centre of a 2 x 2
// layer is the corner shared by its four pixels, (1, 1), so pixel (1, 1) lies at distance 0,
// exactly on the centre, and that is the pixel read back.
// With a colorspace, the levels are of that space: each ramp is converted to the look's sRGB
// before the look and back after, as a render with --colorspace converts an image file's.
ToneResponse measure_tone_response(const Plugin& plugin, const std::vector<ParamValue>& values, int bits,
    HostContext& context, const std::string& colorspace = "");

struct PlotOptions {
    std::string output;
    std::string table;  // --table FILE: the measurements as CSV, or empty
    int bits = 8;
    int threads = 0;
    bool overwrite = false;
    std::string format;                        // --format of "-", standard input or output
    std::string colorspace;                    // --colorspace: the space of the levels; empty: the look's sRGB
    std::map<std::string, std::string> given;  // the look's options (no "--"), a preset's among them
};

// The whole command. Throws UsageError or Failure; leaves no partial output.
void run_plot(const Plugin& plugin, const PlotOptions& options);

}  // namespace trellion
