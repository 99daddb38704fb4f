// The farm job manifest as untrusted input: a hand-edited or damaged one is refused with the
// file and the line, and the commands rebuilt from one that is accepted hold nothing but the
// words of its fields.
#include "host/errors.h"
#include "host/farm/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trellion::Failure;
using trellion::farm::Manifest;

// A job of frames 1-24 in chunks of 10, resumed once for frames 11-15.
const std::string kGood = "# trellion farm job: what was asked, and what was queued when\n"
                          "scheduler slurm\n"                         // 2
                          "trellion /opt/trellion/bin/trellion\n"     // 3
                          "module /opt/trellion/lib/Trellion.so\n"    // 4
                          "input /shots/in.%04d.exr\n"                // 5
                          "output /shots/graded/out.%04d.exr\n"       // 6
                          "frames 1-24\n"                             // 7
                          "chunk 10\n"                                // 8
                          "task-output /shots/graded/out.%04d.exr\n"  // 9
                          "clip-output 0\n"                           // 10
                          "overwrite 0\n"                             // 11
                          "submitted 1798990000\n"                    // 12
                          "option-1 --contrast 40\n"                  // 13
                          "option-2 --x-process-type Type 1\n"        // 14
                          "partition render\n"                        // 15
                          "sbatch-arg-1 --exclusive\n"                // 16
                          "chunks 1-10 11-20 21-24\n"                 // 17
                          "ranges-1 1-10 11-20 21-24\n"               // 18
                          "job-1 41\n"                                // 19
                          "ranges-2 11-15\n"                          // 20
                          "job-2 57\n";                               // 21

// Swaps one line of the text for by. The newline goes out with the line, so by brings its own "\n"
// to keep the line count, and an empty by deletes the line and moves the later ones up by one. The
// match is not tied to the start of a line, so line is given whole: a text that is also the tail
// of an earlier line would be changed there.
std::string replaced(const std::string& text, const std::string& line, const std::string& by)
{
    std::string t = text;
    const size_t at = t.find(line + "\n");
    // If kGood is edited and a case's line is gone, the test stops here; otherwise undamaged text
    // would go to parse() and the case would test nothing.
    if (at == std::string::npos) throw std::logic_error("no line " + line);
    t.replace(at, line.size() + 1, by);
    return t;
}

// Gives the message parse() refuses text with. Failure alone is caught, so another kind of
// exception leaves the helper and fails the calling test. The path is a label for the messages;
// the text comes from memory.
std::string refusal(const std::string& text)
{
    try {
        Manifest::parse(text, "/jobs/shot.farm/manifest");
    } catch (const Failure& e) {
        return e.what();
    }
    // Empty stands for accepted.
    return "";
}

TEST(FarmManifest, GoodManifestReadsBackAndRebuildsItsCommands)
{
    const Manifest m = Manifest::parse(kGood, "/jobs/shot.farm/manifest");
    // Two, from job-1 and job-2. ranges() below counts submissions from 1 in the same way.
    EXPECT_EQ(m.submissions(), 2);
    EXPECT_EQ(m.frames().first, 1);
    EXPECT_EQ(m.frames().last, 24);
    // Fatal, since the next line indexes the first range.
    ASSERT_EQ(m.ranges(2).size(), 1u);
    EXPECT_EQ(m.ranges(2)[0].first, 11);
    // Numbered keys are asked for by their stem: sbatch-arg finds sbatch-arg-1.
    EXPECT_EQ(m.numbered("sbatch-arg"), std::vector<std::string>{"--exclusive"});
    // Compares two passes of text(), not text() with kGood, so it asks for a stable form without
    // asking that the comment line survive.
    EXPECT_EQ(Manifest::parse(m.text(), "again").text(), m.text());
    // Type 1 gets single quotes for its space, while $range and $threads stay in double quotes for
    // the shell that runs the task to fill in. The partition and the sbatch argument have no place
    // in this command, and the exact comparison would show them.
    EXPECT_EQ(trellion::farm::render_command(m),
        "/opt/trellion/bin/trellion --plugin /opt/trellion/lib/Trellion.so render /shots/in.%04d.exr "
        "/shots/graded/out.%04d.exr --contrast 40 --x-process-type 'Type 1' --quiet --frames \"$range\" "
        "--threads \"$threads\"");
}

