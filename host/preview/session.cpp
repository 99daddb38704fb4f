/*
 * Turns an image, a run of images or a clip into preview pictures, and renders a chosen look to a
 * file in the background. open_frames() picks the reader for the input, and Session owns it.
 * Session::render() drops superseded requests, lets one at a time past its render lock, takes the
 * input from a cache of a single frame and ends in to_picture(). After construction, frames are
 * read and the cache changed only under that lock; the counters have their own. OutputJob works
 * apart from this, on its own thread and mutex.
 */
#include "host/preview/preview.h"

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/render/render_plan.h"
#include "host/text/json_writer.h"
#include "host/text/shell_words.h"
#include "host/video/video_format.h"
#include "host/video/video_pixels.h"
#include "host/video/video_reader.h"
#include "host/video/video_render.h"
#include "host/workers.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/frame.h>
}

namespace trellion::preview {
namespace {

// Each frame is a file of its own, so any index can be read without regard to order. paths must
// not be empty: the first file's header stands for the whole run. first_ is just the number
// reported for index 0.
class ImageFrames : public PreviewFrames {
public:
    ImageFrames(std::vector<std::string> paths, int64_t first, uint64_t max_pixels, const std::string& colorspace)
        : source_(paths, max_pixels, "", colorspace), first_(first)
    {
        header_ = source_.header(0);
        check_image_size(paths[0], header_, max_pixels);
    }
    int64_t count() const override { return source_.frame_count(); }
    int64_t first_number() const override { return first_; }
    FrameHeader header() const override { return header_; }
    void read(int64_t index, int bits, Frame& frame) override { source_.read(index, bits, frame); }

private:
    ImageFileSource source_;
    int64_t first_;
    FrameHeader header_;
};

// A clip's frames as they are asked for. A few frames ahead are decoded on from the last
// one; a frame before it or further ahead opens the clip again, and where the container
// stamps every frame with its time (as render --frames reads it) decoding starts at the key
// frame before the frame asked.
class ClipFrames : public PreviewFrames {
public:
    ClipFrames(std::string path, std::optional<FrameRange> range, uint64_t max_pixels) : path_(std::move(path))
    {
        open();
        // FFmpeg gives a demuxer's name as a list, such as mov,mp4,m4a,3gp,3g2,mj2 or
        // matroska,webm, so a part of it is searched for.
        const std::string container = reader_->container()->iformat->name;
        seekable_ = container.find("mov") != std::string::npos || container.find("matroska") != std::string::npos;
        const video::ClipInfo& info = reader_->info();
        // Must be set before the counting below, since next() copies header_ into each frame it
        // fills.
        header_ = FrameHeader{info.width, info.height, info.alpha ? 4 : 3, info.alpha,
            info.bits > 8 ? SampleType::UInt16 : SampleType::UInt8};
        check_image_size(path_, header_, max_pixels);
        int64_t total = info.declared_frames;
        if (total <= 0) {
            // Counted once by decoding: the container does not say.
            Frame scratch;
            // Set to 0 because the declared count may be negative. Counting uses the reader up, so
            // open() follows to start at the first picture again; the pictures counted stay in
            // decoded_.
            total = 0;
            while (next(8, scratch)) ++total;
            open();
        }
        // In the clip's own numbers: a range of 100-149 gives 100 and 50, and so needs a total of
        // at least 150.
        first_ = range ? range->first : 0;
        count_ = range ? range->count() : total;
        if (total <= 0) throw Failure(path_ + ": the clip holds no frames");
        if (first_ + count_ > total)
            throw UsageError("--frames " + std::to_string(range->first) + "-" + std::to_string(range->last) + ": " +
                path_ + " has " + std::to_string(total) + " frames, 0-" + std::to_string(total - 1));
    }
    ~ClipFrames() override
    {
        av_frame_free(&picture_);
        av_packet_free(&packet_);
    }
    int64_t count() const override { return count_; }
    int64_t first_number() const override { return first_; }
    FrameHeader header() const override { return header_; }
    void read(int64_t index, int bits, Frame& frame) override
    {
        // index counts within the range, the reader from the clip's start: with a range from 100,
        // index 5 is picture 105.
        const int64_t wanted = first_ + index;
        // Back, or far ahead: opened again, from the key frame before the one wanted.
        if (wanted < position_ || wanted > position_ + kDecodeAhead) {
            // position_ is the number of the next picture to come out, so even the one given last
            // lies behind it; Session's cache spares asking for that again. With position_ at 40,
            // pictures 40 to 48 are reached by decoding on, and 49 opens the clip anew.
            open();
            if (wanted > 0 && seekable_) reader_->skip_to(wanted);
        }
        // Pictures on the way are converted into the same frame, each over the last. If decoding
        // starts at key frame 96 and 100 is wanted, five pictures pass through it.
        while (position_ <= wanted)
            if (!next(bits, frame)) throw Failure(path_ + ": frame " + std::to_string(wanted) + " cannot be read");
    }
    int64_t decoded() const override { return decoded_; }

private:
    void open()
    {
        // The old reader is closed before the new one is made, so the clip is not open twice.
        // picture_ and packet_ serve every opening and are freed by the destructor.
        reader_.reset();
        reader_ = std::make_unique<video::VideoReader>(path_);
        if (!picture_) picture_ = av_frame_alloc();
        if (!packet_) packet_ = av_packet_alloc();
        position_ = 0;
    }
    // Decodes the next picture into frame; false at the end.
    bool next(int bits, Frame& frame)
    {
        for (;;) {
            const auto item = reader_->next(picture_, packet_);
            if (item == video::VideoReader::Item::End) return false;
            // The reader hands out packets as well as pictures; they are released and passed over
            // until a picture or the end comes.
            if (item == video::VideoReader::Item::Packet) {
                av_packet_unref(packet_);
                continue;
            }
            const video::ClipInfo& info = reader_->info();
            frame.allocate(picture_->width, picture_->height, bits);
            frame.source = header_;
            FxWorld world = frame.world();
            convert_.convert(*picture_, video::ColourTags{info.matrix, info.range},
                video::PixelTarget{world.data, world.row_bytes, world.width, world.height, bits == 16});
            ++decoded_;
            const int64_t pts = picture_->best_effort_timestamp;
            // A reader that counts gives the number from the picture's timestamp; otherwise each
            // picture is one after the last. The 1 added makes it the number of the next picture:
            // 96 leaves 97.
            position_ = (reader_->counting() ? reader_->number_of(pts) : position_) + 1;
            av_frame_unref(picture_);
            return true;
        }
    }

