// Compiled by the tests Guid.literal-compiles and, with KYR_BAD_GUID_LITERAL,
// Guid.bad-literal-does-not-compile; never linked.

#include "Core/Utilities/Guid/Guid.h"

using namespace kyr::literals;

#ifdef KYR_BAD_GUID_LITERAL
// 'O' where a digit 0 belongs.
constexpr kyr::Guid kTypo = "{6F1C2A9E-3B7D-4C2E-9A51-OD8E7F4B2C13}"_guid;
#else
constexpr kyr::Guid kRight = "{6F1C2A9E-3B7D-4C2E-9A51-0D8E7F4B2C13}"_guid;
static_assert(kRight.Data1 == 0x6F1C2A9E);
#endif
