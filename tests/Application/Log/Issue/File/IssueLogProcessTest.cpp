// The issue log's saves in a child process: one onto a full disk (a small
// tmpfs), one cut short by a limit on the size of the files it writes, one as
// a user who may not write into the folder, and one killed with SIGKILL at
// random moments. Not on Windows: they
// fork, and set up the failure with POSIX calls; Windows has neither fork nor
// SIGKILL.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IssueLogFixture.h"

namespace kyr::test {
namespace {

using kyr::log::issue::IssueInstance;
namespace fs = std::filesystem;

/// Runs `body` in a child process and returns its exit status, so that a test
/// can change what a process may do (its user, its file size limit) and stay
/// apart from the others.
template <class Body>
int inChild(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        int status = 2;
        try {
            status = body() ? 0 : 1;
        } catch (...) {
        }
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// A write that fails part way, wherever a small disk cannot be had: a limit on
// the size of the files the process writes.
TEST_F(IssueLogFileTest, AWriteCutShortLeavesTheLogAsItWas) {
    const fs::path target = folder / "issues.json";
    kyr::log::issue::saveIssueLog(target, shared({full("old")}));
    const std::string before = contents(target);
    std::vector<IssueInstance> many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back(full("issue " + std::to_string(i)));
    }
    const Issues issues = shared(many);
    EXPECT_EQ(inChild([&] {
                  std::signal(SIGXFSZ, SIG_IGN);
                  const rlimit limit{64 * 1024, 64 * 1024};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  expectSaveFails(target, issues,
                                  std::make_error_code(std::errc::file_too_large).message());
                  return !::testing::Test::HasFailure();
              }),
              0);
    EXPECT_EQ(contents(target), before);
    EXPECT_EQ(filesInFolder(), std::vector<fs::path>{"issues.json"});
}

// A full disk: a small tmpfs, mounted in a mount namespace of the child's own
// (so that nobody else sees it; with a user namespace where the child is not
// root). Where the system allows neither, the test is skipped.
constexpr int kNoNamespace = 77;

bool mountSmallDisk(const fs::path& where) {
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(geteuid());
        const std::string gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Nothing mounted here may reach the other namespaces. (Name and type mean
    // nothing to that call; memcheck wants them to be strings all the same.)
    return mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("kyr-issue-log-test", where.c_str(), "tmpfs", 0, "size=64k") == 0;
}

TEST_F(IssueLogFileTest, ASaveOntoAFullDiskLeavesTheLogAsItWas) {
    const fs::path disk = folder / "disk";
    fs::create_directories(disk);
    std::vector<IssueInstance> many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back(full("issue " + std::to_string(i)));
    }
    const Issues issues = shared(many);
    const Issues few = shared({full("old")});
    const int status = inChild([&] {
        if (!mountSmallDisk(disk)) {
            _exit(kNoNamespace);
        }
        const fs::path target = disk / "issues.json";
        kyr::log::issue::saveIssueLog(target, few);
        const std::string before = contents(target);
        expectSaveFails(target, issues,
                        std::make_error_code(std::errc::no_space_on_device).message());
        EXPECT_EQ(contents(target), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 1);
        return !::testing::Test::HasFailure();
    });
    if (status == kNoNamespace) {
        GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    }
    EXPECT_EQ(status, 0);
}

// Root may write into any folder: the save runs as a user who is not root.
TEST_F(IssueLogFileTest, ASaveIntoAReadOnlyFolderFailsWithTheSystemsReason) {
    const fs::path target = folder / "issues.json";
    kyr::log::issue::saveIssueLog(target, shared({full("old")}));
    const std::string before = contents(target);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const Issues issues = shared({full("new")});
    EXPECT_EQ(inChild([&] {
                  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                      return false;
                  }
                  expectSaveFails(target, issues,
                                  std::make_error_code(std::errc::permission_denied).message());
                  return !::testing::Test::HasFailure();
              }),
              0);
    EXPECT_EQ(contents(target), before);
    EXPECT_EQ(filesInFolder(), std::vector<fs::path>{"issues.json"});
}

// Killed at any moment, a save leaves the old log or the new one, whole. A
// temporary file of its own may stay behind, and the next save removes it.
TEST_F(IssueLogFileTest, ASaveKilledAtAnyMomentLeavesAWholeLog) {
    const fs::path target = folder / "issues.json";
    std::vector<IssueInstance> a;
    std::vector<IssueInstance> b;
    for (int i = 0; i < 600; ++i) {
        a.push_back(full("first log, issue " + std::to_string(i)));
        b.push_back(full("second log, issue " + std::to_string(i)));
        b.push_back(full("second log, more " + std::to_string(i)));
    }
    const Issues first = shared(a);
    const Issues second = shared(b);
    kyr::log::issue::saveIssueLog(target, first);

    std::mt19937 random(5);
    int sawFirst = 0;
    int sawSecond = 0;
    for (int kill = 0; kill < 30; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::uint64_t round = 0;; ++round) {
                kyr::log::issue::saveIssueLog(target, round % 2 == 0 ? second : first);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 8000));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));

        const auto read = kyr::log::issue::loadIssueLog(target);
        if (read.size() == a.size()) {
            ++sawFirst;
            EXPECT_EQ(read.back().message.text, a.back().message.text);
        } else {
            ++sawSecond;
            ASSERT_EQ(read.size(), b.size());
            EXPECT_EQ(read.back().message.text, b.back().message.text);
        }
    }
    EXPECT_EQ(sawFirst + sawSecond, 30);
    kyr::log::issue::saveIssueLog(target, first);
    EXPECT_EQ(filesInFolder(), std::vector<fs::path>{"issues.json"});
}

// A save under way in another process keeps its temporary file while this
// process saves the same log: the other process, stopped in the middle of its
// saves, finishes every one of them once it goes on.
TEST_F(IssueLogFileTest, ASaveUnderWayInAnotherProcessKeepsItsFile) {
    const fs::path target = folder / "issues.json";
    std::vector<IssueInstance> many;
    for (int i = 0; i < 3000; ++i) {
        many.push_back(full("issue " + std::to_string(i)));
    }
    const Issues issues = shared(many);
    kyr::log::issue::saveIssueLog(target, issues);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
            try {
                kyr::log::issue::saveIssueLog(target, issues);
            } catch (...) {
                _exit(1);
            }
        }
    }
    std::mt19937 random(3);
    int heldWhileStopped = 0;
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 5000));
        ::kill(child, SIGSTOP);
        int status = 0;
        waitpid(child, &status, WUNTRACED);
        const std::size_t before = filesInFolder().size();
        kyr::log::issue::saveIssueLog(target, shared({full("between")}));
        const std::size_t after = filesInFolder().size();
        if (before == 2) {
            ++heldWhileStopped;
            EXPECT_EQ(after, 2u) << "the stopped save lost its file";
        }
        ::kill(child, SIGCONT);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "a save of the other process failed";
    EXPECT_GT(heldWhileStopped, 0) << "never stopped in the middle of a save";
}

}  // namespace
}  // namespace kyr::test
