#pragma once

// Marks what the KyrIssue library exports. The build of the library itself
// defines KyrIssue_EXPORTS; every other module imports. Polymorphic classes are
// marked as a whole, so that their vtables and type identity are one across
// modules and dynamic_cast works from a host module.
#if defined(_WIN32)
#if defined(KyrIssue_EXPORTS)
#define KYR_ISSUE_API __declspec(dllexport)
#else
#define KYR_ISSUE_API __declspec(dllimport)
#endif
#else
#define KYR_ISSUE_API __attribute__((visibility("default")))
#endif
