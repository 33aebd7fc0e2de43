#include "dvZlib.h"

#include <gtest/gtest.h>

namespace {

TBytes Pattern(size_t aSize) {
    TBytes bytes(aSize);
    for (size_t i = 0; i < aSize; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

} // namespace

TEST(ZlibTest, EveryLevelGoesBothWays) {
    const TBytes data = Pattern(100000);
    for (auto level : {zlevNone, zlevFastest, zlevDefault, zlevMax})
        EXPECT_EQ(dvZDecompress(dvZCompress(data, level)), data) << level;
    EXPECT_TRUE(dvZDecompress(dvZCompress({})).empty());
}

TEST(ZlibTest, DamagedOrCutDataIsRefused) {
    EXPECT_THROW(dvZDecompress(TBytes{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}), EdvZlibError);
    TBytes cut = dvZCompress(Pattern(100000));
    cut.resize(cut.size() / 2);
    EXPECT_THROW(dvZDecompress(cut), EdvZlibError);
    EXPECT_THROW(dvZDecompress({}), EdvZlibError);
}

// A few kilobytes of zeros compressed at the highest level inflate a thousand times over; the bound
// stops the inflating before the memory is taken, and data exactly at the bound still reads.
TEST(ZlibTest, InflatingStopsAtTheBound) {
    const TBytes zeros(4 << 20, 0);
    const TBytes bomb = dvZCompress(zeros, zlevMax);
    ASSERT_LT(bomb.size(), size_t{8192});
    EXPECT_THROW(dvZDecompress(bomb, (4 << 20) - 1), EdvZlibError);
    EXPECT_EQ(dvZDecompress(bomb, 4 << 20).size(), size_t{4} << 20);
    EXPECT_EQ(dvZDecompress(bomb).size(), size_t{4} << 20);
}
