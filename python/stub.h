// The module's docstrings and its type stub (trellion/__init__.pyi), both made from the
// plug-in's parameter table, so the keywords, kinds, defaults and choices a script sees are the
// ones the command line takes.
#pragma once

#include "host/module/plugin_host.h"

#include <string>

namespace trellion::python {

std::string module_doc();
std::string apply_doc();
std::string render_doc();
std::string params_doc();
std::string load_preset_doc();
std::string save_preset_doc();

// The look's keywords, one a line with the command line's help, for the docstrings.
std::string look_doc(const Plugin& plugin);

// The stub: every function with the look's keywords typed and defaulted from the table.
std::string stub_text(const Plugin& plugin);

}  // namespace trellion::python
