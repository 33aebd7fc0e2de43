// The real dravelo-gatewayd over HTTP on 127.0.0.1, driven by a scripted protocol client.

#include "Support/dvScriptedGateClient.h"
#include "Support/dvTestPeer.h"
#include "dvCRC32.h"
#include "dvGateClasses.h"
#include "dvGateKeys.h"
#include "dvPeerProtocol.h"
#include "dvTextCodec.h"
#include "dvZlib.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The status a GUI request reports when the echo handler is given none; see the "default status"
// case.
constexpr uint32_t kGUIAccepted = 7;

class PeerTest : public ::testing::Test {
protected:
    // One gateway process serves the whole suite, so its sessions and its log are shared across
    // these tests.
    static void SetUpTestSuite() { FPeer = std::make_unique<TdvTestPeer>(); }
    static void TearDownTestSuite() { FPeer.reset(); }

    // Port(aPort) picks which of the peer's ports the client uses. The login test passes 1 to
    // reach a second one.
    static std::unique_ptr<TdvScriptedGateClient> NewClient(const TdvTestPeer& aPeer = *FPeer,
                                                            size_t aPort = 0) {
        return std::make_unique<TdvScriptedGateClient>(aPeer.Host(), aPeer.Port(aPort), aPeer.PrimaryKey());
    }
    // A client with both streams open, past the first echo that opens its inbound stream.
    static std::unique_ptr<TdvScriptedGateClient> Connected(const TdvTestPeer& aPeer = *FPeer) {
        // Connect is followed by one Receive that must return the gateway's own ping, with sender
        // 0. This proves the inbound stream is open before the test sends anything.
        auto client = NewClient(aPeer);
        EXPECT_TRUE(client->Connect());
        TGateInboundFields fields;
        TBytes payload;
        EXPECT_TRUE(client->Receive(fields, payload));
        EXPECT_EQ(fields.InternalCommand, GATE_INTERNAL_PING);
        EXPECT_EQ(fields.UIDSender, 0u);
        return client;
    }
    // Pings itself and waits for the echo: the session and both streams work.
    static void ExpectEcho(TdvScriptedGateClient& aClient) {
        // Pings its own UID. The gateway returns the ping as a server command whose sender is that
        // UID.
        ASSERT_TRUE(aClient.Send(GatePingPackage(aClient.UID())));
        TGateInboundFields fields;
        TBytes payload;
        ASSERT_TRUE(aClient.ReceiveNext(fields, payload));
        EXPECT_EQ(fields.Kind, TGatePackageType::gatePackageServerCommand);
        EXPECT_EQ(fields.InternalCommand, GATE_INTERNAL_PING);
        EXPECT_EQ(fields.UIDSender, aClient.UID());
    }

    static std::unique_ptr<TdvTestPeer> FPeer;
};

// The static member is defined here, created in SetUpTestSuite and released in TearDownTestSuite.
std::unique_ptr<TdvTestPeer> PeerTest::FPeer;

// Builds the request record: id i, module m and item mi set to 0, command c, and the data record's
// code as wide text in d. It returns the compressed extended code, which is sent as server data
// command 20.
TBytes GUIRequestPayload(uint32_t aId, int32_t aCmd, const TRtcRecord& aData) {
    TRtcRecord request;
    request.setCardinal("i", aId);
    request.setCardinal("m", 0);
    request.setCardinal("mi", 0);
    request.setBoolean("g", false);
    request.setString("n", "gui_request_1");
    request.setInteger("c", aCmd);
    request.setWideString("d", dvByteCharsToText(aData.toCode()));
    return dvZCompress(request.toCodeEx());
}

// ---- handshake ----

