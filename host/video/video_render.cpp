#include "host/video/video_render.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/params.h"
#include "host/render/pipeline.h"
#include "host/render/progress.h"
#include "host/workers.h"
#include "host/io/safe_output.h"
#include "host/options/sequence.h"
#include "host/video/video_format.h"
#include "host/video/video_pixels.h"
#include "host/video/timecode.h"
#include "host/video/video_reader.h"
#include "host/video/video_writer.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace trellion::video {
namespace {

// Frames in flight for a clip, at most: measured, eight keep a 16-core render ahead of the
// encoder at 1080p and 4K.
constexpr int kClipFramesInFlight = 8;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// One item of the clip's run: a picture, with the copied streams' packets that come before it
// in the output; the last item may hold packets only. Each is kept for the next item that its
// worker takes, so a 4K frame's memory is reused rather than mapped and zeroed anew.
struct ClipItem {
    // A copied stream's packet and what is subtracted from its time stamps, in its time base.
    std::vector<std::pair<std::unique_ptr<AVPacket, PacketFree>, int64_t>> packets;
    bool picture = false;
    int64_t index = 0;   // in the run, from 0
    int64_t number = 0;  // the frame's number in the clip or the pattern
    int64_t pts = 0;     // in the picture stream's time base, moved to the output's start
    Frame decoded, rendered;
    HostContext context;
    std::unique_ptr<StagedOutput> staged;  // a frame file of a pattern OUTPUT, made, not yet in place
};

void check_stop()
{
    if (stop_requested().load()) throw Interrupted();
}

int64_t to_us(int64_t t, AVRational tb)
{
    return av_rescale_q(t, tb, AVRational{1, 1000000});
}

// The copied streams' packets, held until the decoded frames show where they fall: the
// decoder runs some frames behind the file, so a packet's place in the range is known only
// once the frames around it are out.
class HeldPackets {
public:
    explicit HeldPackets(const AVFormatContext* container) : container_(container) { }
    HeldPackets(const HeldPackets&) = delete;
    HeldPackets& operator=(const HeldPackets&) = delete;
    ~HeldPackets()
    {
        for (AVPacket* p : held_) av_packet_free(&p);
    }
    // Takes the packet's reference.
    void hold(AVPacket* packet)
    {
        AVPacket* copy = av_packet_alloc();
        if (!copy) throw VideoError("out of memory");
        av_packet_move_ref(copy, packet);
        held_.push_back(copy);
    }
    // Drops the packets that start before `us`.
    void drop_before(int64_t us)
    {
        std::deque<AVPacket*> kept;
        for (AVPacket* p : held_) {
            const int64_t t = start_us(p);
            if (t != AV_NOPTS_VALUE && t < us)
                av_packet_free(&p);
            else
                kept.push_back(p);
        }
        held_.swap(kept);
    }
    // Hands on, in file order, the packets that start before `us` (all of them for INT64_MAX).
    template <class Send> void release_before(int64_t us, Send send)
    {
        std::deque<AVPacket*> kept;
        for (AVPacket* p : held_) {
            const int64_t t = start_us(p);
            if (us == INT64_MAX || t == AV_NOPTS_VALUE || t < us)
                send(p);
            else
                kept.push_back(p);
        }
        held_.swap(kept);
    }
    int64_t start_us(const AVPacket* p) const
    {
        const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : to_us(t, container_->streams[p->stream_index]->time_base);
    }

private:
    const AVFormatContext* container_;
    std::deque<AVPacket*> held_;
};

// Reads the clip an item at a time: the frames of the range, converted to the plug-in's pixels,
// and the copied streams' packets that start within the same span, all moved to start at 0.
// A range with a step or a list (a clip read into frames), and the frames in `kept` (ascending:
// their output is on disk already), are decoded only as far as the frames after them need.
class ClipInput {
public:
    ClipInput(VideoReader& reader, int bits, const std::optional<FrameRange>& range, std::vector<int64_t> kept = {})
        : reader_(reader), bits_(bits), range_(range), kept_(std::move(kept)), container_(reader.container()),
          info_(reader.info()), video_tb_(info_.time_base), cut_start_(range && range->first > 0),
          // Subtracted from every time stamp, in video_tb_: the clip starts at time 0, as FFmpeg's
          // own tools make it (a transport stream starts at 1.4 s, say), or at the range's first frame.
          video_offset_(container_->start_time != AV_NOPTS_VALUE
                  ? av_rescale_q(container_->start_time, AVRational{1, AV_TIME_BASE}, video_tb_)
                  : 0),
          clip_start_(video_offset_), streams_left_(reader.copied_streams().size()),
          finished_(container_->nb_streams, false), held_(container_),
          picture_(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); }),
          packet_(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); }), fallback_{info_.matrix, info_.range}
    {
        if (!picture_ || !packet_) throw VideoError("out of memory");
        // Frames before the range are not decoded where the container stamps every frame with its
        // time: decoding starts at a key frame before the range, and the frames' numbers come from
        // the time stamps. A task of a farm job renders frames 9000-9099 without decoding 9000 first.
        int64_t start = range ? range->first : 0;  // the first frame wanted
        for (int64_t i = 0; passed(start) && (!range || i + 1 < range->count());) start = range ? range->at(++i) : ++i;
        const std::string container_name = container_->iformat->name;
        if (start > 0 &&
            (container_name.find("mov") != std::string::npos || container_name.find("matroska") != std::string::npos))
            reader_.skip_to(start);
    }

    // Where the output starts on the clip's timeline (its first picture's time after the clip's
    // start), in time_base(); known once next() has given the first picture.
    int64_t range_start() const { return video_offset_ - clip_start_; }
    AVRational time_base() const { return video_tb_; }

    // The next picture and the packets before it into item; false when the clip has no more.
    bool next(ClipItem& item)
    {
        item.packets.clear();
        item.picture = false;
        while (!ended_) {
            if (!step(item)) {
                finish(item);
                ended_ = true;
            } else if (item.picture) {
                return true;
            }
        }
        return !item.packets.empty();
    }

