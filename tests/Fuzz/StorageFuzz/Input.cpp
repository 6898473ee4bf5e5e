// How a run reads its input: each step's call, and the arguments from small
// alphabets, or from the background's large ones.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Fuzz/StorageFuzz/Run.h"

namespace kyr::test::storagefuzz {

// One byte value in eight picks the background's action, the rest one of three small ones. Byte 15
// gives kBackgroundAction (15 % 8 is 7); byte 16 gives guid(1).
kyr::Guid Run::action() {
    const std::uint8_t b = input_.byte();
    return guid(b % 8 == 7 ? kBackgroundAction : b % 3);
}

// A quarter of the byte values reach into the background's range, at offsets 0 to 63; the others
// give 21 to 23. Byte 7 gives kBackgroundInstances + 1, byte 8 gives 23.
kyr::Guid Run::systemInstance() {
    const std::uint8_t b = input_.byte();
    return guid(b % 4 == 3 ? kBackgroundInstances + (b >> 2) : 21 + b % 3);
}

// Split like systemInstance(), with five small values: byte 9 gives object 35, byte 11 gives
// kBackgroundObjects + 2.
ObjectIdentifier Run::struckObject() {
    const std::uint8_t b = input_.byte();
    return object(b % 4 == 3 ? kBackgroundObjects + (b >> 2) : 31 + b % 5);
}

// Two input bytes, a size and a seed, stand for the whole batch; everything else comes from a
// generator seeded here, so the same bytes against the same state give the same issues. A size
// byte of 4 asks for 80 issues with 40 objects and 16 instances, if there is room.
std::vector<IssueInstance> Run::background() {
    const std::uint8_t size = input_.byte();
    // The state must not be 0, because shifts and xors would keep it there for good. The factor 1
    // to 256 times an odd constant cannot wrap to 0 in 32 bits.
    std::uint32_t state = 0x9e3779b9U * (1U + input_.byte());
    const auto draw = [&state](std::size_t n) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint32_t>(state % n);
    };
    const std::size_t stored = sides_[kLiteral]->stored().size();
    const std::size_t room = stored < kMostStored ? kMostStored - stored : 0;
    // The batch is 16 to 256 issues, cut to what still fits under kMostStored, so it can be 0 when
    // the storage is full. The object and instance counts are still held at 1 or more, as draw
    // uses its argument as a modulus.
    const auto count =
        static_cast<std::uint32_t>(std::min<std::size_t>(16U * (1U + size % 16U), room));
    const std::uint32_t objectCount = std::max(1U, count / 2);
    const std::uint32_t instanceCount = std::max(1U, count / 5);
    // These callbacks share one generator: the copy of draw in below still refers to the same
    // local state. They must not outlive this function. Their actions, instances and objects come
    // from the small alphabets of the single steps, so later calls can hit background issues too.
    kyr::test::comparison::BackgroundDraws draws;
    draws.below = draw;
    draws.action = [&draw] { return guid(draw(3)); };
    draws.systemInstance = [&draw] { return guid(21 + draw(3)); };
    draws.object = [&draw] { return object(31 + draw(5)); };
    draws.finish = [&draw](IssueInstance& value) {
        static constexpr std::int32_t kPriorities[] = {-1, 0, 0, 0, 1};
        value.message.priority = static_cast<kyr::log::issue::Priority>(kPriorities[draw(5)]);
        value.isRead = draw(3) == 0;
        value.timeStamp = kyr::datetime::DateTime(draw(1000));
    };
    return kyr::test::comparison::backgroundIssues(count, objectCount, instanceCount, draws,
                                                   categories_);
}

// With the high bit set, an earlier category object is handed out again, so that several issues
// share one pointer; if none exists yet, a new one is made after all. Otherwise the bits choose
// the fields: 0x26 gives guid(2) as second argument, guid(22) as third, guid(1) as fifth and type
// 1. The % 3 folds the two-bit value 3 onto 0.
std::shared_ptr<const Category> Run::category() {
    const std::uint8_t c = input_.byte();
    if ((c & 0x80) != 0 && !categories_.empty()) {
        return categories_[(c & 0x7f) % categories_.size()];
    }
    const std::uint8_t d = input_.byte();
    const Category made(guid(11 + (d & 1)), guid((c & 3) % 3), guid(21 + ((c >> 2) & 3) % 3),
                        guid((d & 2) != 0 ? 5 : 0), guid(1 + ((c >> 4) & 1)),
                        static_cast<Category::Type>((c >> 5) & 3));
    return keep(made);
}