// Each damage names the manifest and its line, and says what is wrong.
// The render options a job forwards are fields of their own, rebuilt into the task's and the
// encode's commands in the order written.
TEST(FarmManifest, ForwardedRenderOptionsReachTheirCommands)
{
    std::string text = replaced(kGood, "clip-output 0", "clip-output 1\n");
    // One line becomes five, numbered 2 to 6, so with option-1 the sequence has no gap.
    text = replaced(text, "option-2 --x-process-type Type 1",
        "option-2 --layer data\noption-3 --alpha premultiplied\noption-4 --max-memory 536870912\n"
        "option-5 --colorspace linear\noption-6 --output-colorspace sRGB\n");
    // The encode's options count from 1 on their own. The semicolon in the timecode would end a
    // command in a shell, so this value tests the quoting.
    text += "encode-option-1 --audio-codec aac\nencode-option-2 --timecode 01:00:10;02\n"
            "encode-option-3 --output-colorspace Rec709\nencode-option-4 --audio /shots/beep.wav\n";
    const Manifest m = Manifest::parse(text, "/jobs/shot.farm/manifest");
    const std::string task = trellion::farm::render_command(m);
    // The run starts at the fixture's --contrast and ends at --quiet, so a lost, added or
    // reordered option among the six breaks the match.
    EXPECT_NE(task.find("--contrast 40 --layer data --alpha premultiplied --max-memory 536870912 --colorspace "
                        "linear --output-colorspace sRGB --quiet"),
        std::string::npos)
        << task;
    // An encode option must not leak into the command the tasks run.
    EXPECT_EQ(task.find("--audio-codec"), std::string::npos) << task;
    const std::string encode = trellion::farm::encode_command(m);
    // The encode's own --output-colorspace comes after the tasks' and wins.
    EXPECT_NE(encode.find("--output-colorspace sRGB --frames 1-24"), std::string::npos) << encode;
    // The single quotes keep the timecode's semicolon from the shell, and --threads at the end
    // shows that nothing slipped in after the fourth option.
    EXPECT_NE(encode.find("--audio-codec aac --timecode '01:00:10;02' --output-colorspace Rec709 --audio "
                          "/shots/beep.wav --threads"),
        std::string::npos)
        << encode;
}

