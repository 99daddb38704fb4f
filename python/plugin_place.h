// Where a Python process finds what the trellion program finds from its own folder: the effect
// module and the shipped presets. The extension knows its own place. Installed, it sits in
// <prefix>/<site folder>/trellion with the rest of the install beside (the plug-in in
// <prefix>/lib/trellion, the presets in <prefix>/share/trellion/presets); in the build tree, in
// build/python/trellion, with a copy of the plug-in beside it and the presets in build/share.
// The effect module is loaded once, on import, and kept for the life of the process: rendering
// threads of the host's pool may still be parked when Python exits.
#pragma once

#include "host/module/plugin_host.h"

#include <string>

namespace trellion::python {

// The install's prefix when folder is <prefix>/<site>/trellion, site being the site folder the
// build installs into (relative to the prefix); empty when folder is not laid out so.
std::string install_prefix(const std::string& folder, const std::string& site);

// The effect module: $TRELLION_PLUGIN, else the Trellion.so beside the extension (the build
// tree's), else the install's lib/trellion/Trellion.so; the one beside when neither is there, so
// that the error names it.
std::string plugin_path();

// The folder of the shipped presets: the install's share/trellion/presets, else the build
// tree's share/trellion/presets (two folders above the extension's).
std::string shipped_presets();

// The module, loaded on the first call (under the interpreter's lock, so once). Throws Failure
// naming the module and the reason it cannot be used.
const Plugin& loaded_plugin();

}  // namespace trellion::python
