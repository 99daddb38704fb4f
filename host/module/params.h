// The command-line options made from the parameters the plug-in reports, and the parsing
// of their values. The parsers are pure functions of strings.
#pragma once

#include "host/module/plugin_host.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trellion {

// "X-Process Type" -> "x-process-type": lower case, each run of other characters one hyphen,
// none at either end.
std::string option_name(const std::string& param_name);

// Result of parsing one value: the value, or a message naming the parameter and what it takes.
struct ParsedValue {
    bool ok = false;
    ParamValue value;
    std::string error;
};

// A value read by the rules the frei0r filter also reads by (core/param_text.h); a refusal
// says why, and for a pop-up names the choice that was perhaps meant.
ParsedValue parse_slider_value(const ParamInfo& param, const std::string& text);
ParsedValue parse_popup_value(const ParamInfo& param, const std::string& text);

ParsedValue parse_param_value(const ParamInfo& param, const std::string& text);

// The values of a render: for each parameter the given text (keyed by option name, without
// the leading "--") or else the plug-in's default. Throws UsageError on the first bad value.
std::vector<ParamValue> resolve_values(
    const std::vector<ParamInfo>& params, const std::map<std::string, std::string>& given);

// Texts for `trellion params` and messages.
std::string kind_text(const ParamInfo& param);     // "slider" or "pop-up"
std::string range_text(const ParamInfo& param);    // "0 to 255", "1 to 8"
std::string default_text(const ParamInfo& param);  // "170", "Type2"
std::string choices_text(const ParamInfo& param);  // "Type1|Type2"
std::string number_text(float value);              // shortest text that reads back as value

// What a parameter does, in a line, and a phrase for each of its choices (in the order of the
// parameter's choices; empty where none is known). The texts are the host's own, kept by the
// parameter's name as the effect reports it: a module with other parameters gets empty help.
struct ParamHelp {
    std::string text;
    std::vector<std::string> choices;
};
ParamHelp param_help(const ParamInfo& param);

// The table printed by `trellion params`, then a line on each parameter and its choices.
std::string params_table(const std::vector<ParamInfo>& params);

// The same as JSON for tools and scripts (`trellion params --json`): an array of objects with
// "option", "name", "kind", "help", and for a slider "min", "max", "default" as numbers, for a
// pop-up "choices", "choice_help" (a phrase per choice), "default" (a choice's text) and
// "default_number" (counted from 1).
std::string params_json(const std::vector<ParamInfo>& params);

}  // namespace trellion

namespace trellion {

// Why the parameters cannot all become options (an empty name, two parameters with one
// option name, or a name the host already uses), or empty if they can.
std::string option_names_problem(const std::vector<ParamInfo>& params, const std::vector<std::string>& reserved);

}  // namespace trellion
