/*
 * Turns file names, option texts and picture properties into the FFmpeg choices a render needs,
 * and throws VideoUsageError with the option or path where a request cannot be met. For an output,
 * the container from output_format_for goes into choose_encoder, and that encoder into
 * output_pixel_format, which settles on the request, the playback default or choose_pixel_format's
 * narrowing. is_playback_container steers both the encoder and the pixel format, so a change to
 * its extensions moves both. The state kept between calls is the log flag, set once, and the map
 * of watched contexts, which is locked because log lines can come from FFmpeg's own threads.
 */
#include "host/video/video_format.h"

#include "core/letter_case.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include <OpenImageIO/imageio.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace trellion::video {
// A code of zero or more adds no FFmpeg text, so failures found by the host itself can use the
// default. With a negative code the message reads like "a.mov: cannot open (No such file or
// directory)".
void fail_on_file(const std::string& path, const std::string& reason, int code)
{
    std::string text = path + ": " + reason;
    if (code < 0) text += " (" + av_error_text(code) + ")";
    throw VideoError(text);
}

namespace {

// Gives the extension without its dot, or an empty string when the name has none.
std::string lower_extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "/shots.v2/clip" has no extension, not
    // "v2/clip".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return asciiLowerCase(path.substr(dot + 1));
}

// Containers written as clips. Still formats (PNG, TIFF, EXR, ...) go through the image path
// even though FFmpeg could write some of them too.
const char* const kVideoExtensions[] = {"mp4", "m4v", "mov", "qt", "mkv", "webm", "avi", "mxf", "nut", "ts", "m2ts",
    "mts", "mpg", "mpeg", "flv", "ogv", "3gp", "wmv", "asf", "y4m"};

bool has_video_extension(const std::string& path)
{
    const std::string ext = lower_extension(path);
    return std::any_of(
        std::begin(kVideoExtensions), std::end(kVideoExtensions), [&](const char* e) { return ext == e; });
}

// Extensions OpenImageIO reads as stills, less those it hands to FFmpeg itself.
bool has_still_extension(const std::string& path)
{
    // Walks OpenImageIO's list one format entry at a time, so an extension counts only under a
    // format that is not skipped below.
    const std::string ext = lower_extension(path);
    if (ext.empty()) return false;
    const std::string list = OIIO::get_string_attribute("extension_list");  // "fmt:e1,e2;fmt:e3"
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) continue;
        const std::string format = entry.substr(0, colon);
        if (format == "ffmpeg" || format == "null") continue;
        // The commas on both sides make the search match whole extensions: "tif" is not found
        // inside ",tiff,".
        const std::string exts = "," + entry.substr(colon + 1) + ",";
        if (exts.find("," + ext + ",") != std::string::npos) return true;
    }
    return false;
}

bool ends_with(const char* text, const char* tail)
{
    const size_t n = std::strlen(text), m = std::strlen(tail);
    // The length test comes first, since a tail longer than the text would put the pointer before
    // its start.
    return n >= m && std::strcmp(text + n - m, tail) == 0;
}

bool is_yuvj(AVPixelFormat f)
{
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
        f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

// The filter for each format a render may be written in, whether chosen here or asked for with
// --pix-fmt. AV_PIX_FMT_NONE has no descriptor and is refused too.
bool usable_for_render(AVPixelFormat f)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    if (!d || is_yuvj(f)) return false;
    // Palettes, bitstreams and hardware surfaces are not pictures swscale writes faithfully.
    return !(d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL));
}

// One component is grey and two are grey with alpha; the RGB flag is tested so that no RGB layout
// is counted as grey.
bool is_grey(AVPixelFormat f)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d && d->nb_components <= 2 && !(d->flags & AV_PIX_FMT_FLAG_RGB);
}

// FFmpeg picks the format that loses least from want. It reads the list up to AV_PIX_FMT_NONE,
// hence the terminated copy. The alpha argument makes a lost alpha channel count as a loss only
// when the render has one.
AVPixelFormat best_of(const std::vector<AVPixelFormat>& list, AVPixelFormat want, bool alpha)
{
    std::vector<AVPixelFormat> terminated = list;
    terminated.push_back(AV_PIX_FMT_NONE);
    return avcodec_find_best_pix_fmt_of_list(terminated.data(), want, alpha ? 1 : 0, nullptr);
}

}  // namespace

