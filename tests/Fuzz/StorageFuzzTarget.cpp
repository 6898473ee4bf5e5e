// The storage fuzz target: its input is read as a sequence of calls, made on
// the library's storage and, side by side, on the storage written the plain
// way (Support/LiteralStorage.h), which states what the library must do. After
// every top-level call the two must agree in everything a caller observes:
// whether the call threw and what, every announcement to every listener (kind,
// flag, issues in order, which record was announced and its value as
// announced; the run boundaries with their parameters), every assertion report
// but its line, what every visit was shown, what every query and count
// answered, what registrations answered, in the order in which all of it
// happened; then the stored records, in order, and the number of registered
// listeners. The literal storage has an issue order and a fan-out of its own,
// so the order of the records and the announcements, registrations and dead
// listener reports check the library's order and fan-out as well. Some
// promises need no comparison and are checked on each side:
// no empty issuesRemoved or issuesObjectsChanged, no issuesUpdated; a list
// handed to a listener stays
// as it was while the listener calls back; only listeners with an entry are
// called, and a dead listener is reported only while one has an entry; a
// visit shows stored issues only; actionStopped follows only the stop that
// ended its run (KYR_STORAGE_FUZZ_STOPPED_ONCE=0 turns that check off). On a
// difference
// the input is run once more, writing its steps down, the steps, what
// differed and the input are printed, and abort() leaves the input to
// libFuzzer as a reproducer.
//
// Identities are compared through a pairing of the two storages' records: a
// record first seen from either storage is paired with the one the other
// storage showed in the same place, and must stay paired with it from then on.
//
// How the bytes read: the first byte picks what a derived storage hides from
// its read side (nothing, in most inputs) and how many listeners are there to
// begin with; every following step is an operation byte and the operation's
// arguments, each from a small alphabet (three actions, the nil one among
// them; three system instances; five objects; two texts; ...), so that equal
// issues, repeats in object lists and collisions are frequent. One step adds
// a background of up to a few hundred issues from large alphabets, so that
// the storage reads its indexes rather than walking its whole order. A byte
// past the end reads as zero; the run ends once the input is used up. The
// decoding reads nothing but the bytes and what the run did so far, so every
// input means one sequence of calls, with every compiler.
//
// Besides the receiver's and the read side's operations, a step can arm a
// listener with a plan for its next announcement of one kind: to throw, or to
// call back into the storage from inside the announcement (any operation, a
// visit whose callback changes the storage, registering and unregistering
// listeners, itself included, dropping the last owner of a listener). Plans
// can take their arguments from the announced issues, by reference. A visit
// can carry a callback that makes one call at its n-th issue. The assertion
// handler can be armed the same way: at the next report, raised inside
// whatever operation raises it, it makes one call into the storage (any that
// a listener could make, a throw among them) before the report returns; both
// storages get the same handler.
//
// This file holds the entry point and a run's course; the parts are in
// StorageFuzz/: the calls and their names (Operations), what a side is seen to
// do (Observations), the two sides and the calls they make (Sides), the plans
// of armed listeners and of the armed assertion handler (Arming), how a run
// reads its input (Input) and the comparison after each step (Comparison).
//
// Built with -fsanitize=fuzzer these are the fuzzer; linked with
// StorageFuzzReplay.cpp they replay the corpus as an ordinary test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

#include "Fuzz/StorageFuzz/Run.h"
#include "Support/FuzzFailure.h"

namespace kyr::test::storagefuzz {

Run::Run(const std::uint8_t* data, std::size_t size, bool logging)
    : SideBySide(Now::OnlyWithoutSnapshots), input_(data, size), logging_(logging) {
    const std::uint8_t setup = input_.byte();
    // Mostly a plain storage.
    const std::uint8_t hiding = setup & 0x0f;
    rule_ = hiding < 10 ? Hide::Nothing : static_cast<Hide>(1 + hiding % 3);
    const std::uint32_t listeners = 1 + (setup >> 4) % 3;
    sides_[kLibrary] = std::make_unique<SideOf<Storage>>(kLibrary, pairing_, rule_);
    sides_[kLiteral] = std::make_unique<SideOf<LiteralStorage>>(kLiteral, pairing_, rule_);
    for (const auto& side : sides_) {
        side->logging = logging_;
    }
    Call registration;
    registration.op = Op::RegisterNew;
    for (std::uint32_t n = 0; n < listeners; ++n) {
        for (const auto& side : sides_) {
            side->perform(registration, nullptr, nullptr, nullptr);
            side->log.clear();
        }
    }
    if (logging_) {
        std::ostringstream text;
        text << "hides " << nameOf(rule_) << ", " << listeners << " listeners";
        log_.push_back(text.str());
    }
}

bool Run::run() {
    while (!input_.done()) {
        step();
        if (!difference_.empty()) {
            return false;
        }
    }
    return true;
}

std::string Run::report() const {
    std::ostringstream out;
    out << "The library's storage and the literal one differ.\nSteps:";
    for (std::size_t i = 0; i < log_.size(); ++i) {
        out << "\n  " << (i == 0 ? "set-up" : std::to_string(i - 1)) << ": " << log_[i];
    }
    const char* names[] = {"library", "literal"};
    for (const std::size_t which : {kLibrary, kLiteral}) {
        out << "\nWhat the " << names[which] << " storage's last step was seen to do:";
        for (const Event& event : lastLogs_[which]) {
            out << "\n  " << describe(event);
        }
        out << "\n  and it " << nameOf(lastOutcomes_[which]);
    }
    out << "\nDifference: " << difference_ << "\n";
    return out.str();
}

void Run::step() {
    const Call made = call(From::Step);
    if (logging_) {
        log_.push_back(describe(made));
    }
    for (const std::size_t which : {kLibrary, kLiteral}) {
        Side& side = *sides_[which];
        router_.to(&side);
        lastOutcomes_[which] = kyr::test::comparison::outcomeOf<ListenerFailure>(
            [&] { side.perform(made, nullptr, nullptr, nullptr); });
        router_.to(nullptr);
    }
    compare();
    for (const std::size_t which : {kLibrary, kLiteral}) {
        lastLogs_[which] = std::move(sides_[which]->log);
        sides_[which]->log.clear();
    }
    ++steps_;
}

}  // namespace kyr::test::storagefuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool agreed = false;
    {
        kyr::test::storagefuzz::Run run(data, size, false);
        agreed = run.run();
    }
    if (!agreed) {
        // Once more, writing the steps down this time.
        kyr::test::storagefuzz::Run replay(data, size, true);
        replay.run();
        std::fputs(replay.report().c_str(), stderr);
        kyr::test::abortWithInput(data, size);
    }
    return 0;
}
