#pragma once

// The host's own identifiers: its validation actions, their issue categories
// and their messages. The host ships them as text in its registry and reads
// them once at start-up (hostIds()); a text that is no Guid stops the start
// with a BadIdentifier that names the entry, rather than letting an action run
// under a nil Guid.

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

/// The host's identifiers, read from the registry on the first call. Throws
/// BadIdentifier if an entry is malformed (then every later call does too).
const HostIds& hostIds();

}  // namespace demo
