#pragma once

// RecordingStorageListener keeps every announcement a storage sends it, in the
// order of arrival, holding the announced issues by shared pointer so that a
// test can compare identities. It can be told to fail the next announcement of
// one kind, which then throws instead of being recorded. issuesObjectsChanged
// is recorded only once asked for: until then the listener stands for one
// written for the three announcements of change alone.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Storage/StorageListenerInterface.h"

namespace kyr::test {

struct StorageEvent {
    enum class Kind {
        IssueAdded,
        IssuesRemoved,
        IssuesUpdated,
        IssuesReadStateUpdated,
        IssuesObjectsChanged
    };

    Kind kind;
    std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>> issues;
    /// alreadyStored for IssueAdded, the new read flag for IssuesReadStateUpdated.
    bool flag = false;

    bool operator==(const StorageEvent&) const = default;
};

class ListenerFailure : public std::runtime_error {
public:
    ListenerFailure() : std::runtime_error("listener failed") {}
};

class RecordingStorageListener : public kyr::log::issue::StorageListenerInterface {
public:
    using Issues = std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>;

    void issueAdded(const std::shared_ptr<kyr::log::issue::IssueInstance>& issue,
                    bool alreadyStored) override {
        record({StorageEvent::Kind::IssueAdded, {issue}, alreadyStored});
    }
    void issuesRemoved(const Issues& issues) override {
        record({StorageEvent::Kind::IssuesRemoved, issues, false});
    }
    void issuesUpdated(const Issues& issues) override {
        record({StorageEvent::Kind::IssuesUpdated, issues, false});
    }
    void issuesReadStateUpdated(const Issues& issues, bool isRead) override {
        record({StorageEvent::Kind::IssuesReadStateUpdated, issues, isRead});
    }
    void issuesObjectsChanged(const Issues& issues) override {
        if (recordsObjectsChanged_) {
            record({StorageEvent::Kind::IssuesObjectsChanged, issues, false});
        }
    }

    /// Records issuesObjectsChanged from now on.
    void recordObjectsChanged() { recordsObjectsChanged_ = true; }

    /// The next announcement of `kind` throws ListenerFailure and is not recorded.
    void failNext(StorageEvent::Kind kind) { failing_ = kind; }

    const std::vector<StorageEvent>& events() const { return events_; }
    void clear() { events_.clear(); }

    /// The issues of every IssuesRemoved recorded so far, concatenated.
    Issues removed() const { return concatenated(StorageEvent::Kind::IssuesRemoved); }
    std::size_t count(StorageEvent::Kind kind) const {
        std::size_t result = 0;
        for (const StorageEvent& event : events_) {
            result += event.kind == kind ? 1 : 0;
        }
        return result;
    }

private:
    Issues concatenated(StorageEvent::Kind kind) const {
        Issues result;
        for (const StorageEvent& event : events_) {
            if (event.kind == kind) {
                result.insert(result.end(), event.issues.begin(), event.issues.end());
            }
        }
        return result;
    }

    void record(StorageEvent event) {
        if (failing_ == event.kind) {
            failing_.reset();
            throw ListenerFailure();
        }
        events_.push_back(std::move(event));
    }

    std::vector<StorageEvent> events_;
    std::optional<StorageEvent::Kind> failing_;
    bool recordsObjectsChanged_ = false;
};

}  // namespace kyr::test
