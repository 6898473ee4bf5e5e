// kyr-issue-demo: a host application's use of the issue log, step by step.
//
// The host validates a small plant model with two actions, keeps the issues
// they report in a storage behind the process-wide broadcaster, lets its
// classification policy shape them, changes the model, marks issues read,
// filters them and withdraws a whole system. With --objects N the same session
// runs on a generated model of N objects and prints how long each step took.

#include <KyrIssue.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Checks.h"
#include "HostHooks.h"
#include "Listeners.h"
#include "PlantModel.h"

namespace {

using namespace kyr::log::issue;

constexpr std::size_t kDefaultObjects = 48;
constexpr std::size_t kMaxObjects = 10'000'000;
// Above this size the console prints counts instead of every announcement,
// and tables show their first rows only.
constexpr std::size_t kVerboseLimit = 100;
constexpr std::size_t kTableRows = 12;

constexpr const char* kUsage =
    "usage: kyr-issue-demo [--objects N] [--help]\n"
    "\n"
    "Runs a scripted session of a host application with the issue log: two\n"
    "validation actions over a plant model, a model change and a second run,\n"
    "read flags, a filtered query and a batch withdrawal.\n"
    "\n"
    "  --objects N  build the plant model with N objects (1 to 10000000;\n"
    "               default 48) and print the time each step took. Above 100\n"
    "               objects, announcements are counted instead of printed.\n"
    "  --help       show this text and exit\n";

struct Options {
    std::size_t objects = kDefaultObjects;
    bool timed = false;
};

// Parses the command line; on a mistake writes one line to standard error and
// gives no options.
std::optional<Options> parse(int argc, char** argv, bool& help) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return options;
        }
        std::string_view value;
        if (arg == "--objects") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kyr-issue-demo: --objects needs a number\n");
                return std::nullopt;
            }
            value = argv[++i];
        } else if (arg.starts_with("--objects=")) {
            value = arg.substr(std::strlen("--objects="));
        } else {
            std::fprintf(stderr, "kyr-issue-demo: unknown option \"%.*s\" (see --help)\n",
                         static_cast<int>(arg.size()), arg.data());
            return std::nullopt;
        }
        std::size_t count = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
        if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
            count == 0 || count > kMaxObjects) {
            std::fprintf(stderr,
                         "kyr-issue-demo: --objects needs a whole number from 1 to %zu, not "
                         "\"%.*s\"\n",
                         kMaxObjects, static_cast<int>(value.size()), value.data());
            return std::nullopt;
        }
        options.objects = count;
        options.timed = true;
    }
    return options;
}

class Session {
public:
    Session(const Options& options, demo::PlantModel model)
        : options_(options),
          model_(std::move(model)),
          verbose_(model_.objects.size() <= kVerboseLimit) {}

    int run() {
        setUp();
        step("1. First run of both actions", [&] {
            demo::runAction(demo::kCheckConnections, demo::checkConnections, model_);
            demo::runAction(demo::kCheckNames, demo::checkNames, model_);
        });
        printTable("Issue log", storage_->getAllIssues());

        step("2. Model change and a second run of \"check connections\"", [&] { changeModel(); });
        printTable("Issue log", storage_->getAllIssues());

        step("3. The user reads the issues of CW-2", [&] { markRead(); });

        std::vector<std::shared_ptr<IssueInstance>> errors;
        step("4. Query: errors in heating systems", [&] {
            IssueCollectCriteria criteria;
            criteria.types = {Category::Type::Error};
            criteria.systemTypeGuid = model_.systemTypes[2].guid;
            errors = storage_->getIssuesSatisfyingCriteria(criteria);
        });
        printTable("Errors in heating systems", errors);

        step(
            "5. One batch: FW-2 leaves the model, HT-2's naming issues are waived, a size "
            "change is accepted",
            [&] {
                ListenerInterface& receiver = BroadcasterInstance::get();
                receiver.removeSeveralIssuesStart();
                removeIssuesFromSystemInstance(model_.systems[3].guid);
                removeIssuesFromActionAndSystem(demo::kCheckNames, model_.systems[5].guid);
                acceptSizeChange();
                receiver.removeSeveralIssuesStop();
            });

        step("6. Summary, and the model is closed", [&] {
            summary();
            removeAllIssues();
            std::printf("  %zu issues stored after closing\n", storage_->getAllIssues().size());
        });
        tearDown();
        return 0;
    }

private:
    void setUp() {
        // The library creates the process-wide broadcaster; the host puts its
        // storage and a second receiver behind it, and its console behind the
        // storage.
        BroadcasterInstance::createIfNoneSet();
        auto& broadcaster = dynamic_cast<Broadcaster&>(BroadcasterInstance::get());
        broadcaster.registerListener(storage_);
        broadcaster.registerListener(counter_);
        console_ = std::make_shared<demo::ConsoleListener>(model_, verbose_);
        storage_->registerListener(console_);

        auto policy = std::make_unique<demo::PlantIssuePolicy>();
        policy_ = policy.get();
        IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
            std::move(policy));
        IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(
            std::make_unique<demo::PlantIssueTypes>());

