// The issues every job stores: see StorageBench.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/StorageBench.h"

namespace kyr::bench::storage {

namespace {

using kyr::log::issue::Category;
using kyr::log::issue::makeSharedCategory;
using kyr::log::issue::Priority;

// Four instances times three kinds give twelve categories per action, the stride that categoryOf
// and makeIssue both rely on.
constexpr std::size_t kSystemInstances = 4;
constexpr std::size_t kKinds = 3;

// A fixed number that looks random: issue i draws its category and priority
// from scatter(i), and Guids are made of it.
std::uint64_t scatter(std::uint64_t x) {
    // Without this addition zero would map to zero, since the shifts and multiplications below
    // keep it. Overflow wraps, as unsigned arithmetic does.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A fixed Guid that looks random, as a host's Guids do: the ordering of the
// issues then has nothing to do with the order in which they are made.
kyr::Guid scatteredGuid(std::uint64_t space, std::uint64_t index) {
    const std::uint64_t high = scatter(space * 0x100000001B3ULL + index);
    // The low half is derived from the high one, so the whole Guid follows from space and index,
    // the same in every run.
    const std::uint64_t low = scatter(high);
    kyr::Guid guid{};
    guid.Data1 = static_cast<std::uint32_t>(high);
    guid.Data2 = static_cast<std::uint16_t>(high >> 32);
    guid.Data3 = static_cast<std::uint16_t>(high >> 48);
    std::memcpy(guid.Data4, &low, sizeof guid.Data4);
    return guid;
}

// The values go into the Guids, so renumbering them changes how the issues sort.
enum Space : std::uint64_t {
    kActionSpace = 1,
    kSystemSpace,
    kKindSpace,
    kObjectSpace,
    kMessageSpace
};

kyr::Guid actionGuid(std::size_t action) {
    return scatteredGuid(kActionSpace, action);
}

ObjectIdentifier modelObject(std::size_t index) {
    ObjectIdentifier object;
    object.objectGuid = scatteredGuid(kObjectSpace, index);
    return object;
}

const std::shared_ptr<const Category>& categoryOf(std::size_t action, std::size_t index) {
    // Built once, on the first call; issues of one category then share a single Category object.
    static const std::vector<std::shared_ptr<const Category>> categories = [] {
        std::vector<std::shared_ptr<const Category>> made;
        for (std::size_t a = 0; a < kMaxActions; ++a) {
            for (std::size_t instance = 0; instance < kSystemInstances; ++instance) {
                for (std::size_t kind = 0; kind < kKinds; ++kind) {
                    made.push_back(makeSharedCategory(Category(
                        scatteredGuid(kSystemSpace, instance % 2), actionGuid(a),
                        scatteredGuid(kSystemSpace, 100 + instance), {},
                        scatteredGuid(kKindSpace, kind), static_cast<Category::Type>(1 + kind))));
                }
            }
        }
        return made;
    }();
    // Kinds vary fastest: action 2 with index 5 is entry 29, instance 1 and kind 2. Nothing checks
    // the range, so action must stay below kMaxActions and index below 12.
    return categories[action * kSystemInstances * kKinds + index];
}

IssueInstance makeIssue(std::size_t i, std::size_t actions) {
    const std::uint64_t draw = scatter(i);
    IssueInstance issue;
    // The remainder picks the action and the quotient the category within it: a draw of 100 with 7
    // actions gives action 2 and index 14 % 12 = 2. Zero actions would divide by zero.
    issue.category = categoryOf(draw % actions, (draw / actions) % (kSystemInstances * kKinds));
    const std::size_t unitIndex = i % kUnits;
    switch (i % 3) {
        case 0:
            issue.associatedObjects = {modelObject(i), unit(unitIndex)};
            issue.message.text = "Object " + std::to_string(i) +
                                 " has an open connection to unit " + std::to_string(unitIndex);
            break;
        case 1:
            issue.associatedObjects = {unit(unitIndex)};
            issue.message.text =
                "Unit " + std::to_string(unitIndex) + " exceeds its design pressure";
            break;
        default:
            issue.associatedObjects = {modelObject(i)};
            issue.message.text = "Object " + std::to_string(i) + " has an open connection";
            break;
    }
    issue.message.messageGuid = scatteredGuid(kMessageSpace, i);
    // Yields -1, 0 or 1: a draw of 200 gives 200 / 64 = 3, 3 % 3 = 0, hence -1.
    issue.message.priority = static_cast<Priority>(static_cast<int>(draw / 64 % 3) - 1);
    return issue;
}

}  // namespace

const kyr::Guid& runAction() {
    static const kyr::Guid action = actionGuid(0);
    return action;
}

ObjectIdentifier unit(std::size_t index) {
    // Unit Guids lie apart from the objects' own.
    return modelObject((std::size_t{1} << 40) | index);
}

// Only the latest set is kept. A call with another count or number of actions refills the same
// vector, so references returned earlier then show the new issues.
const Issues& issuesOf(std::size_t count, std::size_t actions) {
    static std::size_t keptCount = 0;
    static std::size_t keptActions = 0;
    static Issues kept;
    if (keptCount != count || keptActions != actions) {
        kept.clear();
        kept.shrink_to_fit();
        kept.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            kept.push_back(makeIssue(i, actions));
        }
        keptCount = count;
        keptActions = actions;
    }
    return kept;
}

}  // namespace kyr::bench::storage
