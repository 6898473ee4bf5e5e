#pragma once

// The storage fuzz target's calls: what one step, a listener's plan, a visit's
// callback or the assertion handler's plan does, and how it is written down.
// The harness-wide switches and the names the target's files share are here
// too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Application/Log/Issue/Storage/StorageListenerInterface.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Fuzz/FuzzInput.h"
#include "Support/IssueBuilders.h"
#include "Support/StorageComparison.h"

// Calls back into the storage from inside announcements and visits. Switched
// off (-DKYR_STORAGE_FUZZ_CALLBACKS=0), plans that would change the storage
// from there are read from the input as usual and then do nothing; throwing,
// reading, and registering and unregistering listeners still run.
#ifndef KYR_STORAGE_FUZZ_CALLBACKS
#define KYR_STORAGE_FUZZ_CALLBACKS 1
#endif

// Whether an actionStopped from a stop whose run a stop from inside its
// withdrawal has ended already counts as a fault: a run is announced as
// stopped once.
#ifndef KYR_STORAGE_FUZZ_STOPPED_ONCE
#define KYR_STORAGE_FUZZ_STOPPED_ONCE 1
#endif

namespace kyr::test::storagefuzz {

using namespace kyr::test::comparison;
// Overloaded here too: the local overloads would hide these.
using kyr::test::object;
using kyr::test::comparison::describe;
using kyr::test::comparison::nameOf;

/// The registrations of a side's storage. The library's storage and the
/// literal one announce through fan-outs of their own, alike only in the calls
/// they offer.
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual bool registerListener(std::weak_ptr<StorageListenerInterface> listener) = 0;
    virtual bool unregisterListener(const std::weak_ptr<StorageListenerInterface>& listener) = 0;
    virtual std::size_t listenerCount() const = 0;
};

constexpr bool kCallbacks = KYR_STORAGE_FUZZ_CALLBACKS != 0;
constexpr bool kStoppedOnce = KYR_STORAGE_FUZZ_STOPPED_ONCE != 0;

using Input = kyr::test::FuzzInput;

// --- what a step does ------------------------------------------------------------

/// One call a step, a listener's plan or a visit's callback makes.
enum class Op : std::uint8_t {
    Add,
    RemoveFromActionAndSystem,
    RemoveFromSystemInstance,
    RemoveFromObject,
    RemoveFromCategory,
    RemoveIssue,
    RemoveInstances,
    RemoveAll,
    ActionStart,
    ActionStop,
    BatchStart,
    BatchStop,
    Mark,
    Query,
    VisitAction,
    VisitSystemInstance,
    RegisterNew,
    RegisterAgain,
    Unregister,
    Drop,
    Abandon,
    Fail,
    FailReport,
    Arm,
    ArmReport,
    Fill,
    Restore,
    ReportAgain,
};

const char* nameOf(Op op);

/// Whether the call may run from inside an announcement or a visit with the
/// callbacks switched off: it leaves the storage as it is.
bool leavesStorage(Op op);

/// The kinds of announcement a plan waits for.
enum class Heard : std::uint8_t {
    IssueAdded,
    IssuesRemoved,
    IssuesReadStateUpdated,
    ActionStarted,
    ActionStopped,
    IssuesObjectsChanged
};

/// An entry of a mark's list of records.
struct Given {
    enum class Kind : std::uint8_t { Record, Again, Null, Foreign };
    Kind kind = Kind::Record;
    std::uint32_t back = 0;  // how many pairs before the latest, for a record
    IssueInstance foreign;   // a value neither storage holds as a record
};

/// The listener number that names the listener making the call.
constexpr std::uint32_t kSelf = 0xffffffffU;

// The background's action is never started, so that no stop of a run takes
// the background away.
/// No background grows the storage beyond this many issues.
constexpr std::size_t kMostStored = 320;

struct Call {
    Op op = Op::Query;
    /// Catch what the call throws, and note it, instead of letting it pass.
    bool swallow = false;
    /// Take the arguments from the announced or the visited issue, by
    /// reference into it where the operation takes a reference.
    bool fromGiven = false;
    /// Which announced issue, and which of its objects.
    std::uint32_t pick = 0;

    IssueInstance value;                // addIssue; the category and objects of a removal
    std::vector<IssueInstance> values;  // removeIssueInstances
    kyr::Guid action{};
    kyr::Guid instance{};
    ObjectIdentifier struck;
    std::optional<kyr::Guid> ofAction;
    ActionStartParams parameters;
    bool isRead = false;
    std::vector<Given> records;  // updateIssuesReadState
    IssueCollectCriteria criteria;
    std::uint32_t listener = 0;  // registrations; kSelf is the caller
    Heard trigger = Heard::IssueAdded;
    bool emptyCallback = false;
    std::uint32_t reactAt = 0;          // the visit that makes `inner`
    std::shared_ptr<const Call> inner;  // a visit's call, or an armed plan
};

const char* nameOf(Heard kind);

/// The call as the written-down steps show it.
std::string describe(const Call& call);

}  // namespace kyr::test::storagefuzz
