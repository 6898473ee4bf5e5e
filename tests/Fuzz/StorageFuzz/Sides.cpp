/*
 * Makes a call on one side's storage and notes what the side observes as events. Calls enter
 * through perform, which tracks how deep in callbacks they are and catches exceptions if asked to;
 * run then picks the arguments and makes the storage call. A visit's callback can lead back into
 * perform, so every function here has to allow for being entered again before it returns. The runs
 * and the pending stops are kept beside the storage, which lets heardStopped judge whether an
 * actionStopped was due. Listeners are numbered by their place in lists that only grow.
 */
#include "Fuzz/StorageFuzz/Sides.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace kyr::test::storagefuzz {

// A call made directly by a step has neither `self`, `visited` nor `fromReport` and adds no depth;
// a call from any callback adds one.
void Side::perform(const Call& call, Listener* self, const Issues* announced,
                   const IssueInstance* visited, bool fromReport) {
    const bool nested = self || visited || fromReport;
    if (nested && logging) {
        Event event = eventOf(Event::What::Calls);
        // The order of the tests matters. A visit started by a listener passes both `self` and
        // `visited` and is credited to the visit, and `self` is dereferenced only when it alone
        // made the call nested.
        event.text = (fromReport ? std::string("the assertion handler")
                      : visited  ? std::string("the visit's callback")
                                 : "listener " + std::to_string(self->number())) +
                     " calls " + describe(call);
        note(std::move(event));
    }
    // Counts the depth for the written-down steps, however the call ends.
    struct Deeper {
        std::size_t& depth;
        std::size_t by;
        ~Deeper() { depth -= by; }
    };
    // The depth also ties an actionStopped to its stop in heardStopped, so it has to be back at
    // its old value even after an exception. The guard's destructor takes off exactly what is
    // added here.
    depth_ += nested ? 1 : 0;
    const Deeper deeper{depth_, nested ? 1U : 0U};
    // Without `swallow` an exception passes on to the caller, which for a nested call is the code
    // that invoked the callback.
    if (!call.swallow) {
        run(call, self, announced, visited);
        return;
    }
    const Outcome outcome = kyr::test::comparison::outcomeOf<ListenerFailure>(
        [&] { run(call, self, announced, visited); });
    // Noted whether or not the call threw; the outcome tells the two apart.
    Event event = eventOf(Event::What::Caught);
    event.outcome = outcome;
    note(std::move(event));
}

// `known` must not be empty, which the callers check: the modulo would divide by zero, and the 0
// returned for a kSelf without a listener would index nothing. With three listeners made, number 7
// names listener 1.
std::uint32_t Side::numberOf(const Call& call, const Listener* self) const {
    if (call.listener == kSelf) {
        return self ? self->number() : 0;
    }
    return call.listener % static_cast<std::uint32_t>(known.size());
}