TEST_F(PeerTest, LoginGivesADistinctUidAndTheConnectionRecordReadWithTheSessionKey) {
    auto first = NewClient();
    // /dv/p answers with the caller's address as the gateway sees it.
    const auto ping = first->Request("GET", "/dv/p", "");
    EXPECT_EQ(ping.Status, 200);
    EXPECT_EQ(ping.Body, "127.0.0.1");

    ASSERT_EQ(first->LogIn().Status, 200);
    // UIDs fall within 1 to 999999.
    EXPECT_GE(first->UID(), 1u);
    EXPECT_LE(first->UID(), 999999u);
    const TRtcRecord& record = first->Connection();
    ASSERT_NE(record.asRecord("s"), nullptr);
    EXPECT_EQ(record.asRecord("s")->asWideString("un"), "TESTUSER"); // what the client sent stays
    EXPECT_EQ(record.asRecord("s")->asInteger("ct"), 2);
    EXPECT_EQ(record.asRecord("d")->asWideString("n"), "TESTPC");
    EXPECT_EQ(record.asString("ii"), "127.0.0.1");
    EXPECT_TRUE(record.asBoolean("o"));
    ASSERT_NE(record.asRecord("l"), nullptr);
    EXPECT_EQ(record.asRecord("l")->asString("i"), "127.0.0.1");
    EXPECT_GT(record.asRecord("l")->asDateTime("li"), 0);

    auto second = NewClient(*FPeer, 1); // the second port serves the same gateway
    ASSERT_EQ(second->LogIn().Status, 200);
    EXPECT_NE(second->UID(), first->UID());
    // Each login is logged with its UID and address, and WaitForLog waits for the line to appear.
    EXPECT_TRUE(FPeer->WaitForLog("login " + std::to_string(first->UID()) + " 127.0.0.1"));
}

TEST_F(PeerTest, RefusesLoginsItCannotReadAndNeverLogsTheKeys) {
    auto client = NewClient();
    // The login key depends on the caller's address, so the client first asks /dv/p for its own.
    const std::string myIP = client->Request("GET", "/dv/p", "").Body;
    const std::string key = dvGateLoginKey(FPeer->PrimaryKey(), myIP);
    const std::string body = dvGateLoginBody(dvScriptedLoginRecord().toCode(), key);
    const struct {
        const char* Name;
        std::string Body;
        int Status;
        const char* Text;
    } cases[] = {
        {"wrong key", dvGateLoginBody(dvScriptedLoginRecord().toCode(), dvGateLoginKey("00000000", myIP)),
         412, DV_PEER_TEXT_BAD_LOGIN},
        {"key of another address",
         dvGateLoginBody(dvScriptedLoginRecord().toCode(), dvGateLoginKey(FPeer->PrimaryKey(), "10.0.0.1")),
         412, DV_PEER_TEXT_BAD_LOGIN},
        {"cut short", body.substr(0, body.size() - 3), 412, DV_PEER_TEXT_BAD_LOGIN},
        {"empty", "", 412, DV_PEER_TEXT_BAD_LOGIN},
        {"no record", dvGateLoginBody("not a record", key), 412, DV_PEER_TEXT_BAD_LOGIN},
        {"too long", std::string(DV_PEER_MAX_LOGIN_BODY + 1, 'x'), 412, DV_PEER_TEXT_BAD_REQUEST},
    };
    // Every unreadable login gets 412 with the bad-login text. Only a body over
    // DV_PEER_MAX_LOGIN_BODY gets the bad-request text instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto reply = client->Request("POST", "/dv/l", c.Body);
        EXPECT_EQ(reply.Status, c.Status);
        EXPECT_EQ(reply.Body, c.Text);
    }
    const struct {
        const char* Method;
        const char* Target;
    } wrongRequests[] = {{"GET", "/dv/l"}, {"POST", "/dv/p"}, {"GET", "/dv/x"}, {"GET", "/"}};
    // A wrong method or an unknown path gets 404.
    for (const auto& r : wrongRequests)
        EXPECT_EQ(client->Request(r.Method, r.Target, "").Status, 404) << r.Method << " " << r.Target;

    EXPECT_TRUE(FPeer->WaitForLog("refused login 127.0.0.1: wrong key"));
    // Neither the derived login key nor the primary key may appear in the log.
    EXPECT_EQ(FPeer->Log().find(key), std::string::npos);
    EXPECT_EQ(FPeer->Log().find(FPeer->PrimaryKey()), std::string::npos);
}

