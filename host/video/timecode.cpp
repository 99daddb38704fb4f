#include "host/video/timecode.h"

#include "host/video/video_format.h"

extern "C" {
#include <libavutil/timecode.h>
}

#include <cctype>

namespace trellion::video {
namespace {

const char* tag(const AVDictionary* metadata)
{
    const AVDictionaryEntry* e = av_dict_get(metadata, "timecode", nullptr, 0);
    return e && e->value && *e->value ? e->value : nullptr;
}

// FFmpeg's timecode at rate from text; a usage error naming what when it does not fit.
AVTimecode parse(const std::string& text, AVRational rate, const std::string& what)
{
    check_timecode_text(text);
    AVTimecode tc{};
    if (rate.num <= 0 || rate.den <= 0 || av_timecode_init_from_string(&tc, rate, text.c_str(), nullptr) < 0)
        throw VideoUsageError(what + " " + text + ": not a timecode at " + std::to_string(rate.num) +
            (rate.den == 1 ? "" : "/" + std::to_string(rate.den)) + " frames a second");
    const int frames = 10 * (text[9] - '0') + (text[10] - '0');
    if (frames >= static_cast<int>(tc.fps))
        throw VideoUsageError(what + " " + text + ": frame " + std::to_string(frames) + " is past the " +
            std::to_string(tc.fps) + " frames a second of the clip");
    return tc;
}

}  // namespace

std::optional<std::string> clip_timecode(const AVFormatContext* container, int video_stream)
{
    if (video_stream >= 0 && video_stream < static_cast<int>(container->nb_streams))
        if (const char* t = tag(container->streams[video_stream]->metadata)) return std::string(t);
    if (const char* t = tag(container->metadata)) return std::string(t);
    for (unsigned i = 0; i < container->nb_streams; ++i)
        if (const char* t = tag(container->streams[i]->metadata)) return std::string(t);
    return std::nullopt;
}

void check_timecode_text(const std::string& text)
{
    bool ok = text.size() == 11;
    for (size_t i = 0; ok && i < text.size(); ++i) {
        if (i == 2 || i == 5)
            ok = text[i] == ':';
        else if (i == 8)
            ok = text[i] == ':' || text[i] == ';';
        else
            ok = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    ok = ok && text[3] < '6' && text[6] < '6';
    if (!ok)
        throw VideoUsageError("--timecode " + text + ": a timecode is HH:MM:SS:FF (HH:MM:SS;FF when it drops frames)");
}

std::string timecode_after(const std::string& start, AVRational rate, int64_t frames, const std::string& what)
{
    AVTimecode tc = parse(start, rate, what);
    char text[AV_TIMECODE_STR_SIZE];
    // FFmpeg counts frames in an int and wraps at 24 hours, as timecode does.
    const int64_t day = int64_t(tc.fps) * 86400;
    const int64_t n = day > 0 ? frames % day : frames;
    return av_timecode_make_string(&tc, text, static_cast<int>(n));
}

// An image header stores the frames in its word's low byte and the hours in its high one
// (OpenEXR's TimeCode, as OpenImageIO hands DPX's too); FFmpeg's SMPTE word the other way round,
// the flags moving with their bytes (drop frame: bit 6 and bit 30).
uint32_t swapped(uint32_t word)
{
    return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

uint32_t smpte_word(const std::string& start, AVRational rate, int64_t frames)
{
    AVTimecode tc = parse(start, rate, "timecode");
    const int64_t day = int64_t(tc.fps) * 86400;
    return swapped(av_timecode_get_smpte_from_framenum(&tc, static_cast<int>(day > 0 ? frames % day : frames)));
}

std::string timecode_of_word(uint32_t word, AVRational rate)
{
    char text[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_smpte_tc_string2(text, rate, swapped(word), 0, 0);
}

}  // namespace trellion::video
