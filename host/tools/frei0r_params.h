// The look's values as the frei0r filter (trellion.so) takes them in each host, so that a look
// tuned with trellion can be pasted into an FFmpeg filter graph, a melt command, an MLT
// project or a GStreamer pipeline. Each frei0r parameter is the value's text, as a preset
// writes it, so the filter reads back the very values trellion renders with.
#pragma once

#include "host/module/plugin_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trellion {

// The hosts there is a text for; "all" gives each of them under a heading.
const std::vector<std::string>& frei0r_hosts();

// The text for one host (a name from frei0r_hosts()), one parameter value per plug-in parameter.
// For FFmpeg with the frames' width (0: not known): FFmpeg 5.1 pads the rows of a frame whose
// width is not a multiple of 16, which the frei0r interface cannot see (the picture comes out
// sheared), so for such a width the chain pads the frame to a multiple of 16, names the real
// width to the module (its Layer Width parameter) and crops back: exact at every width.
std::string frei0r_params_text(const std::vector<ParamInfo>& params, const std::vector<ParamValue>& values,
    const std::string& host, int64_t width = 0);

// FFmpeg's frames are exact through the plain filter at this width (a multiple of 16).
bool ffmpeg_width_is_safe(int64_t width);

}  // namespace trellion