// ---- streams and routing ----

TEST_F(PeerTest, StreamsCarryPingEchoesAndEchoModulePackagesBothWays) {
    auto client = Connected();
    ExpectEcho(*client);

    const TBytes small{1, 2, 3};
    // Each byte is i*7 mod 256; for example, byte 37 is 259 mod 256 = 3.
    TBytes large(200000); // several writes each way, through the running scramble
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7);
    const struct {
        const char* Name;
        TBytes Package;
        TGatePackageType Kind;
        uint16_t Command;
        uint32_t ItemID;
        TBytes Data;
    } cases[] = {
        {"module command",
         GateModuleCommandPackage(DV_PEER_ECHO_MODULE_ID, 0, 5),
         TGatePackageType::gatePackageModuleCommand,
         5,
         0,
         {}},
        {"module data", GateModuleDataPackage(DV_PEER_ECHO_MODULE_ID, 0, 6, small),
         TGatePackageType::gatePackageModuleData, 6, 0, small},
        {"large module data", GateModuleDataPackage(DV_PEER_ECHO_MODULE_ID, 0, 7, large),
         TGatePackageType::gatePackageModuleData, 7, 0, large},
        {"item command",
         GateModuleItemCommandPackage(DV_PEER_ECHO_MODULE_ID, 0x9738, 0, 8),
         TGatePackageType::gatePackageModuleItemCommand,
         8,
         0x9738,
         {}},
        {"item data", GateModuleItemDataPackage(DV_PEER_ECHO_MODULE_ID, 0x9738, 0, 9, small),
         TGatePackageType::gatePackageModuleItemData, 9, 0x9738, small},
    };
    // Each echo-module package comes back with the same kind, command, item and data, marked
    // complete and sent from the client's own UID.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(client->Send(c.Package));
        TGateInboundFields fields;
        TBytes payload;
        ASSERT_TRUE(client->ReceiveNext(fields, payload));
        EXPECT_EQ(fields.Kind, c.Kind);
        EXPECT_EQ(fields.InternalCommand, GATE_INTERNAL_COMPLETE);
        EXPECT_EQ(fields.UIDSender, client->UID());
        EXPECT_EQ(fields.ModuleID, DV_PEER_ECHO_MODULE_ID);
        EXPECT_EQ(fields.Command, c.Command);
        EXPECT_EQ(fields.ModuleItemID, c.ItemID);
        EXPECT_EQ(payload, c.Data);
    }
}

TEST_F(PeerTest, ModuleStartIsAnsweredWithModuleStart) {
    auto client = Connected();
    // A module start sent to module 0 comes back as a module start from module 0 with no data.
    ASSERT_TRUE(client->Send(GateModuleCommandPackage(0, 0, DV_PEER_MODULE_START)));
    TGateInboundFields fields;
    TBytes payload;
    ASSERT_TRUE(client->ReceiveNext(fields, payload));
    EXPECT_EQ(fields.Kind, TGatePackageType::gatePackageModuleCommand);
    EXPECT_EQ(fields.InternalCommand, GATE_INTERNAL_COMPLETE);
    EXPECT_EQ(fields.ModuleID, 0u);
    EXPECT_EQ(fields.Command, DV_PEER_MODULE_START);
    EXPECT_TRUE(payload.empty());
}

