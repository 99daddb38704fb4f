/*
 * Decides whether the pixel format picked for a clip costs the user something, and words the
 * notice that says so. Both public functions stay silent when a format was requested by name, and
 * otherwise return early unless the loss applies. The bit-depth notice also searches the encoder's
 * own format list for a deeper match to suggest.
 */
#include "host/video/pixel_format_notices.h"

#include "host/log/notice.h"
#include "host/video/video_format.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace trellion::video {

void warn_full_chroma(
    const std::string& target, const std::string& requested, AVPixelFormat chosen, int width, int height)
{
    // One odd side is enough to go on: 853x480 passes this test, 854x480 returns.
    if (!requested.empty() || !is_playback_container(target) || (width % 2 == 0 && height % 2 == 0)) return;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(chosen);
    // The descriptor stores chroma reduction as powers of two, so 1 and 1 mean halved both ways,
    // which is 4:2:0. A 4:2:2 format has 1 and 0 and is still reported.
    if (d && d->log2_chroma_w == 1 && d->log2_chroma_h == 1) return;
    // The descriptor may be null, so each use of its name has substitute wording.
    notice("warning: " + target + ": " + std::to_string(width) + "x" + std::to_string(height) +
        " has an odd side, so its pictures cannot be 4:2:0 (yuv420p) as players expect of this container; they are " +
        "written " + (d ? std::string(d->name) : std::string("unsubsampled")) +
        " instead, which many players and browsers do not play (H.264 High 4:4:4). Give an even size, or "
        "--pix-fmt " +
        (d ? std::string(d->name) : std::string("NAME")) + " to ask for it and silence this");
}

namespace {

// The encoder's format with more than 8 bits that is nearest `written` (the same chroma
// subsampling, colour model and alpha, the fewest bits above 8); NONE when it has none.
AVPixelFormat deeper_format(const AVCodec* codec, AVPixelFormat written)
{
    const AVPixFmtDescriptor* w = av_pix_fmt_desc_get(written);
    // An encoder may publish no format list, and then there is nothing to suggest.
    if (!w || !codec->pix_fmts) return AV_PIX_FMT_NONE;
    // Only these two flags are compared, so a difference in another flag, such as planar layout,
    // does not rule a format out.
    const int kinds = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
        if (!d || pixel_format_bits(*p) <= 8 || d->nb_components != w->nb_components ||
            d->log2_chroma_w != w->log2_chroma_w || d->log2_chroma_h != w->log2_chroma_h ||
            (d->flags & kinds) != (w->flags & kinds) || (d->flags & AV_PIX_FMT_FLAG_BE))
            continue;
        // The strict comparison keeps the first listed of equally deep formats. For yuv420p, a
        // list with yuv420p12le and yuv420p10le gives the 10-bit one, while yuv422p10le fails the
        // chroma test above.
        if (best == AV_PIX_FMT_NONE || pixel_format_bits(*p) < pixel_format_bits(best)) best = *p;
    }
    return best;
}

}  // namespace

void notice_eight_bits(const std::string& target, const std::string& requested, AVPixelFormat chosen,
    const AVCodec* codec, bool deep, const VideoReader* source, int source_bits)
{
    // All the conditions must hold for a loss: a 10-bit source rendered deep and written with 8 is
    // reported, the same source rendered at 8 bits is not. The codec is used without a null check
    // further down, so it must be given.
    if (!requested.empty() || !deep || source_bits <= 8 || pixel_format_bits(chosen) > 8) return;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(chosen);
    const std::string from = source
        ? source->path() + " has " + std::to_string(source_bits) + " bits per component, rendered at 16"
        : "the frames are rendered at 16 bits per channel";
    // Stays empty when the encoder offers nothing deeper; the message then goes straight to the
    // advice about a master. Otherwise its closing ", and " joins the two.
    std::string keep;
    if (const AVPixelFormat deeper = deeper_format(codec, chosen); deeper != AV_PIX_FMT_NONE)
        keep = "--pix-fmt " + std::string(av_get_pix_fmt_name(deeper)) + " keeps " +
            std::to_string(pixel_format_bits(deeper)) +
            (is_playback_container(target) ? " (which many players and browsers do not play)" : "") + ", and ";
    notice(from + "; " + target + " is written with 8 (" + (d ? d->name : "an 8-bit format") + ", " + codec->name +
        "): " + keep + "a master in .mov (ProRes 422 HQ, 10 bits) or .mkv (FFV1, up to 16) keeps more");
}

}  // namespace trellion::video
