#pragma once

// The test plug-ins' exported entry points: plain C functions, so that a test
// can also look them up by name after loading the plug-in at run time.

#ifdef _WIN32
#define KYR_TEST_PLUGIN_API extern "C" __declspec(dllexport)
#else
#define KYR_TEST_PLUGIN_API extern "C" __attribute__((visibility("default")))
#endif