        std::printf("Plant model: %zu system types, %zu system instances, %zu objects\n",
                    model_.systemTypes.size(), model_.systems.size(), model_.objects.size());
    }

    void tearDown() {
        storage_->unregisterListener(console_);
        auto& broadcaster = dynamic_cast<Broadcaster&>(BroadcasterInstance::get());
        broadcaster.unregisterListener(counter_);
        broadcaster.unregisterListener(storage_);
        IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(nullptr);
        IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(nullptr);
        BroadcasterInstance::set(nullptr);
    }

    template <class Body>
    void step(const char* title, Body body) {
        std::printf("\n== %s\n", title);
        const auto before = console_->counts();
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (!verbose_) {
            const auto& after = console_->counts();
            std::printf(
                "  announcements: %s (%zu already stored), %s with %s, %s\n",
                plural(after.added - before.added, "addition").c_str(),
                after.alreadyStored - before.alreadyStored,
                plural(after.removalAnnouncements - before.removalAnnouncements, "removal").c_str(),
                plural(after.removed - before.removed, "issue").c_str(),
                plural(after.readStateAnnouncements - before.readStateAnnouncements,
                       "read-state update")
                    .c_str());
        }
        if (options_.timed) {
            std::printf("  [step took %.1f ms]\n", took.count());
        }
    }

    void changeModel() {
        // One problem is fixed: a missing link is drawn.
        if (!model_.missingLinks.empty()) {
            const auto [a, b] = model_.missingLinks.front();
            model_.connect(a, b);
            std::printf("  The designer connects %s to %s.\n", model_.objects[a].name.c_str(),
                        model_.objects[b].name.c_str());
        }
        // One object is deleted, and its issues with it at once: an issue that
        // named it beside other objects now names only those.
        const auto deleted = std::find_if(
            model_.objects.begin(), model_.objects.end(), [](const demo::ModelObject& object) {
                return object.kind == "Pipe" && object.nominalSize != 100;
            });
        if (deleted != model_.objects.end()) {
            std::printf("  The designer deletes %s.\n", deleted->name.c_str());
            const ObjectIdentifier object = deleted->identifier();
            std::vector<std::shared_ptr<IssueInstance>> naming;
            for (const auto& issue : storage_->getAllIssues()) {
                if (std::find(issue->associatedObjects.begin(), issue->associatedObjects.end(),
                              object) != issue->associatedObjects.end()) {
                    naming.push_back(issue);
                }
            }
            model_.remove(static_cast<std::size_t>(deleted - model_.objects.begin()));
            removeIssuesFromObject(object);
            // The storage shares its records: what it changed shows here too.
            for (const auto& issue : naming) {
                if (!issue->associatedObjects.empty() && verbose_) {
                    std::printf("  still stored, now about %s only: %s\n",
                                demo::objectNames(model_, *issue).c_str(),
                                issue->message.text.c_str());
                }
            }
        }
        // The new run reports what it finds now; its stop withdraws what it no
        // longer finds.
        demo::runAction(demo::kCheckConnections, demo::checkConnections, model_);
    }

    void markRead() {
        IssueCollectCriteria criteria;
        criteria.systemInstanceGuid = model_.systems[1].guid;
        const auto issues = storage_->getIssuesSatisfyingCriteria(criteria);
        storage_->updateIssuesReadState(issues, true);
        if (!issues.empty() && !issues.front()->message.callbacks.empty()) {
            const NamedCallback& first = issues.front()->message.callbacks.front();
            std::printf("  The user picks \"%s\" on the first of them:\n", first.name.c_str());
            first.callback();
        }
        std::size_t unread = 0;
        for (const auto& issue : storage_->getAllIssues()) {
            unread += issue->isRead ? 0 : 1;
        }
        std::printf("  %zu of %zu issues are still unread.\n", unread,
                    storage_->getAllIssues().size());
    }

    // The designer accepts the first size change on record as intended: that
    // one issue, by its category and objects, is withdrawn.
    void acceptSizeChange() {
        for (const auto& issue : storage_->getAllIssues()) {
            if (issue->category->categoryGuid == demo::kSizeMismatch) {
                std::printf("  The designer accepts \"%s\" as intended.\n",
                            issue->message.text.c_str());
                removeIssue(*issue->category, issue->associatedObjects);
                return;
            }
        }
    }

    void summary() const {
        const auto issues = storage_->getAllIssues();
        std::size_t read = 0;
        std::size_t byPriority[3] = {0, 0, 0};
        std::size_t byAction[2] = {0, 0};
        for (const auto& issue : issues) {
            read += issue->isRead ? 1 : 0;
            const auto priority = static_cast<std::int32_t>(issue->message.priority);
            if (priority >= -1 && priority <= 1) {
                ++byPriority[priority + 1];
            }
            ++byAction[issue->category->actionGuid == demo::kCheckConnections ? 0 : 1];
        }
        const auto& counts = console_->counts();
        std::printf(
            "  %zu issues stored: %zu from \"check connections\", %zu from \"check names\"\n",
            issues.size(), byAction[0], byAction[1]);
        std::printf("  by priority: %zu High, %zu Normal, %zu Low; %zu read, %zu unread\n",
                    byPriority[2], byPriority[1], byPriority[0], read, issues.size() - read);
        std::printf("  the storage announced %s (%zu already stored), %s with %s and %s\n",
                    plural(counts.added, "addition").c_str(), counts.alreadyStored,
                    plural(counts.removalAnnouncements, "removal").c_str(),
                    plural(counts.removed, "issue").c_str(),
                    plural(counts.readStateAnnouncements, "read-state update").c_str());
        std::printf("  the host's policy hid %zu reports; the second receiver saw %zu operations\n",
                    policy_->hidden(), counter_->operations());
        std::string perSystem;
        for (const auto& system : model_.systems) {
            std::size_t count = 0;
            std::function<void(const IssueInstance&)> visit = [&count](const IssueInstance&) {
                ++count;
            };
            storage_->vForEachIssuesWithSystemInstance(system.guid, visit);
            perSystem +=
                (perSystem.empty() ? "" : ", ") + system.name + " " + std::to_string(count);
        }
        std::printf("  per system instance: %s\n", perSystem.c_str());
    }

    void printTable(const char* title,
                    const std::vector<std::shared_ptr<IssueInstance>>& issues) const {
        std::printf("\n%s (%zu issue%s):\n", title, issues.size(), issues.size() == 1 ? "" : "s");
        std::vector<std::vector<std::string>> rows{
            {"Action", "System", "Type", "Priority", "Objects", "Text", "Read"}};
        const std::size_t shown = std::min(issues.size(), verbose_ ? issues.size() : kTableRows);
        for (std::size_t i = 0; i < shown; ++i) {
            const IssueInstance& issue = *issues[i];
            rows.push_back({std::string(demo::actionName(issue.category->actionGuid)),
                            demo::systemName(model_, issue.category->systemInstanceGuid),
                            typeName(issue.category->type),
                            demo::priorityName(issue.message.priority),
                            demo::objectNames(model_, issue), issue.message.text,
                            issue.isRead ? "yes" : "no"});
        }
        std::vector<std::size_t> widths(rows.front().size(), 0);
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                widths[c] = std::max(widths[c], row[c].size());
            }
        }
        for (const auto& row : rows) {
            std::string line = " ";
            for (std::size_t c = 0; c < row.size(); ++c) {
                line += " " + row[c];
                if (c + 1 < row.size()) {
                    line += std::string(widths[c] - row[c].size() + 1, ' ');
                }
            }
            std::printf("%s\n", line.c_str());
        }
        if (shown < issues.size()) {
            std::printf("  ... and %zu more\n", issues.size() - shown);
        }
    }

    static std::string plural(std::size_t count, const char* noun) {
        return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
    }

    static std::string typeName(Category::Type type) {
        switch (type) {
            case Category::Type::Unspecified:
                return "-";
            case Category::Type::Error:
                return "Error";
            case Category::Type::Warning:
                return "Warning";
            case Category::Type::Information:
                return "Information";
        }
        return std::to_string(static_cast<std::int32_t>(type));
    }

    Options options_;
    demo::PlantModel model_;
    bool verbose_;
    std::shared_ptr<Storage> storage_ = std::make_shared<Storage>();
    std::shared_ptr<demo::OperationCounter> counter_ = std::make_shared<demo::OperationCounter>();
    std::shared_ptr<demo::ConsoleListener> console_;
    const demo::PlantIssuePolicy* policy_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    const std::optional<Options> options = parse(argc, argv, help);
    if (!options) {
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Session session(*options, demo::PlantModel::build(options->objects));
    return session.run();
}