private:
    // A frame left out by a step or a list, or kept on disk.
    bool passed(int64_t n) const
    {
        return (range_ && !range_->contains(n)) || std::binary_search(kept_.begin(), kept_.end(), n);
    }

    void send(ClipItem& item, AVPacket* p)
    {
        item.packets.emplace_back(std::unique_ptr<AVPacket, PacketFree>(p),
            av_rescale_q(video_offset_, video_tb_, container_->streams[p->stream_index]->time_base));
    }

    // One packet or frame of the file; false at the end of what is wanted.
    bool step(ClipItem& item)
    {
        if (last_sent_) return false;
        const auto send = [&](AVPacket* p) { this->send(item, p); };
        const VideoReader::Item read = reader_.next(picture_.get(), packet_.get());
        if (read == VideoReader::Item::End) return false;
        if (read == VideoReader::Item::Packet) {
            const int64_t t = held_.start_us(packet_.get());
            if (end_us_ != INT64_MAX && t != AV_NOPTS_VALUE && t >= end_us_) {
                const int stream = packet_->stream_index;
                av_packet_unref(packet_.get());
                if (!finished_[stream]) {
                    finished_[stream] = true;
                    if (--streams_left_ == 0) return false;
                }
                return true;
            }
            held_.hold(packet_.get());
            if (end_us_ != INT64_MAX) held_.release_before(end_us_, send);
            return true;
        }

        AVFrame* picture = picture_.get();
        const int64_t pts = picture->best_effort_timestamp;
        const int64_t n = reader_.counting() ? reader_.number_of(pts) : number_;
        number_ = n + 1;
        const int64_t duration =
            picture->pkt_duration > 0 ? picture->pkt_duration : av_rescale_q(1, av_inv_q(info_.frame_rate), video_tb_);
        if (range_ && n < range_->first) {
            // The range starts later than this frame, so sound that starts before it is cut.
            if (pts != AV_NOPTS_VALUE) held_.drop_before(to_us(pts, video_tb_));
            av_frame_unref(picture);
            return true;
        }
        if (cut_start_ && n == range_->first) {
            video_offset_ = pts != AV_NOPTS_VALUE ? pts : 0;
            held_.drop_before(to_us(video_offset_, video_tb_));
        }
        if (picture->width != info_.width || picture->height != info_.height)
            throw VideoError(reader_.path() + ": frame " + std::to_string(n) + " changes the picture size to " +
                std::to_string(picture->width) + "x" + std::to_string(picture->height));

        const bool wanted = !passed(n);
        if (wanted) {
            item.number = n;
            item.pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - video_offset_;
            item.decoded.allocate(picture->width, picture->height, bits_);
            item.decoded.extras.reset();
            item.decoded.source = FrameHeader{picture->width, picture->height, info_.alpha ? 4 : 3, info_.alpha,
                bits_ == 16 ? SampleType::UInt16 : SampleType::UInt8};
            FxWorld world = item.decoded.world();
            convert_.convert(
                *picture, fallback_, PixelTarget{world.data, world.row_bytes, world.width, world.height, bits_ == 16});
        }
        av_frame_unref(picture);
        const int64_t frame_end_us = pts == AV_NOPTS_VALUE ? INT64_MAX : to_us(pts + duration, video_tb_);
        const bool last = range_ && n == range_->last;
        if (last) {
            reader_.stop_decoding();
            end_us_ = frame_end_us == INT64_MAX ? INT64_MAX - 1 : frame_end_us;
        }
        held_.release_before(last ? end_us_ : frame_end_us, send);
        item.picture = wanted;
        last_sent_ = last && streams_left_ == 0;
        return true;
    }

    void finish(ClipItem& item)
    {
        if (range_ && number_ <= range_->last)
            throw VideoError(reader_.path() + ": --frames " + std::to_string(range_->first) + "-" +
                std::to_string(range_->last) + " asks for frames past the clip's last, frame " +
                std::to_string(number_ - 1));
        held_.release_before(end_us_, [&](AVPacket* p) { send(item, p); });
    }

    VideoReader& reader_;
    const int bits_;
    const std::optional<FrameRange>& range_;
    const std::vector<int64_t> kept_;
    const AVFormatContext* container_;
    const ClipInfo& info_;
    const AVRational video_tb_;
    const bool cut_start_;
    int64_t video_offset_;
    const int64_t clip_start_;    // the clip's start, in video_tb_
    int64_t end_us_ = INT64_MAX;  // the end of the range's last frame, once it is read
    size_t streams_left_;
    std::vector<bool> finished_;
    HeldPackets held_;
    int64_t number_ = 0;
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture_;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet_;
    PictureToPixels convert_;
    const ColourTags fallback_;
    bool last_sent_ = false;  // the range's last frame is out and no stream is left to finish
    bool ended_ = false;
};

