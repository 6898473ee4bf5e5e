/*
 * Two checks walk a plant model and turn what they find into issues, and two drivers run them off
 * the main thread. A check describes each problem as a Finding, which report() resolves against
 * the model and passes to addIssue. The drivers open an action run around the check, and the
 * calling thread keeps delivering the queue until the workers are done. Exceptions cross threads
 * as exception_ptr and are rethrown once the workers are joined.
 */
#include "Checks.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace demo {
namespace {

using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::Priority;

// The objects are indices into model.objects, so a finding is valid only for the model it was made
// from. The list must not be empty: report() takes the system from its front.
struct Finding {
    kyr::Guid action;
    kyr::Guid category;
    Category::Type type;
    kyr::Guid message;
    Priority priority;
    std::vector<std::size_t> objects;
    std::string text;
};

// The system instance of an object that a check looks at.
const SystemInstance& requireSystem(const PlantModel& model, const ModelObject& object) {
    const SystemInstance* system = model.systemOf(object);
    if (system == nullptr) {
        throw ModelError(object.kind + " " + object.name + " belongs to no system of this plant");
    }
    return *system;
}

// The first object decides the system instance and type of the category, even when the finding
// names objects of several systems. Throws ModelError before anything is added if that object has
// no system.
void report(const PlantModel& model, const Finding& finding) {
    const ModelObject& first = model.objects[finding.objects.front()];
    const SystemInstance& system = requireSystem(model, first);

    IssueInstance issue;
    issue.category = kyr::log::issue::makeSharedCategory(
        Category(model.systemTypes[system.type].guid, finding.action, system.guid, {},
                 finding.category, finding.type));
    for (const std::size_t index : finding.objects) {
        issue.associatedObjects.push_back(model.objects[index].identifier());
    }
    issue.message.text = finding.text;
    issue.message.messageGuid = finding.message;
    issue.message.priority = finding.priority;
    // The issue view offers this to the user; the library only carries it.
    std::string names;
    for (const std::size_t index : finding.objects) {
        names += (names.empty() ? "" : ", ") + model.objects[index].name;
    }
    // The names are captured by value because the callback outlives this call.
    issue.message.callbacks.push_back(
        {"Select in model",
         [names] { std::printf("    (model view selects %s)\n", names.c_str()); }});
    kyr::log::issue::addIssue(issue);
}

// Upper case letters, one dash, then digits, with at least one character on each side. "P-101"
// passes; "-101" and "P-" fail on the dash position, and "P-1-2" fails because its second dash
// stands where a digit is needed.
bool followsPlantCode(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The character functions are undefined for negative values, which a plain char can hold.
        const auto c = static_cast<unsigned char>(name[i]);
        const bool ok = i < dash ? std::isupper(c) != 0 : i == dash || std::isdigit(c) != 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool hasLowerCase(const std::string& name) {
    for (const char c : name) {
        if (std::islower(static_cast<unsigned char>(c)) != 0) {
            return true;
        }
    }
    return false;
}

// What "check connections" finds among objects [begin, end), in object order.
std::vector<Finding> findConnections(const PlantModel& model, std::size_t begin, std::size_t end) {
    const HostIds& ids = hostIds();
    std::vector<Finding> found;
    // Hides the namespace's report(): findings are only collected here, so several threads can
    // search slices of the same model without adding issues out of order.
    const auto report = [&found](const PlantModel&, Finding finding) {
        found.push_back(std::move(finding));
    };
    for (std::size_t i = begin; i < end; ++i) {
        const ModelObject& object = model.objects[i];
        if (object.deleted) {
            continue;
        }
        // Called only for its exception, so an object without a system stops the check even if
        // nothing is wrong with it.
        requireSystem(model, object);
        const int connected = static_cast<int>(object.connections.size());
        if (connected < object.ports) {
            const bool pump = object.kind == "Pump";
            report(model, {ids.checkConnections,
                           ids.openConnection,
                           Category::Type::Error,
                           pump ? ids.msgOpenPumpConnection : ids.msgOpenConnection,
                           Priority::Normal,
                           {i},
                           object.kind + " " + object.name + ": " +
                               std::to_string(object.ports - connected) + " of " +
                               std::to_string(object.ports) + " connections open"});
        }
        for (const std::size_t other : object.connections) {
            const ModelObject& neighbour = model.objects[other];
            // A connection listed at both ends is reported once, from the lower index. This also
            // holds across slices, since only the slice with the lower index reports it.
            if (i < other && neighbour.nominalSize != object.nominalSize) {
                report(model, {ids.checkConnections,
                               ids.sizeMismatch,
                               Category::Type::Warning,
                               ids.msgSizeMismatch,
                               Priority::Normal,
                               {i, other},
                               object.name + " (DN " + std::to_string(object.nominalSize) +
                                   ") meets " + neighbour.name + " (DN " +
                                   std::to_string(neighbour.nominalSize) + ")"});
            }
        }
    }
    return found;
}

// One slice's turn to report. (std::latch of the MinGW-w64 runtime can lose a
// wake-up when several threads wait; this one cannot.)
class Turn {
public:
    void give() {
        const std::lock_guard lock(mutex_);
        given_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The flag covers a give() that comes before the wait, as well as spurious wake-ups.
        changed_.wait(lock, [this] { return given_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool given_ = false;
};

// Waits for `done` while the main thread delivers what the workers queue.
void deliverUntil(const std::atomic<bool>& done, kyr::log::issue::ReportQueue& queue) {
    while (!done.load()) {
        if (queue.deliver() == 0) {
            std::this_thread::yield();
        }
    }
    // A worker may queue its last items after an empty deliver() and before it sets the flag; this
    // last call picks those up.
    queue.deliver();
}

}  // namespace

void checkConnections(const PlantModel& model) {
    // The search finishes before the first report, so if it throws, this function reports nothing.
    for (const Finding& finding : findConnections(model, 0, model.objects.size())) {
        report(model, finding);
    }
}

void checkNames(const PlantModel& model) {
    const HostIds& ids = hostIds();
    // The map makes duplicates come out in name order, and each index list is ascending, so the
    // lowest index supplies the system of the issue.
    std::map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const ModelObject& object = model.objects[i];
        if (object.deleted) {
            continue;
        }
        requireSystem(model, object);
        byName[object.name].push_back(i);
        if (!followsPlantCode(object.name)) {
            report(model, {ids.checkNames,
                           ids.naming,
                           Category::Type::Warning,
                           ids.msgPlantCode,
                           Priority::Low,
                           {i},
                           "Name \"" + object.name + "\" does not follow the plant code"});
        }
        // Independent of the test above: "p-101" gets both issues.
        if (hasLowerCase(object.name)) {
            // A style hint that this host's policy hides (see the hooks).
            report(model, {ids.checkNames,
                           ids.naming,
                           Category::Type::Warning,
                           ids.msgLowerCase,
                           Priority::Low,
                           {i},
                           "Name \"" + object.name + "\" has lower case"});
        }
    }
    for (const auto& [name, users] : byName) {
        if (users.size() > 1) {
            report(model, {ids.checkNames, ids.naming, Category::Type::Warning,
                           ids.msgDuplicateName, Priority::Normal, users,
                           "Name " + name + " is used " + std::to_string(users.size()) + " times"});
        }
    }
}

void runAction(const kyr::Guid& action, void (*check)(const PlantModel&), const PlantModel& model,
               kyr::log::issue::ReportQueue& queue) {
    // Needs no lock: the worker writes it and the main thread reads it only after the block below
    // has joined the worker.
    std::exception_ptr failure;
    std::atomic<bool> done = false;
    {
        const std::jthread worker([&] {
            try {
                // Declared inside the try, so an exception destroys the run before the handler is
                // entered and before the flag is set. What the run queues on its way out is thus
                // still delivered.
                kyr::log::issue::ScopedActionRun run({action, {}, false});
                check(model);
                run.stop();
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
        deliverUntil(done, queue);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Needs at least one thread, since the last worker to finish is what ends the delivery loop.
void runConnectionsOnPool(const PlantModel& model, std::size_t threads,
                          kyr::log::issue::ReportQueue& queue) {
    // The main thread's run: the workers' reports go into it.
    kyr::log::issue::ScopedActionRun run({hostIds().checkConnections, {}, false});
    const std::size_t size = model.objects.size();
    // One more than there are workers, so the last one can pass its turn on like the others.
    std::vector<Turn> turn(threads + 1);
    turn[0].give();
    std::vector<std::exception_ptr> failures(threads);
    // A plain bool is enough: it is touched only by the worker whose turn it is, and the mutex in
    // Turn orders one turn after the previous.
    bool failed = false;  // a slice failed: as from one thread, nothing after it is reported
    std::atomic<bool> done = false;
    std::atomic<std::size_t> running = threads;
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                // Checked at the same time, reported one slice after the other.
                std::vector<Finding> found;
                try {
                    // The slices meet without gap or overlap: 10 objects on 3 threads give 0-3,
                    // 3-6 and 6-10, the end excluded. With more threads than objects some slices
                    // are empty.
                    found = findConnections(model, size * t / threads, size * (t + 1) / threads);
                } catch (...) {
                    // The worker must carry on to take and pass its turn, or the later slices
                    // would wait forever.
                    failures[t] = std::current_exception();
                }
                turn[t].wait();
                failed = failed || failures[t] != nullptr;
                for (std::size_t i = 0; i < found.size() && !failed; ++i) {
                    report(model, found[i]);
                }
                turn[t + 1].give();
                if (--running == 0) {
                    done = true;
                }
            });
        }
        deliverUntil(done, queue);
    }
    // All workers are joined here, so every report falls inside the run.
    run.stop();
    queue.deliver();
    // If several slices failed, the earliest one's exception is the one passed on.
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

std::string_view actionName(const kyr::Guid& action) {
    const HostIds& ids = hostIds();
    if (action == ids.checkConnections) {
        return "check connections";
    }
    if (action == ids.checkNames) {
        return "check names";
    }
    return "?";
}

}  // namespace demo
