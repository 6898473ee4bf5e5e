/*
 * Gives the error type's destructor its one out-of-line definition.
 */
#include "Core/Utilities/Concurrency/ConcurrentCallError.h"

namespace kyr {

ConcurrentCallError::~ConcurrentCallError() = default;

}  // namespace kyr
