// `trellion manual` (hidden; run at build time): the manual pages and the bash completion,
// made from the command table's CLI11 commands.
#pragma once

#include "host/module/plugin_host.h"

#include <CLI/CLI.hpp>

#include <string>

namespace trellion {

struct ManualCommand {
    std::string man_folder;       // --man: a page per command; empty: none
    std::string completion_file;  // --bash-completion; empty: none
};

// root: the whole command table. Throws Failure naming a file it cannot write.
void manual_command(const CLI::App& root, const Plugin& plugin, const ManualCommand& command);

}  // namespace trellion