PixelTarget pixels_of(Frame& frame)
{
    FxWorld w = frame.world();
    return PixelTarget{w.data, w.row_bytes, w.width, w.height, frame.bits == 16};
}

// The render of one picture: through the plug-in, or read back from --rendered-frames.
void render_picture(const Plugin& plugin, const std::vector<ParamValue>& values, const RenderOptions& options,
    const std::optional<FramePattern>& rendered, ClipItem& item)
{
    Frame& in = item.decoded;
    Frame& out = item.rendered;
    if (rendered) {
        ImageFileSource done({frame_path(*rendered, item.number)}, options.max_pixels);
        done.read(0, in.bits, out);
        if (out.width != in.width || out.height != in.height)
            throw Failure(done.frame_name(0) + ": is not the size of the input's frame " + std::to_string(item.number));
    } else {
        out.allocate(in.width, in.height, in.bits);
        FxWorld src = in.world();
        FxWorld dst = out.world();
        const RenderView view =
            layer_view(in.source, in.width, in.height, 1, options.layer, "frame " + std::to_string(item.number));
        render_frame(plugin, values, src, dst, item.context, view);
    }
    out.source = in.source;
    out.extras = in.extras;
}

}  // namespace

namespace {

int64_t expected_frames(const VideoReader& reader, const std::optional<FrameRange>& range)
{
    if (range) return range->count();
    if (reader.info().expected_frames > 0) return reader.info().expected_frames;
    const AVFormatContext* c = reader.container();
    if (c->duration > 0)
        return static_cast<int64_t>(double(c->duration) / 1e6 * av_q2d(reader.info().frame_rate) + 0.5);
    return 0;
}

// What the pictures come from: a clip, or image files; their size and depth.
struct PictureSource {
    std::unique_ptr<VideoReader> reader;
    std::unique_ptr<ImageFileSource> images;
    std::vector<FileId> input_ids;
    int bits = 8;
    bool alpha = false;
    int width = 0, height = 0;
    int64_t frames = 0;
};

void open_clip(const Plugin& plugin, const RenderOptions& options, PictureSource& source)
{
    source.reader = std::make_unique<VideoReader>(options.input);
    const ClipInfo& info = source.reader->info();
    FileId id;
    if (file_id(options.input, id)) source.input_ids.push_back(id);
    FrameHeader header{info.width, info.height, info.alpha ? 4 : 3, info.alpha,
        info.bits > 8 ? SampleType::UInt16 : SampleType::UInt8};
    check_image_size(options.input, header, options.max_pixels);
    source.bits = render_depth(header.type, options.bits, plugin.deep_color());
    // Every container is held to the same rule, whether it counts its frames (MP4) or
    // gives only its length (Matroska).
    if (options.frames && info.expected_frames > 0 && options.frames->last >= info.expected_frames)
        throw UsageError("--frames " + std::to_string(options.frames->first) + "-" +
            std::to_string(options.frames->last) + ": " + options.input + " has " +
            std::to_string(info.expected_frames) + " frames, 0-" + std::to_string(info.expected_frames - 1));
    source.width = info.width;
    source.height = info.height;
    source.frames = expected_frames(*source.reader, options.frames);
}

PictureSource open_source(const Plugin& plugin, const RenderJob& job)
{
    PictureSource source;
    const RenderOptions& options = job.options;
    if (job.clip_input) {
        open_clip(plugin, options, source);
        return source;
    }
    source.input_ids = check_inputs(job);
    source.images = std::make_unique<ImageFileSource>(
        job.inputs, options.max_pixels, options.part, options.images.colorspace, options.alpha);
    const FrameHeader header = source.images->header(0);
    source.bits = render_depth(header.type, options.bits, plugin.deep_color());
    source.alpha = header.alpha;
    source.width = static_cast<int>(header.width);
    source.height = static_cast<int>(header.height);
    source.frames = source.images->frame_count();
    return source;
}

// The timecode of frame n of the run (a clip's frame number, or a pattern's index from 0) is
// that of frame base_frame, base, plus n - base_frame.
struct RunTimecode {
    AVRational rate{24, 1};
    std::optional<std::string> base;
    int64_t base_frame = 0;
    int64_t first_frame = 0;
};

RunTimecode run_timecode(const VideoPlan& plan, const PictureSource& source)
{
    const RenderOptions& options = plan.job.options;
    const VideoOptions& video = plan.video;
    RunTimecode t;
    t.rate = source.reader ? source.reader->info().frame_rate : plan.fps;
    t.first_frame = source.reader && options.frames ? options.frames->first : 0;
    if (!video.timecode.empty()) {
        t.base = timecode_after(video.timecode, t.rate, 0, "--timecode");
        t.base_frame = video.timecode_at >= 0 ? video.timecode_at : t.first_frame;
        if (t.base_frame > t.first_frame)
            throw UsageError("--timecode-at " + std::to_string(t.base_frame) + ": after the first frame rendered, " +
                std::to_string(t.first_frame));
        return t;
    }
    if (source.reader)
        t.base = clip_timecode(source.reader->container(), source.reader->video_stream());
    else if (const FrameHeader first = source.images->header(0); first.has_timecode)
        t.base = timecode_of_word(first.timecode[0], t.rate);
    if (!t.base) return t;
    try {
        timecode_after(*t.base, t.rate, 0, "");
    } catch (const UsageError&) {
        notice("warning: " + options.input + ": its timecode " + *t.base +
            " does not fit its frame rate; none is written");
        t.base.reset();
    }
    return t;
}

// Where a clip OUTPUT is made: a temporary beside it, put in place once complete.
struct ClipOutput {
    std::unique_ptr<TempOutput> temp;
    std::unique_ptr<VideoWriter> writer;
};

ClipOutput open_clip_output(const VideoPlan& plan, const PictureSource& source, const RunTimecode& timecode)
{
    const RenderOptions& options = plan.job.options;
    EncodeSettings settings = plan.encode;
    if (timecode.base)
        settings.timecode =
            timecode_after(*timecode.base, timecode.rate, timecode.first_frame - timecode.base_frame, "--timecode");
    check_output(options.output, source.input_ids, options.overwrite);
    ClipOutput out;
    out.temp = std::make_unique<TempOutput>(options.output);
    PictureStream pictures;
    if (source.reader) {
        pictures.clip = source.reader->info();
        pictures.deep = source.bits == 16;
    } else {
        pictures = still_pictures(source.width, source.height, source.bits == 16, source.alpha, plan.fps);
    }
    out.writer =
        std::make_unique<VideoWriter>(options.output, out.temp->path(), pictures, settings, source.reader.get());
    if (!pictures.clip.display_matrix.empty() && std::strstr(output_format_for(options.output)->name, "matroska"))
        notice("warning: " + options.output +
            ": this Matroska writer has no place for the clip's rotation; its frames are stored as "
            "decoded, unturned (.mp4 and .mov keep it)");
    return out;
}

// A clip into frames: each frame's file is complete when it appears. The outputs known before
// decoding are checked now, so that no frame is written when one may not be; with
// --skip-existing those on disk are kept, and not rendered again. False: every frame is kept.
bool check_frame_outputs(RenderJob& job, PictureSource& source)
{
    const RenderOptions& options = job.options;
    if (!options.frames) plan_clip_frames(job, source.reader->info().expected_frames);
    for (const auto& path : job.outputs) check_output(path, source.input_ids, options.overwrite);
    if (options.skip_existing) {
        const int64_t kept = static_cast<int64_t>(job.kept.size());
        const int64_t known = kept + static_cast<int64_t>(job.outputs.size());
        notice_kept_frames(kept, known - kept);
        if (known > 0 && kept == known) return false;
        source.frames -= kept;
    }
    if (!source.reader->info().display_matrix.empty())
        notice("warning: " + options.input +
            ": the clip is flagged to be shown rotated, which image files cannot carry; its frames are "
            "written as decoded, unturned");
    return true;
}

// The run of a clip's pictures: decoded (or read) one at a time in order, rendered side by
// side, and written one at a time in order; the rows of each render take the cores the others
// leave.
class ClipRun {
public:
    ClipRun(const Plugin& plugin, const VideoPlan& plan, PictureSource& source, const RunTimecode& timecode,
        VideoWriter* writer)
        : plugin_(plugin), plan_(plan), job_(plan.job), source_(source), timecode_(timecode), writer_(writer),
          threads_(resolve_thread_count(job_.options.threads))
    {
        if (source_.reader) clip_.emplace(*source_.reader, source_.bits, job_.options.frames, job_.kept);
        progress_.emplace(static_cast<double>(source_.frames), "frames", progress_wanted(job_.options.quiet));
        progress_->observe(job_.options.progress);
        const AVPixFmtDescriptor* written = writer_ ? av_pix_fmt_desc_get(writer_->pixel_format()) : nullptr;
        keeps_alpha_ = written && (written->flags & AV_PIX_FMT_FLAG_ALPHA);
    }

