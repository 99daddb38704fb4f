// The sequence path: frames read, rendered and written side by side over the cores, so that
// decoding and encoding files (one core each per frame) do not leave the others idle.
#pragma once

#include "host/io/frame.h"
#include "host/module/plugin_host.h"
#include "host/render/render.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trellion {

// An output made completely beside its place; commit() puts it in place. Destroyed without a
// commit, it leaves nothing behind.
class StagedOutput {
public:
    virtual ~StagedOutput() = default;
    virtual void commit() = 0;
};

// Where a sequence goes: prepare() may run for several frames at once; commits come in frame
// order.
class StagedSink {
public:
    virtual ~StagedSink() = default;
    virtual std::unique_ptr<StagedOutput> prepare(int64_t index, const Frame& frame) = 0;
};

// Image files: prepare writes the temporary file beside the output, commit renames it.
class ImageFileStager : public StagedSink {
public:
    ImageFileStager(std::vector<std::string> paths, bool overwrite, ImageSettings settings = {});
    std::unique_ptr<StagedOutput> prepare(int64_t index, const Frame& frame) override;

private:
    std::vector<std::string> paths_;
    bool overwrite_;
    ImageSettings settings_;
};

// The memory frames in flight share by default: an eighth of the machine's, at most 1 GiB.
uint64_t default_memory_budget();

// How many frames are in flight at once, for `threads` cores and frames that take
// `frame_bytes` each: one per core, at most `count`, and no more than `budget` holds (but
// always at least one). Peak memory therefore follows the frame size and the budget, never the
// length of the sequence, and the cores only below the budget.
int frames_in_flight(int threads, int64_t count, uint64_t frame_bytes, uint64_t budget = uint64_t(1) << 30);

// What a frame in flight holds at the render depth `bits`: its input and output frames, and
// four times its stored samples (the copy kept for the channels that are copied, and the
// image library's decoding and encoding buffers), for frames_in_flight().
uint64_t frame_bytes(const FrameHeader& header, int bits);

// --max-memory SIZE: bytes, or with a suffix K, M or G (powers of 1024), from 16M to 1024G.
// UsageError otherwise.
uint64_t parse_memory_size(const std::string& text);

// Renders every frame of source into sink, frames_in_flight() of them at a time (the host's
// workers, in order): frames are read, rendered and their outputs prepared side by side (the
// plug-in keeps no state, so renders may run at once), and the outputs are committed in frame
// order. So the outputs present at any moment are the first frames of the sequence, each
// complete and with the bytes of a one-at-a-time render. On a failure the frames before the
// failing one are still finished, none after it is committed, and its failure is thrown.
// done(n) is called as each frame is committed, one call at a time, with the number committed
// so far. source is called for different frames at the same time, which image files allow.
void render_sequence(const Plugin& plugin, const std::vector<ParamValue>& values, FrameSource& source, StagedSink& sink,
    const RenderOptions& options, const std::function<void(int64_t)>& done);

}  // namespace trellion