    std::string path_;
    std::unique_ptr<video::VideoReader> reader_;
    video::PictureToPixels convert_;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    // The most pictures read() passes over on the way to the one wanted before it opens the clip
    // again instead.
    static constexpr int64_t kDecodeAhead = 8;

    FrameHeader header_;
    int64_t position_ = 0, first_ = 0, count_ = 0;
    bool seekable_ = false;
    int64_t decoded_ = 0;  // pictures the decoder gave out, over every opening
};

}  // namespace

std::unique_ptr<PreviewFrames> open_frames(const PreviewOptions& options)
{
    // The page names a frame by an index added to one first number, which a list with gaps could
    // not follow.
    if (options.frames && !options.frames->contiguous())
        throw UsageError(
            "--frames " + frame_range_text(*options.frames) + ": the frame slider takes one range FIRST-LAST");
    if (!options.colorspace.empty()) {
        if (video::is_video_input_path(options.input))
            throw UsageError("--colorspace names the space of image files; a clip's pictures are display-referred "
                             "sRGB already");
        colour_processor(options.colorspace, true);
    }
    if (video::is_video_input_path(options.input)) {
        video::quiet_ffmpeg_log();
        return std::make_unique<ClipFrames>(options.input, options.frames, options.max_pixels);
    }
    const auto pattern = parse_frame_pattern(options.input);
    if (!pattern) {
        if (options.frames) throw UsageError("--frames needs INPUT to be a frame pattern or a clip");
        read_image_header(options.input);  // names the file and the reason
        return std::make_unique<ImageFrames>(
            std::vector<std::string>{options.input}, 0, options.max_pixels, options.colorspace);
    }
    // The frames of a pattern on disk, as render finds them; the slider takes one run of them,
    // and its limit is that of --frames.
    const FrameRange range = options.frames
        ? *options.frames
        : one_run_found(options.input, frames_found_on_disk(options.input, *pattern),
              "the frame slider takes one run: give --frames FIRST-LAST");
    // Comes before the list of paths is built, so that a range over the limit stops here and not
    // after a name has been made for each frame.
    check_frames_per_run(range);
    std::vector<std::string> paths;
    for (int64_t n = range.first; n <= range.last; ++n) paths.push_back(frame_path(*pattern, n));
    read_image_header(paths.front());
    return std::make_unique<ImageFrames>(std::move(paths), range.first, options.max_pixels, options.colorspace);
}

Session::Session(const Plugin& plugin, const PreviewOptions& options, std::unique_ptr<PreviewFrames> frames)
    : plugin_(plugin), options_(options), frames_(std::move(frames))
{
    // The depth has to be settled first, because source() reads at bits_.
    bits_ = render_depth(frames_->header().type, options_.bits, plugin_.deep_color());
    source(0, 1);  // the first frame must be readable before the page is offered
}

// Gives a frame of the input at a downsample, from a cache that holds one index and the sizes of
// it asked for so far. The caller must hold render_mutex_, except in the constructor, where no
// other thread has the session yet. The reference is good only until another index is asked for.
const Frame& Session::source(int64_t index, int downsample)
{
    if (index != cached_index_) {
        cached_.clear();
        // Stays -1 until the read succeeds: if read() throws, the next call reads again and does
        // not take a half-filled frame for a cached one.
        cached_index_ = -1;
        frames_->read(index, bits_, cached_[1]);
        cached_index_ = index;
        std::lock_guard<std::mutex> lock(stats_mutex_);
        stats_.decoded = frames_->decoded();
    }
    // Entry 1 is the full frame, filled above, so a downsample of 1 ends here and any other is
    // reduced from it.
    auto it = cached_.find(downsample);
    if (it != cached_.end()) return it->second;
    Frame& reduced = cached_[downsample];
    downsample_frame(cached_.at(1), downsample, reduced);
    return reduced;
}

Session::Result Session::render(const View& view, Channel channel, uint64_t seq, Picture& out)
{
    // Raises the channel's newest number to seq if seq is higher. A failed exchange loads the
    // current number into seen, so the loop ends once seq is stored or another request has brought
    // one at least as high; the number does not go down.
    auto seen = latest_[channel].load();
    while (seq > seen && !latest_[channel].compare_exchange_weak(seen, seq)) { }
    // Takes stats_mutex_ itself, so it must not be called where that lock is already held.
    auto count = [&](auto member) {
        std::lock_guard<std::mutex> lock(stats_mutex_);
        ++(stats_.*member);
    };
    // Only a strictly newer request makes this one stale: once 7 has been seen, 6 is dropped, but
    // a second 7 is rendered.
    if (seq < latest_[channel].load()) {
        count(&Stats::dropped);
        return Result::Stale;
    }
    // The count includes this request, even if it is refused next, so waiting_max can exceed
    // kMaxWaiting. Both ways on from here have to take the one back.
    const int waiting = ++waiting_;
    {
        std::lock_guard<std::mutex> lock(stats_mutex_);
        stats_.waiting_max = std::max(stats_.waiting_max, waiting);
    }
    if (waiting > kMaxWaiting) {
        --waiting_;
        count(&Stats::refused);
        return Result::Busy;
    }
    std::unique_lock<std::mutex> lock(render_mutex_);
    --waiting_;
    // Checked again because a newer request may have arrived during the wait for the lock; the
    // older one then costs no render.
    if (seq < latest_[channel].load()) {
        count(&Stats::dropped);
        return Result::Stale;
    }
    const int flying = ++in_flight_;
    {
        std::lock_guard<std::mutex> s(stats_mutex_);
        stats_.in_flight_max = std::max(stats_.in_flight_max, flying);
    }
    // Gives the count back on every way out, exceptions included. Declared after lock, it is
    // destroyed before the lock is released, so the next render cannot count itself in too early.
    struct Leave {
        std::atomic<int>& n;
        ~Leave() { --n; }
    } leave{in_flight_};

    // A region is always taken at full resolution, in the full frame's coordinates, and its
    // downsample is ignored.
    const int factor = view.region ? 1 : view.downsample;
    const Frame& in = source(view.frame, factor);
    const FxRect whole{0, 0, in.width, in.height};
    const FxRect area = view.region ? *view.region : whole;
    if (view.before) {
        to_picture(in, area, out);
    } else {
        // out_ is kept from one render to the next and not cleared, so outside area it may hold
        // pixels of an earlier look; to_picture() copies area alone.
        if (out_.width != in.width || out_.height != in.height || out_.bits != in.bits)
            out_.allocate(in.width, in.height, in.bits);
        Frame& src_frame = const_cast<Frame&>(in);  // the plug-in reads its layer only
        FxWorld src = src_frame.world();
        FxWorld dst = out_.world();
        HostContext context;
        context.threads = options_.threads;
        // There whatever the factor is, since source() reads entry 1 before it reduces. The render
        // is told the full size beside the factor, as in may be smaller.
        const Frame& full = cached_.at(1);
        RenderView render_view{full.width, full.height, static_cast<uint32_t>(factor), &area};
        render_frame(plugin_, view.values, src, dst, context, render_view);
        to_picture(out_, area, out);
    }
    // A picture overtaken while it rendered is not shown. out has been filled by then, but the
    // result tells the caller to leave it.
    if (seq < latest_[channel].load()) {
        count(&Stats::dropped);
        return Result::Stale;
    }
    count(&Stats::rendered);
    return Result::Shown;
}

Session::Stats Session::stats() const
{
    std::lock_guard<std::mutex> lock(stats_mutex_);
    return stats_;
}

void to_picture(const Frame& frame, const FxRect& area, Picture& out)
{
    out.width = area.right - area.left;
    out.height = area.bottom - area.top;
    // Sized before any band runs, because the bands write through out.rgba.data() and the buffer
    // must not move under them.
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    auto rows = [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            // row is a place in the whole frame, p one in the cropped picture: for an area with
            // top 100 and left 20, the first pixel is read at 100 * frame.width + 20 and written
            // at byte 0.
            const size_t row = static_cast<size_t>(y) * frame.width;
            uint8_t* p = out.rgba.data() + static_cast<size_t>(y - area.top) * out.width * 4;
            if (frame.bits == 16) {
                for (int32_t x = area.left; x < area.right; ++x, p += 4) {
                    const PF_Pixel16& q = frame.p16[row + x];
                    p[0] = static_cast<uint8_t>(from_deep(q.red, 255));
                    p[1] = static_cast<uint8_t>(from_deep(q.green, 255));
                    p[2] = static_cast<uint8_t>(from_deep(q.blue, 255));
                    p[3] = static_cast<uint8_t>(from_deep(q.alpha, 255));
                }
            } else {
                for (int32_t x = area.left; x < area.right; ++x, p += 4) {
                    const PF_Pixel& q = frame.p8[row + x];
                    p[0] = q.red;
                    p[1] = q.green;
                    p[2] = q.blue;
                    p[3] = q.alpha;
                }
            }
        }
    };
    // A large picture is converted in bands side by side: on the way to the screen it counts.
    const int64_t pixels = int64_t(out.width) * out.height;
    // One band for each 500000 pixels, from 1 to 8: 1920 x 1080 gives 2073600 / 500000 = 4, while
    // 3840 x 2160 would give 16 and is held at 8.
    const int bands = static_cast<int>(std::clamp<int64_t>(pixels / 500000, 1, 8));
    if (bands == 1) {
        rows(area.top, area.bottom);
        return;
    }
    // Both divisions round up so that no row is left out: 1000 x 1999 pixels make 3 bands with a
    // step of 667, and the last one is cut to 665 rows by the min below. Bands write separate
    // rows, so they need no lock.
    const int32_t step = (out.height + bands - 1) / bands;
    const int64_t count = (int64_t(area.bottom) - area.top + step - 1) / step;
    for_each_item(bands, count, 1, [&](int64_t band) {
        const int32_t y = area.top + static_cast<int32_t>(band) * step;
        rows(y, std::min(area.bottom, y + step));
    });
}

