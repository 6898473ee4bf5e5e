#pragma once

// ReportNames: the host's names of what a report shows by Guid, so that a
// report for people says "check connections" where the issue holds an action
// Guid.
//
// What a caller may rely on:
// - nameOf is asked for the Guids of actions, categories, system types,
//   system instances and objects. A report shows the name it gives, and the
//   Guid's registry text where it gives none (std::nullopt or an empty name),
//   or where nameOf is empty. The message Guid is always shown as registry
//   text, and the auxiliary Guid is not shown.
// - nameOf is called while the report is written, from the calling thread,
//   and may be called more than once for one Guid; what it throws passes
//   through, and the stream then holds the beginning of the report.
// - A name that is not valid UTF-8 is shown like a text that is not: each bad
//   sequence as U+FFFD.

#include <functional>
#include <optional>
#include <string>

#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

struct ReportNames {
    std::function<std::optional<std::string>(const kyr::Guid&)> nameOf;
};

}  // namespace kyr::log::issue
