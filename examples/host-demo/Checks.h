#pragma once

// The host's two validation actions. Each check runs inside a ScopedActionRun
// on the process-wide receiver and reports what it finds through
// kyr::log::issue::addIssue, as any host code would. A check that meets a
// model element it cannot handle throws ModelError; the run is stopped all the
// same.

#include <stdexcept>
#include <string_view>

#include <KyrIssue.h>

#include "HostIds.h"
#include "PlantModel.h"

namespace demo {

/// A model element that a check cannot handle.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reports every object with an open connection and every connection between
/// objects of different nominal sizes.
void checkConnections(const PlantModel& model);

/// Reports every name outside the plant code (letters, a dash, digits) and
/// every name used more than once.
void checkNames(const PlantModel& model);

/// One run of an action: start, check, stop. The stop withdraws the issues of
/// the action that this run did not report, also when the check throws, which
/// passes the exception on.
void runAction(const kyr::Guid& action, void (*check)(const PlantModel&), const PlantModel& model);

/// The display name of an action.
std::string_view actionName(const kyr::Guid& action);

}  // namespace demo
