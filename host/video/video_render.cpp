#include "host/video/video_render.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/params.h"
#include "host/render/progress.h"
#include "host/io/safe_output.h"
#include "host/options/sequence.h"
#include "host/video/video_format.h"
#include "host/video/video_pixels.h"
#include "host/video/video_reader.h"
#include "host/video/video_writer.h"

namespace trellion::video {
namespace {

// Frames held between two stages. Few, since a 4K frame at 16 bits is 66 MB; enough to ride
// out an encoder's uneven pace.
constexpr size_t kFramesBetweenStages = 3;

// A decoded and converted frame, or a packet of a copied stream passing through in file order.
struct Work {
    bool picture = true;
    int64_t number = 0;  // the frame's number in the clip or the pattern
    int64_t pts = 0;     // in the picture stream's time base, moved to the output's start
    Frame frame;
    AVPacket* packet = nullptr;
    int64_t packet_offset = 0;  // subtracted from the packet's time stamps, in its stream's time base
    ~Work() { av_packet_free(&packet); }
};
using WorkPtr = std::unique_ptr<Work>;

// A queue bounded in frames; packets do not count, so a stretch of audio never holds up
// the frames behind it.
class WorkQueue {
public:
    bool push(WorkPtr work) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool picture = work->picture;
        room_.wait(lock, [&] { return aborted_ || !picture || frames_ < kFramesBetweenStages; });
        if (aborted_) return false;
        frames_ += picture ? 1 : 0;
        items_.push_back(std::move(work));
        ready_.notify_one();
        return true;
    }
    // False once the queue is closed and empty, or aborted.
    bool pop(WorkPtr& work) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return aborted_ || closed_ || !items_.empty(); });
        if (aborted_ || items_.empty()) return false;
        work = std::move(items_.front());
        items_.pop_front();
        if (work->picture) {
            --frames_;
            room_.notify_one();
        }
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    bool aborted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return aborted_;
    }
    void abort() {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        ready_.notify_all();
        room_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<WorkPtr> items_;
    size_t frames_ = 0;
    bool closed_ = false, aborted_ = false;
};

// Frames given back once written, for the next frames to reuse: a 4K frame is larger than
// the C library keeps for reuse, so a fresh one each time would be mapped and zeroed anew.
class FramePool {
public:
    Frame take(int width, int height, int bits) {
        Frame frame;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                frame = std::move(free_.back());
                free_.pop_back();
            }
        }
        frame.allocate(width, height, bits);
        frame.extras.reset();
        return frame;
    }
    void give(Frame&& frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kFramesBetweenStages * 3) free_.push_back(std::move(frame));
    }

private:
    std::mutex mutex_;
    std::vector<Frame> free_;
};

// The first failure of any stage stops all of them.
class Stages {
public:
    void fail(std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = error;
        }
        decoded.abort();
        rendered.abort();
    }
    void run(const std::function<void()>& stage) {
        try {
            stage();
        } catch (...) {
            fail(std::current_exception());
        }
    }
    void rethrow() {
        if (error_) std::rethrow_exception(error_);
    }
    WorkQueue decoded, rendered;
    FramePool frames;

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

void check_stop() {
    if (stop_requested().load()) throw Interrupted();
}

int64_t to_us(int64_t t, AVRational tb) { return av_rescale_q(t, tb, AVRational{1, 1000000}); }

