#pragma once

// Marks what the KyrIssueFile library exports. The build of the library itself
// defines KyrIssueFile_EXPORTS; every other module imports.
#if defined(_WIN32)
#if defined(KyrIssueFile_EXPORTS)
#define KYR_ISSUE_FILE_API __declspec(dllexport)
#else
#define KYR_ISSUE_FILE_API __declspec(dllimport)
#endif
#else
#define KYR_ISSUE_FILE_API __attribute__((visibility("default")))
#endif
