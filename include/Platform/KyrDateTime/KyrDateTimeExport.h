#pragma once

// Marks what the KyrDateTime library exports. The build of the library itself
// defines KyrDateTime_EXPORTS; every other module imports.
#if defined(_WIN32)
#if defined(KyrDateTime_EXPORTS)
#define KYR_DATETIME_API __declspec(dllexport)
#else
#define KYR_DATETIME_API __declspec(dllimport)
#endif
#else
#define KYR_DATETIME_API __attribute__((visibility("default")))
#endif
