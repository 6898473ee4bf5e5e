// Unloading the issue library destroys the receiver and the hooks installed
// in it. This executable does not link the library: it loads a host module
// that does, lets it install a receiver and both classification hooks, and
// unloads it again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/ModuleLoader.h"

namespace {

using kyr::test::loadModule;
using kyr::test::Module;
using kyr::test::moduleError;
using kyr::test::moduleSymbol;
using kyr::test::unloadModule;

bool issueLibraryLoaded() {
    return kyr::test::isModuleLoaded(KYR_ISSUE_LIBRARY);
}

std::vector<std::string> destroyed;
void onDestroyed(const char* what) {
    destroyed.emplace_back(what);
}

TEST(IssueBroadcasterInstanceUnloadTest, UnloadDestroysTheInstalledReceiverAndHooks) {
    destroyed.clear();
    ASSERT_FALSE(issueLibraryLoaded());
    Module plugin = loadModule(KYR_UNLOAD_PLUGIN);
    ASSERT_NE(plugin, nullptr) << moduleError();
    using Install = void (*)(void (*)(const char*));
    const auto install = reinterpret_cast<Install>(moduleSymbol(plugin, "kyrInstall"));
    ASSERT_NE(install, nullptr) << moduleError();

    install(onDestroyed);
    ASSERT_TRUE(issueLibraryLoaded()) << "the module did not load the issue library";
    EXPECT_THAT(destroyed, ::testing::IsEmpty());

    unloadModule(plugin);

    // The library is gone from the process, and its holders took what they
    // held with them, the last one set up first.
    EXPECT_FALSE(issueLibraryLoaded());
    EXPECT_THAT(destroyed, ::testing::ElementsAre("type hook", "instance hook", "receiver"));
}

}  // namespace
