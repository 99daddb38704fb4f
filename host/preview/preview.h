// `trellion preview`: a page on the user's own machine with the picture and the look's
// controls, every change rendered through the plug-in at once.
#pragma once

#include "host/render/downsample.h"
#include "host/io/frame.h"
#include "host/module/plugin_host.h"
#include "host/render/render.h"
#include "host/options/sequence.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace trellion::preview {

struct PreviewOptions {
    std::string input;
    std::optional<FrameRange> frames;
    int threads = 0;
    int bits = 0;
    uint64_t max_pixels = kDefaultMaxPixels;
    std::map<std::string, std::string> given;  // the look the page starts with
    std::string listen = "127.0.0.1";
    int port = 0;  // 0: a free one
    bool listen_given = false;
    bool open_browser = true;
    std::string colorspace;  // --colorspace: the space of image files, converted to the look's sRGB
};

// The frames of the one input: a still, the frames of a pattern, or the frames of a clip.
class PreviewFrames {
public:
    virtual ~PreviewFrames() = default;
    virtual int64_t count() const = 0;
    virtual int64_t first_number() const { return 0; }
    virtual FrameHeader header() const = 0;
    // Frame index (from 0) at bits into frame.
    virtual void read(int64_t index, int bits, Frame& frame) = 0;
    // Pictures decoded so far, for a clip.
    virtual int64_t decoded() const { return 0; }
};
std::unique_ptr<PreviewFrames> open_frames(const PreviewOptions& options);

// What the page asks to see.
struct View {
    int64_t frame = 0;
    int downsample = 1;            // 1 to 8: full, half, third, quarter, ...
    bool before = false;           // the input, not the render
    std::optional<FxRect> region;  // at full resolution; then downsample is 1
    std::vector<ParamValue> values;
};

// A picture as the page draws it: 8-bit red, green, blue, alpha.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The renders of one input. Requests of one kind (a channel: the picture, the before picture,
// the region) are numbered by the page; only the latest of a channel counts: one that a newer
// request overtook before its render started, or while it ran, is dropped. One render runs at a
// time and a bounded number wait for it.
class Session {
public:
    enum Channel { kAfter, kBefore, kRegion, kChannels };
    enum class Result { Shown, Stale, Busy };

    Session(const Plugin& plugin, const PreviewOptions& options, std::unique_ptr<PreviewFrames> frames);

    const Plugin& plugin() const { return plugin_; }
    const PreviewOptions& options() const { return options_; }
    const PreviewFrames& frames() const { return *frames_; }
    int bits() const { return bits_; }

    Result render(const View& view, Channel channel, uint64_t seq, Picture& out);

    struct Stats {
        int in_flight_max = 0;
        int waiting_max = 0;
        uint64_t rendered = 0;
        uint64_t dropped = 0;
        uint64_t refused = 0;
        int64_t decoded = 0;  // pictures of a clip
    };
    Stats stats() const;

    static constexpr int kMaxWaiting = 8;

private:
    const Frame& source(int64_t index, int downsample);

    const Plugin& plugin_;
    PreviewOptions options_;
    std::unique_ptr<PreviewFrames> frames_;
    int bits_ = 8;
    std::atomic<uint64_t> latest_[kChannels] = {};
    std::mutex render_mutex_;
    std::atomic<int> waiting_{0};
    std::atomic<int> in_flight_{0};
    mutable std::mutex stats_mutex_;
    Stats stats_;
    // Only the current frame is kept, at full resolution and at each reduction asked for.
    int64_t cached_index_ = -1;
    std::map<int, Frame> cached_;
    Frame out_;
};

// Frame to picture: 16-bit values as an 8-bit file would store them.
void to_picture(const Frame& frame, const FxRect& area, Picture& out);

// The command line that renders this look at full resolution to output.
std::string render_command(const Plugin& plugin, const PreviewOptions& options, const std::vector<ParamValue>& values,
    const std::string& output);

// A name for the output beside the input: "-look" before the first dot of the file name.
std::string suggested_output(const std::string& input);

// A render to a file the user named, in the background, one at a time.
class OutputJob {
public:
    ~OutputJob();
    // False if one is running.
    bool start(const Plugin& plugin, RenderOptions options);
    std::string status_json() const;

private:
    mutable std::mutex mutex_;
    std::thread thread_;
    bool running_ = false;
    bool finished_ = false;
    bool ok_ = false;
    double done_ = 0, total_ = 1;
    std::string output_, message_;
};

// The whole command: serves until SIGINT or SIGTERM.
void run_preview(const Plugin& plugin, const PreviewOptions& options);

}  // namespace trellion::preview
