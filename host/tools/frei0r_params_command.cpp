/*
 * Prints a host's text to standard output, with the values resolved from the given options. The
 * notice about the width comes first and does not stop the text, which is then made for an unknown
 * width.
 */
#include "host/tools/frei0r_params_command.h"

#include "host/module/params.h"
#include "host/log/notice.h"
#include "host/tools/frei0r_params.h"

#include <iostream>

namespace trellion {

void frei0r_params_command(const Plugin& plugin, const Frei0rParamsCommand& command)
{
    const bool ffmpeg = command.host == "ffmpeg" || command.host == "all";
    if (ffmpeg && command.width == 0)
        notice("frei0r-params: FFmpeg 5.1 shears frames whose width is not a multiple of 16 through the "
               "filter; give --width for a chain exact at the frames' width");
    std::cout << frei0r_params_text(
        plugin.params, resolve_values(plugin.params, command.given), command.host, command.width);
}

}  // namespace trellion
