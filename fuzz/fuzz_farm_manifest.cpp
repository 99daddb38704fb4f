// Arbitrary bytes read as a farm job's manifest, which anyone who can write the job folder
// can edit. A refusal (Failure naming the file and the line) is the expected answer to a
// damaged one; for one that is accepted, every range and chunk lies within its frames, it
// reads back as the same text, and the commands rebuilt from it are single lines of quoted
// words, with no control character that could start a command of its own.
#include "host/errors.h"
#include "host/farm/manifest.h"
#include "fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>

using trellion::FrameRange;
using trellion::farm::Manifest;

namespace {

const char kPath[] = "/jobs/fuzz.farm/manifest";

void check_within(const std::vector<FrameRange>& ranges, const FrameRange& frames)
{
    for (size_t i = 0; i < ranges.size(); ++i) {
        FUZZ_CHECK(ranges[i].first <= ranges[i].last);
        FUZZ_CHECK(ranges[i].first >= frames.first && ranges[i].last <= frames.last);
        if (i > 0) FUZZ_CHECK(ranges[i].first > ranges[i - 1].last);
    }
    FUZZ_CHECK(ranges.size() <= static_cast<size_t>(frames.count()));
}

void check_command(const std::string& command)
{
    FUZZ_CHECK(trellion::farm::control_character(command) == std::string::npos);
}

void check_accepted(const Manifest& m, const std::string& text)
{
    const FrameRange frames = m.frames();
    FUZZ_CHECK(frames.first <= frames.last && frames.count() <= trellion::kMaxFramesPerRun);
    check_within(m.chunks(), frames);
    FUZZ_CHECK(!m.chunks().empty());
    for (int sub = 1; sub <= m.submissions(); ++sub) {
        FUZZ_CHECK(!m.ranges(sub).empty());
        check_within(m.ranges(sub), frames);
    }
    check_within(m.ranges(m.submissions() + 1), frames);
    FUZZ_CHECK(m.option_words("option").size() % 2 == 0);
    check_command(trellion::farm::render_command(m));
    check_command(trellion::farm::encode_command(m));

    // What it writes is what it read, less comments and empty lines.
    const Manifest again = Manifest::parse(m.text(), kPath);
    FUZZ_CHECK(again.text() == m.text());
    FUZZ_CHECK(m.text().size() <= text.size() + 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Manifest m;
    try {
        m = Manifest::parse(text, kPath);
    } catch (const trellion::Failure& e) {
        // Every refusal names the file.
        FUZZ_CHECK(std::string(e.what()).rfind(kPath, 0) == 0);
        return 0;
    }
    check_accepted(m, text);
    return 0;
}