std::string suggested_output(const std::string& input)
{
    const size_t slash = input.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The first dot after the name's first character, so a leading dot does not count and all that
    // follows the dot is kept: shots/a.0001.png becomes shots/a-look.0001.png. Searching from the
    // name on leaves dots in directories alone.
    const size_t dot = input.find('.', name + 1);
    if (dot == std::string::npos) return input + "-look";
    return input.substr(0, dot) + "-look" + input.substr(dot);
}

std::string render_command(const Plugin& plugin, const PreviewOptions& options, const std::vector<ParamValue>& values,
    const std::string& output)
{
    std::string command = "trellion render " + shell_quote(options.input) + " " + shell_quote(output);
    if (options.frames) command += " --frames " + frame_range_text(*options.frames);
    if (options.bits) command += " --bits " + std::to_string(options.bits);
    if (!options.colorspace.empty()) command += " --colorspace " + shell_quote(options.colorspace);
    for (size_t i = 0; i < plugin.params.size(); ++i) {
        const ParamInfo& p = plugin.params[i];
        const std::string text = value_text(p, values[i]);
        // Compared as text, so a value that prints like the default is left out of the command.
        if (text == value_text(p, default_value(p))) continue;
        command += " --" + option_name(p.name) + " " + shell_quote(text);
    }
    return command;
}

