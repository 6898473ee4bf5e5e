#include "HostIds.h"

#include <optional>
#include <string>

namespace demo {
namespace {

struct RegistryEntry {
    std::string_view what;
    std::string_view text;
    kyr::Guid HostIds::*id;
};

// The registry as the host ships it.
constexpr RegistryEntry kRegistry[] = {
    {"action \"check connections\"", "{A22BD21F-CF3E-45E8-89DC-C1B365909F4E}",
     &HostIds::checkConnections},
    {"action \"check names\"", "{EC24198E-D408-4944-9AD4-47B148D32B66}", &HostIds::checkNames},
    {"category \"open connection\"", "{B0917C9A-2520-477F-B844-D1A11CCAE565}",
     &HostIds::openConnection},
    {"category \"size mismatch\"", "{C594BDA1-880B-4315-A14B-0D3959F288F6}",
     &HostIds::sizeMismatch},
    {"category \"naming\"", "{F3559418-4707-456A-B830-3BC6BA484B15}", &HostIds::naming},
    {"message \"connection open\"", "{11FF3562-4CAB-4A00-ACCD-0E5E33C87B7F}",
     &HostIds::msgOpenConnection},
    {"message \"pump connection open\"", "{2CE5422A-DA13-42CE-B9AC-783C5209D118}",
     &HostIds::msgOpenPumpConnection},
    {"message \"sizes differ\"", "{33481D15-2613-4B5F-8916-6CE086E41EF2}",
     &HostIds::msgSizeMismatch},
    {"message \"outside the plant code\"", "{761B80D5-D3D4-4B63-8419-D11E48114C3E}",
     &HostIds::msgPlantCode},
    {"message \"name used more than once\"", "{D4580615-670E-4C6D-B645-EA87EE319959}",
     &HostIds::msgDuplicateName},
    {"message \"name has lower case\"", "{F84B84FA-D6D7-4CB5-927A-ED463BC9E5EA}",
     &HostIds::msgLowerCase},
};

HostIds readRegistry() {
    HostIds ids;
    for (const RegistryEntry& entry : kRegistry) {
        ids.*entry.id = requireGuid(entry.what, entry.text);
    }
    return ids;
}

}  // namespace

kyr::Guid requireGuid(std::string_view what, std::string_view text) {
    if (const std::optional<kyr::Guid> guid = kyr::parseGuid(text)) {
        return *guid;
    }
    throw BadIdentifier("the identifier of " + std::string(what) + " is no Guid: \"" +
                        std::string(text) + "\"");
}

const HostIds& hostIds() {
    static const HostIds ids = readRegistry();
    return ids;
}

}  // namespace demo
