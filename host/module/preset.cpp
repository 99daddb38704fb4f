/*
 * Turns preset text into checked option values and back again. On the way in, find_preset settles
 * which file a word means, read_preset loads it, parse_preset splits it into entries that keep
 * their line numbers, and apply_preset tests each entry against the plug-in's parameters before
 * merging it into the options already given. On the way out, preset_text pairs option names with
 * the wording from value_text, and format_preset lays the pairs out as lines. The functions share
 * no state between calls.
 */
#include "host/module/preset.h"

#include "host/module/params.h"
#include "host/io/input_file.h"
#include "host/io/safe_output.h"
#include "host/options/suggest.h"

#include <charconv>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <fstream>

namespace trellion {

namespace {

constexpr std::size_t kMaxPresetBytes = 1 << 20;

// Letters are tested as ASCII ranges, so the locale has no say. Neither '/' nor '.' passes, so
// find_preset takes a word holding one as a path. The empty test must come first, since front()
// needs a character.
bool is_option_name(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return s.front() != '-';
}

// A line of 0 or less leaves the number out: "FILE: reason" instead of "FILE:7: reason".
std::string message(const std::string& file, int line, const std::string& reason)
{
    std::string m = file;
    if (line > 0) m += ":" + std::to_string(line);
    return m + ": " + reason;
}

}  // namespace

std::string_view trim_blanks(std::string_view s)
{
    // The carriage return makes lines ending in CR LF read like the others; the line feed is
    // absent because parse_preset has already split on it.
    const char* blanks = " \t\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

PresetError::PresetError(const std::string& file, int line, const std::string& reason)
    : UsageError(message(file, line, reason))
{
}

Preset parse_preset(std::string_view text, const std::string& file)
{
    Preset preset{file, {}};
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark some editors write
    int number = 0;
    // Each pass takes one line and moves start past its line feed. A last line without one ends at
    // text.size(), so start becomes size + 1 and the loop stops. "a=1\n" has size 4: the first
    // pass leaves start at 4, and one more pass sees an empty line and skips it.
    for (std::size_t start = 0; start <= text.size();) {
        ++number;
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.find('\0') != std::string_view::npos)
            throw PresetError(file, number, "not a text line (it holds a zero byte)");
        // The comment is cut off before quotes are looked at, so a '#' ends the value even between
        // quotes.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim_blanks(line);
        if (line.empty()) continue;
        // The first '=' divides the line; later ones belong to the value, so "a = b=c" gives
        // "b=c".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            throw PresetError(file, number, "expected 'option = value', found '" + std::string(line) + "'");
        const std::string_view option = trim_blanks(line.substr(0, equals));
        std::string_view value = trim_blanks(line.substr(equals + 1));
        if (option.empty()) throw PresetError(file, number, "no option name before '='");
        if (!is_option_name(option))
            throw PresetError(
                file, number, "'" + std::string(option) + "' is not an option name (write it without '--')");
        // Quotes go after trimming, so blanks inside them are kept. The size test keeps a lone
        // quote from counting as both ends, and "" becomes an empty value, refused below.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.empty()) throw PresetError(file, number, "no value for '" + std::string(option) + "'");
        for (const PresetEntry& earlier : preset.entries)
            if (earlier.option == option)
                throw PresetError(file, number,
                    "'" + std::string(option) + "' is already set on line " + std::to_string(earlier.line));
        // The entry owns copies: option and value are views into text, which read_preset holds
        // only for the duration of the call.
        preset.entries.push_back({std::string(option), std::string(value), number});
    }
    return preset;
}

Preset read_preset(const std::string& path)
{
    // A preset is a few lines: the limit keeps a huge file from memory, and the shared check
    // refuses a pipe, which would block the read, and a device, which would never end.
    return parse_preset(read_input_file(path, "--preset", kMaxPresetBytes), path);
}

std::string shipped_preset_folder()
{
    return program_folder() + "/../share/trellion/presets";
}

std::vector<std::string> shipped_preset_names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened counts as one without presets, so find_preset still gets to
    // its own message.
    if (dir == nullptr) return names;
    const std::string_view suffix = ".preset";
    // The folder is the install's; the bound keeps a folder someone filled by mistake harmless.
    constexpr std::size_t kMaxNames = 1000;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view file = entry->d_name;
        // The <= also drops a file called just ".preset", which would leave an empty name.
        if (file.size() <= suffix.size() || file.substr(file.size() - suffix.size()) != suffix) continue;
        const std::string_view name = file.substr(0, file.size() - suffix.size());
        if (!is_option_name(name)) continue;
        names.emplace_back(name);
        if (names.size() == kMaxNames) break;
    }
    closedir(dir);
    // readdir promises no order; sorting gives messages a stable list and fixes which of two
    // equally close names is suggested.
    std::sort(names.begin(), names.end());
    return names;
}

