#pragma once

// Checks of the comparison contract on a pair: `expectOrdered(a, b)` says that
// a is strictly less than b and unequal to it; `expectEquivalent(a, b)` that
// neither is less and both are equal. Both use only == and <, written b < a.

#include <gtest/gtest.h>

namespace kyr::test {

template <class T>
void expectOrdered(const T& a, const T& b) {
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
    EXPECT_TRUE(a != b);
}

template <class T>
void expectEquivalent(const T& a, const T& b) {
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);
    EXPECT_FALSE(a != b);
}

}  // namespace kyr::test