// Adds an entry even if an equal category is already listed, so equal categories can exist as
// separate objects, and category() can pick either later.
std::shared_ptr<const Category> Run::keep(const Category& made) {
    categories_.push_back(kyr::log::issue::makeSharedCategory(made));
    return categories_.back();
}

std::vector<ObjectIdentifier> Run::objects() {
    std::vector<ObjectIdentifier> result(input_.below(5));
    for (ObjectIdentifier& entry : result) {
        entry = anObject();
    }
    return result;
}

// One byte sets every varied field, and some of its bits serve twice. 0x29 gives read, no extra
// flag, no callback, time stamp 2, and a category of type 2 if the issue has one.
void Run::vary(IssueInstance& value) {
    const std::uint8_t v = input_.byte();
    value.isRead = (v & 1) != 0;
    value.message.extraFlag = (v & 2) != 0;
    value.message.callbacks.clear();
    if ((v & 4) != 0) {
        value.message.callbacks.push_back({"open", [] {}});
    }
    value.timeStamp = kyr::datetime::DateTime(v >> 4);
    if ((v & 8) != 0 && value.category) {
        // An equal category of another type, in an object of its own.
        Category retyped = *value.category;
        // The change is made on a copy, since the category object may be shared with other issues.
        retyped.type = static_cast<Category::Type>((v >> 4) & 3);
        value.category = keep(retyped);
    }
}

// Changes the list by one entry: remove, insert or replace. An empty list has nothing to remove or
// replace, so it can only grow.
void Run::reshape(std::vector<ObjectIdentifier>& objects) {
    const std::uint8_t r = input_.byte();
    const std::uint32_t how = objects.empty() ? 1 : r % 3;
    // The position runs from 0 to the size itself, which only an insert may use. The removal
    // clamps it to the last entry and the replacement wraps it: with two entries, r = 9 removes
    // the second, r = 11 replaces the first.
    const auto at = static_cast<std::ptrdiff_t>((r >> 2) % (objects.size() + 1));
    if (how == 0) {
        objects.erase(objects.begin() + std::min<std::ptrdiff_t>(
                                            at, static_cast<std::ptrdiff_t>(objects.size()) - 1));
    } else if (how == 1) {
        objects.insert(objects.begin() + at, anObject());
    } else {
        objects[static_cast<std::size_t>(at) % objects.size()] = anObject();
    }
}

// Counts back from the newest pair, wrapping around: 0 is the newest, and with three pairs b = 4
// gives the middle one. Null while there are no pairs.
const Pairing::Pair* Run::seen(std::uint8_t b) const {
    const auto& pairs = pairing_.pairs();
    return pairs.empty() ? nullptr : &pairs[pairs.size() - 1 - b % pairs.size()];
}

// Kinds 0 to 3 build a new issue, 4 and 5 repeat a seen one, 6 repeats it with its objects and
// other fields changed, and 7 builds one without a category. So how = 4 is an exact copy and how =
// 12 a varied one. Kinds 4 to 6 also build a new issue while nothing has been seen; the byte for
// choosing a pair is read even then.
IssueInstance Run::issue() {
    const std::uint8_t how = input_.byte();
    const std::uint32_t kind = how % 8;
    const Pairing::Pair* before = kind >= 4 && kind < 7 ? seen(input_.byte()) : nullptr;
    IssueInstance value;
    if (before) {
        value = *before->literal;
        if (kind == 6) {
            reshape(value.associatedObjects);
            vary(value);
        } else if ((how & 8) != 0) {
            vary(value);
        }
        return value;
    }
    value.category = category();
    value.associatedObjects = objects();
    const std::uint8_t m = input_.byte();
    value.message.text = (m & 1) != 0 ? "other" : "text";
    value.message.messageGuid = guid(1 + ((m >> 1) & 1));
    value.message.priority =
        static_cast<kyr::log::issue::Priority>(static_cast<std::int32_t>((m >> 2) % 3) - 1);
    vary(value);
    if (kind == 7) {
        value.category.reset();
    }
    return value;
}

