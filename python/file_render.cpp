#include "python/file_render.h"

#include "host/errors.h"

namespace trellion::python {

void render_files(const Plugin& plugin, RenderOptions options, const video::VideoOptions& video_options)
{
    if (options.input == "-" || options.output == "-")
        throw UsageError("-: standard input and output are the command line's; a script passes arrays to apply()");
    const bool video = video::is_video_render(options);
    if (options.downsample > 1 && video) throw UsageError("--downsample: stills and frame patterns only");
    resolve_render_frames(options, video);
    if (video) {
        make_output_folders(options.output);
        video::run_video_render(plugin, options, video_options);
    } else {
        video::check_video_options(video_options, false, false);
        run_render(plugin, options);
    }
}

}  // namespace trellion::python
