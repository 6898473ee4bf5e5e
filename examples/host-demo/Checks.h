#pragma once

// The host's two validation actions. They run on worker threads, so that the
// user could go on working; the storage and its panels stay on the main
// thread, which delivers the process-wide ReportQueue while it waits. Checks
// report what they find through kyr::log::issue::addIssue, as any host code
// would. A check that meets a model element it cannot handle throws
// ModelError; the run is stopped all the same.

#include <cstddef>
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

/// One run of an action on a worker thread: start, check, stop, all on the
/// worker. The main thread delivers `queue` until the run is delivered. The
/// stop withdraws the issues of the action that this run did not report, also
/// when the check throws, which passes the exception on to the main thread.
void runAction(const kyr::Guid& action, void (*check)(const PlantModel&), const PlantModel& model,
               kyr::log::issue::ReportQueue& queue);

/// "check connections" over a pool of `threads` workers: the main thread starts
/// and stops the run, each worker checks a slice of the model, and they report
/// in the order of their slices, so that the storage hears the same as from
/// one thread.
void runConnectionsOnPool(const PlantModel& model, std::size_t threads,
                          kyr::log::issue::ReportQueue& queue);

/// The display name of an action.
std::string_view actionName(const kyr::Guid& action);

}  // namespace demo
