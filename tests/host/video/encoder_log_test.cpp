// The encoders' own log lines: x265 prints its settings and SVT-AV1 a banner on standard error
// unless told otherwise. A clip render says nothing on standard error but what trellion itself
// has to say, and with --quiet nothing at all.
#include <gtest/gtest.h>

#include "tests/support/clips.h"

namespace {

using trellion_test::TempDir;

TEST(EncoderLog, ClipRenderShowsNoEncoderNotices)
{
    TempDir dir;
    const std::string in = dir.file("in.mp4");
    trellion_test::make_clip(in, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 6, false, "128x96");
    const struct {
        const char* codec;
        const char* out;
    } cases[] = {{"libx264", "x264.mp4"}, {"libx265", "x265.mp4"}, {"libsvtav1", "svt.mkv"}};
    std::string missing;
    for (const auto& c : cases) {
        if (!trellion_test::has_encoder(c.codec)) {
            missing += std::string(missing.empty() ? "" : ", ") + c.codec;
            continue;
        }
        for (bool quiet : {true, false}) {
            // Standard error is a file here, so no progress bar: whatever appears is a log line.
            std::vector<std::string> args = {in, dir.file(c.out), "--codec", c.codec, "-y"};
            if (quiet) args.push_back("--quiet");
            const trellion_test::RunResult r = trellion_test::run_render(args);
            ASSERT_EQ(r.status, 0) << c.codec << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.codec << (quiet ? " with --quiet" : " without --quiet");
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "this FFmpeg has no " << missing << " encoder (the others were run)";
}

}  // namespace