TEST_F(PeerTest, GUIRequestsAreAcknowledgedThenAnsweredWithAFinalStatus) {
    auto client = Connected();
    TRtcRecord chosen;
    chosen.setCardinal("status", 11);
    chosen.setCardinal("error", 1003);
    chosen.setWideString("x", "Çağrı");
    TRtcRecord plain;
    plain.setInteger("n", 5);
    const struct {
        const char* Name;
        int32_t Cmd;
        TRtcRecord Data;
        uint32_t Status;
        uint32_t Error;
        TRtcRecord Response;
    } cases[] = {
        {"echo, default status", DV_PEER_ECHO_GUI_COMMAND, plain, kGUIAccepted, 0, plain},
        {"echo, chosen status", DV_PEER_ECHO_GUI_COMMAND, chosen, 11, 1003, chosen},
        {"no handler", 4242, plain, DV_PEER_GUI_REJECTED, DV_PEER_GUI_UNKNOWN_COMMAND, TRtcRecord()},
    };
    // Client ids rise by one per case so each acknowledgement can be matched to its request.
    uint32_t id = 1;
    uint32_t lastGatewayId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Server data command 20 carries a GUI request.
        ASSERT_TRUE(client->Send(GateServerDataPackage(20, GUIRequestPayload(id, c.Cmd, c.Data))));
        TGateInboundFields fields;
        TBytes payload;
        // The first answer, internal command 21, is 8 bytes: the client's id, then a gateway id
        // that is nonzero and differs from the previous request's.
        ASSERT_TRUE(client->ReceiveNext(fields, payload));
        EXPECT_EQ(fields.Kind, TGatePackageType::gatePackageServerData);
        EXPECT_EQ(fields.InternalCommand, 21);
        ASSERT_EQ(payload.size(), 8u);
        EXPECT_EQ(Bytes2Int(payload, 0), id);
        const uint32_t gatewayId = Bytes2Int(payload, 4);
        EXPECT_NE(gatewayId, 0u);
        EXPECT_NE(gatewayId, lastGatewayId);
        lastGatewayId = gatewayId;

        // The final answer, internal command 22, starts with the gateway id, the status and the
        // error, 4 bytes each. The compressed response record follows from byte 12.
        ASSERT_TRUE(client->ReceiveNext(fields, payload));
        EXPECT_EQ(fields.InternalCommand, 22);
        ASSERT_GT(payload.size(), 12u);
        EXPECT_EQ(Bytes2Int(payload, 0), gatewayId);
        EXPECT_EQ(Bytes2Int(payload, 4), c.Status);
        EXPECT_EQ(Bytes2Int(payload, 8), c.Error);
        const TBytes code = dvZDecompress(std::span<const uint8_t>(payload).subspan(12));
        EXPECT_EQ(std::string(code.begin(), code.end()), c.Response.toCode());
        ++id;
    }
}

TEST_F(PeerTest, ModulePackagesForAnotherConnectionReachItWithTheSendersUid) {
    auto sender = Connected();
    auto target = Connected();
    const TBytes data{9, 8, 7};
    // Module data addressed to the target's UID reaches the target with the sender's UID in its
    // place.
    ASSERT_TRUE(sender->Send(GateModuleDataPackage(77, target->UID(), 201, data)));
    ASSERT_TRUE(sender->Send(GatePingPackage(target->UID()))); // pinging another connection
    TGateInboundFields fields;
    TBytes payload;
    ASSERT_TRUE(target->ReceiveNext(fields, payload));
    EXPECT_EQ(fields.Kind, TGatePackageType::gatePackageModuleData);
    EXPECT_EQ(fields.UIDSender, sender->UID());
    EXPECT_EQ(fields.ModuleID, 77u);
    EXPECT_EQ(fields.Command, 201);
    EXPECT_EQ(payload, data);
    // The ping to the target comes back to the sender carrying the target's UID.
    ASSERT_TRUE(sender->ReceiveNext(fields, payload));
    EXPECT_EQ(fields.InternalCommand, GATE_INTERNAL_PING);
    EXPECT_EQ(fields.UIDSender, target->UID());
    // One to a connection that is not there goes nowhere, and the sender goes on.
    ASSERT_TRUE(sender->Send(GateModuleDataPackage(77, 1000000, 201, data)));
    // The echo proves the sender's session survived the undeliverable package.
    ExpectEcho(*sender);
}

