// The trellion command: the whole program is the shared module trellion-host.so beside it (or
// in ../lib/trellion when installed), loaded only for a command that needs it. The image and
// video libraries it links (OpenImageIO alone brings some 260 shared libraries) cost more
// than a tenth of a second to load; `trellion --version` answers without them.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef TRELLION_LINKED_PROGRAM
// The sanitizer builds link the program into the command (see host/CMakeLists.txt).
extern "C" int trellion_main(int argc, char** argv);
#else
namespace {

using MainFn = int (*)(int, char**);

// The folder of this program, from the kernel's own link to it.
std::string program_folder()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    const std::string exe(buffer, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// The program's module: beside it in the build tree, in ../lib/trellion once installed.
std::string module_path()
{
    const std::string folder = program_folder();
    for (const std::string& candidate : {folder + "/trellion-host.so", folder + "/../lib/trellion/trellion-host.so"})
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    return folder + "/trellion-host.so";
}

}  // namespace
#endif

int main(int argc, char** argv)
{
    // The one answer that needs nothing loaded, exactly as the full program gives it.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("trellion %s\n", TRELLION_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
#ifdef TRELLION_LINKED_PROGRAM
    return trellion_main(argc, argv);
#else
    const std::string path = module_path();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "trellion: cannot load %s: %s\n", path.c_str(), why ? why : "unknown reason");
        return 1;
    }
    auto run = reinterpret_cast<MainFn>(dlsym(module, "trellion_main"));
    if (run == nullptr) {
        std::fprintf(stderr, "trellion: %s lacks trellion_main\n", path.c_str());
        return 1;
    }
    // The module stays loaded to the end: its threads and its static objects outlive run.
    return run(argc, argv);
#endif
}
