#include "Platform/dvFileRead.h"

#include "dvTempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(FileRead, ReadsEveryByte) {
    TdvTempFolder folder;
    const std::string bytes("a\0b\xff\n", 5);
    std::ofstream(folder / "f", std::ios::binary) << bytes;
    EXPECT_EQ(dvTryReadWholeFile(folder / "f"), bytes);
    EXPECT_EQ(dvTryReadWholeFile("/proc/self/stat")->substr(0, 1).find_first_of("0123456789"), 0u);
}

// A read that fails after the open (here: a folder) gives nothing instead of raising, as a
// process that ends while its /proc entry is read does.
TEST(FileRead, FailedOpenOrReadGivesNothing) {
    TdvTempFolder folder;
    EXPECT_FALSE(dvTryReadWholeFile(folder / "missing").has_value());
    EXPECT_FALSE(dvTryReadWholeFile(folder.Path().string()).has_value());
}

} // namespace
