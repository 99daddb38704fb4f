// `trellion preview` as the command line gives it: the page's options, parsed and checked
// before the server starts.
#pragma once

#include "host/preview/preview.h"

#include <string>

namespace trellion::preview {

struct PreviewCommand : PreviewOptions {
    std::string frames_text;  // --frames
    bool no_open = false;     // --no-open
};

// The whole command: serves until SIGINT or SIGTERM.
void preview_command(const Plugin& plugin, PreviewCommand& command);

}  // namespace trellion::preview
