// The look as a script gives it: keyword arguments named as the command line's options, with
// underscores for hyphens (x_process_type for --x-process-type), their values as the
// command line's texts, and a preset whose lines the keywords override.
#pragma once

#include "host/module/plugin_host.h"

#include <map>
#include <string>
#include <vector>

namespace trellion::python {

// "x-process-type" -> "x_process_type".
std::string keyword_name(const ParamInfo& param);

// The keyword arguments the functions take beside the look's; no parameter may take one.
const std::vector<std::string>& reserved_keywords();

// The option name (without "--") of a look keyword; a UsageError for a name that is none,
// with the closest keyword when one is close.
std::string option_for_keyword(const Plugin& plugin, const std::string& keyword);

// One value per parameter: the keywords' texts (keyed by option name), then the preset file's
// lines where no keyword gave that option, then the defaults. UsageError (a PresetError for a
// preset's line) or Failure (an unreadable preset) as the command line reports them.
std::vector<ParamValue> resolve_look(
    const Plugin& plugin, std::map<std::string, std::string> given, const std::string& preset_path);

// The options of a preset file, checked against the parameters, as option name -> text.
std::map<std::string, std::string> preset_options(const Plugin& plugin, const std::string& preset_path);

// One parameter as the command line's help describes it.
std::string help_text(const ParamInfo& param);

}  // namespace trellion::python
