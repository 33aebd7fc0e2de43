#include "dvGateKeys.h"

#include "dvCRC32.h"
#include "dvCrypt.h"

#include <gtest/gtest.h>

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

} // namespace
