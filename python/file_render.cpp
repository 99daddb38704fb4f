/*
 * Hands a script's file render to the command line's own render routine, after refusing "-" as
 * either path with a UsageError.
 */
#include "python/file_render.h"

#include "host/errors.h"

namespace trellion::python {

void render_files(const Plugin& plugin, const RenderOptions& options, const video::VideoOptions& video_options)
{
    if (options.input == "-" || options.output == "-")
        throw UsageError("-: standard input and output are the command line's; a script passes arrays to apply()");
    video::run_render_command(plugin, options, video_options);
}

}  // namespace trellion::python