std::string av_error_text(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

namespace {

// Guards g_watched only. g_show_log needs no lock in the callback, as it is set before the
// callback is installed.
std::mutex g_watched_mutex;
std::map<const void*, std::string> g_watched;  // context -> its first error not yet taken
bool g_show_log = false;

// Receives FFmpeg's log lines once quiet_ffmpeg_log has run. Errors of watched contexts are stored
// for take_logged_error; printing is left to FFmpeg's default callback and depends on g_show_log
// alone.
void on_ffmpeg_log(void* context, int level, const char* format, va_list args)
{
    // Lower levels are more severe, so this takes errors, fatal errors and panics. Lines without a
    // context cannot be matched to a watch.
    if (level <= AV_LOG_ERROR && context) {
        std::lock_guard<std::mutex> lock(g_watched_mutex);
        const auto it = g_watched.find(context);
        // Only an empty entry is filled, so the first error stays until it is taken and later ones
        // do not replace it.
        if (it != g_watched.end() && it->second.empty()) {
            char line[512];
            va_list copy;
            // Formatting uses up a va_list, and args may still be needed by the default callback
            // below, so the text is made from a copy.
            va_copy(copy, args);
            // A message longer than the buffer is cut short, not overrun.
            std::vsnprintf(line, sizeof line, format, copy);
            va_end(copy);
            std::string text = line;
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            // An empty entry means no error, so a blank message needs some text to be noticed at
            // all.
            it->second = text.empty() ? "an unnamed error" : text;
        }
    }
    if (g_show_log) av_log_default_callback(context, level, format, args);
}

}  // namespace

// May be called from any entry point and any number of times: the environment is read and the
// callback installed on the first call only, so later changes to the variable have no effect.
void quiet_ffmpeg_log()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* wanted = std::getenv("TRELLION_FFMPEG_LOG");
        // Unset, empty and "0" mean off; any other value turns the log on.
        g_show_log = wanted && *wanted && std::strcmp(wanted, "0") != 0;
        // Errors reach the callback, for the watched contexts; the rest is shown only on request.
        av_log_set_level(g_show_log ? AV_LOG_INFO : AV_LOG_ERROR);
        // Installed last, so that the callback sees the final g_show_log.
        av_log_set_callback(on_ffmpeg_log);
    });
}

bool ffmpeg_log_shown()
{
    // Makes sure the environment has been read, or the flag would still hold its initial false.
    quiet_ffmpeg_log();
    return g_show_log;
}

// Starts a watch, or restarts one with any stored error dropped. The context is used only as a key
// here.
void watch_ffmpeg_errors(const void* context)
{
    quiet_ffmpeg_log();
    std::lock_guard<std::mutex> lock(g_watched_mutex);
    g_watched[context].clear();
}

// Call this when done with a context: the entry otherwise stays in the map, and a later context at
// the same address would be taken for the watched one.
void unwatch_ffmpeg_errors(const void* context)
{
    std::lock_guard<std::mutex> lock(g_watched_mutex);
    g_watched.erase(context);
}

std::string take_logged_error(const void* context)
{
    std::lock_guard<std::mutex> lock(g_watched_mutex);
    const auto it = g_watched.find(context);
    if (it == g_watched.end()) return "";
    // Empties the entry but keeps it in the map, so the context stays watched and its next error
    // is recorded.
    return std::exchange(it->second, std::string());
}

bool is_video_output_path(const std::string& path)
{
    return has_video_extension(path);
}

// Decides in order of cost: the still extension first, then the file's type, and only then its
// content. render_ends passes this function to plan_ends to sort the inputs.
bool is_video_input_path(const std::string& path)
{
    // A file named as a still is one, whatever FFmpeg would make of its bytes, so a damaged
    // image is reported by the image reader.
    if (has_still_extension(path)) return false;
    quiet_ffmpeg_log();
    struct stat st { };
    // Only regular files are opened; a directory, a pipe or a missing path is judged by its name.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return has_video_extension(path);
    AVFormatContext* ctx = nullptr;
    // On failure FFmpeg frees the context itself, so there is nothing to close on this path.
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return has_video_extension(path);
    // FFmpeg reads a single still through an "image2" or "<codec>_pipe" demuxer. GIF and APNG
    // stay stills, read by the image path, as they always were.
    const char* name = ctx->iformat->name;
    const bool still = std::strcmp(name, "image2") == 0 || ends_with(name, "_pipe") || std::strcmp(name, "gif") == 0 ||
        std::strcmp(name, "apng") == 0;
    // A container of sound or pictures, or one named as a clip, is a clip even without usable
    // pictures: a sound-only or damaged one is refused by the clip reader with its reason, not
    // taken for one image.
    bool media = has_video_extension(path);
    // Looks at the streams known from opening alone; no packets are read to find more.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        media = media || type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    }
    // The verdict is already held in two bools, since the streams go away with the context.
    avformat_close_input(&ctx);
    return !still && media;
}

