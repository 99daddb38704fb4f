// JSON as the host writes it for tools, scripts and the preview page: one writer, so that the
// quoting of strings and the spelling of numbers are the same everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trellion {

// A JSON string literal: quotes, backslashes and control characters escaped, other bytes
// (UTF-8 among them) as they are.
std::string json_string(std::string_view text);

// Compact: nothing between the items ({"a":1,"b":[2]}), for the preview page. Readable: ", "
// and ": " between them, and each element of the outermost container on a line of its own,
// indented by two spaces, for people reading `trellion params --json`.
enum class JsonLayout { kCompact, kReadable };

// Writes one value (an object or an array, usually) in order: keys and values as they come,
// containers closed by end(). The caller keeps the nesting right; the writer only spaces it.
class JsonWriter {
public:
    explicit JsonWriter(JsonLayout layout = JsonLayout::kCompact) : layout_(layout) { }

    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end();  // closes the innermost open object or array

    JsonWriter& key(std::string_view name);  // the next value is this member's
    JsonWriter& string(std::string_view text);
    JsonWriter& number(long long value);
    JsonWriter& number(unsigned long long value);
    JsonWriter& number(int value) { return number(static_cast<long long>(value)); }
    JsonWriter& number(long value) { return number(static_cast<long long>(value)); }
    JsonWriter& number(unsigned long value) { return number(static_cast<unsigned long long>(value)); }
    JsonWriter& fixed(double value, int decimals);  // as printf's %.Nf
    JsonWriter& raw(std::string_view text);         // a number or null already spelled as JSON
    JsonWriter& null() { return raw("null"); }

    // The text so far; whole once every container is closed.
    const std::string& text() const { return out_; }

private:
    JsonWriter& open(char bracket);
    void before_value();

    struct Level {
        char close;
        int items = 0;
    };
    JsonLayout layout_;
    std::string out_;
    std::vector<Level> open_;
    bool after_key_ = false;
};

}  // namespace trellion
