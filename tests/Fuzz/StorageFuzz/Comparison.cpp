// The comparison after each step: the library's storage against the one
// written the plain way, in everything a caller observes, then the stored
// records and the listener counts, and the promises each side checked itself.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Fuzz/StorageFuzz/Run.h"

namespace kyr::test::storagefuzz {

void Run::compare() {
    if (lastOutcomes_[kLibrary] != lastOutcomes_[kLiteral]) {
        differ(std::string("the library's storage ") + nameOf(lastOutcomes_[kLibrary]) +
               ", the literal one " + nameOf(lastOutcomes_[kLiteral]));
    }
    const std::vector<Event>& library = sides_[kLibrary]->log;
    const std::vector<Event>& literal = sides_[kLiteral]->log;
    // The logs are matched pair by pair only as far as both reach, and the loop ends once a
    // difference is set. With 5 and 7 entries, indices 0 to 4 are compared here, and the two left
    // over are dealt with by the size check below.
    const std::size_t common = std::min(library.size(), literal.size());
    for (std::size_t i = 0; i < common && difference_.empty(); ++i) {
        const Event& a = library[i];
        const Event& b = literal[i];
        const auto place = [&] { return "observation " + std::to_string(i); };
        if (a.what != b.what || a.listener != b.listener || a.flag != b.flag ||
            a.outcome != b.outcome || a.kind != b.kind || a.description != b.description ||
            a.functionName != b.functionName || a.sourceFile != b.sourceFile ||
            a.parameters.actionGuid != b.parameters.actionGuid ||
            a.parameters.guidSet != b.parameters.guidSet ||
            a.parameters.keepIssuesNotReAdded != b.parameters.keepIssuesNotReAdded ||
            a.counts.total != b.counts.total || a.counts.unread != b.counts.unread ||
            a.counts.byType != b.counts.byType || a.counts.byPriority != b.counts.byPriority ||
            a.restored.stored != b.restored.stored ||
            a.restored.markedRead != b.restored.markedRead ||
            a.restored.unchanged != b.restored.unchanged ||
            a.restored.skipped != b.restored.skipped) {
            differ(place() + ": the library's storage was seen to do " + describe(a) +
                   ", the literal one " + describe(b));
            // Needed because the loop condition is not tested again until the next round: without
            // the break, compareIssues would still run on two events already known to differ.
            break;
        }
        // The snapshots go along because an event holds its issues by pointer. A record may have
        // changed since the event was noted, while its snapshot keeps what was seen then.
        compareIssues([&] { return place() + " (" + nameOf(a.what) + ")"; }, a.issues, b.issues,
                      &a.snapshots, &b.snapshots);
    }
    // The index common is the first one past the shorter log, so with unequal sizes it is valid in
    // the longer one.
    if (difference_.empty() && library.size() != literal.size()) {
        const auto& longer = library.size() > literal.size() ? library : literal;
        differ("the library's storage was seen to do " + std::to_string(library.size()) +
               " things, the literal one " + std::to_string(literal.size()) +
               "; the first extra is " + describe(longer[common]));
    }
    // A large storage is compared every few steps and at the end, to keep
    // such runs fast.
    constexpr std::size_t kCompareLargeEvery = 8;
    constexpr std::size_t kLarge = 64;
    // storedBefore_ is the literal storage's size at the last full comparison, not now. If it was
    // 40 and a step raises it to 100, this step still compares; after that only steps divisible by
    // 8 do, or the one that ends the input, until a comparison finds 64 or fewer.
    if (difference_.empty() &&
        (storedBefore_ <= kLarge || steps_ % kCompareLargeEvery == 0 || input_.done())) {
        const Issues literalStored = sides_[kLiteral]->stored();
        compareIssues([] { return std::string("the stored records"); }, sides_[kLibrary]->stored(),
                      literalStored);
        storedBefore_ = literalStored.size();
    }
    // Read through kLibrary and kLiteral below, so the initializers must stand in the order of
    // those two indices.
    const std::size_t listeners[] = {sides_[kLibrary]->announcer().listenerCount(),
                                     sides_[kLiteral]->announcer().listenerCount()};
    if (listeners[kLibrary] != listeners[kLiteral]) {
        differ("the library's storage has " + std::to_string(listeners[kLibrary]) +
               " listeners registered, the literal one " + std::to_string(listeners[kLiteral]));
    }
    if (router_.stray()) {
        differ("a report came outside any operation");
    }
    // Checked apart from the logs, since a promise that both sides break alike leaves no
    // difference between them. If the two texts differ, only the library's is given.
    const std::string& libraryBroken = sides_[kLibrary]->broken;
    const std::string& literalBroken = sides_[kLiteral]->broken;
    if (!libraryBroken.empty() && libraryBroken == literalBroken) {
        differ("in both storages, " + libraryBroken);
    } else if (!libraryBroken.empty()) {
        differ("in the library's storage, " + libraryBroken);
    } else if (!literalBroken.empty()) {
        differ("in the literal storage, " + literalBroken);
    }
}

}  // namespace kyr::test::storagefuzz
