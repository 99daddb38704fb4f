/*
 * Prints a loaded plug-in's description to standard output: the parameters from what loading
 * stored, the About text by calling the effect again.
 */
#include "host/module/plugin_commands.h"

#include "host/module/params.h"

#include <iostream>

namespace trellion {

void params_command(const Plugin& plugin, const ParamsCommand& command)
{
    std::cout << (command.json ? params_json(plugin.params) : params_table(plugin.params));
}

void about_command(const Plugin& plugin)
{
    const Registration& r = plugin.registration;
    // plugin_about runs the effect and throws if it fails; that happens before the first character
    // is written, so a failure leaves no partial output.
    std::cout << plugin_about(plugin) << "\n\n"
              << "name:        " << r.name << '\n'
              << "match name:  " << r.match_name << '\n'
              << "category:    " << r.category << '\n'
              << "entry point: " << r.entry_point << '\n'
              << "version:     " << version_text(plugin.version) << '\n'
              << "interface:   " << r.api_major << '.' << r.api_minor << '\n'
              << "16 bits:     " << (plugin.deep_color() ? "yes" : "no") << '\n'
              << "module:      " << plugin.path << '\n';
}

}  // namespace trellion
