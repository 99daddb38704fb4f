// The pure choices about clips: option parsing, which paths are clips, encoder and pixel
// format choice, the 16-bit value mapping.
#include <gtest/gtest.h>

#include "host/io/image_io.h"
#include "host/video/video_format.h"
#include "host/video/video_pixels.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace trellion::video {
namespace {

// Rates are compared as exact fractions, so a rounded decimal must snap to the broadcast rate it
// stands for: 29.97 gives 30000/1001, not 2997/100. A decimal with no such partner is reduced,
// 12.5 to 25/2.
TEST(VideoOptions, FrameRates)
{
    const struct {
        const char* text;
        int num, den;
    } good[] = {{"24", 24, 1}, {"25", 25, 1}, {"23.976", 24000, 1001}, {"29.97", 30000, 1001}, {"59.94", 60000, 1001},
        {"30000/1001", 30000, 1001}, {"ntsc", 30000, 1001}, {"12.5", 25, 2}};
    for (const auto& g : good) {
        const AVRational r = parse_frame_rate(g.text);
        EXPECT_EQ(r.num, g.num) << g.text;
        EXPECT_EQ(r.den, g.den) << g.text;
    }
    // The whole text must be a rate: "24 fps" fails despite its valid start. "5000" is well
    // formed, so it fails only on an upper limit.
    for (const char* bad : {"", "0", "-24", "abc", "24/0", "nan", "inf", "1e9", "24 fps", "5000"})
        EXPECT_THROW(parse_frame_rate(bad), VideoUsageError) << bad;
}

// Suffixes are decimal, not binary: 1.5M is 1.5 x 1000000, the same as the plain 1500000.
TEST(VideoOptions, BitRatesAndCrf)
{
    EXPECT_EQ(parse_bitrate("8M"), 8000000);
    EXPECT_EQ(parse_bitrate("2500k"), 2500000);
    EXPECT_EQ(parse_bitrate("1.5M"), 1500000);
    EXPECT_EQ(parse_bitrate("1500000"), 1500000);
    // "10" is a plain number refused for being too small, and 1e20 is beyond what the int64_t in
    // EncodeSettings can hold.
    for (const char* bad : {"", "M", "8X", "-8M", "1.2.3M", "0", "10", "nan", "1e20"})
        EXPECT_THROW(parse_bitrate(bad), VideoUsageError) << bad;
    // Exact comparison works because 18, 0 and 22.5 have exact binary forms. Zero is a real
    // setting, distinct from an unset crf.
    EXPECT_EQ(parse_crf("18"), 18.0);
    EXPECT_EQ(parse_crf("0"), 0.0);
    EXPECT_EQ(parse_crf("22.5"), 22.5);
    // "0x10" and "1e1" would be 16 and 10 to strtod, both in range, so the parser has to be
    // stricter than that. An encoder's own narrower limit is checked later, when the writer is set
    // up.
    for (const char* bad : {"", "-1", "64", "nan", "inf", "0x10", "18 ", "1e1"})
        EXPECT_THROW(parse_crf(bad), VideoUsageError) << bad;
}

TEST(VideoPaths, ClipsAreKnownByExtension)
{
    for (const char* clip : {"a.mp4", "dir.x/b.MOV", "c.mkv", "d.webm", "e.avi"})
        EXPECT_TRUE(is_video_output_path(clip)) << clip;
    // The last two kinds of trap are a bare "mp4" with no dot, and a dot that belongs to the
    // directory.
    for (const char* still : {"a.png", "b.tif", "c.exr", "mp4", "dir.mp4/frame", "shot.dpx"})
        EXPECT_FALSE(is_video_output_path(still)) << still;
}

TEST(VideoPaths, StillNamesAreNeverClips)
{
    // None of these files is created, so the answer has to come from the name alone. A missing
    // clip is then still treated as a clip.
    for (const char* still : {"missing.png", "x.EXR", "y.tif", "z.gif", "w.jpg", "shot.dpx"})
        EXPECT_FALSE(is_video_input_path(still)) << still;
    for (const char* clip : {"missing.mp4", "missing.MOV", "missing.mkv"})
        EXPECT_TRUE(is_video_input_path(clip)) << clip;
}

TEST(VideoEncoders, DefaultsFollowTheExtension)
{
    const struct {
        const char* path;
        const char* codec;
    } cases[] = {{"a.mp4", "libx264"}, {"a.mov", "prores_ks"}, {"a.mkv", "ffv1"}};
    // An empty encoder name leaves the choice to the extension.
    for (const auto& c : cases)
        EXPECT_STREQ(choose_encoder(output_format_for(c.path), c.path, "")->name, c.codec) << c.path;
    EXPECT_STREQ(choose_encoder(output_format_for("a.mkv"), "a.mkv", "libx264")->name, "libx264");
    // Three separate refusals: an unknown name, an encoder for sound, and a video encoder the
    // container has no place for.
    EXPECT_THROW(choose_encoder(output_format_for("a.mp4"), "a.mp4", "no-such-codec"), VideoUsageError);
    EXPECT_THROW(choose_encoder(output_format_for("a.mp4"), "a.mp4", "aac"), VideoUsageError);
    EXPECT_THROW(choose_encoder(output_format_for("a.mp4"), "a.mp4", "ffv1"), VideoUsageError);  // mp4 cannot hold it
}

TEST(VideoEncoders, PixelFormatKeepsSourceAndDepth)
{
    // A source of AV_PIX_FMT_NONE means there is no source clip. Where the encoder allows, chroma
    // layout follows the source and depth follows `deep`: 8-bit 4:2:0 with deep set becomes 10-bit
    // 4:2:0.
    const struct {
        const char* codec;
        AVPixelFormat source;
        bool deep;
        AVPixelFormat expected;
    } cases[] = {
        {"libx264", AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P},
        {"libx264", AV_PIX_FMT_YUV422P10LE, true, AV_PIX_FMT_YUV422P10LE},
        {"libx264", AV_PIX_FMT_YUV420P, true, AV_PIX_FMT_YUV420P10LE},   // --bits 16: more than 8 bits
        {"libx264", AV_PIX_FMT_YUV420P10LE, false, AV_PIX_FMT_YUV420P},  // --bits 8
        {"libx264", AV_PIX_FMT_YUVJ420P, false, AV_PIX_FMT_YUV420P},     // range goes in the tags
        {"libx264", AV_PIX_FMT_NONE, false, AV_PIX_FMT_YUV420P},         // frames made into a clip
        {"libx264", AV_PIX_FMT_BGR0, false, AV_PIX_FMT_YUV420P},
        {"prores_ks", AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV422P10LE},  // all ProRes is 10-bit
        {"prores_ks", AV_PIX_FMT_YUV422P10LE, true, AV_PIX_FMT_YUV422P10LE},
        {"ffv1", AV_PIX_FMT_BGR0, false, AV_PIX_FMT_BGR0},
        {"ffv1", AV_PIX_FMT_GBRP16LE, true, AV_PIX_FMT_GBRP16LE},
        {"ffv1", AV_PIX_FMT_NONE, true, AV_PIX_FMT_RGB48LE},  // a lossless master of frames stays RGB
        {"ffv1", AV_PIX_FMT_YUV422P10LE, true, AV_PIX_FMT_YUV422P10LE},
    };
    for (const auto& c : cases) {
        const AVCodec* codec = avcodec_find_encoder_by_name(c.codec);
        // An FFmpeg build may lack an encoder; stop here rather than pass null on.
        ASSERT_TRUE(codec) << c.codec;
        const AVPixelFormat got = choose_pixel_format(codec, c.source, c.deep, false);
        // av_get_pix_fmt_name returns null for AV_PIX_FMT_NONE, which must not be streamed.
        EXPECT_EQ(got, c.expected) << c.codec << " from "
                                   << (c.source == AV_PIX_FMT_NONE ? "frames" : av_get_pix_fmt_name(c.source))
                                   << (c.deep ? " deep" : "") << ": got " << av_get_pix_fmt_name(got);
    }
}

// 4:2:0 halves both dimensions and 4:2:2 only the width. So 64x47 can keep 4:2:2, while a width of
// 63 needs 4:4:4.
TEST(VideoEncoders, OddSizesGetFullChroma)
{
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    EXPECT_EQ(choose_pixel_format(x264, AV_PIX_FMT_NONE, false, false, 63, 48), AV_PIX_FMT_YUV444P);
    EXPECT_EQ(choose_pixel_format(x264, AV_PIX_FMT_NONE, false, false, 64, 47), AV_PIX_FMT_YUV422P);
    EXPECT_EQ(choose_pixel_format(x264, AV_PIX_FMT_NONE, true, false, 63, 47), AV_PIX_FMT_YUV444P10LE);
    EXPECT_EQ(choose_pixel_format(x264, AV_PIX_FMT_NONE, false, false, 64, 48), AV_PIX_FMT_YUV420P);
}

TEST(VideoPixels, SixteenBitValuesMapLikeImageFiles)
{
    // The counter is wider than the values because a uint16_t would wrap from 65535 to 0 and loop
    // forever.
    for (uint32_t v = 0; v <= 65535; ++v) ASSERT_EQ(to_plugin16(static_cast<uint16_t>(v)), to_deep(v, 65535)) << v;
    for (uint32_t c = 0; c <= 32768; ++c) {
        ASSERT_EQ(from_plugin16(static_cast<uint16_t>(c)), from_deep(static_cast<uint16_t>(c), 65535)) << c;
        // Only this direction is exact: 65536 file values share 32769 plug-in values, so the
        // reverse trip must merge some.
        ASSERT_EQ(to_plugin16(from_plugin16(static_cast<uint16_t>(c))), c) << c;
    }
    // Values above 32768 clamp to white. Scaled without a clamp, 40000 would give about 79999,
    // which overflows 16 bits.
    EXPECT_EQ(from_plugin16(40000), 65535);
    EXPECT_EQ(from_plugin16(65535), 65535);
}

TEST(VideoColour, DefaultsWhenTheClipSaysNothing)
{
    // Picture size decides only when the matrix is unspecified. A declared one wins even where the
    // size suggests otherwise, as with BT.709 at 64x48.
    EXPECT_EQ(effective_matrix(AVCOL_SPC_UNSPECIFIED, 720, 576), AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(effective_matrix(AVCOL_SPC_UNSPECIFIED, 1920, 1080), AVCOL_SPC_BT709);
    EXPECT_EQ(effective_matrix(AVCOL_SPC_BT470BG, 1920, 1080), AVCOL_SPC_BT470BG);
    EXPECT_EQ(effective_matrix(AVCOL_SPC_BT709, 64, 48), AVCOL_SPC_BT709);
    EXPECT_EQ(effective_range(AVCOL_RANGE_UNSPECIFIED), AVCOL_RANGE_MPEG);
    EXPECT_EQ(effective_range(AVCOL_RANGE_JPEG), AVCOL_RANGE_JPEG);
}

}  // namespace
}  // namespace trellion::video
