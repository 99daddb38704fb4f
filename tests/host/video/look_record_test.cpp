// The look recorded in a clip: its comment holds the settings that made the pictures, after
// the input's own comment, in every container that keeps one; a render of that clip replaces
// the record it read. Frames written from a clip record theirs, which --skip-existing checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clips.h"

namespace {

using trellion_test::run_program;
using trellion_test::run_render;
using trellion_test::TempDir;
using Result = trellion_test::RunResult;
using trellion_test::read_file;

// The clip's comment tag as ffprobe reads it (Matroska's COMMENT too); "" if none.
std::string clip_comment(const std::string& path)
{
    const Result r = run_program(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags=comment,COMMENT", "-of", "default=nw=1:nk=1", path});
    std::string t = r.out;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

TEST(LookRecord, ClipsCarryTheLookAfterTheirOwnComment)
{
    TempDir dir;
    const std::string in = dir.file("in.mkv");
    const Result made = run_program({FFMPEG_PROGRAM, "-v", "error", "-f", "lavfi", "-i",
        "testsrc2=size=64x48:rate=24:duration=1", "-metadata", "comment=plate 12, take 3", "-c:v", "ffv1", in});
    if (made.status == 127) GTEST_SKIP() << "ffmpeg cannot be started";
    ASSERT_EQ(made.status, 0) << made.err;
    if (run_program({"ffprobe", "-version"}).status == 127) GTEST_SKIP() << "ffprobe cannot be started";
    const Result saved =
        run_render({in, dir.file("first.mkv"), "--contrast", "30", "--save-preset", dir.file("a.preset"), "-q"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string look = read_file(dir.file("a.preset"));
    // ffprobe prints the tag's lines as they are; the record's last newline is the tag's end.
    const std::string want = "plate 12, take 3\n\n" + look.substr(0, look.size() - 1);
    for (const char* out : {"o.mp4", "o.mov", "o.mkv", "o.webm"}) {
        SCOPED_TRACE(out);
        const Result r = run_render({in, dir.file(out), "--contrast", "30", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(clip_comment(dir.file(out)), want);
    }
    // A render of a render: its own look replaces the one it read, the input's words stay.
    const Result again = run_render(
        {dir.file("o.mov"), dir.file("again.mov"), "--contrast", "50", "--save-preset", dir.file("b.preset"), "-q"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string other = read_file(dir.file("b.preset"));
    EXPECT_EQ(clip_comment(dir.file("again.mov")), "plate 12, take 3\n\n" + other.substr(0, other.size() - 1));
}

// Frames written from a clip record the look as frames from frames do: --skip-existing keeps
// those of the same settings, and names those of others instead of mixing two looks.
TEST(LookRecord, SkipExistingChecksFramesWrittenFromAClip)
{
    TempDir dir;
    const std::string in = dir.file("in.mp4");
    const Result made = run_program({FFMPEG_PROGRAM, "-v", "error", "-f", "lavfi", "-i",
        "testsrc2=size=64x48:rate=24:duration=1", "-c:v", "libx264", in});
    if (made.status == 127) GTEST_SKIP() << "ffmpeg cannot be started";
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* out : {"f.%04d.exr", "f.%04d.png", "f.%04d.tif"}) {
        SCOPED_TRACE(out);
        const std::string pattern = dir.file(out);
        ASSERT_EQ(run_render({in, pattern, "--frames", "0-3", "--contrast", "30", "-q"}).status, 0);
        const Result same = run_render({in, pattern, "--frames", "0-5", "--contrast", "30", "--skip-existing"});
        ASSERT_EQ(same.status, 0) << same.err;
        EXPECT_NE(same.err.find("kept 4 output frames already on disk"), std::string::npos) << same.err;
        const Result other = run_render({in, pattern, "--frames", "0-7", "--contrast", "31", "--skip-existing"});
        EXPECT_EQ(other.status, 1) << other.err;
        EXPECT_NE(other.err.find("6 output frames on disk were made with other settings"), std::string::npos)
            << other.err;
        std::string first = out;
        first.replace(first.find("%04d"), 4, "0000");
        EXPECT_NE(other.err.find(dir.file(first)), std::string::npos) << other.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(out).replace(2, 4, "0007"))));
    }
}

}  // namespace
