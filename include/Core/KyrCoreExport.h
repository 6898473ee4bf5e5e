#pragma once

// Marks what Core exports. Core has no library of its own: its units are
// compiled into the KyrIssue library, so they export exactly when KyrIssue is
// being built (CMake defines KyrIssue_EXPORTS) and every other module imports
// them from it. The macro is Core's own all the same, so that Core's headers
// need nothing from the Application layer above them. Polymorphic classes are
// marked as a whole, so that their vtables and type identity are one across
// modules.
#if defined(_WIN32)
#if defined(KyrIssue_EXPORTS)
#define KYR_CORE_API __declspec(dllexport)
#else
#define KYR_CORE_API __declspec(dllimport)
#endif
#else
#define KYR_CORE_API __attribute__((visibility("default")))
#endif
