/*
 * Settles a render's options from the raw command-line texts, runs it, and writes the preset last,
 * so a render that throws leaves no preset behind.
 */
#include "host/video/render_command.h"

#include "host/errors.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/options/sequence.h"

namespace trellion {

void render_command(const Plugin& plugin, RenderCommand& command)
{
    if (!command.frames_text.empty()) command.frames = parse_frame_range(command.frames_text);
    if (command.start_number_given >= 0) command.start_number = command.start_number_given;
    // Checked ahead of the render, so that a refusal here costs no rendering time.
    if (!command.save_preset_path.empty())
        check_preset_output(command.save_preset_path, command.input, command.output, command.overwrite);
    video::run_render_command(plugin, command, command.video);
    if (!command.save_preset_path.empty())
        save_preset(command.save_preset_path, preset_text(plugin.params, resolve_values(plugin.params, command.given)),
            command.overwrite);
}

}  // namespace trellion