TEST_F(PeerTest, StreamsGoOnAcrossRequestsAndStartAgainOnAReset) {
    auto client = NewClient();
    ASSERT_EQ(client->LogIn().Status, 200);
    // 64-byte inbound requests: the echoes below need several.
    ASSERT_EQ(client->OpenInbound(true, "10").Status, 200);
    // A ping is 7 bytes, so 2 * 7 bytes is room for exactly two.
    ASSERT_TRUE(client->OpenOutbound(true, 2 * 7)); // room for two pings
    for (int i = 0; i < 2; ++i)
        ExpectEcho(*client);
    // Once the announced bytes are used up, the outbound request completes with 200 and an empty
    // body.
    const auto used = client->OutboundReply();
    EXPECT_EQ(used.Status, 200);
    EXPECT_EQ(used.Body, "");
    // Opening with false continues the same outbound stream instead of starting it again.
    ASSERT_TRUE(client->OpenOutbound(false));
    for (int i = 0; i < 10; ++i)
        ExpectEcho(*client);
    // More than one inbound request was needed, since each carries only 64 bytes.
    EXPECT_GT(client->InboundRequests(), 1);

    // Both streams start again from the key on both ends.
    ASSERT_TRUE(client->OpenOutbound(true));
    ASSERT_EQ(client->OpenInbound(true).Status, 200);
    ExpectEcho(*client);
}

TEST_F(PeerTest, StreamRequestsOfAnUnknownSessionAreRefused) {
    auto client = NewClient();
    ASSERT_EQ(client->LogIn().Status, 200);
    // Changes the UID while keeping it within 1 to 999999: 999999 gives 1, and 5 gives 6.
    client->SetUID(client->UID() % 999999 + 1);
    const auto inbound = client->OpenInbound(true);
    EXPECT_EQ(inbound.Status, 412);
    EXPECT_EQ(inbound.Body, DV_PEER_TEXT_NO_SESSION);
    ASSERT_TRUE(client->OpenOutbound(true));
    EXPECT_EQ(client->OutboundReply().Status, 412);
}

// ---- hostile clients ----

TEST_F(PeerTest, AStreamOfGarbageIsRefusedAndHarmsNeitherItsSessionNorOthers) {
    auto bystander = Connected();
    TBytes huge = PackageHeader2Bytes(TGatePackageType::gatePackageServerData, 20, 0);
    crcAppendInt(huge, 0xFFFFFF);
    huge.resize(huge.size() + 1000, 0x55); // a little of the 16 MiB it announces
    TBytes random(5000);
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<uint8_t>((i * 131 + 17) ^ (i >> 3));
    const struct {
        const char* Name;
        TBytes Plain;
    } cases[] = {
        {"kind 0", PackageHeader2Bytes(TGatePackageType::gatePackageUnknown, 2, 0)},
        {"kind 9", {9, 2, 0, 0, 0, 0, 0, 1, 2, 3}},
        {"huge length", huge},
        {"random bytes", random},
    };
    // One client is reused across every case, recovering through a reset after each refusal.
    auto client = Connected();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(client->Send(c.Plain));
        const auto reply = client->OutboundReply();
        // Bad outbound data ends the outbound request with 409 and the bad-data text.
        EXPECT_EQ(reply.Status, 409);
        EXPECT_EQ(reply.Body, DV_PEER_TEXT_BAD_DATA);
        // Without a reset the stream stays refused; with one the session goes on.
        ASSERT_TRUE(client->OpenOutbound(false));
        EXPECT_EQ(client->OutboundReply().Status, 409);
        // Resetting both streams lets the session go on. The two echoes prove that both this
        // client and the bystander still work.
        ASSERT_TRUE(client->OpenOutbound(true));
        ASSERT_EQ(client->OpenInbound(true).Status, 200);
        ExpectEcho(*client);
        ExpectEcho(*bystander);
    }
}

