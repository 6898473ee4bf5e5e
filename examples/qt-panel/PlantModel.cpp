/*
 * Builds a demonstration plant from nothing but an object count, the same one each time, and looks
 * up names by Guid. Objects are laid out in chains of eight, one chain per system, and refer to
 * each other by their index in the object list. Faults are planted by arithmetic on that index, so
 * the checks have something to find. The name map repeats what the systems and objects hold, so a
 * name has to change in both places, as rename() does.
 */
#include "PlantModel.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace panel {
namespace {

using namespace kyr::literals;

struct SystemType {
    kyr::Guid guid;
    std::string_view name;
    std::string_view code;
};

constexpr std::array<SystemType, 3> kSystemTypes = {{
    {"{5D0C6E1A-7E55-4B8B-9A0E-2B4F1C3D8E01}"_guid, "Cooling water", "CW"},
    {"{5D0C6E1A-7E55-4B8B-9A0E-2B4F1C3D8E02}"_guid, "Feed water", "FW"},
    {"{5D0C6E1A-7E55-4B8B-9A0E-2B4F1C3D8E03}"_guid, "Heating", "HT"},
}};

struct Part {
    std::string_view kind;
    std::string_view prefix;
    // The number of links the part has in a whole chain: one at either end, two in between.
    int ports;
};

// Every system is this chain, linked end to end.
constexpr std::array<Part, 8> kChain = {{
    {"Tank", "T", 1},
    {"Pump", "P", 2},
    {"Valve", "V", 2},
    {"Pipe", "L", 2},
    {"Pipe", "L", 2},
    {"Valve", "V", 2},
    {"Pump", "P", 2},
    {"Tank", "T", 1},
}};

// Which objects carry which fault, by their number in the plant.
bool linkMissingAfter(std::size_t i) {
    // Holds for 6, 19, 32 and so on. It shows only where the next object is in the same chain: 71
    // qualifies but ends its chain, so no link is left out there. The divisors of all four rules
    // are odd, so the faults wander through the eight chain positions.
    return i % 13 == 6;
}
bool smallerSize(std::size_t i) {
    return i % 9 == 4;
}
bool lowerCaseName(std::size_t i) {
    return i % 17 == 8;
}
bool nameOfPrevious(std::size_t i) {
    return i % 23 == 11;
}

}  // namespace

namespace {

/// The same Guid for the same number in every run: a model generated again is
/// the same model, as a host's model file opened again is, so that an issue
/// log kept across sessions names its objects.
kyr::Guid stableGuid(std::uint64_t number) {
    // Unsigned arithmetic wraps by definition here. Each step of the mixing can be inverted and
    // all 64 bits of the first result enter the Guid, so different numbers give different Guids.
    std::uint64_t x = number + 0x9E3779B97F4A7C15ULL;
    const auto mixed = [&x] {
        x += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = x;
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    };
    // Two statements fix the order of the calls, which share x; swapping them would change every
    // Guid and cut saved logs off from their objects.
    const std::uint64_t high = mixed();
    const std::uint64_t low = mixed();
    kyr::Guid guid{static_cast<std::uint32_t>(high >> 32U),
                   static_cast<std::uint16_t>(high >> 16U),
                   static_cast<std::uint16_t>(high),
                   {}};
    for (std::size_t b = 0; b < 8; ++b) {
        // Shifting takes the lowest byte first whatever the machine's byte order, so the Guid is
        // the same everywhere.
        guid.Data4[b] = static_cast<std::uint8_t>(low >> (8 * b));
    }
    return guid;
}

// The systems' Guids and the objects' come from numbers of their own.
constexpr std::uint64_t kSystemNumbers = std::uint64_t{1} << 63U;

}  // namespace

// A count that is no multiple of eight leaves the last chain short: 20 objects make three systems,
// the third with a tank, a pump, a valve and one pipe.
PlantModel PlantModel::generate(std::size_t objectCount) {
    PlantModel model;
    std::array<std::size_t, kSystemTypes.size()> ofType{};
    for (const SystemType& type : kSystemTypes) {
        model.names_[type.guid] = type.name;
    }
    for (std::size_t i = 0; i < objectCount; ++i) {
        const std::size_t position = i % kChain.size();
        if (position == 0) {
            const std::size_t type = model.systems_.size() % kSystemTypes.size();
            // Types take turns and each counts its own systems: CW-1, FW-1, HT-1, CW-2.
            PlantSystem system{
                stableGuid(kSystemNumbers + model.systems_.size()), kSystemTypes[type].guid,
                std::string(kSystemTypes[type].code) + "-" + std::to_string(++ofType[type])};
            model.names_[system.guid] = system.name;
            model.systems_.push_back(std::move(system));
        }
        const Part& part = kChain[position];
        const std::size_t system = model.systems_.size() - 1;
        // System number, then two-digit position: object 10 is the third part of the second
        // system, V-203.
        std::string name = std::string(part.prefix) + "-" + std::to_string(system + 1) +
                           (position < 9 ? "0" : "") + std::to_string(position + 1);
        // Lower case wins where both rules hold. Object 25 becomes p-402; object 11 takes V-203
        // from object 10. The test on position keeps the copied name within one system.
        if (lowerCaseName(i)) {
            name[0] = static_cast<char>(name[0] - 'A' + 'a');
        } else if (nameOfPrevious(i) && position > 0) {
            name = model.objects_.back().name;
        }
        PlantObject object{stableGuid(i),
                           std::string(part.kind),
                           std::move(name),
                           system,
                           part.ports,
                           smallerSize(i) ? 80 : 100,
                           {}};
        // Recorded after the faults are applied and before the object is moved from.
        model.names_[object.guid] = object.name;
        model.objects_.push_back(std::move(object));
        // The first part of a chain has no predecessor in its system, so systems are never linked.
        // Both objects must be in the list before connect() runs.
        if (position > 0) {
            if (linkMissingAfter(i - 1)) {
                model.missingLinks_.emplace_back(i - 1, i);
            } else {
                model.connect(i - 1, i);
            }
        }
    }
    return model;
}

// Enters the link on both sides. Both indexes must exist, and a second call for the same pair
// would enter it twice.
void PlantModel::connect(std::size_t a, std::size_t b) {
    objects_[a].connections.push_back(b);
    objects_[b].connections.push_back(a);
}

// The index must exist. The name is copied into the object first, then moved into the map.
void PlantModel::rename(std::size_t object, std::string name) {
    objects_[object].name = name;
    names_[objects_[object].guid] = std::move(name);
}

// An unknown Guid gives an empty string, not an error.
std::string PlantModel::nameOf(const kyr::Guid& guid) const {
    const auto found = names_.find(guid);
    return found == names_.end() ? std::string() : found->second;
}

kyr::log::issue::ObjectIdentifier PlantModel::identifier(const PlantObject& object) {
    return {object.guid, {}};
}

}  // namespace panel
