/*
 * Completes the options from their command-line text, checks the look's values against the
 * plug-in's parameters, and only then starts serving, which blocks until stopped.
 */
#include "host/preview/preview_command.h"

#include "host/module/params.h"
#include "host/options/sequence.h"

namespace trellion::preview {

void preview_command(const Plugin& plugin, PreviewCommand& command)
{
    if (!command.frames_text.empty()) command.frames = parse_frame_range(command.frames_text);
    // A bad value is refused before serving.
    resolve_values(plugin.params, command.given);
    command.open_browser = !command.no_open;
    run_preview(plugin, command);
}

}  // namespace trellion::preview
