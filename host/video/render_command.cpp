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
    if (!command.save_preset_path.empty())
        check_preset_output(command.save_preset_path, command.input, command.output, command.overwrite);
    const bool video = video::is_video_render(command);
    if (uses_pipes(command) && video)
        throw UsageError("-: a pipe carries one still; clips are read and written as files");
    if (command.downsample > 1 && video) throw UsageError("--downsample: stills and frame patterns only");
    resolve_render_frames(command, video);
    if (video) {
        make_output_folders(command.output);
        video::run_video_render(plugin, command, command.video);
    } else {
        video::check_video_options(command.video, false, false);
        run_render(plugin, command);
    }
    if (!command.save_preset_path.empty())
        save_preset(command.save_preset_path, preset_text(plugin.params, resolve_values(plugin.params, command.given)),
            command.overwrite);
}

}  // namespace trellion
