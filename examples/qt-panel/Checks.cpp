/*
 * Walks the plant model by object index and turns what it finds into issues. checkConnections
 * handles one index range per call, so the work can be split, while checkNames needs the whole
 * model at once because a repeated name can turn up anywhere in it. Both pass object indices, a
 * Kind and a finished text to report, which builds the issue and hands it on. No state is kept
 * here between calls.
 */
#include "Checks.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace panel {
namespace {

using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;

// A category and a message Guid for each kind of finding, fixed once: a re-run
// recognises an issue by them, so its read flag survives the re-run.
struct Kind {
    kyr::Guid category;
    kyr::Guid message;
    Category::Type type;
};

constexpr Kind kOpenConnection{"{B0917C9A-2520-477F-B844-D1A11CCAE565}"_guid,
                               "{11FF3562-4CAB-4A00-ACCD-0E5E33C87B7F}"_guid,
                               Category::Type::Error};
constexpr Kind kSizeChange{"{C594BDA1-880B-4315-A14B-0D3959F288F6}"_guid,
                           "{33481D15-2613-4B5F-8916-6CE086E41EF2}"_guid, Category::Type::Warning};
constexpr Kind kPlantCode{"{7A3E2C91-58D4-4F0B-B6A2-9C1E4D7F3A25}"_guid,
                          "{761B80D5-D3D4-4B63-8419-D11E48114C3E}"_guid,
                          Category::Type::Information};
constexpr Kind kDuplicateName{"{F3559418-4707-456A-B830-3BC6BA484B15}"_guid,
                              "{D4580615-670E-4C6D-B645-EA87EE319959}"_guid,
                              Category::Type::Warning};

// The list of objects must not be empty: its first entry picks the system the issue is filed
// under, even when the others belong to different systems.
void report(const PlantModel& model, const kyr::Guid& action, const Kind& kind,
            const std::vector<std::size_t>& objects, std::string text) {
    const PlantSystem& system = model.systems()[model.objects()[objects.front()].system];
    IssueInstance issue;
    issue.category = kyr::log::issue::makeSharedCategory(
        Category(system.type, action, system.guid, {}, kind.category, kind.type));
    for (const std::size_t object : objects) {
        issue.associatedObjects.push_back(PlantModel::identifier(model.objects()[object]));
    }
    issue.message.text = std::move(text);
    issue.message.messageGuid = kind.message;
    kyr::log::issue::addIssue(issue);
}

// Splits at the first dash, so "AB-12" passes, while "AB-1-2" fails on its second dash, which is
// not a digit. A name with no dash, or with nothing before or after it, fails early.
bool followsPlantCode(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        const auto c = static_cast<unsigned char>(name[i]);
        if (i < dash ? std::isupper(c) == 0 : i != dash && std::isdigit(c) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view actionName(const kyr::Guid& action) {
    if (action == kCheckConnections) {
        return "Check connections";
    }
    if (action == kCheckNames) {
        return "Check names";
    }
    // An unknown Guid gives an empty view, not an error.
    return {};
}

void checkConnections(const PlantModel& model, std::size_t begin, std::size_t end) {
    const kyr::Guid& action = kCheckConnections;
    for (std::size_t i = begin; i < end; ++i) {
        const PlantObject& object = model.objects()[i];
        // The cast keeps the subtraction signed: 3 ports with 1 connection give 2 open, and more
        // connections than ports give a negative number, which is not reported.
        const int open = object.ports - static_cast<int>(object.connections.size());
        if (open > 0) {
            report(model, action, kOpenConnection, {i},
                   object.kind + " " + object.name + ": " + std::to_string(open) + " of " +
                       std::to_string(object.ports) + " connections open");
        }
        for (const std::size_t other : object.connections) {
            const PlantObject& neighbour = model.objects()[other];
            // A link listed at both ends is reported only from its lower index, even when the two
            // objects fall into different ranges.
            if (i < other && neighbour.nominalSize != object.nominalSize) {
                report(model, action, kSizeChange, {i, other},
                       object.name + " (DN " + std::to_string(object.nominalSize) + ") meets " +
                           neighbour.name + " (DN " + std::to_string(neighbour.nominalSize) + ")");
            }
        }
    }
}

void checkNames(const PlantModel& model) {
    const kyr::Guid& action = kCheckNames;
    std::map<std::string, std::vector<std::size_t>> users;
    for (std::size_t i = 0; i < model.objects().size(); ++i) {
        const PlantObject& object = model.objects()[i];
        // Indices are added in ascending order, so a duplicate is filed under the system of the
        // first object with that name.
        users[object.name].push_back(i);
        if (!followsPlantCode(object.name)) {
            report(model, action, kPlantCode, {i},
                   "Name " + object.name + " does not follow the plant code");
        }
    }
    for (const auto& [name, objects] : users) {
        if (objects.size() > 1) {
            report(model, action, kDuplicateName, objects,
                   "Name " + name + " is used " + std::to_string(objects.size()) + " times");
        }
    }
}

}  // namespace panel
