#include "Platform/KyrAssert/Assert.h"

#include <gtest/gtest.h>

#include <string_view>

#include "Support/AssertCapture.h"

namespace {

using kyr::assert::Assert;
using kyr::assert::AssertInfo;

TEST(AssertTest, HandlerReceivesExactlyTheRecordPassed) {
    const AssertInfo* seen = nullptr;
    int calls = 0;
    auto previous = Assert::setHandler([&](const AssertInfo& info) {
        seen = &info;
        ++calls;
    });

    static constexpr std::string_view kDescription = "message";
    const AssertInfo info{7, kDescription, "ns::function", "Some/Unit", 42};
    Assert::addAssert(info);

    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, &info);  // the caller's record, not a copy
    EXPECT_EQ(seen->description.data(), kDescription.data());
    Assert::setHandler(std::move(previous));
}

TEST(AssertTest, ControlsReturnThePreviousValues) {
    const kyr::test::AssertCapture capture;  // enables reports and restores after

    EXPECT_TRUE(Assert::isEnabled());
    EXPECT_TRUE(Assert::setEnabled(false));
    EXPECT_FALSE(Assert::isEnabled());
    EXPECT_FALSE(Assert::setEnabled(true));
    EXPECT_TRUE(Assert::isEnabled());

    int firstCalls = 0;
    auto previous = Assert::setHandler([&](const AssertInfo&) { ++firstCalls; });
    EXPECT_TRUE(previous);  // the capture's handler
    auto first = Assert::setHandler(std::move(previous));
    ASSERT_TRUE(first);
    first(AssertInfo{0, "", "", "", 0});
    EXPECT_EQ(firstCalls, 1);
}

TEST(AssertTest, EmptyHandlerDropsReports) {
    auto previous = Assert::setHandler({});
    Assert::addAssert(AssertInfo{0, "dropped", "f", "u", 1});
    Assert::setHandler(std::move(previous));
}

TEST(AssertTest, HandlerMayReplaceItselfWhileRunning) {
    int calls = 0;
    auto previous = Assert::setHandler({});
    Assert::setHandler([&](const AssertInfo&) {
        ++calls;
        Assert::setHandler({});  // would destroy the running handler if not copied
    });
    Assert::addAssert(AssertInfo{0, "once", "f", "u", 1});
    Assert::addAssert(AssertInfo{0, "dropped", "f", "u", 2});
    EXPECT_EQ(calls, 1);
    Assert::setHandler(std::move(previous));
}

TEST(AssertTest, DefaultHandlerWritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    Assert::addAssert(AssertInfo{1, "Something broke", "kyr::f", "Some/Unit", 12});
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_NE(written.find("Something broke"), std::string::npos);
    EXPECT_NE(written.find("kyr::f"), std::string::npos);
    EXPECT_NE(written.find("Some/Unit:12"), std::string::npos);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(written.find('\n'), written.size() - 1);
}

}  // namespace
