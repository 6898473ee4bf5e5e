/*
 * Checks how an assertion report travels from addAssert to the installed handler, and what the
 * setters for handler and enabled flag give back. Handler and flag are shared by the whole
 * process, so a test that changes them puts the old values back, by hand or through an
 * AssertCapture. Handlers here capture locals by reference, which makes that restoring necessary
 * before the test returns. The last two tests do the same from several threads, and join them
 * before reading the results.
 */
#include "Platform/KyrAssert/Assert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    // Same data pointer, not just equal text: the description still views the caller's characters.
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
    // Puts the capture's handler back and gets the counting lambda out in exchange. Calling it
    // directly below, without addAssert, proves that the returned handler is the one installed
    // before: firstCalls goes from 0 to 1.
    auto first = Assert::setHandler(std::move(previous));
    ASSERT_TRUE(first);
    first(AssertInfo{0, "", "", "", 0});
    EXPECT_EQ(firstCalls, 1);
}

TEST(AssertTest, EmptyHandlerDropsReports) {
    const bool wasEnabled = Assert::setEnabled(true);
    int calls = 0;
    auto previous = Assert::setHandler([&](const AssertInfo&) { ++calls; });
    // An empty handler is now installed, while the counting one is kept here to be installed again
    // further down.
    auto counting = Assert::setHandler({});

    // Dropped: not thrown as an empty call, not given to the handler that was
    // installed before, and not written by the default handler instead.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Assert::addAssert(AssertInfo{0, "dropped", "f", "u", 1}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(calls, 0);

    // A handler installed again receives the reports after it.
    Assert::setHandler(std::move(counting));
    Assert::addAssert(AssertInfo{0, "received", "f", "u", 2});
    EXPECT_EQ(calls, 1);

    Assert::setHandler(std::move(previous));
    Assert::setEnabled(wasEnabled);
}

TEST(AssertTest, HandlerMayReplaceItselfWhileRunning) {
    int calls = 0;
    auto previous = Assert::setHandler({});
    Assert::setHandler([&](const AssertInfo&) {
        ++calls;
        Assert::setHandler({});  // would destroy the running handler if not copied
    });
    // The first report runs the handler, which counts 1 and removes itself; the second finds an
    // empty handler, so the count stays 1.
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
    // Stops the test here if nothing was written, since back() on an empty string is undefined.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    // The first newline is also the last character, so there is exactly one line.
    EXPECT_EQ(written.find('\n'), written.size() - 1);
}

// --- threads ---------------------------------------------------------------------

TEST(AssertThreadTest, ReportsFromSeveralThreadsWhileTheFlagIsSwitched) {
    const kyr::test::AssertCapture capture;  // restores the handler and the flag
    std::atomic<int> handled = 0;
    Assert::setHandler([&](const AssertInfo&) { ++handled; });
    std::atomic<bool> stop = false;
    {
        std::vector<std::jthread> reporters;
        for (int t = 0; t < 4; ++t) {
            reporters.emplace_back([&] {
                while (!stop) {
                    if (Assert::isEnabled()) {
                        Assert::addAssert(AssertInfo{0, "concurrent", "f", "u", 1});
                    }
                    // A scheduler that runs one thread at a time (valgrind)
                    // would otherwise spin out a whole time slice per switch.
                    std::this_thread::yield();
                }
            });
        }
        // Even rounds switch the flag on and odd ones off. The last round, 1999, leaves it off, so
        // without switching it on again the wait below might never end.
        for (int i = 0; i < 2000; ++i) {
            Assert::setEnabled(i % 2 == 0);
            std::this_thread::yield();
        }
        // Left on until some report got through: however the threads were
        // scheduled meanwhile (valgrind runs one at a time), this ends.
        Assert::setEnabled(true);
        while (handled == 0) {
            std::this_thread::yield();
        }
        // Must come before the block closes: the jthread destructors join there, and the
        // reporters' loops watch this flag, not the threads' own stop tokens.
        stop = true;
    }
    Assert::setEnabled(true);
    EXPECT_GT(handled, 0);
}

TEST(AssertThreadTest, DefaultHandlerLinesFromTwoThreadsNeverMix) {
    constexpr int kEach = 200;
    testing::internal::CaptureStderr();
    {
        std::vector<std::jthread> reporters;
        for (const std::string_view text : {std::string_view("first thread's report"),
                                            std::string_view("second thread's report")}) {
            // The text is captured by value because the loop variable is gone before the thread is
            // done; the view itself points to a literal, which stays.
            reporters.emplace_back([text] {
                for (int i = 0; i < kEach; ++i) {
                    Assert::addAssert(AssertInfo{0, text, "kyr::f", "Some/Unit", 7});
                }
            });
        }
    }
    // Both threads were joined at the end of the block above, so the captured output is complete.
    std::istringstream written(testing::internal::GetCapturedStderr());
    int lines = 0;
    for (std::string line; std::getline(written, line);) {
        ++lines;
        EXPECT_TRUE(line == "assertion (kind 0): first thread's report [kyr::f, Some/Unit:7]" ||
                    line == "assertion (kind 0): second thread's report [kyr::f, Some/Unit:7]")
            << line;
    }
    // 2 * 200 = 400 lines: a lost report or two run together would change the count, and a garbled
    // one fails the comparison above.
    EXPECT_EQ(lines, 2 * kEach);
}

}  // namespace