void Side::run(const Call& call, Listener* self, const Issues* announced,
               const IssueInstance* visited) {
    // The issue the call takes its arguments from, if it does.
    const IssueInstance* given = nullptr;
    // A visited issue goes before an announced one. If neither is there, `given` stays null and
    // the cases below use the call's own arguments.
    if (call.fromGiven) {
        if (visited) {
            given = visited;
        } else if (announced && !announced->empty()) {
            given = (*announced)[call.pick % announced->size()].get();
        }
        // The cases below read through given->category unchecked, so an issue without a category
        // is treated as not given.
        if (given && !given->category) {
            given = nullptr;
        }
    }
    ListenerInterface& storage = receiver();
    switch (call.op) {
        case Op::Add:
            // Both arms are const lvalues of one type, so the conditional yields the announced or
            // visited issue itself and not a copy.
            storage.addIssue(given ? *given : call.value);
            break;
        case Op::RemoveFromActionAndSystem:
            if (given) {
                storage.removeIssuesFromActionAndSystem(given->category->actionGuid,
                                                        given->category->systemInstanceGuid);
            } else {
                storage.removeIssuesFromActionAndSystem(call.action, call.instance);
            }
            break;
        case Op::RemoveFromSystemInstance:
            storage.removeIssuesFromSystemInstance(given ? given->category->systemInstanceGuid
                                                         : call.instance);
            break;
        case Op::RemoveFromObject:
            // The objects must not be empty for the modulo. The same pick chose the issue above:
            // with two issues announced and three objects in the chosen one, pick 5 takes issue 1
            // and its object 2.
            if (given && !given->associatedObjects.empty()) {
                const auto& named = given->associatedObjects;
                storage.removeIssuesFromObject(named[call.pick % named.size()], call.ofAction);
            } else {
                storage.removeIssuesFromObject(call.struck, call.ofAction);
            }
            break;
        case Op::RemoveFromCategory:
            storage.removeIssuesFromCategory(given ? *given->category : *call.value.category);
            break;
        case Op::RemoveIssue:
            if (given) {
                storage.removeIssue(*given->category, given->associatedObjects);
            } else {
                storage.removeIssue(*call.value.category, call.value.associatedObjects);
            }
            break;
        // Takes every announced issue, not just the picked one, and also those without a category,
        // since `given` is not consulted. The values are copied, so the list stays valid while the
        // storage removes the records they came from.
        case Op::RemoveInstances: {
            std::vector<IssueInstance> values;
            if (call.fromGiven && visited) {
                values.push_back(*visited);
            } else if (call.fromGiven && announced) {
                for (const IssuePtr& issue : *announced) {
                    values.push_back(*issue);
                }
            }
            values.insert(values.end(), call.values.begin(), call.values.end());
            storage.removeIssueInstances(values);
            break;
        }
        case Op::RemoveAll:
            storage.removeAllIssues();
            break;
        case Op::Fill:
            // If one addIssue throws, the values before it have been reported and the rest are
            // not.
            for (const IssueInstance& value : call.values) {
                storage.addIssue(value);
            }
            break;
        case Op::ReportAgain: {
            // A re-run of a large model in small: the run reports again all
            // but a few of what its action has stored, in the storage's order.
            const Issues stored = readSide().getAllIssues();
            std::uint32_t at = 0;
            for (const IssuePtr& issue : stored) {
                // `at` advances only for issues of the action, because the comparison before it
                // short-circuits. With a pick of 3 and seven such issues, the 3rd and 6th are
                // skipped. The pick must not be 0.
                if (issue->category->actionGuid == call.action && ++at % call.pick != 0) {
                    // Copied so that addIssue is not handed a reference into one of the storage's
                    // own records.
                    const IssueInstance value = *issue;
                    storage.addIssue(value);
                }
            }
            break;
        }
        case Op::Restore: {
            Event event = eventOf(Event::What::Restored);
            event.restored = restoreIssues(call.values);
            note(std::move(event));
            break;
        }
        case Op::ActionStart: {
            // Recorded before it is announced: a listener may stop it from
            // there. A start whose announcement fails leaves no run.
            const std::size_t number = runsMade_++;
            runs_.push_back({call.parameters.actionGuid, number});
            try {
                storage.actionStart(call.parameters);
            } catch (...) {
                // Ended by number, not by taking the last entry: calls from inside the
                // announcement may have started other runs on top or ended this one already, in
                // which case nothing is removed.
                endRun(number);
                throw;
            }
            break;
        }
        case Op::ActionStop:
            stop(call.action);
            break;
        case Op::BatchStart:
            storage.removeSeveralIssuesStart();
            break;
        case Op::BatchStop:
            storage.removeSeveralIssuesStop();
            break;
        case Op::Mark: {
            // Here the call's own `records` are ignored. The storage gets the very list it is
            // announcing, not a copy of it.
            if (call.fromGiven && announced && !visited) {
                // The announced list itself.
                readSide().updateIssuesReadState(*announced, call.isRead);
                break;
            }
            Issues records;
            if (call.fromGiven && visited) {
                records.push_back(recordAt(visited));
            }
            const auto& pairs = pairing_.pairs();
            for (const Given& entry : call.records) {
                switch (entry.kind) {
                    case Given::Kind::Record:
                        if (!pairs.empty()) {
                            // Counts back from the latest pair, going round if `back` is too
                            // large: with five pairs, a `back` of 7 becomes 2 and picks index 2.
                            const Pairing::Pair& pair =
                                pairs[pairs.size() - 1 - entry.back % pairs.size()];
                            // Each side is given its own record of the pair, so the same input
                            // marks matching issues on both.
                            records.push_back(which_ == kLibrary ? pair.library : pair.literal);
                        }
                        break;
                    // Repeats the previous entry whatever it is, a null included. With nothing
                    // before it, it adds nothing.
                    case Given::Kind::Again:
                        if (!records.empty()) {
                            records.push_back(records.back());
                        }
                        break;
                    case Given::Kind::Null:
                        records.push_back(nullptr);
                        break;
                    case Given::Kind::Foreign:
                        // A fresh object, so the storage sees a pointer that is none of its
                        // records even if the value equals one.
                        records.push_back(std::make_shared<IssueInstance>(entry.foreign));
                        break;
                }
            }
            readSide().updateIssuesReadState(records, call.isRead);
            break;
        }
        case Op::Query: {
            const StorageInterface& reader = readSide();
            // The braced list makes all three queries, in this order, before the first event is
            // noted; if one throws, none of them is noted. `listed` is a copy because the list's
            // elements are const and could not be moved from.
            for (Issues listed :
                 {reader.getAllIssues(), reader.getIssuesSatisfyingCriteria(call.criteria),
                  issuesOfObject(call.struck)}) {
                Event event = eventOf(Event::What::Listed);
                for (const IssuePtr& issue : listed) {
                    // A null entry gets an empty snapshot, which keeps `snapshots` and `issues`
                    // the same length and in step.
                    event.snapshots.push_back(issue ? snapshotOf(*issue) : Snapshot{});
                }
                event.issues = std::move(listed);
                note(std::move(event));
            }
            // The criteria's counts, then those of everything, which the
            // storage keeps up to date by every change.
            for (const IssueCollectCriteria& criteria : {call.criteria, IssueCollectCriteria{}}) {
                Event event = eventOf(Event::What::Counted);
                event.counts = counts(criteria);
                note(std::move(event));
            }
            break;
        }
        case Op::VisitAction:
        case Op::VisitSystemInstance:
            visit(call, self, given);
            break;
        case Op::RegisterNew: {
            // Dropped listeners count too, since their places in `owners` are kept. At the limit
            // the call does nothing and notes no event.
            if (owners.size() >= kMostListeners) {
                break;
            }
            const auto made =
                std::make_shared<Listener>(*this, static_cast<std::uint32_t>(owners.size()));
            // The three lists grow together, so a listener's number indexes each of them. `owners`
            // keeps the listener alive, while `known` only refers to it and can outlast it.
            owners.push_back(made);
            known.push_back(made);
            registered.push_back(false);
            Event event = eventOf(Event::What::Answered);
            event.flag = announcer().registerListener(made);
            registered.back() = event.flag;
            note(std::move(event));
            break;
        }
        case Op::RegisterAgain: {
            if (known.empty()) {
                break;
            }
            const std::uint32_t number = numberOf(call, self);
            Event event = eventOf(Event::What::Answered);
            event.flag = announcer().registerListener(known[number]);
            // A refusal leaves the mark as it was, because a listener that is refused may well be
            // registered already.
            if (event.flag) {
                registered[number] = true;
            }
            note(std::move(event));
            break;
        }
        case Op::Unregister:
        case Op::Drop:
        case Op::Abandon: {
            if (known.empty()) {
                break;
            }
            const std::uint32_t number = numberOf(call, self);
            // Abandon skips this and only gives up ownership, so the announcer is not told and
            // `registered` keeps its value.
            if (call.op != Op::Abandon) {
                Event event = eventOf(Event::What::Answered);
                event.flag = announcer().unregisterListener(known[number]);
                if (event.flag) {
                    registered[number] = false;
                }
                note(std::move(event));
            }
            // Unregister keeps the owner, so that a later RegisterAgain can still find the
            // listener alive. Resetting a place that is already empty changes nothing.
            if (call.op != Op::Unregister) {
                // Destroyed here unless a broadcast is calling it.
                owners[number].reset();
            }
            break;
        }
        case Op::Fail:
            throw ListenerFailure();
        case Op::FailReport:
            failNextReport = true;
            break;
        case Op::ArmReport:
            reportPlan = call.inner;
            break;
        case Op::Arm:
            if (!known.empty()) {
                // The lock fails for a listener that has been dropped, and then nothing is armed.
                if (const std::shared_ptr<Listener> armed = known[numberOf(call, self)].lock()) {
                    armed->arm(call.trigger, *call.inner);
                }
            }
            break;
    }
}