    void run()
    {
        run_in_order<ClipItem>(
            in_flight(), threads_, [this](ClipItem& item) { return take(item); },
            [this](ClipItem& item) { render(item); }, [this](ClipItem& item) { put(item); }, &stop_requested());
        progress_->finish();
    }

private:
    // A clip is decoded and encoded one frame at a time, so a few frames in flight keep the
    // encoder fed; more would only take memory, and the cores the encoder's threads need.
    int in_flight() const
    {
        // A clip's own count of its frames is an estimate, so it bounds nothing.
        const int64_t known_frames = source_.reader && !job_.options.frames ? INT64_MAX : source_.frames;
        const uint64_t budget = job_.options.max_memory > 0 ? job_.options.max_memory : default_memory_budget();
        const FrameHeader frame{source_.width, source_.height, 4, source_.alpha, SampleType::UInt8};
        return std::min(
            kClipFramesInFlight, frames_in_flight(threads_, known_frames, frame_bytes(frame, source_.bits), budget));
    }

    bool take(ClipItem& item)
    {
        item.index = next_;
        item.staged.reset();
        item.context.threads = threads_;
        item.context.stop = &stop_requested();
        if (clip_) {
            if (!clip_->next(item)) return false;
            // --audio FILE lies on the input's timeline: a range starts into it as far as
            // its first frame starts into the clip.
            if (writer_ && item.picture && !sound_placed_)
                writer_->start_sound_at(clip_->range_start(), clip_->time_base());
            sound_placed_ = sound_placed_ || item.picture;
        } else {
            if (next_ == source_.images->frame_count()) return false;
            item.packets.clear();
            item.picture = true;
            item.number = job_.options.frames->first + next_;
            item.pts = next_;
        }
        ++next_;
        return true;
    }

