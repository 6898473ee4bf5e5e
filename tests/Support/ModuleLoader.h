#pragma once

// The platform's module loader, as much of it as the tests that load a module
// themselves need (an executable that does not link the issue library loads
// it, or a plug-in that links it, and unloads it again): load, look up,
// unload, the loader's last error, and whether a module is still in the
// process. Header-only, and needing nothing of the issue library, so that such
// an executable stays free of it.

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#endif

namespace kyr::test {

#ifdef _WIN32
using Module = HMODULE;

inline Module loadModule(const char* file) {
    return LoadLibraryA(file);
}

inline void* moduleSymbol(Module module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

inline void unloadModule(Module module) {
    FreeLibrary(module);
}

inline std::string moduleError() {
    return "error " + std::to_string(GetLastError());
}

/// Whether the module of that file name is in the process.
inline bool isModuleLoaded(const char* file) {
    return GetModuleHandleA(file) != nullptr;
}
#else
using Module = void*;

inline Module loadModule(const char* file) {
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

inline void* moduleSymbol(Module module, const char* name) {
    return dlsym(module, name);
}

inline void unloadModule(Module module) {
    dlclose(module);
}

inline std::string moduleError() {
    const char* error = dlerror();
    return error != nullptr ? error : "";
}

/// Whether the file is mapped into the process. The loader's own word
/// (RTLD_NOLOAD) alone could keep up a count that no longer matches what is
/// mapped, so the kernel's (/proc/self/maps) is asked too, and the test fails
/// where the two disagree.
inline bool isModuleLoaded(const char* file) {
    bool loaderHasIt = false;
    if (void* module = dlopen(file, RTLD_NOW | RTLD_NOLOAD)) {
        loaderHasIt = true;
        dlclose(module);  // only the reference that RTLD_NOLOAD just took
    }
    const std::string path = std::filesystem::canonical(file).string();
    bool mapped = false;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        mapped = mapped || line.ends_with(path);
    }
    EXPECT_EQ(loaderHasIt, mapped) << "the loader and /proc/self/maps disagree about " << path;
    return mapped;
}
#endif

}  // namespace kyr::test
