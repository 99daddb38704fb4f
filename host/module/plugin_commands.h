// `trellion params` and `trellion about`: what the plug-in reports of itself, printed.
#pragma once

#include "host/module/plugin_host.h"

namespace trellion {

struct ParamsCommand {
    bool json = false;  // --json
};

// The parameters as a table, or as JSON for tools and scripts.
void params_command(const Plugin& plugin, const ParamsCommand& command);

// The About text and the registration names.
void about_command(const Plugin& plugin);

}  // namespace trellion
