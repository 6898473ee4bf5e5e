#pragma once

// One run of the storage fuzz target: it reads the input as a sequence of
// steps, makes each step's call on both sides, and compares what the two
// sides were seen to do after it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Fuzz/StorageFuzz/Observations.h"
#include "Fuzz/StorageFuzz/Operations.h"
#include "Fuzz/StorageFuzz/Sides.h"
#include "Support/StorageComparison.h"

namespace kyr::test::storagefuzz {

// --- a run -----------------------------------------------------------------------

class Run : private SideBySide {
public:
    Run(const std::uint8_t* data, std::size_t size, bool logging);

    /// Runs every step; false once the storages differed.
    bool run();

    /// The steps, the last step's observations on both sides, and what differed.
    std::string report() const;

private:
    // --- reading the input -------------------------------------------------------

    kyr::Guid action();
    kyr::Guid systemInstance();
    ObjectIdentifier anObject() { return object(31 + input_.below(5)); }
    /// An object to strike: now and then one of the background's.
    ObjectIdentifier struckObject();

    /// Issues from the background's large alphabets, with repeats in their
    /// object lists and some of the small alphabets mixed in: drawn from a
    /// seed of the input, so that one step stores hundreds. The objects and
    /// system instances of the small alphabets are then named by few of all
    /// issues, and the storage reads its indexes rather than walking the
    /// whole order. One draw per statement, so that an input means the same
    /// with every compiler.
    std::vector<IssueInstance> background();

    std::shared_ptr<const Category> category();

    /// A shared copy of `made` that lives as long as the run, so that a
    /// reference into a category never outlives it.
    std::shared_ptr<const Category> keep(const Category& made);

    std::vector<ObjectIdentifier> objects();

    /// Changes what the issue equality does not compare.
    void vary(IssueInstance& value);

    /// Drops, adds or replaces one entry of the objects.
    void reshape(std::vector<ObjectIdentifier>& objects);

    /// Any record seen so far, as a pair, counted back from the latest; or
    /// null.
    const Pairing::Pair* seen(std::uint8_t b) const;

    /// A new issue, again one seen before (stored, gone or an announced copy),
    /// a sibling of one, or one without a category.
    IssueInstance issue();

    IssueCollectCriteria criteria();

    /// A listener number: one of those made so far, which a call of the step
    /// itself names as it is; a call from inside an announcement or a visit
    /// takes it round the number made by then.
    std::uint32_t madeListener(std::uint8_t b) const;

    /// Where a call is made from, which decides what it may be.
    enum class From : std::uint8_t { Step, Listener, Visitor };

    /// How often each call comes up where: made by a step, from inside an
    /// announcement, from inside a visit (0: never).
    struct Share {
        Op op;
        std::uint8_t step;
        std::uint8_t listener;
        std::uint8_t visitor;
    };

    Op op(From from);

    Call call(From from);

    // --- a step ------------------------------------------------------------------

    void step();

    void compare();

    Input input_;
    bool logging_;
    Hide rule_ = Hide::Nothing;
    ReportRouter<Side> router_;
    std::unique_ptr<Side> sides_[2];
    std::vector<std::shared_ptr<const Category>> categories_;
    std::size_t steps_ = 0;
    std::size_t storedBefore_ = 0;  // as last compared
    Outcome lastOutcomes_[2] = {Outcome::Returned, Outcome::Returned};
    std::vector<Event> lastLogs_[2];
    std::vector<std::string> log_;
};

}  // namespace kyr::test::storagefuzz