OutputJob::~OutputJob()
{
    // A render still running is waited for, not stopped, because its thread uses this object's
    // members.
    if (thread_.joinable()) thread_.join();
}

bool OutputJob::start(const Plugin& plugin, RenderOptions options)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return false;
    // The earlier thread cleared running_ in its last locked step and does not take mutex_ again,
    // so joining it with the lock held cannot deadlock. It must be joined, as assigning to a
    // joinable std::thread ends the program.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    finished_ = ok_ = false;
    done_ = 0;
    // Not 0, so that the fraction is 0 of 1 until the first progress report.
    total_ = 1;
    output_ = options.output;
    message_.clear();
    options.quiet = true;
    options.progress = [this](double done, double total) {
        std::lock_guard<std::mutex> l(mutex_);
        done_ = done;
        total_ = total;
    };
    // options is copied into the thread, but plugin is held by reference and must outlive the job.
    thread_ = std::thread([this, &plugin, options] {
        std::string message;
        bool ok = false;
        // An exception leaving a thread's function would end the process, so its text is kept as
        // the job's message.
        try {
            if (video::is_video_render(options)) {
                video::run_video_render(plugin, options, video::VideoOptions{});
            } else {
                run_render(plugin, options);
            }
            ok = true;
        } catch (const std::exception& e) {
            message = e.what();
        }
        // The outcome is stored in one locked step, so status_json() cannot see a finished job
        // without its message. Setting done_ to total_ makes the fraction 1 even if the last
        // report fell short.
        std::lock_guard<std::mutex> l(mutex_);
        running_ = false;
        finished_ = true;
        ok_ = ok;
        if (ok) done_ = total_;
        message_ = ok ? "wrote " + output_ : message;
    });
    return true;
}

std::string OutputJob::status_json() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // idle holds only until the first start; after that the last job's outcome stays until another
    // begins.
    const char* state = running_ ? "running" : !finished_ ? "idle" : ok_ ? "done" : "failed";
    JsonWriter out;
    out.begin_object().key("state").string(state);
    // A total of 0 gives 0 rather than a division by it, and reports past the total are held at 1:
    // 30 of 120 gives 0.25.
    out.key("fraction").fixed(total_ > 0 ? std::min(1.0, done_ / total_) : 0.0, 4);
    out.key("output").string(output_).key("message").string(message_);
    return out.end().text();
}

}  // namespace trellion::preview
