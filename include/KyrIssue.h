#pragma once

// KyrIssue: the process-wide log of issues of the host application. Including
// this header declares everything a host uses, the assertion and clock
// services included, and the version macros (KYRISSUE_VERSION_MAJOR, ...).
//
// It needs C++20: compiled as an older language, it gives one error that says
// so and declares nothing, instead of the errors the headers would give.

#if (defined(_MSVC_LANG) && _MSVC_LANG < 202002L) || (!defined(_MSVC_LANG) && __cplusplus < 202002L)
#error "KyrIssue needs C++20 (-std=c++20, or /std:c++20 with MSVC)"
#else

#include "KyrIssueVersion.h"

#include "Core/Utilities/Concurrency/ConcurrentCallError.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Template/Broadcaster.h"
#include "Core/Utilities/Template/ScopedListenerRegistration.h"
#include "Platform/KyrAssert/Assert.h"
#include "Platform/KyrDateTime/DateTime.h"

#include "Application/Log/Issue/Model/ActionStartParams.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Model/Priority.h"

// Routing
#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Broadcaster/CategoryNamesInterface.h"
#include "Application/Log/Issue/Broadcaster/HelperFunctions_OverriddenMessageProperties.h"
#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Application/Log/Issue/Broadcaster/IssueFunctions.h"
#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/IssueTypeClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Broadcaster/ReportQueue.h"
#include "Application/Log/Issue/Broadcaster/ScopedInstallers.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperationsReceiver.h"

// Storage and action tracking
#include "Application/Log/Issue/Storage/Actions/Actions.h"
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Application/Log/Issue/Storage/IssuesAddedCache.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Application/Log/Issue/Storage/StorageInterface.h"
#include "Application/Log/Issue/Storage/StorageListenerInterface.h"

// Report items
#include "Application/Log/Issue/ReportItem/IssueReportItem/IssueReportItem.h"
#include "Application/Log/Issue/Triage/Baseline.h"
#include "Application/Log/Issue/Triage/IssueKey.h"
#include "Application/Log/Issue/Triage/Triage.h"
#include "Application/Log/Issue/Triage/Waiver.h"

#endif  // C++20