// The copied streams' packets, held until the decoded frames show where they fall: the
// decoder runs some frames behind the file, so a packet's place in the range is known only
// once the frames around it are out.
class HeldPackets {
public:
    explicit HeldPackets(const AVFormatContext* container) : container_(container) {}
    HeldPackets(const HeldPackets&) = delete;
    HeldPackets& operator=(const HeldPackets&) = delete;
    ~HeldPackets() {
        for (AVPacket* p : held_) av_packet_free(&p);
    }
    // Takes the packet's reference.
    void hold(AVPacket* packet) {
        AVPacket* copy = av_packet_alloc();
        if (!copy) throw VideoError("out of memory");
        av_packet_move_ref(copy, packet);
        held_.push_back(copy);
    }
    // Drops the packets that start before `us`.
    void drop_before(int64_t us) {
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
    // Hands on, in file order, the packets that start before `us` (all of them for INT64_MAX);
    // false when the queue was aborted.
    template <class Send>
    bool release_before(int64_t us, Send send) {
        std::deque<AVPacket*> kept;
        bool ok = true;
        for (AVPacket* p : held_) {
            const int64_t t = start_us(p);
            if (ok && (us == INT64_MAX || t == AV_NOPTS_VALUE || t < us))
                ok = send(p);
            else if (ok)
                kept.push_back(p);
            else
                av_packet_free(&p);
        }
        held_.swap(kept);
        return ok;
    }
    int64_t start_us(const AVPacket* p) const {
        const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : to_us(t, container_->streams[p->stream_index]->time_base);
    }

private:
    const AVFormatContext* container_;
    std::deque<AVPacket*> held_;
};

// Reads the clip into the queue: the frames of the range, converted to the plug-in's pixels,
// and the copied streams' packets that start within the same span, all moved to start at 0.
void read_clip(VideoReader& reader, int bits, const std::optional<FrameRange>& range, WorkQueue& out,
               FramePool& pool) {
    const AVFormatContext* container = reader.container();
    const ClipInfo& info = reader.info();
    const AVRational video_tb = info.time_base;
    const bool cut_start = range && range->first > 0;
    // Subtracted from every time stamp, in video_tb: the clip starts at time 0, as FFmpeg's
    // own tools make it (a transport stream starts at 1.4 s, say), or at the range's first frame.
    int64_t video_offset = container->start_time != AV_NOPTS_VALUE
                               ? av_rescale_q(container->start_time, AVRational{1, AV_TIME_BASE}, video_tb)
                               : 0;
    int64_t end_us = INT64_MAX;  // the end of the range's last frame, once it is read
    size_t streams_left = reader.copied_streams().size();
    std::vector<bool> finished(container->nb_streams, false);
    HeldPackets held(container);
    int64_t number = 0;

    std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!picture || !packet) throw VideoError("out of memory");

    const auto send = [&](AVPacket* p) {
        auto work = std::make_unique<Work>();
        work->picture = false;
        work->packet = p;
        work->packet_offset = av_rescale_q(video_offset, video_tb, container->streams[p->stream_index]->time_base);
        return out.push(std::move(work));
    };

    // Frames before the range are not decoded where the container stamps every frame with its
    // time: decoding starts at a key frame before the range, and the frames' numbers come from
    // the time stamps. A task of a farm job renders frames 9000-9099 without decoding 9000 first.
    const std::string container_name = container->iformat->name;
    if (cut_start && (container_name.find("mov") != std::string::npos ||
                      container_name.find("matroska") != std::string::npos))
        reader.skip_to(range->first);

