// What the user is told when a clip's pictures are written in a format that loses something
// players or a later grade would want: chroma kept whole where 4:2:0 is expected, or bits.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "host/video/video_reader.h"

namespace trellion::video {

// A clip for playback is 4:2:0, which players expect; an odd size cannot be, and its chroma
// is kept whole instead (for H.264 the High 4:4:4 profile, which many players and browsers
// refuse). Said, with the ways out, unless --pix-fmt asked for it.
void warn_full_chroma(
    const std::string& target, const std::string& requested, AVPixelFormat chosen, int width, int height);

// A source of more than 8 bits per component, rendered deeper, written with 8 loses its low
// bits in the file: said, with the ways to keep them, unless --pix-fmt chose the format. A
// render at 8 bits (an 8-bit source, or --bits 8) has nothing more to lose.
void notice_eight_bits(const std::string& target, const std::string& requested, AVPixelFormat chosen,
    const AVCodec* codec, bool deep, const VideoReader* source, int source_bits);

}  // namespace trellion::video
