#include "HostIds.h"

#include <optional>
#include <string>

namespace demo {
namespace {

using namespace kyr::literals;

// A message Guid names a kind of message, never one report: a re-run knows an
// issue that it reports again by it, and the issue keeps its read flag.
constexpr HostIds kHostIds{
    .checkConnections = "{A22BD21F-CF3E-45E8-89DC-C1B365909F4E}"_guid,
    .checkNames = "{EC24198E-D408-4944-9AD4-47B148D32B66}"_guid,
    .openConnection = "{B0917C9A-2520-477F-B844-D1A11CCAE565}"_guid,
    .sizeMismatch = "{C594BDA1-880B-4315-A14B-0D3959F288F6}"_guid,
    .naming = "{F3559418-4707-456A-B830-3BC6BA484B15}"_guid,
    .msgOpenConnection = "{11FF3562-4CAB-4A00-ACCD-0E5E33C87B7F}"_guid,
    .msgOpenPumpConnection = "{2CE5422A-DA13-42CE-B9AC-783C5209D118}"_guid,
    .msgSizeMismatch = "{33481D15-2613-4B5F-8916-6CE086E41EF2}"_guid,
    .msgPlantCode = "{761B80D5-D3D4-4B63-8419-D11E48114C3E}"_guid,
    .msgDuplicateName = "{D4580615-670E-4C6D-B645-EA87EE319959}"_guid,
    .msgLowerCase = "{F84B84FA-D6D7-4CB5-927A-ED463BC9E5EA}"_guid,
};

}  // namespace

kyr::Guid requireGuid(std::string_view what, std::string_view text) {
    if (const std::optional<kyr::Guid> guid = kyr::parseGuid(text)) {
        return *guid;
    }
    throw BadIdentifier("the identifier of " + std::string(what) + " is no Guid: \"" +
                        std::string(text) + "\"");
}

const HostIds& hostIds() {
    return kHostIds;
}

}  // namespace demo
