#pragma once

// The host's model: a small plant of piping systems. System types group system
// instances; each instance holds model objects (pumps, valves, pipes, tanks)
// with a Guid, a name, a nominal size and connections to other objects.
//
// The plant's system types and system instances are fixed: their Guids are
// read from the plant's definition, where they stand as text. The objects of a
// built plant are numbered, and their Guids follow from their numbers, so that
// the same count builds the same plant with its issues in the same order. An
// object that the designer adds later gets a fresh Guid (kyr::createGuid), as
// any object made in a host does.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
    std::size_t system;                    // index into PlantModel::systems, or kNoSystem
    int ports;                             // connections the object needs
    int nominalSize;                       // DN
    std::vector<std::size_t> connections;  // indices into PlantModel::objects
    bool deleted = false;

    kyr::log::issue::ObjectIdentifier identifier() const;

    /// The system of an object that refers to none of this plant's systems
    /// (one pasted from another plant, say).
    static constexpr std::size_t kNoSystem = static_cast<std::size_t>(-1);
};

struct PlantModel {
    std::vector<SystemType> systemTypes;
    std::vector<SystemInstance> systems;
    std::vector<ModelObject> objects;

    /// A plant of six system instances with `objectCount` objects in all. The
    /// model is the same for the same count; a few objects carry deliberate
    /// faults (an open connection, a size mismatch, a bad or duplicate name).
    /// Throws BadIdentifier if the plant's definition holds a malformed Guid.
    static PlantModel build(std::size_t objectCount);

    /// The links that the model is missing (both ends open), as built.
    std::vector<std::pair<std::size_t, std::size_t>> missingLinks;

    /// The object with this Guid, if there is one.
    std::optional<std::size_t> find(const kyr::Guid& guid) const;

    /// The system instance of `object`, or null if it is none of this plant's.
    const SystemInstance* systemOf(const ModelObject& object) const;

    /// Adds an object (with a Guid of its own) and gives its index.
    std::size_t add(ModelObject object);

    /// The name of the object of `system` with the 1-based `number`, in this
    /// plant's scheme ("V-109": a valve, system 1, number 09).
    std::string numberedName(std::string_view prefix, std::size_t system, std::size_t number) const;

    void connect(std::size_t a, std::size_t b);
    void remove(std::size_t object);

private:
    std::map<kyr::Guid, std::size_t> indexByGuid_;
    std::size_t numberDigits_ = 2;  // of an object's number in its system
};

}  // namespace demo