    void read_image(ClipItem& item)
    {
        const int64_t i = item.index;
        source_.images->read(i, source_.bits, item.decoded);
        if (item.decoded.width != source_.width || item.decoded.height != source_.height)
            throw Failure(source_.images->frame_name(i) + ": is " + std::to_string(item.decoded.width) + "x" +
                std::to_string(item.decoded.height) + ", but the clip's frames are " + std::to_string(source_.width) +
                "x" + std::to_string(source_.height));
    }

    void render(ClipItem& item)
    {
        if (!item.picture) return;
        if (source_.images) read_image(item);
        render_picture(plugin_, job_.values, job_.options, plan_.rendered, item);
        // Colour divided by alpha for the look is multiplied back where the clip keeps no
        // alpha: the pictures are what the frames show over black, as before the look.
        if (writer_ && !keeps_alpha_ && item.rendered.source.premultiplied) multiply_by_alpha(item.rendered);
        if (writer_ && !job_.written.colorspace.empty()) convert_from_look(item.rendered, job_.written.colorspace);
        if (writer_) return;
        if (timecode_.base) {
            item.rendered.source.has_timecode = true;
            item.rendered.source.timecode[0] =
                smpte_word(*timecode_.base, timecode_.rate, item.number - timecode_.base_frame);
            item.rendered.source.timecode[1] = 0;
        }
        item.staged = ImageFileStager({job_.output_frame(item.number)}, job_.options.overwrite, job_.written)
                          .prepare(0, item.rendered);
    }

