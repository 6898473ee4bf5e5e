#pragma once

// The host's own identifiers: its validation actions, their issue categories
// and their messages, fixed when the host is built. They are Guid literals, so
// that a typo in one does not compile, rather than letting an action run under
// a garbage Guid. Guids that the host gets as text at run time (from a plant
// file, say) are read with requireGuid, which stops the start with a
// BadIdentifier that names the entry when the text is no Guid.

#include <stdexcept>
#include <string_view>

#include <KyrIssue.h>

namespace demo {

/// A Guid that the host keeps as text could not be read.
class BadIdentifier : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The Guid that `text` writes; throws BadIdentifier, naming `what`, when it
/// writes none.
kyr::Guid requireGuid(std::string_view what, std::string_view text);

struct HostIds {
    // Actions
    kyr::Guid checkConnections;
    kyr::Guid checkNames;
    // Categories
    kyr::Guid openConnection;
    kyr::Guid sizeMismatch;
    kyr::Guid naming;
    // Messages
    kyr::Guid msgOpenConnection;
    kyr::Guid msgOpenPumpConnection;
    kyr::Guid msgSizeMismatch;
    kyr::Guid msgPlantCode;
    kyr::Guid msgDuplicateName;
    kyr::Guid msgLowerCase;
};

/// The host's identifiers.
const HostIds& hostIds();

}  // namespace demo
