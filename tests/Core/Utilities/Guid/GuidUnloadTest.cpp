// Creating Guids leaves nothing behind in the process that keeps the issue
// library loaded or that runs once it is gone: no thread-exit destructor, no
// fork handler pointing into unmapped code. This executable does not link the
// library: it loads it, creates Guids on two threads and unloads it.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Core/Utilities/Guid/Guid.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// kyr::createGuid() as the loader finds it.
constexpr const char* kCreateGuid = "_ZN3kyr10createGuidEv";
using CreateGuid = kyr::Guid (*)();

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
bool issueLibraryLoaded() {
    void* library = dlopen(KYR_ISSUE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);  // only the reference that RTLD_NOLOAD just took
    return true;
}
#endif

TEST(GuidUnloadTest, LibraryUnloadsAfterCreatingGuids) {
    ASSERT_FALSE(issueLibraryLoaded());
    Module library = load(KYR_ISSUE_LIBRARY);
    ASSERT_NE(library, nullptr) << lastError();
    const auto createGuid = reinterpret_cast<CreateGuid>(symbol(library, kCreateGuid));
    ASSERT_NE(createGuid, nullptr) << lastError();

    // On this thread, which outlives the library, and on one that ends first.
    EXPECT_FALSE(kyr::isNil(createGuid()));
    kyr::Guid onOtherThread{};
    std::thread([&] { onOtherThread = createGuid(); }).join();
    EXPECT_FALSE(kyr::isNil(onOtherThread));

    unload(library);
    EXPECT_FALSE(issueLibraryLoaded());

#ifndef _WIN32
    // A fork now runs the fork handlers still registered, in both processes.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
#endif
}

}  // namespace
