// Unloading the issue library destroys the receiver and the hooks installed
// in it. This executable does not link the library: it loads a host module
// that does, lets it install a receiver and both classification hooks, and
// unloads it again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#endif

namespace {

// The platform's module loader, as much of it as the test needs.
#ifdef _WIN32
using Module = HMODULE;
Module load(const char* file) {
    return LoadLibraryA(file);
}
void* symbol(Module module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}
void unload(Module module) {
    FreeLibrary(module);
}
std::string lastError() {
    return "error " + std::to_string(GetLastError());
}
// Whether the issue library is mapped into the process.
bool issueLibraryLoaded() {
    return GetModuleHandleA(KYR_ISSUE_LIBRARY) != nullptr;
}
#else
using Module = void*;
Module load(const char* file) {
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}
void* symbol(Module module, const char* name) {
    return dlsym(module, name);
}
void unload(Module module) {
    dlclose(module);
}
std::string lastError() {
    const char* error = dlerror();
    return error != nullptr ? error : "";
}
// Whether the issue library's file is mapped into the process: the loader's
// own word (RTLD_NOLOAD) and the kernel's (/proc/self/maps) must agree.
bool issueLibraryLoaded() {
    bool loaderHasIt = false;
    if (void* library = dlopen(KYR_ISSUE_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
        loaderHasIt = true;
        dlclose(library);  // only the reference that RTLD_NOLOAD just took
    }
    const std::string file = std::filesystem::canonical(KYR_ISSUE_LIBRARY).string();
    bool mapped = false;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        mapped = mapped || line.ends_with(file);
    }
    EXPECT_EQ(loaderHasIt, mapped) << "the loader and /proc/self/maps disagree";
    return mapped;
}
#endif

std::vector<std::string> destroyed;
void onDestroyed(const char* what) {
    destroyed.emplace_back(what);
}

TEST(IssueBroadcasterInstanceUnloadTest, UnloadDestroysTheInstalledReceiverAndHooks) {
    destroyed.clear();
    ASSERT_FALSE(issueLibraryLoaded());
    Module plugin = load(KYR_UNLOAD_PLUGIN);
    ASSERT_NE(plugin, nullptr) << lastError();
    using Install = void (*)(void (*)(const char*));
    const auto install = reinterpret_cast<Install>(symbol(plugin, "kyrInstall"));
    ASSERT_NE(install, nullptr) << lastError();

    install(onDestroyed);
    ASSERT_TRUE(issueLibraryLoaded()) << "the module did not load the issue library";
    EXPECT_THAT(destroyed, ::testing::IsEmpty());

    unload(plugin);

    // The library is gone from the process, and its holders took what they
    // held with them, the last one set up first.
    EXPECT_FALSE(issueLibraryLoaded());
    EXPECT_THAT(destroyed, ::testing::ElementsAre("type hook", "instance hook", "receiver"));
}

}  // namespace