    void put(ClipItem& item)
    {
        if (writer_) {
            for (auto& [packet, offset] : item.packets) writer_->write_packet(packet.get(), offset);
            if (item.picture) writer_->write_picture(pixels_of(item.rendered), item.pts);
        } else if (item.staged) {
            item.staged->commit();
            item.staged.reset();
        }
        if (item.picture) progress_->update(static_cast<double>(++written_));
    }

    const Plugin& plugin_;
    const VideoPlan& plan_;
    const RenderJob& job_;
    PictureSource& source_;
    const RunTimecode& timecode_;
    VideoWriter* writer_;
    const int threads_;
    std::optional<Progress> progress_;
    std::optional<ClipInput> clip_;
    bool keeps_alpha_ = false;
    bool sound_placed_ = false;
    int64_t next_ = 0;
    int64_t written_ = 0;
};

}  // namespace

void run_video_render(const Plugin& plugin, VideoPlan plan)
{
    PictureSource source = open_source(plugin, plan.job);
    const RunTimecode timecode = run_timecode(plan, source);
    ClipOutput out;
    if (plan.job.clip_output)
        out = open_clip_output(plan, source, timecode);
    else if (!check_frame_outputs(plan.job, source))
        return;
    ClipRun(plugin, plan, source, timecode, out.writer.get()).run();
    if (!out.writer) return;
    check_stop();
    out.writer->finish();
    check_stop();
    out.temp->commit(plan.job.options.overwrite);
}

void run_video_render(const Plugin& plugin, const RenderOptions& options, const VideoOptions& video)
{
    run_video_render(plugin, plan_video_render(plugin, render_ends(options), video));
}

void run_render_command(const Plugin& plugin, const RenderOptions& options, const VideoOptions& video)
{
    RenderJob job = render_ends(options);
    find_pipes(job);
    if (job.uses_pipes() && job.video())
        throw UsageError("-: a pipe carries one still; clips are read and written as files");
    if (options.downsample > 1 && job.video()) throw UsageError("--downsample: stills and frame patterns only");
    resolve_frames(job);
    if (job.video()) {
        make_output_folders(options.output);
        run_video_render(plugin, plan_video_render(plugin, std::move(job), video));
        return;
    }
    check_video_options(video, false, false);
    plan_still(plugin, job);
    run_render(plugin, job);
}

}  // namespace trellion::video