// Each of the low six bits switches on one criterion, which then reads its own input; the others
// keep their defaults. For which = 5 and a types byte of 0x0a, the criteria ask for types 1 and 3
// and a system type.
IssueCollectCriteria Run::criteria() {
    IssueCollectCriteria result;
    const std::uint8_t which = input_.byte();
    if ((which & 1) != 0) {
        const std::uint8_t types = input_.byte();
        for (std::int32_t type = 0; type < 4; ++type) {
            if ((types >> type & 1) != 0) {
                result.types.insert(static_cast<Category::Type>(type));
            }
        }
    }
    if ((which & 2) != 0) {
        result.actionGuid = action();
    }
    if ((which & 4) != 0) {
        result.systemTypeGuid = guid(11 + input_.below(2));
    }
    if ((which & 8) != 0) {
        result.systemInstanceGuid = systemInstance();
    }
    if ((which & 16) != 0) {
        result.auxiliaryGuid = guid(input_.below(2) * 5);
    }
    if ((which & 32) != 0) {
        result.categoryGuid = guid(1 + input_.below(2));
    }
    return result;
}

// Returns 0 also when no listener has been made yet, so a caller cannot tell that case from the
// first listener.
std::uint32_t Run::madeListener(std::uint8_t b) const {
    const std::size_t made = sides_[kLiteral]->known.size();
    return made == 0 ? 0 : static_cast<std::uint32_t>(b % made);
}

// A weighted choice, with one column of weights for each place a call can come from. A weight of 0
// rules an operation out there: the visitor column has 0 for each operation that carries an inner
// call, so nesting ends at a visitor's call.
Op Run::op(From from) {
    static constexpr Share kShares[] = {
        {Op::Add, 4, 2, 1},
        {Op::RemoveFromActionAndSystem, 1, 1, 1},
        {Op::RemoveFromSystemInstance, 1, 1, 1},
        {Op::RemoveFromObject, 2, 1, 1},
        {Op::RemoveFromCategory, 1, 1, 1},
        {Op::RemoveIssue, 1, 1, 1},
        {Op::RemoveInstances, 2, 1, 1},
        {Op::RemoveAll, 1, 1, 1},
        {Op::ActionStart, 2, 1, 1},
        {Op::ActionStop, 2, 1, 1},
        {Op::BatchStart, 1, 1, 1},
        {Op::BatchStop, 1, 1, 1},
        {Op::Mark, 2, 1, 1},
        {Op::Query, 1, 1, 1},
        {Op::VisitAction, 1, 1, 0},
        {Op::VisitSystemInstance, 1, 1, 0},
        {Op::RegisterNew, 1, 1, 1},
        {Op::RegisterAgain, 1, 1, 1},
        {Op::Unregister, 1, 1, 1},
        {Op::Drop, 1, 1, 1},
        {Op::Abandon, 1, 1, 1},
        {Op::Fail, 0, 2, 1},
        {Op::FailReport, 1, 1, 1},
        {Op::Arm, 4, 0, 0},
        {Op::ArmReport, 2, 1, 0},
        {Op::Fill, 1, 0, 0},
        {Op::Restore, 1, 1, 1},
        {Op::ReportAgain, 1, 1, 0},
    };
    const auto shareOf = [from](const Share& share) -> std::uint32_t {
        switch (from) {
            case From::Step:
                return share.step;
            case From::Listener:
                return share.listener;
            case From::Visitor:
                return share.visitor;
        }
        return 0;
    };
    std::uint32_t total = 0;
    for (const Share& share : kShares) {
        total += shareOf(share);
    }
    std::uint32_t pick = input_.below(total);
    // Walks the weights until pick falls inside one. For a step, pick = 7 passes Add (4) and two
    // weights of 1, leaving 1, which is below RemoveFromObject's 2.
    for (const Share& share : kShares) {
        if (pick < shareOf(share)) {
            return share.op;
        }
        pick -= shareOf(share);
    }
    return Op::Query;
}

