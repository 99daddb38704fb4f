/*
 * Builds JSON by appending to one string. Each key and value first goes through before_value(),
 * which writes the separator that the innermost open container needs; key() then raises a flag so
 * that the value after it gets none. open() stacks the closing bracket and an item count, and
 * end() pops them.
 */
#include "host/text/json_writer.h"

#include <cstdio>

namespace trellion {

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall into the
    // control character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The separator before an item of the innermost container (a key, or an array's element).
void JsonWriter::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;
    Level& level = open_.back();
    const bool readable = layout_ == JsonLayout::kReadable;
    if (level.items > 0) out_ += readable && open_.size() > 1 ? ", " : ",";
    if (readable && open_.size() == 1) out_ += "\n  ";
    ++level.items;
}

JsonWriter& JsonWriter::open(char bracket)
{
    // Must run before the push: the new container counts as an item of its parent, not of itself.
    before_value();
    out_ += bracket;
    open_.push_back({bracket == '{' ? '}' : ']'});
    return *this;
}

JsonWriter& JsonWriter::end()
{
    const Level level = open_.back();
    open_.pop_back();
    // Only an outermost container with items closes on its own line; an empty one stays {} or [].
    if (layout_ == JsonLayout::kReadable && open_.empty() && level.items > 0) out_ += '\n';
    out_ += level.close;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    before_value();
    out_ += json_string(name);
    out_ += layout_ == JsonLayout::kReadable ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text)
{
    before_value();
    out_ += json_string(text);
    return *this;
}

JsonWriter& JsonWriter::number(long long value)
{
    return raw(std::to_string(value));
}

JsonWriter& JsonWriter::number(unsigned long long value)
{
    return raw(std::to_string(value));
}

JsonWriter& JsonWriter::fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return raw(text);
}

JsonWriter& JsonWriter::raw(std::string_view text)
{
    before_value();
    out_ += text;
    return *this;
}

}  // namespace trellion
