/*
 * Checks that getInstance returns a reference to one lasting holder and that setInstance swaps its
 * content, handing the old share back to the caller. The single test takes that reference once and
 * watches it change through three setInstance calls, from an empty holder back to an empty one.
 */
#include "Application/Log/Issue/Broadcaster/CategoryNamesInterface.h"

#include <gtest/gtest.h>

#include <memory>

#include "Support/RoutingFixture.h"

namespace {

using kyr::log::issue::CategoryNamesInterface;

class CategoryNamesInterfaceTest : public kyr::test::RoutingFixture {};

// A host's instance, destroyed through the base.
class HostCategoryNames : public CategoryNamesInterface {
public:
    explicit HostCategoryNames(bool& destroyed) : destroyed_(destroyed) {}
    ~HostCategoryNames() override { destroyed_ = true; }
    HostCategoryNames(const HostCategoryNames&) = delete;
    HostCategoryNames& operator=(const HostCategoryNames&) = delete;

private:
    bool& destroyed_;
};

TEST_F(CategoryNamesInterfaceTest, GetInstanceDesignatesTheHolderThatSetInstanceFills) {
    std::shared_ptr<CategoryNamesInterface>& held = CategoryNamesInterface::getInstance();
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(&CategoryNamesInterface::getInstance(), &held);

    const auto first = std::make_shared<CategoryNamesInterface>();
    EXPECT_EQ(CategoryNamesInterface::setInstance(first), nullptr);
    EXPECT_EQ(held, first);
    EXPECT_EQ(first.use_count(), 2);

    // Declared before the pointers, since the destructor writes to it through a reference.
    bool secondDestroyed = false;
    auto second = std::make_shared<HostCategoryNames>(secondDestroyed);
    auto previous = CategoryNamesInterface::setInstance(second);
    EXPECT_EQ(previous, first);
    EXPECT_EQ(first.use_count(), 2);  // the library's share, handed back
    EXPECT_EQ(held, second);

    second.reset();
    previous = CategoryNamesInterface::setInstance(nullptr);
    EXPECT_EQ(held, nullptr);
    // The local share was reset above, so the one in previous is all that keeps the object alive.
    EXPECT_FALSE(secondDestroyed);
    previous.reset();
    EXPECT_TRUE(secondDestroyed);  // the last share goes with the caller
}

}  // namespace
