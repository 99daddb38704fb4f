// The look's values as the frei0r filter (trellion.so) takes them in each host, so that a look
// tuned with trellion can be pasted into an FFmpeg filter graph, a melt command, an MLT
// project or a GStreamer pipeline. Each frei0r parameter is the value's text, as a preset
// writes it, so the filter reads back the very values trellion renders with.
#pragma once

#include "host/module/plugin_host.h"

#include <string>
#include <vector>

namespace trellion {

// The hosts there is a text for; "all" gives each of them under a heading.
const std::vector<std::string>& frei0r_hosts();

// The text for one host (a name from frei0r_hosts()), one parameter value per plug-in parameter.
std::string frei0r_params_text(
    const std::vector<ParamInfo>& params, const std::vector<ParamValue>& values, const std::string& host);

}  // namespace trellion