void Side::stop(const kyr::Guid& action) {
    ListenerInterface& storage = receiver();
    // Only the run started last can be stopped. With a1 started and then a2, a stop of a1 is
    // passed on without a pending stop, so that heardStopped can tell an announcement nobody was
    // due.
    if (runs_.empty() || runs_.back().action != action) {
        storage.actionStop(action);  // refused
        return;
    }
    // The run is remembered by number, as `runs_` may change before the call returns. Nested stops
    // remove their own entries on the way out, so the last entry is this one again afterwards.
    stops_.push_back({runs_.back().number, depth_, false});
    struct Done {
        std::vector<PendingStop>& stops;
        ~Done() { stops.pop_back(); }
    };
    const Done done{stops_};
    // A failure leaves the run running, unless it came from actionStopped.
    storage.actionStop(action);
    // Ended, unless a stop from inside its withdrawal ended it already.
    endRun(stops_.back().run);
}

// Searches by number because the same action may appear in more than one entry. The result tells
// heardStopped whether the run was still there.
bool Side::endRun(std::size_t number) {
    const auto run = std::find_if(runs_.begin(), runs_.end(),
                                  [&](const RunningAction& r) { return r.number == number; });
    if (run == runs_.end()) {
        return false;
    }
    runs_.erase(run);
    return true;
}

