#include "dvGateKeys.h"

#include "dvCRC32.h"
#include "dvCrypt.h"

#include "dvGateConst.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

TEST(GateKeys, PrimaryKeyIsTheUpperCaseCrcOfTheConstant) {
    EXPECT_EQ(dvGatePrimaryKey("dRv7Gk26"), StringCrc32Hex("dRv7Gk26"));
    EXPECT_EQ(dvGatePrimaryKey("dRv7Gk26").size(), 8u);
    EXPECT_EQ(dvGatePrimaryKey("dRv7Gk26").find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(dvGatePrimaryKey("dRv7Gk26"), dvGatePrimaryKey("dRv7Gk27"));
}

TEST(GateKeys, LoginKeyDependsOnTheReportedAddressAndSecondaryKeyIsOptional) {
    const std::string primary = dvGatePrimaryKey("dRv7Gk26");
    const std::string a = dvGateLoginKey(primary, "127.0.0.1");
    EXPECT_EQ(a.size(), primary.size());
    EXPECT_NE(a, dvGateLoginKey(primary, "127.0.0.2"));
    std::string back = a;
    DeCryptText(back, "127.0.0.1");
    EXPECT_EQ(back, primary);
    EXPECT_EQ(dvGateSessionKey(a, ""), a);
    EXPECT_NE(dvGateSessionKey(a, "second"), a);
}

TEST(GateKeys, LoginBodyRoundTripsAndRefusesWrongKeysAndDamage) {
    const std::string key = dvGateLoginKey(dvGatePrimaryKey("dRv7Gk26"), "10.1.2.3");
    const std::string code = std::string("R{\0\x01\xff", 5) + std::string(300, 'x');
    const std::string body = dvGateLoginBody(code, key);
    ASSERT_EQ(body.size(), code.size() + 4);
    std::string read;
    ASSERT_TRUE(dvGateReadLoginBody(body, key, read));
    EXPECT_EQ(read, code);

    std::string ignored;
    EXPECT_FALSE(dvGateReadLoginBody(body, dvGateLoginKey(dvGatePrimaryKey("other"), "10.1.2.3"), ignored));
    EXPECT_FALSE(dvGateReadLoginBody(body.substr(0, body.size() - 1), key, ignored));
    EXPECT_FALSE(dvGateReadLoginBody("abc", key, ignored));
    EXPECT_TRUE(dvGateReadLoginBody(dvGateLoginBody("", key), key, read));
    EXPECT_EQ(read, "");
}

// Keys are code texts: bytes that happen to form UTF-8, or do not, must key the scramble as they are.
TEST(GateKeys, KeyBytesAreNeverReadAsProgramText) {
    const std::string code = "R{x:I=1;}";
    const struct {
        std::string Key;
        std::string LookAlike;
    } cases[] = {
        {"\xFF\xFE", "??"}, // not UTF-8 against the replacement a text decoder makes of it
        {"\xE9", "\xFE"},   // two stray bytes a text decoder would make the same
        {std::string("a\0b", 3), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LookAlike);
        std::string read;
        EXPECT_TRUE(dvGateReadLoginBody(dvGateLoginBody(code, c.Key), c.Key, read));
        EXPECT_FALSE(dvGateReadLoginBody(dvGateLoginBody(code, c.Key), c.LookAlike, read));
        EXPECT_NE(dvGateLoginKey("ABCDEF01", c.Key), dvGateLoginKey("ABCDEF01", c.LookAlike));
    }
    EXPECT_EQ(dvGateKeyBytes("\xC3\xA9"), (TBytes{0xC3, 0xA9}));
    // Bytes that do form UTF-8 key the stream as the same two bytes.
    TRtcCrypt crypt;
    crypt.SetKeyEx(TBytes{0xC3, 0xA9});
    const auto length = crcInt2Array(static_cast<uint32_t>(code.size()));
    std::string expected = code + std::string(length.begin(), length.end());
    crypt.Crypt(expected);
    EXPECT_EQ(dvGateLoginBody(code, "\xC3\xA9"), expected);
}

// The gateway finds a stream's session by this value, so no two UIDs of one address may share it.
TEST(GateKeys, ChannelValueIsDistinctForEveryUidOfOneAddress) {
    std::unordered_set<std::string> seen;
    for (uint32_t uid = 1; uid <= 999999; ++uid) {
        const std::string value = dvGateChannelValue(uid, "127.0.0.1");
        ASSERT_TRUE(seen.insert(value).second) << uid;
        ASSERT_LE(value.size(), 6u);
    }
    EXPECT_NE(dvGateChannelValue(7, "127.0.0.1"), dvGateChannelValue(7, "127.0.0.2"));
    EXPECT_THROW(dvGateChannelValue(0x1000000, "127.0.0.1"), ERtcOutOfBounds);
}

} // namespace
