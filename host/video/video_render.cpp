#include "host/video/video_render.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/render/pipeline.h"
#include "host/log/notice.h"
#include "host/render/progress.h"
#include "host/workers.h"
#include "host/io/safe_output.h"
#include "host/options/sequence.h"
#include "host/video/clip_input.h"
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

void check_stop()
{
    if (stop_requested().load()) throw Interrupted();
}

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
        make_output_folders(job);
        run_video_render(plugin, plan_video_render(plugin, std::move(job), video));
        return;
    }
    check_video_options(video, false, false);
    plan_still(plugin, job);
    run_render(plugin, job);
}

}  // namespace trellion::video
