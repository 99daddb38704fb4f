/*
 * Hands a video clip's chosen frame to the sheet code as a frame source; with a frame pattern or
 * no frame number, options.clip passes through untouched.
 */
#include "host/tools/contact_sheet_command.h"

#include "host/options/sequence.h"
#include "host/video/clip_frame.h"
#include "host/video/video_format.h"

namespace trellion {

void contact_sheet_command(const Plugin& plugin, ContactSheetOptions& options)
{
    if (options.frame >= 0 && !parse_frame_pattern(options.input) && video::is_video_input_path(options.input))
        options.clip = std::make_shared<ClipFrameSource>(options.input, options.frame);
    run_contact_sheet(plugin, options);
}

}  // namespace trellion