// A file on disk wins over a shipped preset of the same name. A missing "toy-camera.preset" is
// still returned as a path because of its '.', while a missing "toy-camera" is looked up among the
// shipped names.
std::string find_preset(const std::string& word, const std::string& folder)
{
    struct stat st { };
    // A file of that name, or a word that can only be a path, is read as a file (and its
    // reading names what is wrong with it).
    if (stat(word.c_str(), &st) == 0 || word.find('/') != std::string::npos || !is_option_name(word)) return word;
    const std::vector<std::string> names = shipped_preset_names(folder);
    for (const std::string& name : names)
        if (name == word) return folder + "/" + name + ".preset";
    std::string message = "--preset " + word + ": no such file, nor a shipped preset of that name";
    if (const std::string near = closest_word(word, names); !near.empty()) message += " (did you mean '" + near + "'?)";
    if (!names.empty()) {
        message += "; the shipped presets:";
        for (const std::string& name : names) message += " " + name;
    }
    throw UsageError(message);
}

std::string format_preset(const std::vector<std::pair<std::string, std::string>>& options)
{
    // look_record.cpp finds a recorded look by the opening words of this line, so the two must
    // change together. parse_preset skips the line as a comment.
    std::string text = "# Trellion preset: one 'option = value' a line; options given on the command line win.\n";
    for (const auto& [option, value] : options) text += option + " = " + value + "\n";
    return text;
}

void apply_preset(const std::vector<ParamInfo>& params, const Preset& preset, std::map<std::string, std::string>& given)
{
    // Values gather here first, so a bad line throws before given has been touched. Lines whose
    // option is already in given are checked all the same.
    std::map<std::string, std::string> found;
    for (const PresetEntry& entry : preset.entries) {
        const ParamInfo* param = nullptr;
        for (const ParamInfo& p : params)
            if (option_name(p.name) == entry.option) param = &p;
        if (!param) {
            std::string known;
            for (const ParamInfo& p : params) known += (known.empty() ? "" : ", ") + option_name(p.name);
            throw PresetError(
                preset.file, entry.line, "unknown option '" + entry.option + "' (options: " + known + ")");
        }
        const ParsedValue parsed = parse_param_value(*param, entry.value);
        if (!parsed.ok) throw PresetError(preset.file, entry.line, parsed.error);
        found[entry.option] = entry.value;
    }
    // emplace leaves an existing key alone, which is what lets the command line win.
    for (const auto& [option, value] : found) given.emplace(option, value);
}

std::string value_text(const ParamInfo& param, const ParamValue& value)
{
    if (param.type == FX_PARAM_POPUP) {
        // Choices count from 1, so choice 1 is choices[0]. A choice outside the list is written as
        // its number.
        if (value.choice >= 1 && static_cast<std::size_t>(value.choice) <= param.choices.size())
            return param.choices[value.choice - 1];
        return std::to_string(value.choice);
    }
    // The shortest text of the single-precision value, the precision the plug-in declares its
    // sliders in, when it reads back as this very double (a bound or a default always does);
    // else the shortest text of the double. Either way a saved preset renders the same bytes.
    const std::string single = number_text(static_cast<float>(value.number));
    const ParsedValue back = parse_slider_value(param, single);
    if (back.ok && back.value.number == value.number) return single;
    // The shortest text of a double takes at most 24 characters, so 64 are ample. to_chars writes
    // no terminating zero, hence the string built from the two pointers.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value.number);
    if (result.ec != std::errc()) return std::to_string(value.number);
    return std::string(text, result.ptr);
}

std::string preset_text(const std::vector<ParamInfo>& params, const std::vector<ParamValue>& values)
{
    std::vector<std::pair<std::string, std::string>> options;
    for (std::size_t i = 0; i < params.size() && i < values.size(); ++i)
        options.emplace_back(option_name(params[i].name), value_text(params[i], values[i]));
    return format_preset(options);
}

void check_preset_output(const std::string& path, const std::string& input, const std::string& output, bool overwrite)
{
    std::vector<FileId> others;
    // Comparing the texts catches an output that does not exist yet and so has no identity on
    // disk. The ids gathered here let check_output compare files as well as spellings; a path
    // without an id is passed over.
    for (const std::string& other : {input, output}) {
        if (path == other) throw UsageError("--save-preset " + path + ": the preset would replace the render's image");
        FileId id;
        if (file_id(other, id)) others.push_back(id);
    }
    check_output(path, others, overwrite);
}

void save_preset(const std::string& path, const std::string& text, bool overwrite)
{
    write_text_file(path, text, overwrite);
}

}  // namespace trellion
