#pragma once

// KyrIssueFile: the issue log on disk. Including this header declares what a
// host uses to keep its issues across a restart (link KyrIssue::File); it
// brings KyrIssue.h with it.

#include "KyrIssue.h"

#include "Application/Log/Issue/File/IssueLog.h"
