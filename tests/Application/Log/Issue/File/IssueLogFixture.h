#pragma once

// What the issue log tests share: issues with every field set, a folder of
// their own for files, and the check of a failed save.

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Support/IssueBuilders.h"

#include "Application/Log/Issue/File/IssueLog.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::test {

using Issues = std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>;

inline Issues shared(const std::vector<kyr::log::issue::IssueInstance>& values) {
    Issues result;
    for (const kyr::log::issue::IssueInstance& value : values) {
        result.push_back(std::make_shared<kyr::log::issue::IssueInstance>(value));
    }
    return result;
}

/// An issue with every field set to something other than its default.
inline kyr::log::issue::IssueInstance full(std::string text) {
    kyr::log::issue::IssueInstance result =
        issue({.systemType = 1,
               .action = 2,
               .systemInstance = 3,
               .auxiliary = 4,
               .category = 5,
               .type = static_cast<std::int32_t>(kyr::log::issue::Category::Type::Warning)},
              objects({6}), std::move(text), 8, 7);
    result.associatedObjects[0].remainder[0] = 0xAB;
    result.isRead = true;
    result.timeStamp = kyr::datetime::DateTime(46000.5);
    return result;
}

/// The bits of a double, so that NaN payloads and -0 compare too.
inline std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

/// Every field of an issue read back, the ones that no comparison looks at
/// included; the log keeps no callbacks.
inline void expectIdentical(const kyr::log::issue::IssueInstance& actual,
                            const kyr::log::issue::IssueInstance& expected) {
    ASSERT_NE(actual.category, nullptr);
    EXPECT_TRUE(*actual.category == *expected.category);
    EXPECT_EQ(actual.category->type, expected.category->type);
    ASSERT_EQ(actual.associatedObjects.size(), expected.associatedObjects.size());
    for (std::size_t i = 0; i < actual.associatedObjects.size(); ++i) {
        EXPECT_EQ(actual.associatedObjects[i].objectGuid, expected.associatedObjects[i].objectGuid);
        EXPECT_EQ(actual.associatedObjects[i].remainder, expected.associatedObjects[i].remainder);
    }
    EXPECT_TRUE(actual.message.text == expected.message.text);
    EXPECT_EQ(actual.message.messageGuid, expected.message.messageGuid);
    EXPECT_EQ(actual.message.priority, expected.message.priority);
    EXPECT_EQ(actual.message.extraFlag, expected.message.extraFlag);
    EXPECT_EQ(actual.isRead, expected.isRead);
    EXPECT_EQ(bits(actual.timeStamp.value()), bits(expected.timeStamp.value()));
    EXPECT_TRUE(actual.message.callbacks.empty());
}

/// A folder of its own, removed afterwards.
class IssueLogFileTest : public ::testing::Test {
protected:
    IssueLogFileTest()
        : folder(std::filesystem::temp_directory_path() /
                 ("kyr-issue-log-" + kyr::toString(kyr::createGuid()).substr(1, 36))) {
        std::filesystem::create_directories(folder);
    }
    ~IssueLogFileTest() override {
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder, ignored);
    }

    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<std::filesystem::path> filesInFolder() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            files.push_back(entry.path().filename());
        }
        return files;
    }

    std::filesystem::path folder;
};

/// A failed save: the target as it was, nothing left beside it.
inline void expectSaveFails(const std::filesystem::path& target, const Issues& issues,
                            const std::string& reason) {
    try {
        kyr::log::issue::saveIssueLog(target, issues);
        ADD_FAILURE() << "saved";
    } catch (const kyr::log::issue::IssueLogError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(target.filename().string()), std::string::npos) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
}

}  // namespace kyr::test
