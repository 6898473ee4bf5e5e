#include "PlantModel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "HostIds.h"

namespace demo {

kyr::log::issue::ObjectIdentifier ModelObject::identifier() const {
    kyr::log::issue::ObjectIdentifier id;
    id.objectGuid = guid;
    return id;
}

namespace {

struct Kind {
    const char* name;
    const char* prefix;
    int nominalSize;
};

// The sequence in which a system's objects stand along its circuit.
constexpr std::array<Kind, 6> kLayout{{
    {"Tank", "T", 100},
    {"Pipe", "L", 100},
    {"Pump", "P", 100},
    {"Pipe", "L", 100},
    {"Valve", "V", 100},
    {"Pipe", "L", 100},
}};

// The plant's definition: its system types and system instances with the
// Guids under which the plant file stores them.
struct SystemTypeDefinition {
    std::string_view guid;
    const char* name;
};

struct SystemDefinition {
    std::string_view guid;
    const char* name;
    std::size_t type;  // index into kSystemTypes
};

constexpr std::array<SystemTypeDefinition, 3> kSystemTypes{{
    {"2f8f47bd-573a-43b6-b1f8-5dd944b7dca5", "Cooling water"},
    {"7c13b8ef-bc70-40ad-ab96-e27a0403dcd8", "Fire water"},
    {"925c35a2-64a8-4000-8a77-a74465738907", "Heating"},
}};

constexpr std::array<SystemDefinition, 6> kSystems{{
    {"20932fca-360c-4ee4-a2b3-91a1d41a0b96", "CW-1", 0},
    {"29c4e625-1313-4f1c-8627-dbe027998ba5", "CW-2", 0},
    {"340b8f30-a564-468f-9f07-00113e03a91c", "FW-1", 1},
    {"78ffaacd-eb3b-476a-9a49-ad7dba2a3694", "FW-2", 1},
    {"82481fef-a427-43bd-9708-0dc1f4d82b0d", "HT-1", 2},
    {"fca0d76f-f2cc-4b7a-af82-0c17f27acbf4", "HT-2", 2},
}};

// The Guid of the built plant's object number `number`.
kyr::Guid numberedObjectGuid(std::uint64_t number) {
    kyr::Guid guid{0x30, 0x4B59, 0x5249, {}};
    for (int i = 7; i >= 0; --i) {
        guid.Data4[i] = static_cast<std::uint8_t>(number & 0xFFU);
        number >>= 8U;
    }
    return guid;
}

}  // namespace

PlantModel PlantModel::build(std::size_t objectCount) {
    PlantModel model;
    for (const SystemTypeDefinition& type : kSystemTypes) {
        model.systemTypes.push_back(
            {requireGuid("system type \"" + std::string(type.name) + "\"", type.guid), type.name});
    }
    for (const SystemDefinition& system : kSystems) {
        model.systems.push_back(
            {requireGuid("system \"" + std::string(system.name) + "\"", system.guid), system.name,
             system.type});
    }

    // An object's name is its kind's letter, the number of its system and its
    // number in the system, all numbers in a system of the same length:
    // T-101, L-102, ... in a small plant, T-100001, ... in a large one.
    const std::size_t perSystem = (objectCount + model.systems.size() - 1) / model.systems.size();
    for (std::size_t largest = 99; largest < perSystem; largest = largest * 10 + 9) {
        ++model.numberDigits_;
    }

    // Objects are dealt to the systems in turn; each system's objects form a
    // closed circuit, every object with an inlet and an outlet.
    std::vector<std::vector<std::size_t>> bySystem(model.systems.size());
    for (std::size_t i = 0; i < objectCount; ++i) {
        const std::size_t system = i % model.systems.size();
        const std::size_t position = bySystem[system].size();
        const Kind& kind = kLayout[position % kLayout.size()];
        ModelObject object;
        object.guid = numberedObjectGuid(i + 1);
        object.kind = kind.name;
        object.name = model.numberedName(kind.prefix, system, position + 1);
        object.system = system;
        object.ports = 2;
        object.nominalSize = kind.nominalSize;
        model.indexByGuid_.emplace(object.guid, i);
        model.objects.push_back(object);
        if (position > 0) {
            model.connect(bySystem[system].back(), i);
        }
        bySystem[system].push_back(i);
    }
    for (const auto& members : bySystem) {
        if (members.size() >= 3) {
            model.connect(members.back(), members.front());
        }
    }

    // Deliberate faults, spread through the model by object number: a link
    // that was never drawn, a pipe of the wrong size, a name outside the plant
    // code and a name copied from a neighbour.
    for (const auto& members : bySystem) {
        for (std::size_t p = 0; p < members.size(); ++p) {
            const std::size_t i = members[p];
            ModelObject& object = model.objects[i];
            if (i % 16 == 4 && p + 1 < members.size()) {
                auto& next = model.objects[members[p + 1]];
                std::erase(object.connections, members[p + 1]);
                std::erase(next.connections, i);
                model.missingLinks.emplace_back(i, members[p + 1]);
            }
            if (object.kind == "Pipe" && i % 10 == 3) {
                object.nominalSize = 80;
            }
            if (i % 20 == 9) {
                object.name = "new " + object.kind;
                std::transform(object.name.begin(), object.name.end(), object.name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            }
            if (i % 20 == 17 && p > 0) {
                object.name = model.objects[members[p - 1]].name;
            }
        }
    }
    return model;
}

std::optional<std::size_t> PlantModel::find(const kyr::Guid& guid) const {
    const auto found = indexByGuid_.find(guid);
    if (found == indexByGuid_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string PlantModel::numberedName(std::string_view prefix, std::size_t system,
                                     std::size_t number) const {
    std::string digits = std::to_string(number);
    if (digits.size() < numberDigits_) {
        digits.insert(0, numberDigits_ - digits.size(), '0');
    }
    return std::string(prefix) + "-" + std::to_string(system + 1) + digits;
}

const SystemInstance* PlantModel::systemOf(const ModelObject& object) const {
    return object.system < systems.size() ? &systems[object.system] : nullptr;
}

std::size_t PlantModel::add(ModelObject object) {
    const std::size_t index = objects.size();
    indexByGuid_.emplace(object.guid, index);
    objects.push_back(std::move(object));
    return index;
}

void PlantModel::connect(std::size_t a, std::size_t b) {
    objects[a].connections.push_back(b);
    objects[b].connections.push_back(a);
}

void PlantModel::remove(std::size_t object) {
    for (const std::size_t other : objects[object].connections) {
        std::erase(objects[other].connections, object);
    }
    objects[object].connections.clear();
    objects[object].deleted = true;
}

}  // namespace demo