    PictureToPixels convert;
    const ColourTags fallback{info.matrix, info.range};
    for (;;) {
        check_stop();
        const VideoReader::Item item = reader.next(picture.get(), packet.get());
        if (item == VideoReader::Item::End) break;
        if (item == VideoReader::Item::Packet) {
            const int64_t t = held.start_us(packet.get());
            if (end_us != INT64_MAX && t != AV_NOPTS_VALUE && t >= end_us) {
                const int stream = packet->stream_index;
                av_packet_unref(packet.get());
                if (!finished[stream]) {
                    finished[stream] = true;
                    if (--streams_left == 0) break;
                }
                continue;
            }
            held.hold(packet.get());
            if (end_us != INT64_MAX && !held.release_before(end_us, send)) return;
            continue;
        }

        const int64_t pts = picture->best_effort_timestamp;
        const int64_t n = reader.counting() ? reader.number_of(pts) : number;
        number = n + 1;
        const int64_t duration = picture->pkt_duration > 0 ? picture->pkt_duration
                                                           : av_rescale_q(1, av_inv_q(info.frame_rate), video_tb);
        if (range && n < range->first) {
            // The range starts later than this frame, so sound that starts before it is cut.
            if (pts != AV_NOPTS_VALUE) held.drop_before(to_us(pts, video_tb));
            av_frame_unref(picture.get());
            continue;
        }
        if (cut_start && n == range->first) {
            video_offset = pts != AV_NOPTS_VALUE ? pts : 0;
            held.drop_before(to_us(video_offset, video_tb));
        }
        if (picture->width != info.width || picture->height != info.height)
            throw VideoError(reader.path() + ": frame " + std::to_string(n) + " changes the picture size to " +
                             std::to_string(picture->width) + "x" + std::to_string(picture->height));

        auto work = std::make_unique<Work>();
        work->number = n;
        work->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - video_offset;
        work->frame = pool.take(picture->width, picture->height, bits);
        work->frame.source = FrameHeader{picture->width, picture->height, info.alpha ? 4 : 3, info.alpha,
                                         bits == 16 ? SampleType::UInt16 : SampleType::UInt8};
        FxWorld world = work->frame.world();
        convert.convert(*picture, fallback,
                        PixelTarget{world.data, world.row_bytes, world.width, world.height, bits == 16});
        av_frame_unref(picture.get());
        const int64_t frame_end_us = pts == AV_NOPTS_VALUE ? INT64_MAX : to_us(pts + duration, video_tb);
        const bool last = range && n == range->last;
        if (last) {
            reader.stop_decoding();
            end_us = frame_end_us == INT64_MAX ? INT64_MAX - 1 : frame_end_us;
        }
        if (!held.release_before(last ? end_us : frame_end_us, send)) return;
        if (!out.push(std::move(work))) return;
        if (last && streams_left == 0) break;
    }
    if (range && number <= range->last)
        throw VideoError(reader.path() + ": --frames " + std::to_string(range->first) + "-" +
                         std::to_string(range->last) + " asks for frames past the clip's last, frame " +
                         std::to_string(number - 1));
    held.release_before(end_us, send);
}

// Reads the frames of an image pattern into the queue, all at the first frame's depth.
void read_images(ImageFileSource& source, int bits, int64_t first_number, int width, int height, WorkQueue& out) {
    for (int64_t i = 0; i < source.frame_count(); ++i) {
        check_stop();
        auto work = std::make_unique<Work>();
        work->number = first_number + i;
        work->pts = i;
        source.read(i, bits, work->frame);
        if (work->frame.width != width || work->frame.height != height)
            throw Failure(source.frame_name(i) + ": is " + std::to_string(work->frame.width) + "x" +
                          std::to_string(work->frame.height) + ", but the clip's frames are " + std::to_string(width) +
                          "x" + std::to_string(height));
        if (!out.push(std::move(work))) return;
    }
}

PixelTarget pixels_of(Frame& frame) {
    FxWorld w = frame.world();
    return PixelTarget{w.data, w.row_bytes, w.width, w.height, frame.bits == 16};
}

void write_clip(VideoWriter& writer, WorkQueue& in, FramePool& pool) {
    WorkPtr work;
    while (in.pop(work)) {
        if (work->picture) {
            writer.write_picture(pixels_of(work->frame), work->pts);
            pool.give(std::move(work->frame));
        } else {
            writer.write_packet(work->packet, work->packet_offset);
        }
    }
}

void write_images(const FramePattern& pattern, bool overwrite, WorkQueue& in, FramePool& pool) {
    WorkPtr work;
    while (in.pop(work)) {
        check_stop();
        if (!work->picture) continue;
        ImageFileSink({frame_path(pattern, work->number)}, overwrite).write(0, work->frame);
        pool.give(std::move(work->frame));
    }
}

