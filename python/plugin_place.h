// The effect module a Python process drives: the one named by $TRELLION_PLUGIN, else the
// Trellion.so installed beside the extension. Loaded once, on import, and kept for the life of
// the process: rendering threads of the host's pool may still be parked when Python exits.
#pragma once

#include "host/module/plugin_host.h"

#include <string>

namespace trellion::python {

// Where the module is looked for (see above).
std::string plugin_path();

// The module, loaded on the first call (under the interpreter's lock, so once). Throws Failure
// naming the module and the reason it cannot be used.
const Plugin& loaded_plugin();

}  // namespace trellion::python
