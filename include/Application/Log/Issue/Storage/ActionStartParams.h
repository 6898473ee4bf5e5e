#pragma once

// ActionStartParams is part of the issue model, since the routing passes it as
// well as the storage: see Application/Log/Issue/Model/ActionStartParams.h.
// This header keeps the path that host code has always included working.

#include "Application/Log/Issue/Model/ActionStartParams.h"  // IWYU pragma: export
