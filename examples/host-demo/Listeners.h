#pragma once

// The host's listeners: a console view of a storage's announcements, a panel
// with the counts of the stored issues, and an operation counter and a counter
// of ended runs that sit beside the storage behind the broadcaster.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <KyrIssue.h>

#include "PlantModel.h"

namespace demo {

/// Prints each announcement of the storage as one line (when `verbose`) and
/// counts them.
class ConsoleListener : public kyr::log::issue::StorageListenerInterface {
public:
    ConsoleListener(const PlantModel& model, bool verbose);

    void issueAdded(const std::shared_ptr<kyr::log::issue::IssueInstance>& issue,
                    bool alreadyStored) override;
    void issuesRemoved(
        const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& issues) override;
    void issuesReadStateUpdated(
        const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& issues,
        bool isRead) override;

    struct Counts {
        std::size_t added = 0;
        std::size_t alreadyStored = 0;
        std::size_t removalAnnouncements = 0;
        std::size_t removed = 0;
        std::size_t readStateAnnouncements = 0;
        std::size_t readStateChanged = 0;
    };
    const Counts& counts() const { return counts_; }

private:
    std::string describe(const kyr::log::issue::IssueInstance& issue) const;

    const PlantModel& model_;
    bool verbose_;
    Counts counts_;
};

/// The issue view's count panel: the stored issues by type, and how many are
/// unread. It refreshes when an action's run ends, not for each issue the run
/// reports, and after each change made outside a run (a removal, a read-state
/// update); each refresh prints one line.
class IssueCountPanel : public kyr::log::issue::StorageListenerInterface {
public:
    /// `storage` is the one the panel is registered with; it must outlive it.
    explicit IssueCountPanel(const kyr::log::issue::Storage& storage);

    void issueAdded(const std::shared_ptr<kyr::log::issue::IssueInstance>& issue,
                    bool alreadyStored) override;
    void issuesRemoved(
        const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& issues) override;
    void issuesReadStateUpdated(
        const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& issues,
        bool isRead) override;
    void actionStarted(const kyr::log::issue::ActionStartParams& params) override;
    void actionStopped(const kyr::Guid& action) override;

    /// Refreshes at the end of a run, and after a change outside a run.
    std::size_t refreshesAtRunEnd() const { return refreshesAtRunEnd_; }
    std::size_t refreshesOutsideRuns() const { return refreshesOutsideRuns_; }

private:
    void changedOutsideRun();
    void refresh();

    const kyr::log::issue::Storage& storage_;
    std::size_t openRuns_ = 0;
    std::size_t refreshesAtRunEnd_ = 0;
    std::size_t refreshesOutsideRuns_ = 0;
};

/// Counts the issue operations that reach it, as a second receiver beside the
/// storage would see them (an audit trail, a remote mirror, ...).
class OperationCounter : public kyr::log::issue::ListenerInterface {
public:
    void addIssue(const kyr::log::issue::IssueInstance&) override { ++operations_; }
    void removeIssuesFromActionAndSystem(const kyr::Guid&, const kyr::Guid&) override {
        ++operations_;
    }
    void removeIssuesFromSystemInstance(const kyr::Guid&) override { ++operations_; }
    void removeIssuesFromObject(const kyr::log::issue::ObjectIdentifier&,
                                const std::optional<kyr::Guid>&) override {
        ++operations_;
    }
    void removeIssuesFromCategory(const kyr::log::issue::Category&) override { ++operations_; }
    void removeIssue(const kyr::log::issue::Category&,
                     const std::vector<kyr::log::issue::ObjectIdentifier>&) override {
        ++operations_;
    }
    void removeIssueInstances(const std::vector<kyr::log::issue::IssueInstance>&) override {
        ++operations_;
    }
    void removeAllIssues() override { ++operations_; }
    void actionStart(const kyr::log::issue::ActionStartParams&) override { ++operations_; }
    void actionStop(const kyr::Guid&) override { ++operations_; }
    void removeSeveralIssuesStart() override { ++operations_; }
    void removeSeveralIssuesStop() override { ++operations_; }

    std::size_t operations() const { return operations_; }

private:
    std::size_t operations_ = 0;
};

/// Counts the runs of actions that end, as a host's status line that says
/// "check finished" would: it watches actionStop alone and leaves the other
/// operations to ListenerDefaults.
class RunEndCounter : public kyr::log::issue::ListenerDefaults {
public:
    void actionStop(const kyr::Guid&) override { ++runsEnded_; }

    std::size_t runsEnded() const { return runsEnded_; }

private:
    std::size_t runsEnded_ = 0;
};

/// The display names of an issue's objects, joined with ", ".
std::string objectNames(const PlantModel& model, const kyr::log::issue::IssueInstance& issue);

/// The display name of a system instance Guid.
std::string systemName(const PlantModel& model, const kyr::Guid& system);

/// "Low", "Normal", "High", or the number.
std::string priorityName(kyr::log::issue::Priority priority);

/// "Error", "Warning", "Information", "-" for Unspecified, or the number.
std::string typeName(kyr::log::issue::Category::Type type);

}  // namespace demo
