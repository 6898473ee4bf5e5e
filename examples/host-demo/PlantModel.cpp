#include "PlantModel.h"

#include <algorithm>
#include <array>
#include <cctype>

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

}  // namespace

PlantModel PlantModel::build(std::size_t objectCount) {
    PlantModel model;
    model.systemTypes = {{makeGuid(0x10, 1), "Cooling water"},
                         {makeGuid(0x10, 2), "Fire water"},
                         {makeGuid(0x10, 3), "Heating"}};
    const std::array<const char*, 6> systemNames{"CW-1", "CW-2", "FW-1", "FW-2", "HT-1", "HT-2"};
    for (std::size_t s = 0; s < systemNames.size(); ++s) {
        model.systems.push_back({makeGuid(0x20, s + 1), systemNames[s], s / 2});
    }

    // Objects are dealt to the systems in turn; each system's objects form a
    // closed circuit, every object with an inlet and an outlet.
    std::vector<std::vector<std::size_t>> bySystem(model.systems.size());
    for (std::size_t i = 0; i < objectCount; ++i) {
        const std::size_t system = i % model.systems.size();
        const std::size_t position = bySystem[system].size();
        const Kind& kind = kLayout[position % kLayout.size()];
        ModelObject object;
        object.guid = makeGuid(0x30, i + 1);
        object.kind = kind.name;
        object.name =
            std::string(kind.prefix) + "-" + std::to_string((system + 1) * 100 + position + 1);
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
