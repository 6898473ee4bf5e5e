// kyr-issue-demo: a host application's use of the issue log, step by step.
//
// The host validates a small plant model with two actions on worker threads,
// each run held by a ScopedActionRun; the process-wide receiver is a
// ReportQueue that the main thread delivers into a broadcaster, which keeps the
// issues in a storage, lets its classification policy shape them, and
// shows them on a console and on a count panel that refreshes when a run ends,
// not for every report. It changes the model and runs again, survives a check
// that fails half way, marks issues read, lists the issues of the objects
// selected in the model, filters them and withdraws a whole system in one
// batch. A deviation that the designer accepts is waived with a reason, not
// withdrawn: it stays stored, and the triage says it is covered. When it
// closes the model it takes a baseline (the issues as they are then) and saves
// the issue log with the waivers and the baseline; with --resume FILE a later
// session puts that log back before any check runs, so the user's read flags
// and waivers survive, and the first runs withdraw only what changed; what is
// new, updated or gone since the baseline, and which waivers no longer fit,
// is counted. With --objects N the same session runs on a generated model of
// N objects and prints how long each step took. With --reports DIR it also
// writes the issue log it saves as issues.csv and issues.sarif into DIR, with
// the triage.

#include <KyrIssue.h>
#include <KyrIssueFile.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Checks.h"
#include "HostHooks.h"
#include "HostIds.h"
#include "Listeners.h"
#include "PlantModel.h"
#include "Reports.h"

