#pragma once

// The host's two validation actions. They only read the plant model and report
// what they find through kyr::log::issue::addIssue, as any host code does; the
// process-wide receiver decides where the reports go (here a ReportQueue, since
// the checks run on worker threads). Who starts and stops the run is up to the
// caller: "check names" runs whole on one worker inside its own run;
// "check connections" is split over the pool while the main thread holds its
// run.

#include <cstddef>
#include <string_view>

#include <KyrIssue.h>

#include "PlantModel.h"

namespace panel {

using kyr::literals::operator""_guid;

/// The Guids of the actions, stable from release to release.
inline constexpr kyr::Guid kCheckConnections = "{A22BD21F-CF3E-45E8-89DC-C1B365909F4E}"_guid;
inline constexpr kyr::Guid kCheckNames = "{EC24198E-D408-4944-9AD4-47B148D32B66}"_guid;

/// The display name of an action.
std::string_view actionName(const kyr::Guid& action);

/// Reports every open connection of the objects [begin, end) and every link of
/// theirs to an object of another nominal size.
void checkConnections(const PlantModel& model, std::size_t begin, std::size_t end);

/// Reports every name outside the plant code (upper-case letters, a dash,
/// digits) and every name used more than once.
void checkNames(const PlantModel& model);

}  // namespace panel
