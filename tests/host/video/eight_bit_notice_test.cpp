// A source deeper than 8 bits written into a clip of 8 loses its low bits in the file: the
// render says so, naming the format written and the ways to keep them; it says nothing where
// the output keeps them, where --pix-fmt chose the format, where the source has only 8 bits,
// or under -q.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/clips.h"

namespace {

using trellion_test::run_ffmpeg;
using trellion_test::TempDir;
using Result = trellion_test::RunResult;

struct Case {
    const char* input;
    std::vector<std::string> options;
    const char* output;
    std::vector<const char*> said;  // empty: no word of 8 bits
};

TEST(EightBitOutput, OfADeepSourceIsSaidWithTheWaysToKeepItsBits)
{
    TempDir dir;
    const Result ten = run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=24", "-frames:v", "3", "-pix_fmt",
        "yuv422p10le", "-c:v", "prores_ks", dir.file("ten.mov")});
    if (ten.status == 127) GTEST_SKIP() << "ffmpeg cannot be started";
    ASSERT_EQ(ten.status, 0) << ten.err;
    const Result eight = run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=24", "-frames:v", "3", "-pix_fmt",
        "yuv420p", "-c:v", "libx264", dir.file("eight.mp4")});
    ASSERT_EQ(eight.status, 0) << eight.err;

    const std::vector<Case> cases = {
        {"ten.mov", {}, "out.mp4",
            {"ten.mov has 10 bits per component, rendered at 16; ", "out.mp4 is written with 8 (yuv420p, libx264)",
                "--pix-fmt yuv420p10le keeps 10", ".mov (ProRes 422 HQ, 10 bits)"}},
        // An encoder with no deeper format: only the master is offered.
        {"ten.mov", {}, "out.avi", {"out.avi is written with 8 (yuv420p, mpeg4): a master in .mov"}},
        {"ten.mov", {}, "out.mov", {}},
        {"ten.mov", {}, "out.mkv", {}},
        {"ten.mov", {"--pix-fmt", "yuv420p"}, "asked.mp4", {}},
        {"ten.mov", {"--bits", "8"}, "eight-bit-render.mp4", {}},
        {"ten.mov", {"-q"}, "quiet.mp4", {}},
        {"eight.mp4", {}, "from-eight.mp4", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {dir.file(c.input), dir.file(c.output)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = trellion_test::run_render(args);
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err.find("is written with 8"), std::string::npos) << c.output << ": " << r.err;
        }
        for (const char* said : c.said)
            EXPECT_NE(r.err.find(said), std::string::npos) << c.output << ": \"" << said << "\" in: " << r.err;
    }
}

}  // namespace
