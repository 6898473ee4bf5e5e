#pragma once

// Marks what the KyrAssert library exports. The build of the library itself
// defines KyrAssert_EXPORTS; every other module imports.
#if defined(_WIN32)
#if defined(KyrAssert_EXPORTS)
#define KYR_ASSERT_API __declspec(dllexport)
#else
#define KYR_ASSERT_API __declspec(dllimport)
#endif
#else
#define KYR_ASSERT_API __attribute__((visibility("default")))
#endif
