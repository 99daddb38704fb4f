// `trellion frei0r-params`: the look as the frei0r filter takes it in other programs.
#pragma once

#include "host/module/plugin_host.h"

#include <cstdint>
#include <map>
#include <string>

namespace trellion {

struct Frei0rParamsCommand {
    std::string host = "all";                  // --for: a name from frei0r_hosts()
    int64_t width = 0;                         // --width; 0: not given
    std::map<std::string, std::string> given;  // the look's options, a preset's among them
};

// Prints the text for the host; a notice where FFmpeg's chain needs the frames' width.
void frei0r_params_command(const Plugin& plugin, const Frei0rParamsCommand& command);

}  // namespace trellion
