#pragma once

// The host's two validation actions. Each runs between actionStart and
// actionStop of the process-wide receiver and reports what it finds through
// kyr::log::issue::addIssue, as any host code would.

#include <string_view>

#include <KyrIssue.h>

#include "PlantModel.h"

namespace demo {

// The host's identifiers: actions, categories and messages.
inline constexpr kyr::Guid kCheckConnections = makeGuid(0x40, 1);
inline constexpr kyr::Guid kCheckNames = makeGuid(0x40, 2);

inline constexpr kyr::Guid kOpenConnection = makeGuid(0x50, 1);
inline constexpr kyr::Guid kSizeMismatch = makeGuid(0x50, 2);
inline constexpr kyr::Guid kNaming = makeGuid(0x50, 3);

inline constexpr kyr::Guid kMsgOpenConnection = makeGuid(0x60, 1);
inline constexpr kyr::Guid kMsgOpenPumpConnection = makeGuid(0x60, 2);
inline constexpr kyr::Guid kMsgSizeMismatch = makeGuid(0x60, 3);
inline constexpr kyr::Guid kMsgPlantCode = makeGuid(0x60, 4);
inline constexpr kyr::Guid kMsgDuplicateName = makeGuid(0x60, 5);
inline constexpr kyr::Guid kMsgLowerCase = makeGuid(0x60, 6);

/// Reports every object with an open connection and every connection between
/// objects of different nominal sizes.
void checkConnections(const PlantModel& model);

/// Reports every name outside the plant code (letters, a dash, digits) and
/// every name used more than once.
void checkNames(const PlantModel& model);

/// One run of an action: start, check, stop. The stop withdraws the issues of
/// the action that this run no longer found.
void runAction(const kyr::Guid& action, void (*check)(const PlantModel&), const PlantModel& model);

/// The display name of an action.
std::string_view actionName(const kyr::Guid& action);

}  // namespace demo