TEST(FarmManifest, DamageIsRefusedNamingTheLine)
{
    struct Case {
        const char* what;
        // A std::string because one case holds a NUL, at which a C string would end.
        std::string text;
        // Begins with the manifest's file name; the check puts the folder in front.
        std::string expected;  // in the message
    };
    // The range cases play against frames 1-24: 21-9999 starts inside and ends outside, 0-15
    // starts one frame too early, and 5-20 is inside but begins before 1-10 has ended. 0-999999999
    // is a billion frames against a bound of a million. The last text is a single byte over
    // kMaxManifestBytes.
    const std::vector<Case> cases = {
        {"a command line added", kGood + "render touch /tmp/owned\n", "manifest:22: 'render' holds a command"},
        {"a key again, the last one winning before", kGood + "input /elsewhere/x.%04d.exr\n",
            "manifest:22: 'input' again (first on line 5)"},
        {"an unknown key", replaced(kGood, "partition render", "parition render\n"),
            "manifest:15: 'parition' is not a manifest key"},
        {"no value", replaced(kGood, "partition render", "partition\n"), "manifest:15: \"partition\" is not a"},
        {"an empty value", replaced(kGood, "partition render", "partition \n"),
            "manifest:15: 'partition' has no value"},
        {"a carriage return", replaced(kGood, "partition render", "partition render\r\n"),
            "manifest:15: holds a carriage return"},
        {"a NUL", replaced(kGood, "partition render", std::string("partition re") + '\0' + "nder\n"),
            "manifest:15: holds the control character 0x00"},
        {"frames that are no range", replaced(kGood, "frames 1-24", "frames 1-x\n"),
            "manifest:7: 'frames' is not a frame range"},
        {"frames backwards", replaced(kGood, "frames 1-24", "frames 24-1\n"), "manifest:7: 'frames' is not"},
        {"frames past the bound", replaced(kGood, "frames 1-24", "frames 0-999999999\n"),
            "manifest:7: 'frames' holds more than 1000000 frames"},
        {"a range past the frames", replaced(kGood, "ranges-1 1-10 11-20 21-24", "ranges-1 1-10 11-20 21-9999\n"),
            "manifest:18: 'ranges-1': 21-9999 is not within the frames 1-24"},
        {"a range before the frames", replaced(kGood, "ranges-2 11-15", "ranges-2 0-15\n"),
            "manifest:20: 'ranges-2': 0-15 is not within"},
        {"a chunk past the frames", replaced(kGood, "chunks 1-10 11-20 21-24", "chunks 1-10 11-20 21-99999\n"),
            "manifest:17: 'chunks': 21-99999 is not within the frames 1-24"},
        {"chunks overlapping", replaced(kGood, "chunks 1-10 11-20 21-24", "chunks 1-10 5-20 21-24\n"),
            "manifest:17: 'chunks': 5-20 does not follow 1-10"},
        {"two spaces in ranges", replaced(kGood, "chunks 1-10 11-20 21-24", "chunks 1-10  11-24\n"),
            "manifest:17: 'chunks' is not frame ranges"},
        {"a job without its ranges", replaced(kGood, "ranges-2 11-15", ""), "manifest:20: 'job-2' without 'ranges-2'"},
        {"a gap in the jobs", replaced(kGood, "job-2 57", "job-3 57\n"), "manifest:21: 'job-3' without 'job-2'"},
        {"a job id that is no number", replaced(kGood, "job-1 41", "job-1 41;touch x\n"),
            "manifest:19: 'job-1' is not a job id"},
        {"an option the command sets itself", replaced(kGood, "option-1 --contrast 40", "option-1 --frames 1-999\n"),
            "manifest:13: 'option-1' is not \"--name value\""},
        {"an option that is no option", replaced(kGood, "option-1 --contrast 40", "option-1 ; touch x\n"),
            "manifest:13: 'option-1' is not"},
        {"a layer that is none", replaced(kGood, "option-1 --contrast 40", "option-1 --layer window\n"),
            "manifest:13: 'option-1' is not a value of --layer, which takes one of display|data"},
        {"an alpha that is none", replaced(kGood, "option-1 --contrast 40", "option-1 --alpha associated\n"),
            "manifest:13: 'option-1' is not a value of --alpha"},
        {"a memory size that is none", replaced(kGood, "option-1 --contrast 40", "option-1 --max-memory 4T\n"),
            "manifest:13: 'option-1' is not a value of --max-memory"},
        {"a timecode that is none", replaced(kGood, "option-1 --contrast 40", "option-1 --timecode 1:00:00:00\n"),
            "manifest:13: 'option-1' is not a value of --timecode"},
        {"a timecode frame that is none", replaced(kGood, "option-1 --contrast 40", "option-1 --timecode-at -3\n"),
            "manifest:13: 'option-1' is not a value of --timecode-at"},
        {"an encode option among the tasks'", replaced(kGood, "option-1 --contrast 40", "option-1 --audio-codec aac\n"),
            "manifest:13: 'option-1' is not an option of the tasks' render (--audio-codec)"},
        {"a render option among the encode's", kGood + "encode-option-1 --contrast 40\n",
            "manifest:22: 'encode-option-1' is not an option of the clip's encode (--contrast)"},
        {"a sound file by a relative path", kGood + "encode-option-1 --audio tone.wav\n",
            "manifest:22: 'encode-option-1' is not a value of --audio, which takes an absolute path"},
        {"a relative path", replaced(kGood, "module /opt/trellion/lib/Trellion.so", "module Trellion.so\n"),
            "manifest:4: 'module' is not an absolute path"},
        {"a task output with two frame fields",
            replaced(kGood, "task-output /shots/graded/out.%04d.exr", "task-output /shots/%04d/out.%04d.exr\n"),
            "manifest:9: 'task-output' is"},
        {"a flag that is not 0 or 1", replaced(kGood, "overwrite 0", "overwrite yes\n"),
            "manifest:11: 'overwrite' is not 0 or 1"},
        {"a number with a sign", replaced(kGood, "chunk 10", "chunk -10\n"), "manifest:8: 'chunk' is not a whole"},
        {"a required key gone", replaced(kGood, "chunks 1-10 11-20 21-24", ""), "manifest: no 'chunks' line"},
        {"nothing at all", "", "manifest: no 'scheduler' line"},
        {"too large", std::string(trellion::farm::kMaxManifestBytes + 1, '#'), "manifest: larger than"},
    };
    for (const Case& c : cases) {
        const std::string message = refusal(c.text);
        // Not fatal, so one run reports every case that fails. An accepted case gives an empty
        // message, which cannot contain the expected text.
        EXPECT_NE(message.find("/jobs/shot.farm/" + c.expected), std::string::npos)
            << c.what << ": " << (message.empty() ? "accepted" : message);
    }
}

// What the program writes is what it reads: set() refuses a value no line could hold.
TEST(FarmManifest, SetRefusesWhatCouldNotBeReadBack)
{
    Manifest m = Manifest::parse(kGood, "/jobs/shot.farm/manifest");
    // Written out as it stands, this value would spread over three lines, with touch /tmp/x as a
    // line of its own.
    EXPECT_THROW(m.set("output", "/shots/out\ntouch /tmp/x\n.%04d.exr"), Failure);
    EXPECT_THROW(m.set("render", "anything"), Failure);
    // parse() refuses a key without a value, so set() must not make one.
    EXPECT_THROW(m.set("partition", ""), Failure);
    // The value from before the refused call: a set() that throws must leave the field as it was.
    EXPECT_EQ(m.get("output"), "/shots/graded/out.%04d.exr");
}

}  // namespace
