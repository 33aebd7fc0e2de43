/*
 * Tests TdvGateClientConnectionInfo on the fixed facts of DeviceFixture. It covers the connection
 * record built for this computer, the server code and login record it sends, and the UID and
 * address taken from the reply. It also covers the device and session records that
 * UpdateFromDevice hands out only on change, and the outbound search of
 * TdvHttpGateClient::CheckAccessOutbound.
 */
#include "dvGateCliInfo.h"
#include "Device/dvDeviceFixture.h"

#include <gtest/gtest.h>

namespace {

class GateClientConnectionInfo : public DeviceFixture {
protected:
    TkzDeviceUnit FUnit{FClock, [](const std::string&, bool) { return true; }};
};

TEST_F(GateClientConnectionInfo, StartsFromThisComputerWithTheProcessUserAndNothingChanged) {
    TdvGateClientConnectionInfo info(connTypeManager, "servis hesabı");
    const TGatewayObjectConnection& me = info.Connection();
    EXPECT_EQ(me.ConnType(), connTypeManager);
    EXPECT_EQ(me.Device()->Name(), "WS-01");
    EXPECT_EQ(me.NetAdapters()->IPv4(), "192.168.1.5");
    EXPECT_EQ(me.Session()->UserCaption(), "Ayşe Yılmaz");
    // A given user name is stored upper-cased with its space removed.
    EXPECT_EQ(me.Session()->UserName(), "SERVISHESABI");
    EXPECT_FALSE(me.isChanged());

    // Without a name the platform's process user stands in.
    TdvGateClientConnectionInfo own;
    EXPECT_EQ(own.Connection().Session()->UserName(), "AYSE");
}

TEST_F(GateClientConnectionInfo, TheLoginRecordFollowsTheFactsAndTheReplyGivesTheUID) {
    TdvGateClientConnectionInfo info(connTypeClient, "x");
    // The code is trimmed and upper-cased; setting the same code again returns false.
    EXPECT_TRUE(info.SetServerCode(" abc-12 "));
    EXPECT_FALSE(info.SetServerCode("ABC-12"));
    EXPECT_EQ(info.ServerCode(), "ABC-12");

    info.PrepareLogin(true);
    EXPECT_TRUE(info.Connection().Device()->isLocalNetwork());
    const TRtcRecord login = TRtcRecord::FromCode(info.LoginData());
    EXPECT_EQ(login.asString("r"), "ABC-12");
    EXPECT_EQ(login.asRecord("s")->asString("un"), "AYSE") << "the refresh takes the console user";
    EXPECT_EQ(login.asRecord("s")->asInteger("ct"), connTypeClient);
    EXPECT_EQ(login.asRecord("d")->asString("n"), "WS-01");
    // Only the keys read above are filled; the record leaves out dt, ci, l and o.
    for (const char* key : {"dt", "ci", "l", "o"})
        EXPECT_FALSE(dvRecordHas(login, key)) << key;

    TRtcRecord reply;
    reply.setString("ci", "85.1.2.3");
    reply.NewRecord("s").setCardinal("u", 4711);
    // The reply's ci becomes the connected address and s.u the UID; after it the device no longer
    // counts as on the local network.
    info.LoadLoginReply(reply.toCode(), false);
    EXPECT_EQ(info.UID(), 4711u);
    EXPECT_EQ(info.Connection().Device()->IPConnected(), "85.1.2.3");
    EXPECT_FALSE(info.Connection().Device()->isLocalNetwork());

    // A damaged answer raises and leaves the UID.
    EXPECT_THROW(info.LoadLoginReply("\x01garbage", false), ERtcCodeError);
    EXPECT_EQ(info.UID(), 4711u);
}

TEST_F(GateClientConnectionInfo, AnUpdateGivesOnlyTheRecordsThatChanged) {
    TdvGateClientConnectionInfo info(connTypeClient, "x");
    // Stale inputs show that each call overwrites both outputs, with an empty string for a record
    // that did not change.
    std::string device = "stale", session = "stale";
    info.UpdateFromDevice(device, session);
    EXPECT_EQ(device, "") << "the process user gave way to the console user: only the session changed";
    EXPECT_FALSE(session.empty());
    info.UpdateFromDevice(device, session);
    EXPECT_EQ(device, "");
    EXPECT_EQ(session, "");

    Change([](TFakeFactsValues& aValues) { aValues.ComputerName = "ws-02"; });
    // The clock must pass the device cache time before the changed computer name is read.
    FClock.Advance(kkzDeviceCacheMs);
    info.UpdateFromDevice(device, session);
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(TRtcRecord::FromCode(device).asString("n"), "WS-02");
    ASSERT_FALSE(session.empty()) << "the user's domain is the computer here";
    EXPECT_EQ(TRtcRecord::FromCode(session).asWideString("ud"), "WS-02");
    // Handing out the changed records clears the connection's changed mark.
    EXPECT_FALSE(info.Connection().isChanged());

    Change([](TFakeFactsValues& aValues) { aValues.SessionUser = "veli"; });
    FClock.Advance(kkzDeviceCacheMs);
    info.UpdateFromDevice(device, session);
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(TRtcRecord::FromCode(session).asWideString("un"), "VELI");
}

// The search over outbound connections, on this computer's record as the directory would hold it.
TEST_F(GateClientConnectionInfo, TheSearchFilterLooksWhereAUserWould) {
    TdvGateClientConnectionInfo info(connTypeClient, "x");
    TGatewayObjectConnection& conn = info.Connection();
    conn.Refresh();
    conn.SetUID(4711);
    conn.SetAppVersion("3.2.1.0");
    conn.Device()->SetDescription("Muhasebe bilgisayarı");
    conn.Device()->SetIPRemote("85.1.2.3");
    const struct {
        const char* Text;
        bool Found;
    } cases[] = {
        {"", true},           {"   ", true},         {"ws-01", true},       {"4711", true},
        {"MUHASEBE", true},   {"85.1.2", true},      {"windows 10", true},  {"64 bit", true},
        {"ayşe yıl", true},   {"ayse", true},        {"ws-01\\ayse", true}, {"3.2.1", true},
        {"fe80::1", true},    {" 192.168.1 ", true}, {"ws-02", false},      {"4712", false},
        {"192.168.2", false}, {"linux", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TdvHttpGateClient::CheckAccessOutbound(conn, c.Text), c.Found) << '"' << c.Text << '"';

    // A deleted connection matches nothing, not even blank text.
    conn.SetIsDeleted(true);
    EXPECT_FALSE(TdvHttpGateClient::CheckAccessOutbound(conn, ""));
    EXPECT_FALSE(TdvHttpGateClient::CheckAccessOutbound(conn, "ws-01"));
}

} // namespace
