#include "python/plugin_place.h"

#include "host/module/params.h"

#include <dlfcn.h>

#include <cstdlib>

namespace trellion::python {

std::string plugin_path()
{
    if (const char* env = std::getenv("TRELLION_PLUGIN"); env != nullptr && *env != '\0') return env;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&plugin_path), &info) == 0 || info.dli_fname == nullptr) return "Trellion.so";
    std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/Trellion.so";
}

const Plugin& loaded_plugin()
{
    // Never freed: see the header.
    static const Plugin* plugin = load_plugin(plugin_path()).release();
    return *plugin;
}

}  // namespace trellion::python
