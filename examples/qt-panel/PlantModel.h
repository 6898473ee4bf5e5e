#pragma once

// The host's model of a plant, generated: piping systems of three types, each
// a chain of eight objects (tanks, pumps, valves, pipes) with names, nominal
// sizes and connections. A few objects carry faults on purpose (a missing
// link, a size change, a name outside the plant code, a name used twice), so
// that the checks find something; the same count gives the same faults.
//
// The checks read the model from worker threads at the same time; the host
// changes it only while no check runs.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <KyrIssue.h>

namespace panel {

struct PlantSystem {
    kyr::Guid guid;
    kyr::Guid type;  // a system type Guid of the plant
    std::string name;
};

struct PlantObject {
    kyr::Guid guid;
    std::string kind;  // "Pump", "Valve", ...
    std::string name;
    std::size_t system;                    // index into PlantModel::systems
    int ports;                             // connections the object needs
    int nominalSize;                       // DN
    std::vector<std::size_t> connections;  // indices into PlantModel::objects
};

class PlantModel {
public:
    /// A plant of `objectCount` objects (at least one) in systems of eight; the
    /// same plant, Guids included, for the same count in every run.
    static PlantModel generate(std::size_t objectCount);

    const std::vector<PlantSystem>& systems() const { return systems_; }
    const std::vector<PlantObject>& objects() const { return objects_; }

    /// The links that the generated plant lacks, both ends open.
    const std::vector<std::pair<std::size_t, std::size_t>>& missingLinks() const {
        return missingLinks_;
    }

    /// The designer draws a link, or renames an object.
    void connect(std::size_t a, std::size_t b);
    void rename(std::size_t object, std::string name);

    /// The name of the object, system or system type with this Guid; empty if
    /// the plant has none.
    std::string nameOf(const kyr::Guid& guid) const;

    static kyr::log::issue::ObjectIdentifier identifier(const PlantObject& object);

private:
    std::vector<PlantSystem> systems_;
    std::vector<PlantObject> objects_;
    std::vector<std::pair<std::size_t, std::size_t>> missingLinks_;
    std::unordered_map<kyr::Guid, std::string> names_;
};

}  // namespace panel
