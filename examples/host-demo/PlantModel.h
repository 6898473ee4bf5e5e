#pragma once

// The host's model: a small plant of piping systems. System types group system
// instances; each instance holds model objects (pumps, valves, pipes, tanks)
// with a Guid, a name, a nominal size and connections to other objects.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <KyrIssue.h>

namespace demo {

struct SystemType {
    kyr::Guid guid;
    std::string name;
};

struct SystemInstance {
    kyr::Guid guid;
    std::string name;
    std::size_t type;  // index into PlantModel::systemTypes
};

struct ModelObject {
    kyr::Guid guid;
    std::string kind;  // "Pump", "Valve", ...
    std::string name;
    std::size_t system;                    // index into PlantModel::systems
    int ports;                             // connections the object needs
    int nominalSize;                       // DN
    std::vector<std::size_t> connections;  // indices into PlantModel::objects
    bool deleted = false;

    kyr::log::issue::ObjectIdentifier identifier() const;
};

struct PlantModel {
    std::vector<SystemType> systemTypes;
    std::vector<SystemInstance> systems;
    std::vector<ModelObject> objects;

    /// A plant of six system instances with `objectCount` objects in all. The
    /// model is the same for the same count; a few objects carry deliberate
    /// faults (an open connection, a size mismatch, a bad or duplicate name).
    static PlantModel build(std::size_t objectCount);

    /// The links that the model is missing (both ends open), as built.
    std::vector<std::pair<std::size_t, std::size_t>> missingLinks;

    /// The object with this Guid, if there is one.
    std::optional<std::size_t> find(const kyr::Guid& guid) const;

    void connect(std::size_t a, std::size_t b);
    void remove(std::size_t object);

private:
    std::map<kyr::Guid, std::size_t> indexByGuid_;
};

/// A deterministic Guid from a tag and a number.
constexpr kyr::Guid makeGuid(std::uint32_t tag, std::uint64_t number) {
    kyr::Guid guid{tag, 0x4B59, 0x5249, {}};
    for (int i = 7; i >= 0; --i) {
        guid.Data4[i] = static_cast<std::uint8_t>(number & 0xFFU);
        number >>= 8U;
    }
    return guid;
}

}  // namespace demo
