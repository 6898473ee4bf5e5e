// Prints one new Guid: two runs of this program, one after the other, must
// print different Guids (check-two-processes.cmake).

#include <cstdio>

#include "Core/Utilities/Guid/Guid.h"

int main() {
    return std::puts(kyr::toString(kyr::createGuid()).c_str()) < 0 ? 1 : 0;
}
