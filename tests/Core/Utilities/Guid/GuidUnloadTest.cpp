// Creating Guids leaves nothing behind in the process that keeps the issue
// library loaded or that runs once it is gone: no thread-exit destructor, no
// fork handler pointing into unmapped code. This executable does not link the
// library: it loads it, creates Guids on two threads and unloads it.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Core/Utilities/Guid/Guid.h"

#include "Support/ModuleLoader.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// kyr::createGuid() as the loader finds it.
constexpr const char* kCreateGuid = "_ZN3kyr10createGuidEv";
using CreateGuid = kyr::Guid (*)();

using kyr::test::loadModule;
using kyr::test::Module;
using kyr::test::moduleError;
using kyr::test::moduleSymbol;
using kyr::test::unloadModule;

bool issueLibraryLoaded() {
    return kyr::test::isModuleLoaded(KYR_ISSUE_LIBRARY);
}

TEST(GuidUnloadTest, LibraryUnloadsAfterCreatingGuids) {
    ASSERT_FALSE(issueLibraryLoaded());
    Module library = loadModule(KYR_ISSUE_LIBRARY);
    ASSERT_NE(library, nullptr) << moduleError();
    const auto createGuid = reinterpret_cast<CreateGuid>(moduleSymbol(library, kCreateGuid));
    ASSERT_NE(createGuid, nullptr) << moduleError();

    // On this thread, which outlives the library, and on one that ends first.
    EXPECT_FALSE(kyr::isNil(createGuid()));
    kyr::Guid onOtherThread{};
    std::thread([&] { onOtherThread = createGuid(); }).join();
    EXPECT_FALSE(kyr::isNil(onOtherThread));

    unloadModule(library);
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