namespace {

using namespace kyr::log::issue;

constexpr std::size_t kDefaultObjects = 48;
constexpr std::size_t kMaxObjects = 10'000'000;
// Above this size the console prints counts instead of every announcement,
// and tables show their first rows only.
constexpr std::size_t kVerboseLimit = 100;
constexpr std::size_t kTableRows = 12;
// Lists of issue texts in a line show this many.
constexpr std::size_t kShownTexts = 3;
// Workers that check the model's connections at the same time.
constexpr std::size_t kPoolThreads = 4;

// The designer's waiver, and the reference point that closing the model sets.
constexpr const char* kJustification = "DN 100 meets DN 80 here by design, review 42";
constexpr const char* kAuthor = "designer";
constexpr const char* kBaselineName = "review 42";
// The size that the resumed session gives the object at the waived reducer.
constexpr int kEnlargedSize = 150;

// The sessions' clock: fixed days, so that what the demo prints and reports
// about waivers and baselines is the same in every run.
kyr::datetime::DateTime sessionTime(bool resumed) {
    using namespace std::chrono;
    const sys_days day = year{2027} / January / (resumed ? 11 : 4);
    return kyr::datetime::DateTime::fromTimePoint(day + hours{10});
}

// "2027-01-04" of a session time.
std::string dayOf(const kyr::datetime::DateTime& time) {
    using namespace std::chrono;
    const year_month_day day{floor<days>(time.toTimePoint())};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

constexpr const char* kUsage =
    "usage: kyr-issue-demo [--objects N] [--log FILE | --resume FILE] [--reports DIR]\n"
    "                      [--help]\n"
    "\n"
    "Runs a scripted session of a host application with the issue log: two\n"
    "validation actions over a plant model, a model change and a second run,\n"
    "a run that fails half way, read flags, the issues of a selection, a\n"
    "filtered query, a batch withdrawal and a waiver. Closing the model takes\n"
    "a baseline and saves the issue log with the waivers and the baseline.\n"
    "\n"
    "  --objects N  build the plant model with N objects (1 to 10000000;\n"
    "               default 48) and print the time each step took. Above 100\n"
    "               objects, announcements are counted instead of printed.\n"
    "  --log FILE   where closing the model saves the issue log (default\n"
    "               kyr-issue-log.json)\n"
    "  --resume FILE  open the model again with the issue log that an earlier\n"
    "               session saved in FILE, run both actions, change the model,\n"
    "               count what changed since the baseline and save it back\n"
    "  --reports DIR  also write the saved issue log as issues.csv and\n"
    "               issues.sarif into DIR, with the triage (default: no reports)\n"
    "  --help       show this text and exit\n";

struct Options {
    std::size_t objects = kDefaultObjects;
    bool timed = false;
    std::string log = "kyr-issue-log.json";
    bool resume = false;
    std::optional<std::string> reports;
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
        if (arg == "--log" || arg == "--resume" || arg.starts_with("--log=") ||
            arg.starts_with("--resume=")) {
            const bool resume = arg.starts_with("--resume");
            std::string_view file;
            if (const auto equals = arg.find('='); equals != std::string_view::npos) {
                file = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                file = argv[++i];
            }
            if (file.empty()) {
                std::fprintf(stderr, "kyr-issue-demo: %s needs a file name\n",
                             resume ? "--resume" : "--log");
                return std::nullopt;
            }
            options.log = std::string(file);
            options.resume = options.resume || resume;
            continue;
        }
        if (arg == "--reports" || arg.starts_with("--reports=")) {
            std::string_view folder;
            if (const auto equals = arg.find('='); equals != std::string_view::npos) {
                folder = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                folder = argv[++i];
            }
            if (folder.empty()) {
                std::fprintf(stderr, "kyr-issue-demo: --reports needs a folder\n");
                return std::nullopt;
            }
            options.reports = std::string(folder);
            continue;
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
          verbose_(model_.objects.size() <= kVerboseLimit),
          now_(sessionTime(options.resume)) {}

    int run() {
        if (options_.resume) {
            return resume();
        }
        setUp();
        step("1. First run of both actions", [&] {
            demo::runConnectionsOnPool(model_, kPoolThreads, *queue_);
            demo::runAction(ids_.checkNames, demo::checkNames, model_, *queue_);
        });
        printTable("Issue log", storage_->getAllIssues());

        step("2. Model change and a second run of \"check connections\"", [&] { changeModel(); });
        printTable("Issue log", storage_->getAllIssues());

        step("3. A pasted pump breaks a run of \"check names\" half way",
             [&] { pasteBrokenPump(); });

        step("4. The user reads the issues of CW-2 and picks \"Select in model\" on one",
             [&] { markReadAndSelect(); });

        std::vector<std::shared_ptr<IssueInstance>> errors;
        step("5. Query: errors in heating systems", [&] {
            IssueCollectCriteria criteria;
            criteria.types = {Category::Type::Error};
            criteria.systemTypeGuid = model_.systemTypes[2].guid;
            errors = storage_->getIssuesSatisfyingCriteria(criteria);
        });
        printTable("Errors in heating systems", errors);

        step(
            "6. One batch: FW-2 leaves the model and HT-2's naming issues are withdrawn; then a "
            "reducer is waived",
            [&] {
                {
                    // The storage announces the batch's removals once, when it closes.
                    ScopedRemovalBatch batch;
                    removeIssuesFromSystemInstance(model_.systems[3].guid);
                    removeIssuesFromActionAndSystem(ids_.checkNames, model_.systems[5].guid);
                    batch.stop();
                    queue_->deliver();
                }
                waiveReducer();
            });

        step("7. Summary, and the model is closed", [&] {
            summary();
            takeBaseline();
            saveLog();
            removeAllIssues();
            queue_->deliver();
            std::printf("  %zu issues stored after closing\n", storage_->countIssues().total);
        });
        tearDown();
        return reportsFailed_ ? 1 : 0;
    }

private:
    // A later session: the model is opened again with the issue log of the
    // last one. The panel is full before any check runs, what the user read is
    // still read, and the runs withdraw only what changed since.
    int resume() {
        setUp();
        std::optional<std::string> failure;
        step("1. The model is opened again, with the issue log of its last session", [&] {
            // Restoring is not reporting: no run records these issues, so the
            // next run of their action withdraws those it does not find again.
            // The log is restored as it is read; a bad one changes nothing.
            RestoreResult restored{};
            try {
                restored = kyr::log::issue::restoreIssueLog(options_.log, *storage_, &triage_);
            } catch (const IssueLogError& error) {
                failure = error.what();
                return;
            }
            const IssueCounts counts = storage_->countIssues();
            std::printf("  %zu issues restored, %zu of them read, %s; no check has run yet.\n",
                        restored.stored, counts.total - counts.unread, triageSaid().c_str());
        });
        if (failure) {
            std::fprintf(stderr, "kyr-issue-demo: cannot resume: %s\n", failure->c_str());
            tearDown();
            return 1;
        }
        printTable("Issue log", storage_->getAllIssues());

        step("2. Both actions run on the model as it is now", [&] {
            demo::runAction(ids_.checkConnections, demo::checkConnections, model_, *queue_);
            demo::runAction(ids_.checkNames, demo::checkNames, model_, *queue_);
        });
        printTable("Issue log", storage_->getAllIssues());

        step(
            "3. The designer enlarges an object at the waived reducer, and \"check connections\" "
            "runs again",
            [&] { enlargeAtReducer(); });
        printTable("Issue log", storage_->getAllIssues());

        step("4. What changed since the baseline", [&] { compareWithBaseline(); });

        step("5. Summary, and the model is closed", [&] {
            summary();
            takeBaseline();
            saveLog();
            removeAllIssues();
            queue_->deliver();
            std::printf("  %zu issues stored after closing\n", storage_->countIssues().total);
        });
        tearDown();
        return reportsFailed_ ? 1 : 0;
    }

    // What the next session restores.
    void saveLog() {
        const auto issues = storage_->getAllIssues();
        try {
            kyr::log::issue::saveIssueLog(options_.log, issues, triage_);
            std::printf("  the issue log of %s, %s, is saved to %s\n",
                        plural(issues.size(), "issue").c_str(), triageSaid().c_str(),
                        options_.log.c_str());
        } catch (const IssueLogError& error) {
            std::printf("  the issue log could not be saved: %s\n", error.what());
        }
        if (options_.reports &&
            !demo::writeReports(*options_.reports, model_, issues, triage_, now_)) {
            reportsFailed_ = true;
        }
    }

    // The first close of the model sets the reference point that later
    // sessions compare with; they keep it.
    void takeBaseline() {
        if (triage_.baseline()) {
            return;
        }
        Baseline baseline{kyr::createGuid(), kBaselineName, now_, {}};
        for (const auto& issue : storage_->getAllIssues()) {
            baseline.issues.push_back(*issue);
        }
        std::printf("  the baseline \"%s\" is taken: the %s stored now\n", kBaselineName,
                    plural(baseline.issues.size(), "issue").c_str());
        triage_.setBaseline(std::move(baseline));
    }

    // "2 waivers and the baseline "review 42" of 10 issues".
    std::string triageSaid() const {
        std::string said = plural(triage_.waivers().size(), "waiver");
        if (const auto& baseline = triage_.baseline()) {
            said += " and the baseline \"" + baseline->name + "\" of " +
                    plural(baseline->issues.size(), "issue");
        } else {
            said += " and no baseline";
        }
        return said;
    }

    void setUp() {
        // Reports come from worker threads: the process-wide receiver is a
        // queue, which the main thread delivers into a broadcaster; the host
        // puts its storage, a second and a third receiver behind the
        // broadcaster, the console and the count panel behind the storage,
        // and installs its hooks for the session.
        storageRegistration_ = {*broadcaster_, storage_};
        counterRegistration_ = {*broadcaster_, counter_};
        runEndRegistration_ = {*broadcaster_, runEnds_};
        auto queue = std::make_unique<ReportQueue>(broadcaster_);
        queue_ = queue.get();
        receiverInstallation_.emplace(std::move(queue));
        console_ = std::make_shared<demo::ConsoleListener>(model_, verbose_);
        consoleRegistration_ = {*storage_, console_};
        panel_ = std::make_shared<demo::IssueCountPanel>(*storage_);
        panelRegistration_ = {*storage_, panel_};

        auto policy = std::make_unique<demo::PlantIssuePolicy>(ids_);
        policy_ = policy.get();
        policyInstallation_.emplace(std::move(policy));
        typesInstallation_.emplace(std::make_unique<demo::PlantIssueTypes>(ids_));

        std::printf("Plant model: %zu system types, %zu system instances, %zu objects\n",
                    model_.systemTypes.size(), model_.systems.size(), model_.objects.size());
    }

    // Everything the set-up did is undone, in reverse.
    void tearDown() {
        typesInstallation_.reset();
        policyInstallation_.reset();
        panelRegistration_.reset();
        consoleRegistration_.reset();
        // All is delivered; the queue goes first, then what it delivered to.
        receiverInstallation_.reset();
        queue_ = nullptr;
        runEndRegistration_.reset();
        counterRegistration_.reset();
        storageRegistration_.reset();
    }

    template <class Body>
    void step(const char* title, Body body) {
        std::printf("\n== %s\n", title);
        const auto before = console_->counts();
        const auto start = std::chrono::steady_clock::now();
        body();
        // What the main thread itself reported goes through the queue too.
        queue_->deliver();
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
            std::printf("  [step took %.1f ms, until all was delivered]\n", took.count());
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
            const std::vector<std::shared_ptr<IssueInstance>> naming =
                storage_->getIssuesOfObject(object);
            model_.remove(static_cast<std::size_t>(deleted - model_.objects.begin()));
            removeIssuesFromObject(object);
            queue_->deliver();
            // The storage shares its records: what it changed shows here too.
            for (const auto& issue : naming) {
                if (!issue->associatedObjects.empty() && verbose_) {
                    std::printf("  still stored, now about %s only: %s\n",
                                demo::objectNames(model_, *issue).c_str(),
                                issue->message.text.c_str());
                }
            }
        }
        // A new object is drawn; like every object made in the host it gets a
        // Guid of its own.
        addValve(0);
        // The new run reports what it finds now; its stop withdraws what it no
        // longer finds.
        demo::runAction(ids_.checkConnections, demo::checkConnections, model_, *queue_);
    }

    // The designer adds a valve to a system, at the last of its objects, and
    // has not connected its outlet yet.
    void addValve(std::size_t system) {
        std::size_t inSystem = 0;
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < model_.objects.size(); ++i) {
            if (model_.objects[i].system == system) {
                ++inSystem;
                if (!model_.objects[i].deleted) {
                    last = i;
                }
            }
        }
        demo::ModelObject valve;
        valve.guid = kyr::createGuid();
        valve.kind = "Valve";
        valve.name = model_.numberedName("V", system, inSystem + 1);
        valve.system = system;
        valve.ports = 2;
        valve.nominalSize = 100;
        const std::size_t added = model_.add(std::move(valve));
        if (last) {
            model_.connect(*last, added);
        }
        std::printf("  The designer adds valve %s to %s%s%s; its outlet is not connected yet.\n",
                    model_.objects[added].name.c_str(), model_.systems[system].name.c_str(),
                    last ? " at " : "", last ? model_.objects[*last].name.c_str() : "");
    }

    // A check that meets an element it cannot handle fails half way; the run's
    // guard stops the run all the same, and the stop withdraws what the run
    // did not report again.
    void pasteBrokenPump() {
        demo::ModelObject pump;
        pump.guid = kyr::createGuid();  // a pasted copy is a new object
        pump.kind = "Pump";
        pump.name = "P-901";
        pump.system = demo::ModelObject::kNoSystem;
        pump.ports = 2;
        pump.nominalSize = 100;
        const std::size_t pasted = model_.add(std::move(pump));
        std::printf(
            "  The designer pastes pump %s from another plant; it still refers to a "
            "system of that plant.\n",
            model_.objects[pasted].name.c_str());

        const auto before = console_->counts();
        try {
            demo::runAction(ids_.checkNames, demo::checkNames, model_, *queue_);
        } catch (const std::exception& failure) {
            std::printf("  \"check names\" failed: %s.\n", failure.what());
        }
        const auto& after = console_->counts();
        const std::size_t reportedAgain = after.alreadyStored - before.alreadyStored;
        const std::size_t reportedNew = after.added - before.added - reportedAgain;
        const std::string added =
            reportedNew == 0 ? "" : ", added the " + plural(reportedNew, "new one");
        std::printf(
            "  The run's guard stopped it all the same; the stop kept the %s the run reported "
            "again%s and withdrew the %s it did not.\n",
            plural(reportedAgain, "issue").c_str(), added.c_str(),
            plural(after.removed - before.removed, "issue").c_str());

        std::size_t left = 0;
        std::vector<std::string> shown;
        storage_->vForEachIssuesWithAction(ids_.checkNames, [&](const IssueInstance& issue) {
            ++left;
            if (shown.size() < kShownTexts) {
                shown.push_back(issue.message.text);
            }
        });
        std::printf("  \"check names\" has %s left: %s\n", plural(left, "issue").c_str(),
                    joined(shown, left).c_str());

        std::printf("  The designer deletes %s, and \"check names\" runs again.\n",
                    model_.objects[pasted].name.c_str());
        model_.remove(pasted);
        removeIssuesFromObject(model_.objects[pasted].identifier());
        demo::runAction(ids_.checkNames, demo::checkNames, model_, *queue_);
    }

    void markReadAndSelect() {
        IssueCollectCriteria criteria;
        criteria.systemInstanceGuid = model_.systems[1].guid;
        const auto issues = storage_->getIssuesSatisfyingCriteria(criteria);
        storage_->updateIssuesReadState(issues, true);
        if (!issues.empty() && !issues.front()->message.callbacks.empty()) {
            const NamedCallback& first = issues.front()->message.callbacks.front();
            std::printf("  The user picks \"%s\" on the first of them:\n", first.name.c_str());
            first.callback();
            // The issue view follows the selection.
            std::printf("  The issue view lists the issues of each selected object:\n");
            for (const ObjectIdentifier& object : issues.front()->associatedObjects) {
                const auto index = model_.find(object.objectGuid);
                const auto ofObject = storage_->getIssuesOfObject(object);
                std::vector<std::string> shown;
                for (std::size_t i = 0; i < ofObject.size() && i < kShownTexts; ++i) {
                    shown.push_back(ofObject[i]->message.text);
                }
                std::printf("    %s: %s\n", index ? model_.objects[*index].name.c_str() : "?",
                            joined(shown, ofObject.size()).c_str());
            }
        }
        const IssueCounts counts = storage_->countIssues();
        std::printf("  %zu of %zu issues are still unread.\n", counts.unread, counts.total);
    }

    // The smaller of the objects that a size change names: the reducer.
    std::optional<std::size_t> reducerOf(const IssueInstance& sizeChange) const {
        std::optional<std::size_t> reducer;
        for (const ObjectIdentifier& object : sizeChange.associatedObjects) {
            const auto index = model_.find(object.objectGuid);
            if (index && (!reducer || model_.objects[*index].nominalSize <
                                          model_.objects[*reducer].nominalSize)) {
                reducer = index;
            }
        }
        return reducer;
    }

    // The first size change on record, if any.
    std::shared_ptr<IssueInstance> firstSizeChange() const {
        IssueCollectCriteria criteria;
        criteria.categoryGuid = ids_.sizeMismatch;
        const auto sizeChanges = storage_->getIssuesSatisfyingCriteria(criteria);
        return sizeChanges.empty() ? nullptr : sizeChanges.front();
    }

    // The designer accepts the reducer of the first size change on record as
    // intended and waives the size changes at both its ends. The issues stay
    // stored, read flags and all; the triage says they are covered, for their
    // texts as they are now.
    void waiveReducer() {
        const auto first = firstSizeChange();
        const auto reducer = first ? reducerOf(*first) : std::nullopt;
        if (!reducer) {
            return;
        }
        std::vector<std::shared_ptr<IssueInstance>> waived;
        for (const auto& issue :
             storage_->getIssuesOfObject(model_.objects[*reducer].identifier())) {
            if (issue->category->categoryGuid == ids_.sizeMismatch) {
                triage_.waive(*issue, kJustification, kAuthor, now_);
                waived.push_back(issue);
            }
        }
        std::printf("  The designer accepts reducer %s as intended and waives its %s: \"%s\".\n",
                    model_.objects[*reducer].name.c_str(),
                    plural(waived.size(), "size change").c_str(), kJustification);
        for (const auto& issue : waived) {
            std::printf("  waived, still stored: %s (%s)\n", issue->message.text.c_str(),
                        matchName(triage_.match(*issue, now_)));
        }
    }

    // The designer makes the larger end of the waived reducer larger still:
    // the waived text no longer fits, and a size change comes next to it.
    void enlargeAtReducer() {
        const auto first = firstSizeChange();
        const auto reducer = first ? reducerOf(*first) : std::nullopt;
        std::optional<std::size_t> larger;
        if (reducer) {
            for (const ObjectIdentifier& object : first->associatedObjects) {
                if (const auto index = model_.find(object.objectGuid); index != reducer) {
                    larger = index;
                }
            }
        }
        if (!larger) {
            std::printf("  There is no size change to work on.\n");
            return;
        }
        demo::ModelObject& object = model_.objects[*larger];
        std::printf("  The designer replaces %s %s (DN %d) by one of DN %d.\n", object.kind.c_str(),
                    object.name.c_str(), object.nominalSize, kEnlargedSize);
        object.nominalSize = kEnlargedSize;
        demo::runAction(ids_.checkConnections, demo::checkConnections, model_, *queue_);
    }

    // The counts against the baseline, the waivers that no longer fit and
    // what the baseline had that is gone.
    void compareWithBaseline() const {
        const auto& baseline = triage_.baseline();
        if (!baseline) {
            std::printf("  The issue log has no baseline to compare with.\n");
            return;
        }
        const auto issues = storage_->getAllIssues();
        const TriageCounts counts = triage_.count(issues, now_);
        std::printf(
            "  against the baseline \"%s\" of %s: %zu new, %zu updated, %zu unchanged, "
            "%zu absent\n",
            baseline->name.c_str(), dayOf(baseline->time).c_str(), counts.newIssues, counts.updated,
            counts.unchanged, counts.absent);
        std::printf("  waivers: %zu covered, %zu changed, %zu expired, %zu rejected\n",
                    counts.covered, counts.changed, counts.expired, counts.rejected);
        for (const auto& issue : issues) {
            if (triage_.match(*issue, now_) == WaiverMatch::Changed) {
                const Waiver* waiver = triage_.waiverOf(IssueKey::of(*issue));
                std::printf("  shown again for review: %s (waived as \"%s\")\n",
                            issue->message.text.c_str(), waiver->waivedText.c_str());
            }
        }
        std::vector<std::string> gone;
        const BaselineComparison comparison = triage_.compare(issues);
        for (std::size_t i = 0; i < comparison.absent.size() && i < kShownTexts; ++i) {
            gone.push_back(comparison.absent[i].message.text);
        }
        std::printf("  gone since the baseline: %s\n",
                    joined(gone, comparison.absent.size()).c_str());
    }

    static const char* matchName(WaiverMatch match) {
        switch (match) {
            case WaiverMatch::Covered:
                return "covered";
            case WaiverMatch::Changed:
                return "changed";
            case WaiverMatch::Expired:
                return "expired";
            case WaiverMatch::Rejected:
                return "rejected";
            case WaiverMatch::None:
                break;
        }
        return "";
    }

    static const char* stateName(BaselineState state) {
        switch (state) {
            case BaselineState::New:
                return "new";
            case BaselineState::Unchanged:
                return "unchanged";
            case BaselineState::Updated:
                return "updated";
            case BaselineState::Absent:
                return "absent";
        }
        return "";
    }

    void summary() const {
        const IssueCounts all = storage_->countIssues();
        IssueCollectCriteria ofAction;
        ofAction.actionGuid = ids_.checkConnections;
        const std::size_t connections = storage_->countIssues(ofAction).total;
        ofAction.actionGuid = ids_.checkNames;
        const std::size_t names = storage_->countIssues(ofAction).total;
        std::printf(
            "  %zu issues stored: %zu from \"check connections\", %zu from \"check names\"\n",
            all.total, connections, names);
        std::printf("  by priority: %zu High, %zu Normal, %zu Low; %zu read, %zu unread\n",
                    countOf(all.byPriority, Priority::High),
                    countOf(all.byPriority, Priority::Normal),
                    countOf(all.byPriority, Priority::Low), all.total - all.unread, all.unread);
        const auto& counts = console_->counts();
        std::printf("  the storage announced %s (%zu already stored), %s with %s and %s\n",
                    plural(counts.added, "addition").c_str(), counts.alreadyStored,
                    plural(counts.removalAnnouncements, "removal").c_str(),
                    plural(counts.removed, "issue").c_str(),
                    plural(counts.readStateAnnouncements, "read-state update").c_str());
        std::printf(
            "  the issue panel refreshed %zu times: at the end of %s and after %s outside a run\n",
            panel_->refreshesAtRunEnd() + panel_->refreshesOutsideRuns(),
            plural(panel_->refreshesAtRunEnd(), "run").c_str(),
            plural(panel_->refreshesOutsideRuns(), "change").c_str());
        std::printf(
            "  the host's policy hid %zu reports; the second receiver saw %zu operations, "
            "the third saw %s end\n",
            policy_->hidden(), counter_->operations(),
            plural(runEnds_->runsEnded(), "run").c_str());
        std::string perSystem;
        for (const auto& system : model_.systems) {
            IssueCollectCriteria ofSystem;
            ofSystem.systemInstanceGuid = system.guid;
            perSystem += (perSystem.empty() ? "" : ", ") + system.name + " " +
                         std::to_string(storage_->countIssues(ofSystem).total);
        }
        std::printf("  per system instance: %s\n", perSystem.c_str());
    }

    void printTable(const char* title,
                    const std::vector<std::shared_ptr<IssueInstance>>& issues) const {
        std::printf("\n%s (%zu issue%s):\n", title, issues.size(), issues.size() == 1 ? "" : "s");
        std::vector<std::vector<std::string>> rows{
            {"Action", "System", "Type", "Priority", "Objects", "Text", "Read"}};
        // The triage's columns once there is something to say in them.
        const bool states = triage_.baseline().has_value();
        const bool waivers = !triage_.waivers().empty();
        const BaselineComparison comparison =
            states ? triage_.compare(issues) : BaselineComparison{};
        if (states) {
            rows.front().emplace_back("State");
        }
        if (waivers) {
            rows.front().emplace_back("Waiver");
        }
        const std::size_t shown = std::min(issues.size(), verbose_ ? issues.size() : kTableRows);
        for (std::size_t i = 0; i < shown; ++i) {
            const IssueInstance& issue = *issues[i];
            rows.push_back({std::string(demo::actionName(issue.category->actionGuid)),
                            demo::systemName(model_, issue.category->systemInstanceGuid),
                            demo::typeName(issue.category->type),
                            demo::priorityName(issue.message.priority),
                            demo::objectNames(model_, issue), issue.message.text,
                            issue.isRead ? "yes" : "no"});
            if (states) {
                rows.back().emplace_back(stateName(comparison.states[i]));
            }
            if (waivers) {
                rows.back().emplace_back(matchName(triage_.match(issue, now_)));
            }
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
            // An empty last cell leaves no spaces at the end of the line.
            line.erase(line.find_last_not_of(' ') + 1);
            std::printf("%s\n", line.c_str());
        }
        if (shown < issues.size()) {
            std::printf("  ... and %zu more\n", issues.size() - shown);
        }
    }

    // The texts of the first issues of `count`, joined with "; ".
    static std::string joined(const std::vector<std::string>& texts, std::size_t count) {
        std::string line;
        for (const std::string& text : texts) {
            line += (line.empty() ? "" : "; ") + text;
        }
        if (count > texts.size()) {
            line += "; and " + std::to_string(count - texts.size()) + " more";
        }
        return line.empty() ? "none" : line;
    }

    template <class Key>
    static std::size_t countOf(const std::map<Key, std::size_t>& counts, Key key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    }

    static std::string plural(std::size_t count, const char* noun) {
        return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
    }

    Options options_;
    const demo::HostIds& ids_ = demo::hostIds();
    demo::PlantModel model_;
    bool verbose_;
    // The session's time: when waivers are given and what they are matched at.
    kyr::datetime::DateTime now_;
    Triage triage_;
    bool reportsFailed_ = false;
    std::shared_ptr<Storage> storage_ = std::make_shared<Storage>();
    std::shared_ptr<Broadcaster> broadcaster_ = std::make_shared<Broadcaster>();
    ReportQueue* queue_ = nullptr;  // installed as the process-wide receiver
    std::shared_ptr<demo::OperationCounter> counter_ = std::make_shared<demo::OperationCounter>();
    std::shared_ptr<demo::RunEndCounter> runEnds_ = std::make_shared<demo::RunEndCounter>();
    std::shared_ptr<demo::ConsoleListener> console_;
    std::shared_ptr<demo::IssueCountPanel> panel_;
    const demo::PlantIssuePolicy* policy_ = nullptr;
    kyr::ScopedListenerRegistration<ListenerInterface> storageRegistration_;
    kyr::ScopedListenerRegistration<ListenerInterface> counterRegistration_;
    kyr::ScopedListenerRegistration<ListenerInterface> runEndRegistration_;
    std::optional<ScopedReceiver> receiverInstallation_;
    kyr::ScopedListenerRegistration<StorageListenerInterface> consoleRegistration_;
    kyr::ScopedListenerRegistration<StorageListenerInterface> panelRegistration_;
    std::optional<ScopedInstanceClassification> policyInstallation_;
    std::optional<ScopedTypeClassification> typesInstallation_;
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
    // The host loads its plant before anything runs.
    std::optional<demo::PlantModel> model;
    try {
        model = demo::PlantModel::build(options->objects);
    } catch (const demo::BadIdentifier& bad) {
        std::fprintf(stderr, "kyr-issue-demo: cannot start: %s\n", bad.what());
        return 1;
    }
    Session session(*options, std::move(*model));
    return session.run();
}