const AVOutputFormat* output_format_for(const std::string& path)
{
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    // A container that is known but has no default video codec, such as one for sound only, is
    // refused as well. choose_encoder relies on that codec as its last resort.
    if (!format || format->video_codec == AV_CODEC_ID_NONE)
        throw VideoUsageError(path + ": no video container is known for this file name");
    return format;
}

// A named encoder is used or refused, never replaced, while a default falls back step by step.
// plan_video_render calls this for its exceptions alone, so an unusable --codec stops the plan.
const AVCodec* choose_encoder(const AVOutputFormat* format, const std::string& path, const std::string& name)
{
    const AVCodec* codec = nullptr;
    if (!name.empty()) {
        codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec) throw VideoUsageError("--codec: no encoder named \"" + name + "\"");
        if (codec->type != AVMEDIA_TYPE_VIDEO)
            throw VideoUsageError("--codec: \"" + name + "\" is not a video encoder");
    } else {
        const std::string ext = lower_extension(path);
        const char* preferred = nullptr;
        const bool plays_everywhere = is_playback_container(path);
        if (plays_everywhere)
            preferred = "libx264";
        else if (ext == "mov" || ext == "qt")
            preferred = "prores_ks";
        else if (ext == "mkv")
            preferred = "ffv1";
        // The preferred encoders may be absent from an FFmpeg build. Playback containers then try
        // any H.264 encoder before the container's default codec, so the clip stays H.264 where
        // possible.
        if (preferred) codec = avcodec_find_encoder_by_name(preferred);
        if (!codec && plays_everywhere) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!codec) codec = avcodec_find_encoder(format->video_codec);
        if (!codec) throw VideoError(path + ": this FFmpeg has no encoder for the " + format->name + " container");
    }
    // Only a plain 0 means the container cannot hold the codec. A negative answer means FFmpeg
    // does not know, and is let through.
    if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_UNOFFICIAL) == 0)
        throw VideoUsageError(
            "--codec: the " + std::string(format->name) + " container of " + path + " cannot hold " + codec->name);
    return codec;
}

// RGB565, with components of 5, 6 and 5 bits, gives 6. An unknown format counts as 8 bits and so
// as not deep.
int pixel_format_bits(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d) return 8;
    int bits = 0;
    for (int i = 0; i < d->nb_components; ++i) bits = std::max(bits, d->comp[i].depth);
    return bits;
}

