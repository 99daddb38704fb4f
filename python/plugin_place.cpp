#include "python/plugin_place.h"

#include "host/module/params.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

// The site folder under the install prefix, as CMake installs the package (lib/python3/dist-packages).
#ifndef TRELLION_PYTHON_SITE
#define TRELLION_PYTHON_SITE ""
#endif

namespace trellion::python {
namespace {

// The extension's own folder, links resolved: a site folder reached through a link still
// leads to the install it belongs to.
std::string own_folder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return ".";
    char resolved[PATH_MAX];
    const std::string self = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

std::string install_prefix(const std::string& folder, const std::string& site)
{
    if (site.empty() || site.front() == '/') return "";
    const std::string tail = "/" + site + "/trellion";
    if (folder.size() <= tail.size() || folder.compare(folder.size() - tail.size(), tail.size(), tail) != 0) return "";
    return folder.substr(0, folder.size() - tail.size());
}

std::string plugin_path()
{
    if (const char* env = std::getenv("TRELLION_PLUGIN"); env != nullptr && *env != '\0') return env;
    const std::string folder = own_folder();
    const std::string beside = folder + "/Trellion.so";
    if (exists(beside)) return beside;
    if (const std::string prefix = install_prefix(folder, TRELLION_PYTHON_SITE); !prefix.empty()) {
        const std::string installed = prefix + "/lib/trellion/Trellion.so";
        if (exists(installed)) return installed;
    }
    return beside;
}

std::string shipped_presets()
{
    const std::string folder = own_folder();
    const std::string prefix = install_prefix(folder, TRELLION_PYTHON_SITE);
    return (prefix.empty() ? folder + "/../.." : prefix) + "/share/trellion/presets";
}

const Plugin& loaded_plugin()
{
    // Never freed: see the header.
    static const Plugin* plugin = load_plugin(plugin_path()).release();
    return *plugin;
}

}  // namespace trellion::python