// The middle stage, on the calling thread: the plug-in renders each frame in turn.
void render_stage(const Plugin& plugin, const std::vector<ParamValue>& values, const RenderOptions& options,
                  const std::optional<FramePattern>& rendered, double expected_frames, Stages& stages) {
    std::optional<Progress> progress;
    progress.emplace(expected_frames, "frames", progress_wanted(options.quiet));
    progress->observe(options.progress);
    double done = 0;
    HostContext context;
    context.threads = options.threads;
    context.stop = &stop_requested();
    context.progress = [&](int32_t current, int32_t base, int32_t end) {
        if (end > base) progress->update(done + double(current - base) / double(end - base));
    };
    WorkPtr work;
    while (stages.decoded.pop(work)) {
        if (work->picture) {
            Frame out = stages.frames.take(work->frame.width, work->frame.height, work->frame.bits);
            if (rendered) {
                ImageFileSource done({frame_path(*rendered, work->number)}, options.max_pixels);
                done.read(0, work->frame.bits, out);
                if (out.width != work->frame.width || out.height != work->frame.height)
                    throw Failure(done.frame_name(0) + ": is not the size of the input's frame " +
                                  std::to_string(work->number));
            } else {
                FxWorld src = work->frame.world();
                FxWorld dst = out.world();
                render_frame(plugin, values, src, dst, context);
            }
            out.source = work->frame.source;
            out.extras = work->frame.extras;
            stages.frames.give(std::move(work->frame));
            work->frame = std::move(out);
            done += 1;
            progress->update(done);
        }
        if (!stages.rendered.push(std::move(work))) break;
    }
    stages.rendered.close();
    progress->finish();
}

}  // namespace

void check_video_options(const VideoOptions& video, bool clip_input, bool clip_output) {
    if (!clip_output) {
        if (!video.codec.empty()) throw UsageError("--codec applies only to a video OUTPUT");
        if (!video.crf.empty()) throw UsageError("--crf applies only to a video OUTPUT");
        if (!video.bitrate.empty()) throw UsageError("--bitrate applies only to a video OUTPUT");
        if (!video.pix_fmt.empty()) throw UsageError("--pix-fmt applies only to a video OUTPUT");
    }
    if (!video.fps.empty() && (clip_input || !clip_output))
        throw UsageError("--fps applies only to a clip OUTPUT made from frames; a clip keeps its own frame rate");
}

namespace {

EncodeSettings encode_settings(const VideoOptions& video) {
    EncodeSettings s;
    s.codec = video.codec;
    if (!video.crf.empty()) s.crf = parse_crf(video.crf);
    if (!video.bitrate.empty()) s.bitrate = parse_bitrate(video.bitrate);
    s.pixel_format = video.pix_fmt;
    return s;
}

int64_t expected_frames(const VideoReader& reader, const std::optional<FrameRange>& range) {
    if (range) return range->count();
    if (reader.info().expected_frames > 0) return reader.info().expected_frames;
    const AVFormatContext* c = reader.container();
    if (c->duration > 0) return static_cast<int64_t>(double(c->duration) / 1e6 * av_q2d(reader.info().frame_rate) + 0.5);
    return 0;
}

}  // namespace

bool is_video_render(const RenderOptions& options) {
    const bool out_clip = !parse_frame_pattern(options.output) && is_video_output_path(options.output);
    const bool in_clip = !parse_frame_pattern(options.input) && is_video_input_path(options.input);
    return out_clip || in_clip;
}

