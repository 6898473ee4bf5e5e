// Uses the installed package as a host does: only the umbrella header and the
// KyrIssue::KyrIssue target. A storage behind the process-wide broadcaster, a
// class derived from Storage, a listener, a classification hook and a run of an
// action. Exits with 0 when everything answered as expected. The same program
// is built against the installed package (CMake and pkg-config) and as a
// project that builds KyrIssue from source (add_subdirectory, FetchContent).

#include <KyrIssue.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

static_assert(KYRISSUE_VERSION_MAJOR >= 0 && KYRISSUE_VERSION_MINOR >= 0 &&
              KYRISSUE_VERSION_PATCH >= 0);

namespace {

using namespace kyr::log::issue;

constexpr kyr::Guid kAction{1, 0, 0, {}};

// A host's own storage: it overrides the read side that a stopping action uses.
class CountingStorage : public Storage {
public:
    int walks = 0;
    void vForEachIssuesWithAction(const kyr::Guid& action,
                                  std::function<void(const IssueInstance&)>& callback) override {
        ++walks;
        Storage::vForEachIssuesWithAction(action, callback);
    }
};

class Recorder : public StorageListenerInterface {
public:
    std::vector<std::string> events;
    void issueAdded(const std::shared_ptr<IssueInstance>& issue, bool alreadyStored) override {
        events.push_back((alreadyStored ? "again " : "added ") + issue->message.text);
    }
    void issuesRemoved(const std::vector<std::shared_ptr<IssueInstance>>& issues) override {
        events.push_back("removed " + std::to_string(issues.size()));
    }
    void issuesReadStateUpdated(const std::vector<std::shared_ptr<IssueInstance>>& issues,
                                bool isRead) override {
        events.push_back((isRead ? "read " : "unread ") + std::to_string(issues.size()));
    }
};

class RaiseEverything : public IssueInstanceClassificationInterface {
public:
    std::optional<Priority> getPriorityImpl(const kyr::Guid&) const override {
        return Priority::High;
    }
    bool boShouldBeAddedImpl(const kyr::Guid&) const override { return true; }
    std::optional<kyr::Guid> getMessageGuidImpl(const kyr::Guid&) const override { return {}; }
};

IssueInstance issue(const std::string& text) {
    IssueInstance result;
    result.category = makeSharedCategory(
        Category({1, 0, 0, {}}, kAction, {3, 0, 0, {}}, {}, {}, Category::Type::Warning));
    result.message.text = text;
    result.timeStamp.vSetNow();
    return result;
}

bool check(bool ok, const char* what) {
    if (!ok) {
        std::printf("consumer: FAILED: %s\n", what);
    }
    return ok;
}

}  // namespace

int main() {
    int reports = 0;
    kyr::assert::Assert::setHandler([&](const kyr::assert::AssertInfo&) { ++reports; });

    removeAllIssues();  // nothing installed yet: the fallback flags it
    bool ok = check(reports == 1, "the fallback reports");

    auto storage = std::make_shared<CountingStorage>();
    auto recorder = std::make_shared<Recorder>();
    ok &= check(storage->registerListener(recorder), "the storage takes the listener");
    BroadcasterInstance::createIfNoneSet();
    auto* broadcaster = dynamic_cast<Broadcaster*>(&BroadcasterInstance::get());
    ok &= check(broadcaster != nullptr, "the installed receiver is a Broadcaster");
    if (broadcaster == nullptr) {
        return 1;
    }
    ok &= check(broadcaster->registerListener(storage), "the Broadcaster takes the storage");
    IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
        std::make_unique<RaiseEverything>());

    BroadcasterInstance::get().actionStart({kAction, {}, false});
    addIssue(issue("first"));
    addIssue(issue("second"));
    BroadcasterInstance::get().actionStop(kAction);

    BroadcasterInstance::get().actionStart({kAction, {}, false});
    addIssue(issue("second"));
    BroadcasterInstance::get().actionStop(kAction);  // "first" is stale now

    const auto stored = storage->getAllIssues();
    ok &= check(stored.size() == 1 && stored[0]->message.text == "second", "one issue stays");
    ok &= check(stored.size() == 1 && stored[0]->message.priority == Priority::High,
                "the hook raised the priority");
    storage->updateIssuesReadState(stored, true);
    ok &= check(storage->walks == 2, "the derived read side was used");
    // The first stop finds nothing stale: an empty withdrawal announces nothing.
    const std::vector<std::string> expectedEvents{"added first", "added second", "again second",
                                                  "removed 1", "read 1"};
    ok &= check(recorder->events == expectedEvents, "the announcements");
    ok &= check(reports == 1, "no further reports");

    IssueReportItem item(*stored.at(0));
    ok &= check(item.getSystemInstanceGuid() == kyr::Guid{3, 0, 0, {}}, "the report item");

    broadcaster->unregisterListener(storage);
    storage->unregisterListener(recorder);
    IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(nullptr);
    BroadcasterInstance::set(nullptr);

    std::printf("consumer of KyrIssue %s: %s\n", KYRISSUE_VERSION, ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