// Builds the complete call before anything runs, inner calls included. The order of the reads
// decides which byte means what, so moving one changes what an existing input does from there on.
Call Run::call(From from) {
    Call result;
    result.op = op(from);
    // Only a call made from inside another reads this byte: two flags, and a pick of 0 to 63.
    if (from != From::Step) {
        const std::uint8_t how = input_.byte();
        result.swallow = (how & 1) != 0;
        result.fromGiven = (how & 2) != 0;
        result.pick = how >> 2;
    }
    switch (result.op) {
        case Op::Add:
            result.value = issue();
            break;
        case Op::RemoveFromActionAndSystem:
            result.action = action();
            result.instance = systemInstance();
            break;
        case Op::RemoveFromSystemInstance:
            result.instance = systemInstance();
            break;
        case Op::RemoveFromObject: {
            result.struck = struckObject();
            const std::uint8_t of = input_.byte();
            if (of % 3 == 0) {
                result.ofAction = guid((of >> 2) % 3);
            }
            break;
        }
        case Op::RemoveFromCategory:
        case Op::RemoveIssue:
            result.value = issue();
            // issue() can return a value without a category, drawn that way or copied from such a
            // record; these two calls are given one regardless.
            if (!result.value.category) {
                result.value.category = category();
            }
            break;
        case Op::RemoveInstances:
            for (std::uint32_t n = input_.below(5); n > 0; --n) {
                result.values.push_back(issue());
            }
            break;
        case Op::ActionStart: {
            const std::uint8_t p = input_.byte();
            // Does not go through action(), so the background's action is not started from here,
            // though ActionStop can name it. For p = 28 the action is guid(1), the issues are
            // kept, and the set holds guid(42).
            result.parameters.actionGuid = guid(p % 3);
            result.parameters.keepIssuesNotReAdded = (p & 4) != 0;
            if ((p & 8) != 0) {
                result.parameters.guidSet = {guid(41 + ((p >> 4) & 1))};
            }
            break;
        }
        case Op::ActionStop:
            result.action = action();
            break;
        case Op::Mark: {
            result.isRead = (input_.byte() & 1) != 0;
            for (std::uint32_t n = input_.below(6); n > 0; --n) {
                const std::uint8_t g = input_.byte();
                Given entry;
                // Five of eight values name a record by how far back it lies, 0 to 31: g = 18
                // gives 2. The other three give a repeat, a null and a record built from a fresh
                // issue.
                switch (g % 8) {
                    case 5:
                        entry.kind = Given::Kind::Again;
                        break;
                    case 6:
                        entry.kind = Given::Kind::Null;
                        break;
                    case 7:
                        entry.kind = Given::Kind::Foreign;
                        entry.foreign = issue();
                        break;
                    default:
                        entry.back = g >> 3;
                        break;
                }
                result.records.push_back(std::move(entry));
            }
            break;
        }
        case Op::Query:
            result.criteria = criteria();
            result.struck = struckObject();
            break;
        case Op::VisitAction:
        case Op::VisitSystemInstance: {
            if (result.op == Op::VisitAction) {
                result.action = action();
            } else {
                result.instance = systemInstance();
            }
            const std::uint8_t v = input_.byte();
            result.emptyCallback = v % 16 == 15;
            result.reactAt = (v >> 4) % 4;
            // The low four bits of an empty callback are 15, which is odd, so without the second
            // test it would be given an inner call as well.
            if ((v & 1) != 0 && !result.emptyCallback) {
                result.inner = std::make_shared<const Call>(call(From::Visitor));
            }
            break;
        }
        case Op::RegisterAgain:
        case Op::Unregister:
        case Op::Drop:
        case Op::Abandon: {
            const std::uint8_t l = input_.byte();
            // kSelf is possible only in a nested call; a step has no listener of its own to refer
            // to.
            result.listener = from != From::Step && l % 4 == 0 ? kSelf : madeListener(l);
            break;
        }
        case Op::Arm: {
            result.listener = madeListener(input_.byte());
            result.trigger = static_cast<Heard>(input_.below(6));
            result.inner = std::make_shared<const Call>(call(From::Listener));
            break;
        }
        case Op::ArmReport:
            // The handler calls what a listener could, and sometimes throws
            // (the call is then Op::Fail).
            result.inner = std::make_shared<const Call>(call(From::Listener));
            break;
        case Op::Fill:
            result.values = background();
            break;
        case Op::ReportAgain:
            result.action = action();
            // Overwrites the pick that a nested call has already read, giving 2 to 31.
            result.pick = 2 + input_.below(30);
            break;
        case Op::Restore:
            for (std::uint32_t n = 1 + input_.below(3); n > 0; --n) {
                result.values.push_back(issue());
                // Replaces the read state that issue() chose, with a byte of its own for each
                // value.
                result.values.back().isRead = (input_.byte() & 1) != 0;
            }
            break;
        case Op::RemoveAll:
        case Op::BatchStart:
        case Op::BatchStop:
        case Op::RegisterNew:
        case Op::Fail:
        case Op::FailReport:
            break;
    }
    return result;
}

}  // namespace kyr::test::storagefuzz
