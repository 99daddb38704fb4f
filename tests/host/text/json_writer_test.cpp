// The JSON writer: its two layouts, the quoting of strings and the spelling of numbers, which
// `trellion params --json`, the preview page and scripts read back.
#include "host/text/json_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

using namespace trellion;

namespace {

// The text is a std::string rather than a char pointer so that a case can carry a NUL byte inside
// it.
struct StringCase {
    const char* what;
    std::string text;
    std::string json;
};

TEST(JsonString, EscapesQuotesBackslashesAndControlCharactersOnly)
{
    // The control character case gives its length, 4, because the last of its characters is a NUL,
    // which a string built from the bare literal would lose.
    const StringCase cases[] = {
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control characters as \\u", std::string("\n\t\x1f\0", 4), "\"\\u000a\\u0009\\u001f\\u0000\""},
        {"delete and UTF-8 as they are", "\x7f\xc3\xa9/", "\"\x7f\xc3\xa9/\""},
    };
    for (const StringCase& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.what;
}

struct LayoutCase {
    const char* what;
    JsonLayout layout;
    std::function<void(JsonWriter&)> write;
    std::string json;
};

TEST(JsonWriter, SpacesEachLayoutAsItsReadersExpect)
{
    // Each end() closes whichever array or object was opened last, so the first line closes the
    // inner array and then the object, leaving the outer array open for the empty object that the
    // second line adds.
    auto nested = [](JsonWriter& out) {
        out.begin_array().begin_object().key("a").number(1).key("b").begin_array().string("x").null().end().end();
        out.begin_object().end().end();
    };
    const LayoutCase cases[] = {
        {"compact, nested", JsonLayout::kCompact, nested, "[{\"a\":1,\"b\":[\"x\",null]},{}]"},
        {"readable: an element of the outermost a line", JsonLayout::kReadable, nested,
            "[\n  {\"a\": 1, \"b\": [\"x\", null]},\n  {}\n]"},
        {"readable, empty", JsonLayout::kReadable, [](JsonWriter& out) { out.begin_array().end(); }, "[]"},
        {"compact object of objects", JsonLayout::kCompact,
            [](JsonWriter& out) { out.begin_object().key("v").begin_object().key("k").string("s").end().end(); },
            "{\"v\":{\"k\":\"s\"}}"},
    };
    // A fresh writer for each case, so no text or open container carries over.
    for (const LayoutCase& c : cases) {
        JsonWriter out(c.layout);
        c.write(out);
        EXPECT_EQ(out.text(), c.json) << c.what;
    }
}

TEST(JsonWriter, SpellsNumbersAsTheStandardLibraryPrintsThem)
{
    JsonWriter out;
    // The smallest signed and the largest unsigned 64-bit values need both integer types; neither
    // fits in the other's.
    out.begin_array().number(0).number(-7).number(int64_t{INT64_MIN}).number(uint64_t{UINT64_MAX});
    // fixed() keeps its trailing zeros and rounds, so 0.12345 to 4 places is expected as 0.1235,
    // while raw() puts its text in unquoted.
    out.fixed(1.0, 4).fixed(0.12345, 4).fixed(2.0 / 3.0, 4).raw("1.5e+30").end();
    EXPECT_EQ(out.text(), "[0,-7,-9223372036854775808,18446744073709551615,1.0000,0.1235,0.6667,1.5e+30]");
}

}  // namespace
