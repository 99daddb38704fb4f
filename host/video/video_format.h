// Choices about video files that need no open file: which paths are clips, which encoder and
// pixel format a render is written with, how a clip's colour is read, and the parsing of the
// video options. Pure functions, so they are cheap to test and to fuzz.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/errors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

namespace trellion::video {

// A failure reading or writing a clip (exit status 1); the text names the file.
struct VideoError : Failure {
    using Failure::Failure;
};

// A video option that cannot be used (exit status 2), e.g. an unknown codec or a bad --fps.
struct VideoUsageError : UsageError {
    using UsageError::UsageError;
};

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// Throws VideoError "PATH: REASON", with FFmpeg's text for a negative code.
[[noreturn]] void fail_on_file(const std::string& path, const std::string& reason, int code = 0);

// Keeps FFmpeg's own log lines off standard error: failures reach the user as this host's
// messages, which name the file. TRELLION_FFMPEG_LOG=1 shows them for debugging.
void quiet_ffmpeg_log();
// Whether TRELLION_FFMPEG_LOG asked for the log: the encoders that keep a log of their own
// (x265, SVT-AV1) then show theirs too.
bool ffmpeg_log_shown();

// The errors FFmpeg reports through a context (a demuxer's AVFormatContext, say) while it is
// watched: a demuxer that meets a damaged element says so, skips it and reads on, so its
// report is the only sign. take_logged_error gives the first since the last call, or "".
void watch_ffmpeg_errors(const void* context);
void unwatch_ffmpeg_errors(const void* context);
std::string take_logged_error(const void* context);

// True when the path's extension names a container FFmpeg writes that is not a still-image
// format (".mp4", ".mov", ".mkv", ...). Frame patterns and still formats are not clips.
bool is_video_output_path(const std::string& path);

// True when the file exists and FFmpeg recognises its content as a clip rather than a
// single image; a missing or unreadable file falls back to its extension. A name that
// OpenImageIO reads as a still (".png", ".exr", ".gif", ...) is never a clip.
bool is_video_input_path(const std::string& path);

// The container written for an output path; throws VideoUsageError when none fits.
const AVOutputFormat* output_format_for(const std::string& path);

// The encoder for an output: `name` when given (throws VideoUsageError if it is unknown, not a
// video encoder, or the container cannot hold it), else the one the extension implies: H.264
// through libx264 in .mp4/.m4v/.ts, ProRes (prores_ks) in .mov, FFV1 in .mkv, and otherwise the
// container's own default.
const AVCodec* choose_encoder(const AVOutputFormat* format, const std::string& path, const std::string& name);

// The pixel format an encoder is fed. The source's own format is kept when the encoder takes
// it at the render's depth; otherwise a 16-bit render goes to a format of more than 8 bits when
// the encoder has one, an 8-bit render to an 8-bit one. RGB sources stay RGB for lossless
// encoders; for lossy ones they go to 4:2:0 like a camera file. Full-range "yuvj" formats are
// never chosen: the range is declared by the colour tags instead. A size that subsampled
// chroma does not divide (odd for 4:2:0) gets full chroma where the encoder has it.
AVPixelFormat choose_pixel_format(
    const AVCodec* codec, AVPixelFormat source, bool deep, bool alpha, int width = 64, int height = 64);

// The pixel format a clip is written in. `requested` (--pix-fmt) when given: it must be one the
// encoder takes (VideoUsageError otherwise). Else, in the containers made for playing (.mp4,
// .m4v, .ts), 8-bit 4:2:0 where the encoder has it and the size allows, since browsers and
// common players refuse deeper or fuller formats; elsewhere (the mastering containers .mov
// and .mkv among them) choose_pixel_format's choice.
AVPixelFormat output_pixel_format(const AVCodec* codec, const std::string& path, const std::string& requested,
    AVPixelFormat source, bool deep, bool alpha, int width, int height);

// True for the extensions whose clips are meant to play everywhere (.mp4, .m4v, .ts, ...).
bool is_playback_container(const std::string& path);

// Bits per component of a pixel format (the largest component), and whether it is RGB or
// has alpha.
int pixel_format_bits(AVPixelFormat format);
bool pixel_format_is_rgb(AVPixelFormat format);
bool pixel_format_has_alpha(AVPixelFormat format);

// A deprecated full-range "yuvj" format as its plain equivalent, with the range it implied.
AVPixelFormat plain_pixel_format(AVPixelFormat format, AVColorRange* range);

// The YUV matrix a picture is converted with: the declared one, else BT.709 for pictures of
// HD size and more (720 rows or 1280 columns), BT.601 below, as cameras and players assume.
AVColorSpace effective_matrix(AVColorSpace declared, int width, int height);

// The range a YUV picture is read with: the declared one, else limited (studio) range.
AVColorRange effective_range(AVColorRange declared);

// The value swscale's coefficient tables are looked up with for a matrix.
int swscale_matrix(AVColorSpace matrix);

// "--fps": a positive frame rate as a decimal ("25", "23.976", "29.97"), a fraction
// ("30000/1001") or an FFmpeg name ("ntsc", "pal", "film"). The usual NTSC decimals give the
// exact 1001 fractions. Throws VideoUsageError.
AVRational parse_frame_rate(const std::string& text);

// "--bitrate": bits per second, with an optional k, M or G suffix (powers of 1000), e.g.
// "8M", "2500k", "1500000". Throws VideoUsageError.
int64_t parse_bitrate(const std::string& text);

// "--crf": a constant-rate factor from 0 to 63 (each encoder limits it further). Throws
// VideoUsageError.
double parse_crf(const std::string& text);

}  // namespace trellion::video
