#pragma once

// StorageFixture gives a test a storage with one recording listener registered
// and every assertion report captured (and the process-wide assertion settings
// restored afterwards). `fill` stores issues and forgets what storing them
// announced and reported, so that a test sees only what its own step causes.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Support/AssertCapture.h"
#include "Support/RecordingStorageListener.h"

namespace kyr::test {

class StorageFixture : public ::testing::Test {
protected:
    using IssuePtr = std::shared_ptr<kyr::log::issue::IssueInstance>;
    using Issues = std::vector<IssuePtr>;

    StorageFixture() { EXPECT_TRUE(storage.registerListener(listener)); }

    /// Adds the issues in the given order and returns the storage's records of
    /// them, in the same order.
    Issues fill(const std::vector<kyr::log::issue::IssueInstance>& issues) {
        for (const auto& value : issues) {
            storage.addIssue(value);
        }
        Issues records;
        for (const auto& value : issues) {
            records.push_back(stored(value));
        }
        listener->clear();
        asserts.clear();
        return records;
    }

    /// The stored issue equal to `value`, or null.
    IssuePtr stored(const kyr::log::issue::IssueInstance& value) const {
        for (const IssuePtr& record : storage.getAllIssues()) {
            if (*record == value) {
                return record;
            }
        }
        return nullptr;
    }

    AssertCapture asserts;
    std::shared_ptr<RecordingStorageListener> listener =
        std::make_shared<RecordingStorageListener>();
    kyr::log::issue::Storage storage;
};

}  // namespace kyr::test
