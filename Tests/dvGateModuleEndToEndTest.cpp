// The module manager through the real gateway client against the real gateway peer on 127.0.0.1:
// GUI requests answered by the peer's diagnostic request, and module packages routed back by its
// echo module.

#include "Runtime/dvHeadlessMainThread.h"
#include "Support/dvTestPeer.h"
#include "dvGateModuleFixture.h"
#include "dvPeerProtocol.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Upper bound in milliseconds for each RunUntil wait, so a peer that never answers fails an
// assertion instead of hanging the test.
constexpr uint64_t kBoundMs = 30000;

// The smallest login record the gateway takes: a session record that receives the UID.
class TTestClientInfo : public TdvGateClientInfo {
public:
    std::string ServerCode() const override { return FServerCode; }
    bool SetServerCode(const std::string& aCode) override {
        bool changed = aCode != FServerCode;
        FServerCode = aCode;
        return changed;
    }
    // UID is the only field guarded by FLock; the server code is read and written without it.
    uint32_t UID() const override {
        std::lock_guard lock(FLock);
        return FUID;
    }
    void SetUID(uint32_t aUID) override {
        std::lock_guard lock(FLock);
        FUID = aUID;
    }
    void SetOnline(bool) override {}
    void PrepareLogin(bool) override {}
    // The login data is a record holding one nested record "s" with the integer "ct" set to 1,
    // sent in its code form.
    std::string LoginData() const override {
        TRtcRecord rec;
        rec.NewRecord("s").setInteger("ct", 1);
        return rec.toCode();
    }
    // Reads the UID from cardinal "u" inside the reply's nested record "s"; a reply without "s"
    // sets the UID to 0.
    void LoadLoginReply(std::string_view aCode, bool) override {
        TRtcRecord reply = TRtcRecord::FromCode(aCode);
        const TRtcRecord* session = reply.asRecord("s");
        SetUID(session ? session->asCardinal("u") : 0);
    }
    void UpdateFromDevice(std::string& aDeviceCode, std::string& aSessionCode) override {
        aDeviceCode.clear();
        aSessionCode.clear();
    }

private:
    mutable std::mutex FLock;
    std::string FServerCode;
    uint32_t FUID = 0;
};

class ModuleManagerEndToEndTest : public ::testing::Test {
protected:
    ModuleManagerEndToEndTest() { dvSetMainThread(&Main); }
    // Detaches the manager before destroying the client, so the manager keeps no pointer to a
    // freed client, and clears the main thread only after both.
    ~ModuleManagerEndToEndTest() override {
        Manager.SetClient(nullptr);
        Client.reset();
        dvSetMainThread(nullptr);
    }

    // Points the client at the peer's host, each of its ports and its primary key, attaches the
    // manager with FakeAttached off so sends go through the real client, then waits for login; a
    // failure prints the peer log and last error.
    void SetUp() override {
        Client = std::make_unique<TdvHttpGateClient>(std::make_unique<TTestClientInfo>());
        Client->Gateways().AddAddress(Peer.Host());
        for (uint16_t port : Peer.Ports())
            Client->Gateways().AddPort(port);
        Client->SetGatePrimaryKey(Peer.PrimaryKey());
        Manager.FakeAttached = false;
        Manager.SetClient(Client.get());
        // Attaching must also register the manager with the client as its module-manager hooks.
        ASSERT_EQ(Client->ModuleManager(), static_cast<TdvGateClientManagerHooks*>(&Manager));
        Client->SetAutoLogin(true);
        ASSERT_TRUE(RunUntil([this] { return Manager.ConnStatus() == manager_Login && Client->Ready(); }))
            << Peer.Log() << "last error: " << Client->State().LastError;
    }

    bool RunUntil(const std::function<bool()>& aDone) { return Main.RunUntil(aDone, kBoundMs); }

    // Sends a request with the peer's diagnostic command and waits until it is freed.
    void Ask(TRtcRecord aData, int32_t aCmd = DV_PEER_ECHO_GUI_COMMAND) {
        // Every status change overwrites IdGateway, ErrorCode and Response with the latest values
        // while Statuses keeps each status in order; callers asking more than once must reset
        // Statuses and Freed first.
        TGateCli_ModuleGUIRequest* request = Manager.GUIRequestCreate("", static_cast<uint16_t>(aCmd));
        request->Data() = std::move(aData);
        request->Data().setAutoCreate(true);
        request->OnStatus = [this](TGateCli_ModuleGUIRequest* r) {
            Statuses.push_back(r->Status());
            IdGateway = r->IdGateway();
            ErrorCode = r->ErrorCode();
            Response = r->ResponseData();
        };
        request->OnDestroy = [this](TdvAbsClass*) { Freed = true; };
        Manager.GUIRequestSend(request);
        ASSERT_TRUE(RunUntil([this] { return Freed; })) << Peer.Log();
    }