// Suppose a step stops a1 at depth 0 and a listener stops it again from inside the withdrawal, at
// depth 1. Both pending stops hold the same run. The inner announcement matches depth 1 and ends
// the run; the outer one matches depth 0, finds the run gone and is a violation if kStoppedOnce is
// set.
void Side::heardStopped(const kyr::Guid& action) {
    // The stop whose announcement this is: the one called at this depth.
    const auto stop = std::find_if(stops_.rbegin(), stops_.rend(),
                                   [this](const PendingStop& p) { return p.depth == depth_; });
    if (stop == stops_.rend()) {
        violate("actionStopped went out for a" + std::to_string(action.Data1) +
                " where no stop was accepted");
        return;
    }
    if (stop->announced) {
        return;  // heard by an earlier listener already
    }
    stop->announced = true;
    // The stop ends the run it found, and only if that run still runs once
    // its withdrawal has been announced.
    if (!endRun(stop->run) && kStoppedOnce) {
        // endRun comes first in the condition, so the run is taken off the list even with
        // kStoppedOnce switched off.
        violate("actionStopped went out for a run of a" + std::to_string(action.Data1) +
                " that a stop from inside its withdrawal had ended already");
    }
}

void Side::visit(const Call& call, Listener* self, const IssueInstance* given) {
    std::uint32_t visits = 0;
    // What is stored as the visit begins, by address: until its callback
    // changes something, a visited issue is looked up there.
    std::unordered_map<const IssueInstance*, std::weak_ptr<IssueInstance>> atStart;
    // Weak references, so the map does not keep a removed record alive and alter what the side
    // observes.
    for (const IssuePtr& record : stored()) {
        atStart.emplace(record.get(), record);
    }
    bool changed = false;
    Visitor visitor;
    // Otherwise `visitor` stays empty and is handed to the storage like that, with no visit noted.
    if (!call.emptyCallback) {
        visitor = [&](const IssueInstance& issue) {
            Event event = eventOf(Event::What::Visited);
            // Once the inner call has run, an address from the start may belong to a record that
            // is gone or to a new one, so the storage is searched afresh.
            if (changed) {
                event.issues.push_back(recordAt(&issue));
            } else {
                const auto found = atStart.find(&issue);
                event.issues.push_back(found == atStart.end() ? nullptr : found->second.lock());
            }
            event.snapshots.push_back(snapshotOf(issue));
            if (!event.issues.back()) {
                violate(std::string(nameOf(call.op)) + " visited an issue that is not stored");
            }
            note(std::move(event));
            // `visits` goes up on each visit before the callback switch is looked at, and equals
            // `reactAt` once. A `reactAt` of 2 makes the inner call at the third issue.
            if (call.inner && visits++ == call.reactAt &&
                (kCallbacks || leavesStorage(call.inner->op))) {
                // After this, `issue` may be gone.
                changed = true;
                // Has to stay the last use of `issue` in the callback. `self` is passed on so that
                // an inner call naming kSelf still means the listener that began the visit.
                perform(*call.inner, self, nullptr, &issue);
            }
        };
    }
    if (call.op == Op::VisitAction) {
        readSide().vForEachIssuesWithAction(given ? given->category->actionGuid : call.action,
                                            visitor);
    } else {
        readSide().vForEachIssuesWithSystemInstance(
            given ? given->category->systemInstanceGuid : call.instance, visitor);
    }
}

}  // namespace kyr::test::storagefuzz