TEST_F(PeerTest, HugeAnnouncedBodiesAndHeadersAreRefusedWithoutWaitingForThem) {
    auto bystander = Connected();
    auto client = NewClient();
    const struct {
        const char* Target;
        uint64_t Length;
        const char* Text;
    } cases[] = {
        {"/dv/l", 2000000000, DV_PEER_TEXT_BAD_REQUEST},
        {"/dv/l", DV_PEER_MAX_LOGIN_BODY + 1, DV_PEER_TEXT_BAD_REQUEST},
        {"/dv/or?u=x", 2000000000, DV_PEER_TEXT_BAD_REQUEST},
        {"/dv/i?u=x", 2000000000, DV_PEER_TEXT_NO_SESSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Target) + " " + std::to_string(c.Length));
        // Only the length is announced; the 412 reply arrives without the gateway waiting for the
        // body.
        const auto reply = client->Announce("POST", c.Target, c.Length);
        EXPECT_EQ(reply.Status, 412);
        EXPECT_EQ(reply.Body, c.Text);
    }
    // A header past the limit ends the connection; the gateway goes on.
    EXPECT_EQ(client->Request("GET", "/dv/p?" + std::string(DV_PEER_MAX_HEADER + 10, 'a'), "").Status, 0);
    ExpectEcho(*bystander);
}

TEST(PeerFlood, ALoginFloodIsRefusedPastTheLimitAndTheGatewayRecovers) {
    // Long enough that no flood login expires before the limit is reached, even under a sanitizer on a
    // loaded machine; short enough for the expiry below to come well within the log wait.
    TdvTestPeer peer({{0}, {"--pending-limit", "20"}});
    auto bystander = std::make_unique<TdvScriptedGateClient>(peer.Host(), peer.Port(), peer.PrimaryKey());
    ASSERT_TRUE(bystander->Connect());

    TdvScriptedGateClient flood(peer.Host(), peer.Port(), peer.PrimaryKey());
    int refused = 0;
    // DV_PEER_MAX_PENDING + 20 logins that never open a stream, so at least 20 must be refused
    // with 409 and the busy text.
    for (size_t i = 0; i < DV_PEER_MAX_PENDING + 20; ++i) {
        const auto reply = flood.LogIn();
        if (reply.Status == 409) {
            EXPECT_EQ(reply.Body, DV_PEER_TEXT_BUSY);
            ++refused;
        } else {
            ASSERT_EQ(reply.Status, 200);
        }
    }
    EXPECT_GE(refused, 20);
    ASSERT_TRUE(bystander->Send(GatePingPackage(bystander->UID())));
    TGateInboundFields fields;
    TBytes payload;
    bool echoed = false;
    // Reads until its own echo arrives, passing over any other inbound packages that come first.
    while (!echoed && bystander->Receive(fields, payload))
        echoed = fields.UIDSender == bystander->UID();
    EXPECT_TRUE(echoed);
    // The logins that never opened a stream end, and logins are taken again.
    EXPECT_TRUE(peer.WaitForLog("no stream opened", static_cast<int>(DV_PEER_MAX_PENDING)));
    // Once the pending logins have ended, a new login is accepted.
    EXPECT_EQ(flood.LogIn().Status, 200);
}

TEST(PeerOverflow, AClientThatDoesNotReadLosesItsSessionAlone) {
    // Starts a peer just for this test, so the dropped session touches no shared state.
    TdvTestPeer peer({{0}, {}});
    TdvScriptedGateClient bystander(peer.Host(), peer.Port(), peer.PrimaryKey());
    ASSERT_TRUE(bystander.Connect());
    TdvScriptedGateClient client(peer.Host(), peer.Port(), peer.PrimaryKey());
    ASSERT_TRUE(client.Connect());
    const TBytes package = GateModuleDataPackage(DV_PEER_ECHO_MODULE_ID, 0, 1, TBytes(1000000, 0xAB));
    // Enough 1000000-byte packages to pass DV_PEER_MAX_QUEUED by 16 of them; with a limit of
    // 64000000 that would be 80 packages.
    const size_t count = DV_PEER_MAX_QUEUED / 1000000 + 16;
    // Sending stops early once a send fails, which happens after the gateway drops the session.
    for (size_t i = 0; i < count && client.Send(package); ++i)
        ;
    EXPECT_TRUE(
        peer.WaitForLog("logout " + std::to_string(client.UID()) + " 127.0.0.1: client does not read"));
    // The dropped session no longer opens streams.
    EXPECT_EQ(client.OpenInbound(false).Status, 412);
    ASSERT_TRUE(bystander.Send(GatePingPackage(bystander.UID())));
    TGateInboundFields fields;
    TBytes payload;
    bool echoed = false;
    while (!echoed && bystander.Receive(fields, payload))
        echoed = fields.UIDSender == bystander.UID();
    EXPECT_TRUE(echoed);
}