bool pixel_format_is_rgb(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

bool pixel_format_has_alpha(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// Writes to range only for a yuvj format, so the caller must set it beforehand for the others. A
// null range is allowed when just the format matters.
AVPixelFormat plain_pixel_format(AVPixelFormat format, AVColorRange* range)
{
    static const AVPixelFormat pairs[][2] = {{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P}, {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P}, {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
    for (const auto& p : pairs) {
        if (format == p[0]) {
            if (range) *range = AVCOL_RANGE_JPEG;
            return p[1];
        }
    }
    return format;
}

// Narrows the encoder's formats by size, depth and colour, dropping any step that would leave
// nothing. For an 8-bit render without source or alpha, a lossy encoder offering YUV420P, YUV444P,
// YUV420P10 and GRAY8 at 64x64 loses YUV420P10 to the depth step and GRAY8 to the colour step;
// best_of then picks YUV420P.
AVPixelFormat choose_pixel_format(
    const AVCodec* codec, AVPixelFormat source, bool deep, bool alpha, int width, int height)
{
    source = plain_pixel_format(source, nullptr);
    std::vector<AVPixelFormat> all;
    for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        if (usable_for_render(*p)) all.push_back(*p);
    // Subsampled chroma needs a size it divides (4:2:0 wants even width and height).
    std::vector<AVPixelFormat> fitting;
    for (AVPixelFormat f : all) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
        // The shifts are log2 values: 4:2:0 has 1 and 1, so both sides must divide by 2. A
        // 1919x1080 picture drops 4:2:0 (1919 % 2 is 1) and keeps 4:4:4.
        if (width % (1 << d->log2_chroma_w) == 0 && height % (1 << d->log2_chroma_h) == 0) fitting.push_back(f);
    }
    if (!fitting.empty()) all = fitting;
    if (all.empty()) return deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;  // rawvideo-like encoders take anything

    // Keep to the render's depth where the encoder allows it.
    std::vector<AVPixelFormat> list;
    for (AVPixelFormat f : all)
        if ((pixel_format_bits(f) > 8) == deep) list.push_back(f);
    if (list.empty()) list = all;
    // A colour render is not written as grey unless nothing else is on offer.
    std::vector<AVPixelFormat> colour;
    for (AVPixelFormat f : list)
        if (!is_grey(f)) colour.push_back(f);
    if (!colour.empty()) list = colour;

    // The source's format wins only if it survived the steps above. A yuvj source can match here,
    // as it was made plain at the start.
    if (source != AV_PIX_FMT_NONE && std::find(list.begin(), list.end(), source) != list.end()) return source;

    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    const bool lossless = desc && (desc->props & AV_CODEC_PROP_LOSSLESS);
    // Without a source format the render is treated as RGB, which is what the plug-in's pixels
    // are.
    if (source == AV_PIX_FMT_NONE || pixel_format_is_rgb(source)) {
        std::vector<AVPixelFormat> rgb;
        for (AVPixelFormat f : list)
            if (pixel_format_is_rgb(f)) rgb.push_back(f);
        const AVPixelFormat rgb_want =
            deep ? (alpha ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGB48) : (alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
        // The flag describes what the codec is able to do, not how this encode is set up. A
        // lossless codec without RGB formats goes on to the YUV choice.
        if (lossless && !rgb.empty()) return best_of(rgb, rgb_want, alpha);
        const AVPixelFormat yuv_want = deep ? (alpha ? AV_PIX_FMT_YUVA420P10 : AV_PIX_FMT_YUV420P10)
                                            : (alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P);
        std::vector<AVPixelFormat> yuv;
        for (AVPixelFormat f : list)
            if (!pixel_format_is_rgb(f)) yuv.push_back(f);
        if (!yuv.empty()) return best_of(yuv, yuv_want, alpha);
        // Reached when the encoder has nothing but RGB to offer.
        return best_of(list, rgb_want, alpha);
    }
    return best_of(list, source, alpha);
}

bool is_playback_container(const std::string& path)
{
    const std::string ext = lower_extension(path);
    return ext == "mp4" || ext == "m4v" || ext == "ts" || ext == "m2ts" || ext == "mts";
}

AVPixelFormat output_pixel_format(const AVCodec* codec, const std::string& path, const std::string& requested,
    AVPixelFormat source, bool deep, bool alpha, int width, int height)
{
    // Gives false for every format when the encoder publishes no list, so callers must treat a
    // null pix_fmts separately.
    const auto offered = [&](AVPixelFormat f) {
        for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
            if (*p == f) return true;
        return false;
    };
    if (!requested.empty()) {
        const AVPixelFormat f = av_get_pix_fmt(requested.c_str());
        if (f == AV_PIX_FMT_NONE) throw VideoUsageError("--pix-fmt: no pixel format named \"" + requested + "\"");
        // Without a published list any usable format is accepted, as there is nothing to check it
        // against.
        if (!usable_for_render(f) || (codec->pix_fmts && !offered(f))) {
            std::string list;
            for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
                if (usable_for_render(*p)) list += std::string(list.empty() ? "" : ", ") + av_get_pix_fmt_name(*p);
            throw VideoUsageError("--pix-fmt: the " + std::string(codec->name) + " encoder does not take " + requested +
                (list.empty() ? "" : " (it takes " + list + ")"));
        }
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
        // An explicit request is refused at a size it does not fit, where choose_pixel_format
        // would quietly move to another format.
        if (width % (1 << d->log2_chroma_w) != 0 || height % (1 << d->log2_chroma_h) != 0)
            throw VideoUsageError(
                "--pix-fmt: " + requested + " needs a width and height its chroma subsampling divides");
        return f;
    }
    // Comes before any look at source or depth, so a 16-bit render to .mp4 is also written in 8
    // bits. An odd size goes on to choose_pixel_format.
    if (is_playback_container(path) && offered(AV_PIX_FMT_YUV420P) && width % 2 == 0 && height % 2 == 0)
        return AV_PIX_FMT_YUV420P;
    return choose_pixel_format(codec, source, deep, alpha, width, height);
}

AVColorSpace effective_matrix(AVColorSpace declared, int width, int height)
{
    // An RGB tag names no YUV matrix, so it is handled like a missing one.
    if (declared != AVCOL_SPC_UNSPECIFIED && declared != AVCOL_SPC_RESERVED && declared != AVCOL_SPC_RGB)
        return declared;
    // Either side is enough: 1280x640 gets BT.709 by its width, while 720x576 gets SMPTE 170M.
    return (height >= 720 || width >= 1280) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

AVColorRange effective_range(AVColorRange declared)
{
    // Unspecified becomes limited range, so the result is always one of two values.
    return declared == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

int swscale_matrix(AVColorSpace matrix)
{
    switch (matrix) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_SMPTE170M;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    // Also takes declared matrices that have no case here, since effective_matrix passes those on
    // unchanged.
    default:
        return SWS_CS_DEFAULT;
    }
}

AVRational parse_frame_rate(const std::string& text)
{
    static const struct {
        const char* decimal;
        AVRational rate;
    } ntsc[] = {{"23.976", {24000, 1001}}, {"23.98", {24000, 1001}}, {"29.97", {30000, 1001}},
        {"47.952", {48000, 1001}}, {"59.94", {60000, 1001}}, {"119.88", {120000, 1001}}};
    // Matched as exact text before FFmpeg parses it, so "29.97" becomes 30000/1001 and not
    // 2997/100.
    for (const auto& n : ntsc)
        if (text == n.decimal) return n.rate;
    AVRational rate{0, 1};
    // Limits what reaches FFmpeg's parser, which can also evaluate expressions: signs such as "*"
    // and parentheses, spaces and capital letters are refused here.
    const bool plain = !text.empty() && text.size() < 32 &&
        text.find_first_not_of("0123456789./abcdefghijklmnopqrstuvwxyz_-") == std::string::npos;
    if (!plain || av_parse_video_rate(&rate, text.c_str()) < 0 || rate.num <= 0 || rate.den <= 0 ||
        av_q2d(rate) > 1000.0)
        throw VideoUsageError(
            "--fps: \"" + text + "\" is not a frame rate (e.g. 24, 29.97 or 30000/1001, at most 1000)");
    // Reduces to lowest terms with both parts at most 2^30, so "50/2" comes out as 25/1.
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
    return rate;
}

// Splits the text into leading digits and a suffix: "2500k" is 2500 times 1000, or 2500000 bits
// per second.
int64_t parse_bitrate(const std::string& text)
{
    size_t digits = 0;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
        ++digits;
    const std::string number = text.substr(0, digits), suffix = text.substr(digits);
    // Stays 0 for an unknown suffix, which the check below takes as the sign to refuse the text.
    double scale = 0;
    if (suffix.empty())
        scale = 1;
    else if (suffix == "k" || suffix == "K")
        scale = 1e3;
    else if (suffix == "m" || suffix == "M")
        scale = 1e6;
    else if (suffix == "g" || suffix == "G")
        scale = 1e9;
    const bool one_point = std::count(number.begin(), number.end(), '.') <= 1;
    if (number.empty() || number == "." || !one_point || scale == 0 || number.size() > 20)
        throw VideoUsageError("--bitrate: \"" + text + "\" is not a bit rate (e.g. 8M, 2500k or 1500000)");
    const double bits = std::strtod(number.c_str(), nullptr) * scale;
    // The limits apply after scaling, so "0.5k" is refused as 500. They also keep the value well
    // inside int64_t for the cast, which drops any fraction.
    if (!(bits >= 1000.0 && bits <= 1e11))
        throw VideoUsageError("--bitrate: \"" + text + "\" is outside 1k..100G bits per second");
    return static_cast<int64_t>(bits);
}

double parse_crf(const std::string& text)
{
    char* end = nullptr;
    const bool decimal =
        !text.empty() && text.size() < 16 && text.find_first_not_of("0123456789.") == std::string::npos;
    const double crf = decimal ? std::strtod(text.c_str(), &end) : NAN;
    // strtod must use the whole text: "1.2.3" stops at the second point and "." converts nothing,
    // so both are refused. The character check has already kept out signs, exponents and names
    // such as "nan".
    if (!decimal || end != text.c_str() + text.size() || !(crf >= 0.0 && crf <= 63.0))
        throw VideoUsageError("--crf: \"" + text + "\" is not a number from 0 to 63");
    return crf;
}

}  // namespace trellion::video
