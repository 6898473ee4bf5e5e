#pragma once

// The storage, its action tracking and its run records, written the plain way:
// a linear search wherever the library's own classes use an index. Like the
// library's, they stay sound when listeners and visitors call back, and they
// announce where runs begin and end. They state
// what the library's storage must do, step by step, and serve as its oracle:
// the differential test and the benchmarks run both side by side. Their
// assertion reports name the library's own functions and units, so that the
// two report the same (the lines differ).

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Application/Log/Issue/Storage/StorageInterface.h"
#include "Application/Log/Issue/Storage/StorageListenerInterface.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Support/LiteralFanOut.h"
#include "Support/LiteralOrder.h"

namespace kyr::test {

/// The record of one run: its parameters and every distinct issue it
/// reported, in the order of first report, searched from the first record on.
class LiteralIssuesAddedCache {
public:
    explicit LiteralIssuesAddedCache(const kyr::log::issue::ActionStartParams& params);

    void vAddIssue(const kyr::log::issue::IssueInstance& issue);

    const kyr::Guid& actionGuid() const noexcept { return actionGuid_; }
    const std::set<kyr::Guid>& guidSet() const noexcept { return guidSet_; }
    const std::vector<kyr::log::issue::IssueInstance>& issuesAdded() const noexcept {
        return issuesAdded_;
    }
    bool keepIssuesNotReAdded() const noexcept { return keepIssuesNotReAdded_; }

private:
    kyr::Guid actionGuid_;
    std::set<kyr::Guid> guidSet_;
    std::vector<kyr::log::issue::IssueInstance> issuesAdded_;
    bool keepIssuesNotReAdded_;
};

/// The stack of running actions; a stop compares every stored issue of the
/// action with every record of its run.
class LiteralActions {
public:
    /// Names the run it started, for cancelStart.
    std::shared_ptr<const void> vActionStart(const kyr::log::issue::ActionStartParams& params);
    /// Takes a run off the stack again, wherever it stands, if it is there.
    void cancelStart(const std::shared_ptr<const void>& run);
    void vAddIssue(const kyr::log::issue::IssueInstance& issue);
    /// Whether this very call ended a run.
    bool vActionStop(const kyr::Guid& actionGuid, kyr::log::issue::StorageInterface& storage,
                     kyr::log::issue::ListenerInterface& listener);

private:
    struct RunningAction {
        kyr::Guid actionGuid;
        LiteralIssuesAddedCache cache;
    };

    static std::vector<kyr::log::issue::IssueInstance> findIssuesThatHaventBeenReAdded(
        LiteralIssuesAddedCache& cache, kyr::log::issue::StorageInterface& storage);

    std::vector<std::shared_ptr<RunningAction>> runningActions_;
};

/// The storage: one ordered set, walked from the front by every operation.
class LiteralStorage : public kyr::log::issue::StorageInterface,
                       public kyr::log::issue::ListenerInterface,
                       public LiteralFanOut {
public:
    using IssueInstance = kyr::log::issue::IssueInstance;
    using Category = kyr::log::issue::Category;
    using ObjectIdentifier = kyr::log::issue::ObjectIdentifier;
    using IssuePtr = std::shared_ptr<IssueInstance>;
    using Issues = std::vector<IssuePtr>;

    LiteralStorage();
    ~LiteralStorage() override;

    LiteralStorage(const LiteralStorage&) = delete;
    LiteralStorage& operator=(const LiteralStorage&) = delete;

    void addIssue(const IssueInstance& issue) override;
    void removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                         const kyr::Guid& systemInstance) override;
    void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance) override;
    void removeIssuesFromObject(const ObjectIdentifier& object,
                                const std::optional<kyr::Guid>& action) override;
    void removeIssuesFromCategory(const Category& category) override;
    void removeIssue(const Category& category,
                     const std::vector<ObjectIdentifier>& objects) override;
    void removeIssueInstances(const std::vector<IssueInstance>& issues) override;
    void removeAllIssues() override;
    void actionStart(const kyr::log::issue::ActionStartParams& parameters) override;
    void actionStop(const kyr::Guid& action) override;
    void removeSeveralIssuesStart() override;
    void removeSeveralIssuesStop() override;

    Issues getAllIssues() const override;
    Issues getIssuesSatisfyingCriteria(
        const kyr::log::issue::IssueCollectCriteria& criteria) const override;
    void vForEachIssuesWithAction(const kyr::Guid& action,
                                  std::function<void(const IssueInstance&)>& callback) override;
    void vForEachIssuesWithSystemInstance(
        const kyr::Guid& systemInstance,
        std::function<void(const IssueInstance&)>& callback) override;
    void updateIssuesReadState(const Issues& issues, bool isRead) override;

    /// Stores each issue as it is unless an equal one is stored; no run
    /// records it. An equal one read in the log makes an unread stored one
    /// read, announced after the additions.
    kyr::log::issue::RestoreResult restoreIssues(const std::vector<IssueInstance>& issues);

private:
    using IssueSet = std::set<IssuePtr, literal::IssueBefore>;

    void removeIssuesIf(std::function<bool(const IssueInstance&)> predicate);
    void announceRemovedIssues();
    void announceMarkedRead(Issues& marked);
    void visit(const Issues& visited, std::function<void(const IssueInstance&)>& callback);

    IssueSet issues_;
    LiteralActions actions_;
    Issues pendingRemovedIssues_;
    bool removingSeveralIssues_ = false;
};

}  // namespace kyr::test
