#pragma once

// The entry points through which any code of the host process reports or
// withdraws issues. Each asks BroadcasterInstance::get() once and calls one
// operation of that receiver, synchronously on the caller's thread.
//
// addIssue alone classifies: a message that the host's hook refuses has no
// effect at all; otherwise the receiver gets a classified copy (overrides of
// category Guid, type and priority applied, unread, stamped with the current
// time) that lives for the duration of the call. An issue without a category
// is reported and dropped. Withdrawals pass their arguments on unchanged.
// What a hook or the receiver throws passes through to the caller.
//
// Threads: the functions keep no state and take no lock that all threads
// share. They may be called from several threads at once when the installed
// receiver takes that (a ReportQueue), provided that the hooks and the
// category names are installed before those threads start reporting and not
// replaced until they have stopped; addIssue classifies on the reporting
// thread. The receiver itself may be replaced meanwhile: a call that began on
// the previous one finishes on it, and BroadcasterInstance::set returns it
// only after that call.

#include <vector>

#include "Application/Log/Issue/KyrIssueExport.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Core/Utilities/Guid/Guid.h"

namespace kyr::log::issue {

KYR_ISSUE_API void addIssue(const IssueInstance& issue);

KYR_ISSUE_API void removeIssuesFromActionAndSystem(const kyr::Guid& action,
                                                   const kyr::Guid& systemInstance);

KYR_ISSUE_API void removeIssuesFromSystemInstance(const kyr::Guid& systemInstance);

/// Reaches the receiver's removeIssuesFromObject with an empty action.
KYR_ISSUE_API void removeIssuesFromObject(const ObjectIdentifier& object);

/// Reaches the receiver's removeIssuesFromObject with the object first and the
/// action second.
KYR_ISSUE_API void removeIssuesFromActionAndObject(const kyr::Guid& action,
                                                   const ObjectIdentifier& object);

KYR_ISSUE_API void removeIssuesFromCategory(const Category& category);

KYR_ISSUE_API void removeIssue(const Category& category,
                               const std::vector<ObjectIdentifier>& objects);

/// Passes the issues on as given, without classification.
KYR_ISSUE_API void removeIssueInstances(const std::vector<IssueInstance>& issues);

KYR_ISSUE_API void removeAllIssues();

}  // namespace kyr::log::issue
