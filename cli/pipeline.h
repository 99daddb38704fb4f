// The sequence path: frames read, rendered and written side by side over the cores, so that
// decoding and encoding files (one core each per frame) do not leave the others idle.
#pragma once

#include "cli/frame.h"
#include "cli/plugin_host.h"
#include "cli/render.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace trellion {

// How many frames are in flight at once, for `threads` cores and frames whose input and output
// take `frame_bytes` together: one per core, at most `count`, and no more than a fixed memory
// budget holds (but always at least one). Peak memory therefore depends on the frame size and
// the cores, never on the length of the sequence.
int frames_in_flight(int threads, int64_t count, uint64_t frame_bytes);

// Renders every frame of source into sink, frames_in_flight() of them at a time: each frame is
// read, rendered and written by one worker, the workers taking frames in order. Every output
// is complete when written, so the bytes of each are those of a one-at-a-time render. On a
// failure no further frame is started, the frames under way are finished, and the failure of
// the earliest failing frame is thrown. done(n) is called on the calling thread as frames
// complete, with the number complete so far.
void render_sequence(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source,
                     FrameSink& sink, const RenderOptions& options, const std::function<void(int64_t)>& done);

}  // namespace trellion
