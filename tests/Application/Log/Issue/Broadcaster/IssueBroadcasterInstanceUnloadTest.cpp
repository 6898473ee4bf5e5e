// Unloading the issue library destroys the receiver installed in it. This
// executable does not link the library: it loads a host module that does,
// lets it install a receiver and unloads it again.

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

bool receiverDestroyed = false;
void onReceiverDestroyed() {
    receiverDestroyed = true;
}

TEST(IssueBroadcasterInstanceUnloadTest, UnloadDestroysTheInstalledReceiver) {
    receiverDestroyed = false;
    void* plugin = dlopen(KYR_UNLOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    using Install = void (*)(void (*)());
    const auto install = reinterpret_cast<Install>(dlsym(plugin, "kyrInstallReceiver"));
    ASSERT_NE(install, nullptr) << dlerror();

    install(onReceiverDestroyed);
    void* library = dlopen(KYR_ISSUE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the module did not load the issue library";
    dlclose(library);  // only the reference that RTLD_NOLOAD just took
    EXPECT_FALSE(receiverDestroyed);

    dlclose(plugin);

    // The library is gone from the process, and its holder took the receiver
    // with it.
    EXPECT_EQ(dlopen(KYR_ISSUE_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_TRUE(receiverDestroyed);
}

}  // namespace
