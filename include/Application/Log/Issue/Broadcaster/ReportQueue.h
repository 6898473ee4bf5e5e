#pragma once

// ReportQueue lives in Application/Log/Issue/Queue/ReportQueue.h; host code
// written against this path keeps compiling, with the same class.

#include "Application/Log/Issue/Queue/ReportQueue.h"
