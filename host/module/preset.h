// Presets: a look kept in a small text file, one `option = value` a line, `#` starting a
// comment. Reading a preset only splits it into lines; the values are checked against the
// plug-in's parameters by whoever applies them, with the line number kept for the message.
#pragma once

#include "host/errors.h"

#include "host/module/plugin_host.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellion {

// A line of a preset that cannot be used, a usage error: what() reads "FILE:LINE: reason", so
// the user can go straight to the line.
class PresetError : public UsageError {
public:
    PresetError(const std::string& file, int line, const std::string& reason);
};

struct PresetEntry {
    std::string option;  // the option's name without the leading "--", e.g. "lens-type"
    std::string value;   // as written, surrounding blanks and one pair of quotes removed
    int line = 0;        // counted from 1
};

struct Preset {
    std::string file;
    std::vector<PresetEntry> entries;  // in file order; no option appears twice
};

// s without the blanks (spaces, tabs, carriage returns) at either end, as the option texts
// of presets and sweeps are read.
std::string_view trim_blanks(std::string_view s);

// Splits a preset's text. Throws PresetError for a line without "=", an empty option or value,
// an option that is not a plain name, or an option given twice.
Preset parse_preset(std::string_view text, const std::string& file);

// Reads and parses the file; an unreadable file is a Failure naming it and the reason.
Preset read_preset(const std::string& path);

// The folder of the shipped presets: <program folder>/../share/trellion/presets, in the build
// tree as in an install.
std::string shipped_preset_folder();

// The names of the shipped presets (their file names without .preset), sorted.
std::vector<std::string> shipped_preset_names(const std::string& folder);

// The file --preset means: the file given if it exists or the word names a path; else, for a
// plain name ("toy-camera"), the shipped preset of that name. An unknown name is a UsageError
// that lists the shipped ones and suggests the closest.
std::string find_preset(const std::string& word, const std::string& folder);

// The text of a preset holding these options, in this order: (option, value) pairs.
std::string format_preset(const std::vector<std::pair<std::string, std::string>>& options);

// Checks every line against the plug-in's parameters (an unknown option or a bad value is a
// PresetError at its line) and adds its value to given where given does not hold that option
// already: options on the command line win over the preset.
void apply_preset(
    const std::vector<ParamInfo>& params, const Preset& preset, std::map<std::string, std::string>& given);

// A value as a preset, a label or a plot writes it: a slider's value in the shortest decimal
// text of its single-precision value when that reads back as the same value (0.1, not
// 0.10000000149011612), else in the shortest text of its double; a pop-up's choice as listed.
std::string value_text(const ParamInfo& param, const ParamValue& value);

// The preset that gives these values, one per parameter, in the plug-in's order.
std::string preset_text(const std::vector<ParamInfo>& params, const std::vector<ParamValue>& values);

// Refuses, before a render, a preset path that names the render's input or output (a
// UsageError) or an existing file without overwrite (a Failure).
void check_preset_output(const std::string& path, const std::string& input, const std::string& output, bool overwrite);

// Writes a preset to path through a temporary file; an existing file is replaced only with
// overwrite. Throws Failure naming the file.
void save_preset(const std::string& path, const std::string& text, bool overwrite);

}  // namespace trellion
