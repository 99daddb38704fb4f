// The one shell quoting of the farm's scripts and printed commands and of the preview's render
// command: a POSIX shell must read every line back as the very words it was made from.
#include "host/text/shell_words.h"

#include "tests/support/programs.h"

#include <gtest/gtest.h>

using namespace trellion;

TEST(ShellWords, AShellReadsEveryWordBackAsItWas)
{
    const std::vector<std::string> words = {"plain/path-1.png", "", "two words", "#starts-a-comment", "a#b", "it's",
        "'", "$HOME", "`id`", "a;b|c&d", "*.png", "~", "back\\slash", "tab\there", "new\nline", "{1..3}", "quote\"d",
        "!bang", "caf\xc3\xa9", "x=1", "--frames=1-9", "%04d", "user@host:/a,b"};
    if (!trellion_test::on_path("sh")) GTEST_SKIP() << "no sh on PATH to read the line back";
    // printf repeats its format for each word: one word a line, ended by a NUL-free marker.
    const trellion_test::RunResult r =
        trellion_test::run_program({"sh", "-c", "printf '%s<\\n' " + shell_words(words)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const std::string& w : words) expected += w + "<\n";
    EXPECT_EQ(r.out, expected);
}

TEST(ShellWords, PlainWordsStayAsTheyAreAndTheRestAreQuoted)
{
    EXPECT_EQ(shell_quote("frames/shot.%04d.exr"), "frames/shot.%04d.exr");
    EXPECT_EQ(shell_quote("--vignette-amount=40"), "--vignette-amount=40");
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("#1.png"), "'#1.png'");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}