    TdvHeadlessMainThread Main;
    TdvTestPeer Peer;
    std::vector<TGateGUIRequestStatus> Statuses; // outlive the manager
    uint32_t IdGateway = 0;
    int32_t ErrorCode = 0;
    TRtcRecord Response;
    bool Freed = false;
    TTestModuleManager Manager;
    std::unique_ptr<TdvHttpGateClient> Client;
};

TEST_F(ModuleManagerEndToEndTest, AGUIRequestIsAcknowledgedAnsweredAndFreed) {
    TRtcRecord data;
    data.setString("user_mail", "test@dravelo.example");
    data.setText("name", "Çağrı Şen");
    Ask(data);
    EXPECT_EQ(Statuses, (std::vector{guiRequestSending, guiRequestWaitingForResponse, guiRequestAccepted}));
    EXPECT_NE(IdGateway, 0u); // 21 came before 22
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_EQ(Response.asString("user_mail"), "test@dravelo.example");
    EXPECT_EQ(Response.asText("name"), "Çağrı Şen");
    EXPECT_EQ(Manager.RequestsSended().Count(), 0);
}

TEST_F(ModuleManagerEndToEndTest, TheAnswerCarriesTheStatusAndErrorCodeTheServiceChose) {
    struct TCase {
        uint32_t Status;
        uint32_t Error;
        TGateGUIRequestStatus Expected;
    };
    const TCase cases[] = {
        {guiRequestRejected, 1003, guiRequestRejected},
        {guiRequestTimedAccepted, 0, guiRequestTimedAccepted},
        {250, 7, guiRequestRejected}, // a status this client does not know still ends the request
    };
    // Ask appends statuses and waits on Freed, so both are reset before each case; only the last
    // status is checked, since the earlier ones are the sending steps.
    for (const TCase& c : cases) {
        Statuses.clear();
        Freed = false;
        TRtcRecord data;
        data.setCardinal("status", c.Status);
        data.setCardinal("error", c.Error);
        Ask(data);
        ASSERT_FALSE(Statuses.empty());
        EXPECT_EQ(Statuses.back(), c.Expected) << c.Status;
        EXPECT_EQ(ErrorCode, static_cast<int32_t>(c.Error)) << c.Status;
    }
}

TEST_F(ModuleManagerEndToEndTest, ACommandNoHandlerServesIsRejected) {
    // 12345 is a command no handler serves; the answer must reject it with the peer's
    // unknown-command error code.
    Ask(TRtcRecord(), 12345);
    ASSERT_FALSE(Statuses.empty());
    EXPECT_EQ(Statuses.back(), guiRequestRejected);
    EXPECT_EQ(ErrorCode, static_cast<int32_t>(DV_PEER_GUI_UNKNOWN_COMMAND));
}

TEST_F(ModuleManagerEndToEndTest, ModulePackagesComeBackToTheirModuleOnTheReceivingThread) {
    // The module registers with the manager under the peer's echo module id, so packages routed
    // back for that id reach it.
    TTestModule echo(&Manager, DV_PEER_ECHO_MODULE_ID);
    const uint32_t own = Client->MyUID();
    // A directory connection for the own UID lets the receiving side resolve the sender of the
    // echoed package.
    Manager.AddGatewayConnection(own);
    ASSERT_NE(own, 0u);
    EXPECT_EQ(Manager.ConnectionUID(), own);
    // Command 77 with three data bytes goes to the own UID, and the echo module sends it back.
    EXPECT_TRUE(Manager.SendModuleData(DV_PEER_ECHO_MODULE_ID, own, 77, TBytes{1, 2, 3}));
    // The counters are atomics written on the receiving thread; the wait polls them from the main
    // thread.
    ASSERT_TRUE(RunUntil([&] { return echo.ModulePackages >= 1; })) << Peer.Log();
    EXPECT_EQ(echo.LastCommand, 77);
    EXPECT_EQ(echo.LastSenderUID, own); // the sender's directory connection was looked up

    Manager.SetClient(nullptr); // detached: nothing goes out any more
    EXPECT_EQ(Client->ModuleManager(), nullptr);
    // FakeAttached is false, so without a client the manager reports itself unattached and the
    // send returns false.
    EXPECT_FALSE(Manager.SendModuleData(DV_PEER_ECHO_MODULE_ID, own, 77));
}

} // namespace