void run_video_render(const Plugin& plugin, const RenderOptions& options, const VideoOptions& video) {
    const std::vector<ParamValue> values = resolve_values(plugin.params, options.given);
    const bool in_pattern = parse_frame_pattern(options.input).has_value();
    const bool clip_input = !in_pattern && is_video_input_path(options.input);
    const bool clip_output = !parse_frame_pattern(options.output) && is_video_output_path(options.output);
    check_video_options(video, clip_input, clip_output);
    if (!in_pattern) check_input_file(options.input);
    const RenderJob job = plan_render(options, clip_input, clip_output);
    const std::optional<FramePattern>& out_pattern = job.output_pattern;
    std::optional<FramePattern> rendered;
    if (!video.rendered_frames.empty()) {
        rendered = parse_frame_pattern(video.rendered_frames);
        if (!rendered || !clip_output)
            throw UsageError("--rendered-frames takes a frame pattern, and makes a clip OUTPUT of it");
    }
    const EncodeSettings settings = encode_settings(video);
    const AVRational fps = video.fps.empty() ? AVRational{24, 1} : parse_frame_rate(video.fps);
    if (clip_output) choose_encoder(output_format_for(options.output), options.output, settings.codec);

    Stages stages;
    std::unique_ptr<VideoReader> reader;
    std::unique_ptr<ImageFileSource> images;
    std::vector<FileId> input_ids;
    int bits = 8;
    bool alpha = false;
    int width = 0, height = 0;
    int64_t frames = 0;
    if (clip_input) {
        reader = std::make_unique<VideoReader>(options.input);
        const ClipInfo& info = reader->info();
        FileId id;
        if (file_id(options.input, id)) input_ids.push_back(id);
        FrameHeader header{info.width, info.height, info.alpha ? 4 : 3, info.alpha,
                           info.bits > 8 ? SampleType::UInt16 : SampleType::UInt8};
        check_image_size(options.input, header, options.max_pixels);
        bits = render_depth(header.type, options.bits, plugin.deep_color());
        // Every container is held to the same rule, whether it counts its frames (MP4) or
        // gives only its length (Matroska).
        if (options.frames && info.expected_frames > 0 && options.frames->last >= info.expected_frames)
            throw UsageError("--frames " + std::to_string(options.frames->first) + "-" +
                             std::to_string(options.frames->last) + ": " + options.input + " has " +
                             std::to_string(info.expected_frames) + " frames, 0-" +
                             std::to_string(info.expected_frames - 1));
        width = info.width;
        height = info.height;
        frames = expected_frames(*reader, options.frames);
    } else {
        input_ids = check_inputs(job);
        images = std::make_unique<ImageFileSource>(job.inputs, options.max_pixels, options.part);
        const FrameHeader header = images->header(0);
        bits = render_depth(header.type, options.bits, plugin.deep_color());
        alpha = header.alpha;
        width = static_cast<int>(header.width);
        height = static_cast<int>(header.height);
        frames = images->frame_count();
    }

    if (clip_output) {
        check_output(options.output, input_ids, options.overwrite);
        TempOutput temp(options.output);
        PictureStream pictures;
        if (reader) {
            pictures.clip = reader->info();
            pictures.deep = bits == 16;
        } else {
            pictures = still_pictures(width, height, bits == 16, alpha, fps);
        }
        VideoWriter writer(options.output, temp.path(), pictures, settings, reader.get());
        if (!pictures.clip.display_matrix.empty() && std::strstr(output_format_for(options.output)->name, "matroska"))
            notice("warning: " + options.output +
                   ": this Matroska writer has no place for the clip's rotation; its frames are stored as "
                   "decoded, unturned (.mp4 and .mov keep it)");
        std::thread producer([&] {
            stages.run([&] {
                if (reader)
                    read_clip(*reader, bits, options.frames, stages.decoded, stages.frames);
                else
                    read_images(*images, bits, options.frames->first, width, height, stages.decoded);
            });
            stages.decoded.close();
        });
        std::thread consumer([&] {
            stages.run([&] {
                write_clip(writer, stages.rendered, stages.frames);
                if (!stages.rendered.aborted() && !stop_requested().load()) writer.finish();
            });
        });
        stages.run([&] { render_stage(plugin, values, options, rendered, static_cast<double>(frames), stages); });
        stages.rendered.close();
        producer.join();
        consumer.join();
        stages.rethrow();
        check_stop();
        temp.commit(options.overwrite);
        return;
    }

    // A clip into frames: each frame's file is complete when it appears. The numbers known
    // before decoding are checked now, so that no frame is written when one may not be.
    if (options.frames) {
        for (const std::string& path : job.outputs) check_output(path, input_ids, options.overwrite);
    } else {
        for (int64_t n = 0; n < reader->info().expected_frames; ++n)
            check_output(frame_path(*out_pattern, n), input_ids, options.overwrite);
    }
    if (!reader->info().display_matrix.empty())
        notice("warning: " + options.input +
               ": the clip is flagged to be shown rotated, which image files cannot carry; its frames are "
               "written as decoded, unturned");
    std::thread producer([&] {
        stages.run([&] { read_clip(*reader, bits, options.frames, stages.decoded, stages.frames); });
        stages.decoded.close();
    });
    std::thread consumer([&] { stages.run([&] { write_images(*out_pattern, options.overwrite, stages.rendered, stages.frames); }); });
    stages.run([&] { render_stage(plugin, values, options, rendered, static_cast<double>(frames), stages); });
    stages.rendered.close();
    producer.join();
    consumer.join();
    stages.rethrow();
}

}  // namespace trellion::video
