/*
 * Serves one numbered frame of a video clip as a frame source. The number is fixed at
 * construction, so the index the caller passes is ignored. Header and pixels are fetched
 * independently, each with its own reader: the header comes from the clip's info, while the pixels
 * are found by decoding from the start and counting pictures.
 */
#include "host/video/clip_frame.h"

#include "host/errors.h"
#include "host/video/video_format.h"
#include "host/video/video_pixels.h"
#include "host/video/video_reader.h"

#include <memory>

namespace trellion {

using namespace video;

ClipFrameSource::ClipFrameSource(std::string path, int64_t number) : path_(std::move(path)), number_(number)
{
}

std::string ClipFrameSource::frame_name(int64_t) const
{
    return path_ + " frame " + std::to_string(number_);
}

FrameHeader ClipFrameSource::header(int64_t)
{
    const VideoReader reader(path_);
    const ClipInfo& info = reader.info();
    // Frames count from 0, so a clip declaring 100 frames refuses 100. Without a declared count
    // the check is skipped, and read() reports a number that is too high when it reaches the end.
    if (info.declared_frames > 0 && number_ >= info.declared_frames)
        throw UsageError("--frame " + std::to_string(number_) + ": " + path_ + " has " +
            std::to_string(info.declared_frames) + " frames, 0-" + std::to_string(info.declared_frames - 1));
    return FrameHeader{info.width, info.height, info.alpha ? 4 : 3, info.alpha,
        info.bits > 8 ? SampleType::UInt16 : SampleType::UInt8};
}

void ClipFrameSource::read(int64_t, int bits, Frame& frame)
{
    VideoReader reader(path_);
    const ClipInfo& info = reader.info();
    // FFmpeg's free functions take the address of the pointer, hence the small wrappers. Both
    // objects are also freed when something below throws.
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!picture || !packet) throw Failure("out of memory");
    for (int64_t n = 0;;) {
        const VideoReader::Item item = reader.next(picture.get(), packet.get());
        // By now n is the number of pictures actually decoded, so the message gives the real
        // length rather than the declared one.
        if (item == VideoReader::Item::End)
            throw UsageError("--frame " + std::to_string(number_) + ": " + path_ + " has " + std::to_string(n) +
                " frames, 0-" + std::to_string(n - 1));
        if (item == VideoReader::Item::Packet) {
            av_packet_unref(packet.get());
            continue;
        }
        // Skips the pictures before the wanted one: for number 2, those counted 0 and 1 are
        // released and the third is kept. The unref lets the same AVFrame take the next picture.
        if (n++ < number_) {
            av_frame_unref(picture.get());
            continue;
        }
        // The size comes from the decoded picture and the depth from the caller, so the sample
        // type recorded below follows bits, whereas header() reports the clip's own depth.
        frame.allocate(picture->width, picture->height, bits);
        frame.source = FrameHeader{picture->width, picture->height, info.alpha ? 4 : 3, info.alpha,
            bits == 16 ? SampleType::UInt16 : SampleType::UInt8};
        FxWorld world = frame.world();
        PictureToPixels convert;
        convert.convert(*picture, ColourTags{info.matrix, info.range},
            PixelTarget{world.data, world.row_bytes, world.width, world.height, bits == 16});
        reader.stop_decoding();
        return;
    }
}

}  // namespace trellion
