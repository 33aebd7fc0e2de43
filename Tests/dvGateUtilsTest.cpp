/*
 * Checks that ConcatBytes joins byte blocks in the order given, adding nothing for empty blocks
 * and returning empty when none are given.
 */
#include "dvGateUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(GateUtils, ConcatBytesKeepsOrderAndSkipsEmptyParts) {
    const TBytes a{1, 2}, empty, b{3}, c{4, 5, 6};
    EXPECT_EQ(ConcatBytes({a, empty, b, c}), (TBytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ConcatBytes(std::vector<TBytes>{c, a}), (TBytes{4, 5, 6, 1, 2}));
    EXPECT_TRUE(ConcatBytes({}).empty());
    EXPECT_TRUE(ConcatBytes({empty, empty}).empty());
}

} // namespace
