// Opens the built module the way a host on this platform does (dlopen, or LoadLibrary on
// Windows) and finds its entry points by name.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

class LoadedModule {
public:
    explicit LoadedModule(const char* path)
    {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path);
        if (handle_ == nullptr) error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) error_ = dlerror();
#endif
    }
    ~LoadedModule()
    {
#if defined(_WIN32)
        if (handle_ != nullptr) FreeLibrary(handle_);
#else
        if (handle_ != nullptr) dlclose(handle_);
#endif
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const
    {
        return handle_ != nullptr;
    }
    const std::string& error() const
    {
        return error_;
    }

    // The exported function of that name, or null.
    template <typename Fn> Fn symbol(const char* name) const
    {
#if defined(_WIN32)
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
#else
        return reinterpret_cast<Fn>(dlsym(handle_, name));
#endif
    }

private:
#if defined(_WIN32)
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    std::string error_;
};
