#include <KyrIssue.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace kyr::log::issue;
using namespace kyr::literals;

// The host's own Guids, fixed when it is built: a typo in one does not compile.
// A system type, a system of that type, a check (an action) and the category
// of the issues it reports.
constexpr kyr::Guid kCoolingWaterType = "{C777B7CA-58DA-4EC8-8D78-83EDC7019F6A}"_guid;
constexpr kyr::Guid kCoolingWater1 = "{95D060E7-39A6-405D-915F-638FAB6FACB8}"_guid;
constexpr kyr::Guid kCheckConnections = "{0A2A67F5-BF50-49DB-B4F3-85D7FAB1EFCD}"_guid;
constexpr kyr::Guid kOpenOutlet = "{742950E9-1FC6-4C6F-AE3F-3416D56E9B7F}"_guid;
// One message Guid per kind of message, never one per report: a re-run knows
// the issue it reports again by it, and the issue keeps its read flag.
constexpr kyr::Guid kNoOutletMessage = "{AA7BDFE8-F476-4C74-8EAA-020F83EFB396}"_guid;

// A view that shows the storage's changes.
class IssueView : public StorageListenerInterface {
public:
    void issueAdded(const std::shared_ptr<IssueInstance>& issue, bool alreadyStored) override {
        std::printf("%s: %s\n", alreadyStored ? "again" : "added", issue->message.text.c_str());
    }
    void issuesRemoved(const std::vector<std::shared_ptr<IssueInstance>>& issues) override {
        std::printf("withdrawn: %zu\n", issues.size());
    }
    void issuesReadStateUpdated(const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                bool isRead) override {
        std::printf("marked %s: %zu\n", isRead ? "read" : "unread", issues.size());
    }
};

// A check of the host's: it reports from anywhere in the process.
void checkPump(const kyr::Guid& outletNozzle) {
    Category category;
    category.systemTypeGuid = kCoolingWaterType;
    category.actionGuid = kCheckConnections;
    category.systemInstanceGuid = kCoolingWater1;  // the system, not the pump
    category.categoryGuid = kOpenOutlet;
    category.type = Category::Type::Error;
    IssueInstance issue;
    issue.category = makeSharedCategory(category);
    issue.associatedObjects = {ObjectIdentifier{outletNozzle}};
    issue.message.text = "Pump P-101 has no outlet connection";
    issue.message.messageGuid = kNoOutletMessage;
    addIssue(issue);
}

int main() {
    // Set-up: one statement puts the storage behind the process-wide
    // Broadcaster, which it installs. Both guards let go at the end of their
    // scope, in either order.
    const auto storage = std::make_shared<Storage>();
    const ScopedBroadcastListener receiving(storage);
    const auto view = std::make_shared<IssueView>();
    const kyr::ScopedListenerRegistration<StorageListenerInterface> viewing(*storage, view);

    const kyr::Guid outletNozzle = kyr::createGuid();  // a model object of the host's
    for (int run = 0; run < 2; ++run) {
        // An action's run: its stop withdraws what the run did not report
        // again. The guard stops it however the check ends, by an exception too.
        const ScopedActionRun checking({kCheckConnections, {}, false});
        checkPump(outletNozzle);
        if (run == 0) {
            storage->updateIssuesReadState(storage->getAllIssues(), true);
        }
    }

    const IssueCounts counts = storage->countIssues();  // what a status bar shows
    const auto ofNozzle = storage->getIssuesOfObject(ObjectIdentifier{outletNozzle});
    std::printf("%zu stored, %zu unread, %zu about the nozzle\n", counts.total, counts.unread,
                ofNozzle.size());
}