// ---- the process ----

TEST(PeerProcess, ARestartForgetsEverySessionSoStreamsAreRefusedAndLoginsWorkAgain) {
    TdvTestPeer peer;
    const std::vector<uint16_t> ports = peer.Ports();
    TdvScriptedGateClient client(peer.Host(), peer.Port(), peer.PrimaryKey());
    ASSERT_TRUE(client.Connect());
    peer.Restart();
    // A restart keeps the same ports, so the old client reaches the new process.
    EXPECT_EQ(peer.Ports(), ports);
    const auto inbound = client.OpenInbound(false);
    EXPECT_EQ(inbound.Status, 412);
    EXPECT_EQ(inbound.Body, DV_PEER_TEXT_NO_SESSION);
    ASSERT_TRUE(client.OpenOutbound(false));
    EXPECT_EQ(client.OutboundReply().Status, 412);
    // Connect logs in afresh and succeeds after the restart.
    EXPECT_TRUE(client.Connect());
}

TEST(PeerProcess, SigtermEndsItCleanlyWhileClientsAreConnected) {
    TdvTestPeer peer;
    TdvScriptedGateClient client(peer.Host(), peer.Port(), peer.PrimaryKey());
    ASSERT_TRUE(client.Connect());
    // The peer exits with status 0 even while a client is connected.
    EXPECT_EQ(peer.Stop(), 0);
    EXPECT_TRUE(peer.WaitForLog("stopped"));
    EXPECT_TRUE(peer.WaitForLog("logout " + std::to_string(client.UID()) + " 127.0.0.1: gateway stopped"));
}

TEST(PeerProcess, SessionsWithoutContactEnd) {
    // Pending and idle limits of 1 make both timeouts come quickly.
    TdvTestPeer peer({{0}, {"--pending-limit", "1", "--idle-limit", "1"}});
    TdvScriptedGateClient pending(peer.Host(), peer.Port(), peer.PrimaryKey());
    ASSERT_EQ(pending.LogIn().Status, 200);
    TdvScriptedGateClient silent(peer.Host(), peer.Port(), peer.PrimaryKey());
    ASSERT_TRUE(silent.Connect());
    // A login that never opened a stream and a connected client that stays silent each end with
    // their own reason.
    EXPECT_TRUE(peer.WaitForLog("logout " + std::to_string(pending.UID()) + " 127.0.0.1: no stream opened"));
    EXPECT_TRUE(peer.WaitForLog("logout " + std::to_string(silent.UID()) + " 127.0.0.1: no contact"));
    EXPECT_EQ(pending.OpenInbound(true).Status, 412);
}

TEST(PeerProcess, BadOptionsAreRefused) {
    const struct {
        std::vector<std::string> Arguments;
    } cases[] = {{{"--ports", "70000"}}, {{"--ports", "1,x"}}, {{"--listen", "not-an-address"}}};
    for (const auto& c : cases) {
        TdvTestPeerOptions options;
        options.Ports = {0};
        options.Arguments = c.Arguments;
        // Arguments[1] is the rejected value, printed if the expectation fails.
        EXPECT_THROW(TdvTestPeer{options}, std::runtime_error) << c.Arguments[1];
    }
}

} // namespace
