// The gateway client: the gateway list, the published address, the request names, the package and
// zlib forms (units); then the client against a small gateway on 127.0.0.1: login, sending,
// receiving with the parse, failures, time-outs on a fake clock, retries and destruction.

#include "dvGateCli.h"
#include "Device/dvDeviceFixture.h"
#include "Runtime/dvFakeClock.h"
#include "Runtime/dvHeadlessMainThread.h"
#include "Support/dvTestPeer.h"
#include "Support/dvTestProcess.h"
#include "dvGateCliInfo.h"
#include "dvGateCliThread.h"
#include "dvGateTestGateway.h"
#include "dvGateUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

// Upper bound in milliseconds for every RunUntil wait, so a stalled test fails instead of hanging.
constexpr uint64_t kBoundMs = 20000;
// Derived once and given to both the test gateway and every client.
const std::string kPrimaryKey = dvGatePrimaryKey("T3stK3y!");

// The raw bytes of a text, without a terminator.
TBytes Bytes(std::string_view aText) {
    return TBytes(aText.begin(), aText.end());
}

// Predictable bytes: position i holds i*7 mod 253, so a dropped or misplaced byte changes the
// comparison. Position 40, for example, holds 280 - 253 = 27.
TBytes Sequence(size_t aSize) {
    TBytes bytes(aSize);
    for (size_t i = 0; i < aSize; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7) % 253);
    return bytes;
}

// ---- units

TEST(GatewayListTest, RotationGoesThroughEveryPortOfEachAddressThenTheRemoteAddress) {
    struct TCase {
        std::vector<std::string> Addrs;
        std::vector<uint16_t> Ports;
        std::string Remote;
        // The first entry checks the pair right after setup, before any GetNext.
        std::vector<std::string> Expected; // "addr:port" after each GetNext, starting from Create
    };
    // The rows give the order: every port of an address, then the next address, the remote address
    // last, then back to the start. With no local address the first pair has an empty address, and
    // the remote address is used from then on.
    const TCase cases[] = {
        {{"A"}, {27400, 8080}, "", {"A:27400", "A:8080", "A:27400", "A:8080"}},
        {{"A", "B"}, {1, 2}, "", {"A:1", "A:2", "B:1", "B:2", "A:1", "A:2"}},
        {{"A", "B"}, {1, 2}, "R", {"A:1", "A:2", "B:1", "B:2", "R:1", "R:2", "A:1"}},
        {{}, {5}, "R", {":5", "R:5", "R:5"}},
    };
    for (const TCase& c : cases) {
        // Labels failures with the first expected pair of the row.
        SCOPED_TRACE(c.Expected.front());
        TdvGatewayList list;
        for (const auto& addr : c.Addrs)
            list.AddAddress(addr);
        for (uint16_t port : c.Ports)
            list.AddPort(port);
        list.SetRemoteAddr(c.Remote);
        std::vector<std::string> seen{list.CurrentAddr() + ":" + std::to_string(list.CurrentPort())};
        while (seen.size() < c.Expected.size()) {
            list.GetNext();
            seen.push_back(list.CurrentAddr() + ":" + std::to_string(list.CurrentPort()));
        }
        EXPECT_EQ(seen, c.Expected);
    }
}

// Addresses are trimmed and blank ones dropped, and duplicates and port 0 are ignored. Reset
// empties the current pair, and GetNext then tells whether any pair is left.
TEST(GatewayListTest, AddingIgnoresEmptyDuplicateAndZeroAndResetEmptiesTheCurrentPair) {
    TdvGatewayList list;
    list.AddAddress("  ");
    list.AddAddress(" host ");
    list.AddAddress("host");
    list.AddPort(0);
    list.AddPort(80);
    list.AddPort(80);
    EXPECT_EQ(list.IPList(), std::vector<std::string>{"host"});
    EXPECT_EQ(list.PortList(), std::vector<std::string>{"80"});
    // IsLocalAddr compares exactly: the trimmed "host" matches and "HOST" does not.
    EXPECT_TRUE(list.IsLocalAddr("host"));
    EXPECT_FALSE(list.IsLocalAddr("HOST"));
    list.Reset();
    EXPECT_EQ(list.CurrentAddr(), "");
    EXPECT_EQ(list.CurrentPort(), 0);
    // After Reset, the first GetNext moves to the first pair and returns true.
    EXPECT_TRUE(list.GetNext());
    EXPECT_EQ(list.CurrentAddr() + ":" + std::to_string(list.CurrentPort()), "host:80");
    list.RemovePort(80);
    list.RemoveAddress("host");
    list.Reset();
    // With no address and no port left, GetNext returns false.
    EXPECT_FALSE(list.GetNext());
}

// dvGateMyAddr gives uid@addr:port. Port 80 is left out, a UID of 0 leaves out the uid@ part, and
// an empty address or port 0 gives an empty string.
TEST(GateClientUnitTest, MyAddrLeavesOutWhatIsNotKnown) {
    const std::tuple<uint32_t, std::string, uint16_t, std::string> cases[] = {
        {12, "H", 80, "12@H"},      {12, "H", 27400, "12@H:27400"},
        {0, "H", 27400, "H:27400"}, {12, "", 27400, ""},
        {12, "H", 0, ""},
    };
    for (const auto& [uid, addr, port, expected] : cases)
        EXPECT_EQ(dvGateMyAddr(uid, addr, port), expected) << addr << port;
}

// Request paths are the gate file name with a slash added at each end where one is missing,
// followed by the request letters. Without a file name the prefix is /dv/.
TEST(GateClientUnitTest, RequestNamesFollowTheFileName) {
    TdvHttpGateClient client(std::make_unique<TdvGateClientConnectionInfo>(connTypeUnknown, "tester"));
    EXPECT_EQ(client.RequestName(GATE_REQUEST_PING), "/dv/p");
    const std::pair<std::string, std::string> cases[] = {
        {"/gw/", "/gw/"}, {"gw", "/gw/"}, {"/", "/"}, {"a/b", "/a/b/"}};
    for (const auto& [name, prefix] : cases) {
        client.SetGateFileName(name);
        for (const char* request : {"p", "l", "i", "o", "ir", "or"})
            EXPECT_EQ(client.RequestName(request), prefix + request) << name;
    }
}

// CopyFrom takes the gateway address, port, own UID and bytes, and the copy reports
// HeaderAndFooter true.
TEST(GateClientUnitTest, PackageCopyTakesTheGatewayAndUID) {
    TGateClientDataPackage package;
    package.SetGateAddr("gate");
    package.SetGatePort(8080);
    package.SetMyUID(77);
    package.SetTotalSize(3);
    package.Add(Bytes("abc"));
    TGateClientDataPackage copy;
    copy.CopyFrom(&package);
    EXPECT_EQ(copy.GateAddr(), "gate");
    EXPECT_EQ(copy.GatePort(), 8080);
    EXPECT_EQ(copy.MyUID(), 77u);
    EXPECT_EQ(copy.Bytes(), Bytes("abc"));
    EXPECT_TRUE(copy.HeaderAndFooter());
}

// One container per function object. Wrapping the same shared function twice uses the same
// container, and both wrappers call it. A different function gets a different container, and a
// null function gives an empty wrapper.
TEST(GateClientUnitTest, AnonymousFunctionsKeepOneContainerEach) {
    TdvAnonContainers<TdvGateClientGUIStateEvent> containers;
    int calls = 0;
    auto function = std::make_shared<TdvGateClientGUIStateEvent>(
        [&](TdvHttpGateClient*, TdvGateClientStateInfo*) { ++calls; });
    auto other =
        std::make_shared<TdvGateClientGUIStateEvent>([](TdvHttpGateClient*, TdvGateClientStateInfo*) {});
    const TdvGateClientGUIStateEvent first = containers.Anon(function);
    const TdvGateClientGUIStateEvent second = containers.Anon(function);
    const void* container = containers.ContainerOf(function);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(containers.ContainerOf(function), container);
    containers.Anon(other);
    EXPECT_NE(containers.ContainerOf(other), container);
    first(nullptr, nullptr);
    second(nullptr, nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(containers.Anon(nullptr));
}

// ---- the client against a gateway

class TTestManager : public TdvGateClientManagerHooks {
public:
    // Keeps the link both ways: the old client is detached only if it still points to this
    // manager, and the new client is pointed here. The early return keeps a repeated call from
    // detaching and re-attaching the same client.
    void SetClient(TdvHttpGateClient* aClient) override {
        if (aClient == FClient)
            return;
        TdvHttpGateClient* old = FClient;
        FClient = aClient;
        if (old && old->ModuleManager() == this)
            old->SetModuleManager(nullptr);
        if (aClient)
            aClient->SetModuleManager(this);
    }
    // Reads as manager_NotReady until a status is set; after that, the last one pushed.
    TGateModuleManagerCliStatus ConnStatus() const override {
        std::lock_guard lock(FLock);
        return FStatuses.empty() ? manager_NotReady : FStatuses.back();
    }
    // Keeps every status in order, repeats included, so tests can check the whole sequence.
    void SetConnStatus(TGateModuleManagerCliStatus aValue) override {
        std::lock_guard lock(FLock);
        FStatuses.push_back(aValue);
    }
    void SetCompressionLevel(TdvCompressionLevel) override {}
    void ServerCodeChanged() override { ++FServerCodeChanged; }
    void LoggedIn() override { ++FLoggedIn; }
    // Stores a copy because the package stays with the client, and answers with the Handles flag.
    void ProcessData(TdvHttpGateClient*, TGateClientDataPackage* aPackage, bool& aHandled) override {
        std::lock_guard lock(FLock);
        TGateClientDataPackage copy;
        copy.CopyFrom(aPackage);
        FPackages.push_back(copy);
        aHandled = Handles;
    }
    void RequestReceived(const TBytes& aCode) override {
        // Each call is noted as text that starts with its internal command number, so the test
        // that pushes commands 21 and 22 can compare strings.
        Note("20:" + std::string(aCode.begin(), aCode.end()));
    }
    void RequestIdGateway(uint32_t aId, uint32_t aIdGateway) override {
        Note("21:" + std::to_string(aId) + "," + std::to_string(aIdGateway));
    }
    void RequestAnswered(uint32_t aIdGateway, uint32_t aStatus, uint32_t aErrorCode,
                         const TBytes& aCode) override {
        // The response is not kept; only its size is noted.
        Note("22:" + std::to_string(aIdGateway) + "," + std::to_string(aStatus) + "," +
             std::to_string(aErrorCode) + "," + std::to_string(aCode.size()));
    }
    void ModuleDataReceived(uint32_t, uint32_t, uint32_t, const TBytes&) override {}
    void ModuleItemRemoved(uint32_t, uint32_t) override {}
    void ModuleItemConnectionReceived(uint32_t, uint32_t, const TBytes&) override {}
    void ModuleItemConnectionRemoved(uint32_t, uint32_t, uint32_t) override {}
    void ModuleItemConnectionStatus(uint32_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) override {}

    std::vector<TGateModuleManagerCliStatus> Statuses() {
        std::lock_guard lock(FLock);
        return FStatuses;
    }
    std::vector<TGateClientDataPackage> Packages() {
        std::lock_guard lock(FLock);
        return FPackages;
    }
    std::vector<std::string> Notes() {
        std::lock_guard lock(FLock);
        return FNotes;
    }
    // Set from the test while the client's threads read it, hence atomic.
    std::atomic<bool> Handles{true};
    std::atomic<int> FServerCodeChanged{0}, FLoggedIn{0};

private:
    void Note(const std::string& aNote) {
        std::lock_guard lock(FLock);
        FNotes.push_back(aNote);
    }
    // Guards statuses, packages and notes, which the client's threads write while the test reads
    // them.
    mutable std::mutex FLock;
    TdvHttpGateClient* FClient = nullptr;
    std::vector<TGateModuleManagerCliStatus> FStatuses;
    std::vector<TGateClientDataPackage> FPackages;
    std::vector<std::string> FNotes;
};

// Records the chunk of every write.
class TRecordingClient : public TdvHttpGateClient {
public:
    using TdvHttpGateClient::TdvHttpGateClient;
    // It overrides an event: it stops the client before it goes.
    ~TRecordingClient() override { Shutdown(); }
    // Returns a copy under the lock, so the caller can read it while writes go on.
    std::vector<uint64_t> Chunks() {
        std::lock_guard lock(FLock);
        return FChunks;
    }

protected:
    // Records each chunk size before the client's own limit handling runs; the chunk and speed
    // tests read these sizes.
    void DoWriteLimit(uint64_t aBytes) override {
        {
            std::lock_guard lock(FLock);
            FChunks.push_back(aBytes);
        }
        TdvHttpGateClient::DoWriteLimit(aBytes);
    }

private:
    std::mutex FLock;
    std::vector<uint64_t> FChunks;
};

class GateClientTest : public ::testing::Test {
protected:
    // The gateway is up before any client, and the headless main thread is registered so that the
    // client's main-thread jobs run on FMain.
    GateClientTest() : FGate(std::make_unique<TdvTestGateway>(kPrimaryKey)) { dvSetMainThread(&FMain); }
    // The client is destroyed first, while the main thread is still registered.
    ~GateClientTest() override {
        FClient.reset();
        dvSetMainThread(nullptr);
    }

    // Builds a client for the local gateway with the given clock and ports; when no ports are
    // given, the gateway's own port is used. It also gets the shared key, this manager, logging,
    // and a status handler that must run on the main thread.
    void Make(TdvClock& aClock = dvClock(), std::vector<uint16_t> aPorts = {}) {
        FClient = std::make_unique<TRecordingClient>(
            std::make_unique<TdvGateClientConnectionInfo>(connTypeManager, "tester"), aClock);
        FClient->Gateways().AddAddress("127.0.0.1");
        if (aPorts.empty())
            aPorts.push_back(FGate->Port());
        for (uint16_t port : aPorts)
            FClient->Gateways().AddPort(port);
        FClient->SetGatePrimaryKey(kPrimaryKey);
        FClient->SetModuleManager(&FManager);
        FClient->SetLogTimeouts(true);
        FClient->SetLogErrors(true);
        FClient->OnLog = [this](const std::string& aLine) {
            std::lock_guard lock(FLock);
            FLog.push_back(aLine);
        };
        FClient->OnStatus = [this](TdvHttpGateClient*, TGateConnectionStatus aStatus) {
            EXPECT_TRUE(dvIsMainThread());
            std::lock_guard lock(FLock);
            FStatuses.push_back(aStatus);
        };
    }
    // Runs the main-thread loop until the condition holds or kBoundMs pass.
    bool RunUntil(const std::function<bool()>& aDone) { return FMain.RunUntil(aDone, kBoundMs); }
    // Moves the fake clock; the tick may call the main thread, which runs while the test waits for it.
    bool Advance(uint64_t aMs) {
        FClock.Advance(aMs);
        // Waits until a thread sleeps on the fake clock again, so the client has finished reacting
        // to the move before the test goes on.
        return RunUntil([&] { return FClock.Sleepers() >= 1; });
    }
    // Online alone is not enough: the client must be Ready and its state ReadyToSend before sends
    // are expected to succeed.
    bool LogIn() {
        FClient->SetAutoLogin(true);
        return RunUntil([this] {
            return FClient->Status() == gcs_Online && FClient->Ready() && FClient->State().ReadyToSend;
        });
    }
    int StatusCount(TGateConnectionStatus aStatus) {
        std::lock_guard lock(FLock);
        return static_cast<int>(std::count(FStatuses.begin(), FStatuses.end(), aStatus));
    }
    bool Logged(const std::string& aStart) {
        std::lock_guard lock(FLock);
        // rfind at position 0 makes this a prefix test on each log line.
        return std::any_of(FLog.begin(), FLog.end(),
                           [&](const std::string& l) { return l.rfind(aStart, 0) == 0; });
    }
    // Pushes a package to the inbound stream as the gateway writes it.
    void PushInbound(TGatePackageType aKind, uint16_t aInternal, uint32_t aSender, const TBytes& aPayload,
                     uint32_t aModuleID = 0, uint16_t aCommand = 0, uint32_t aItem = 0, int64_t aTotal = 0) {
        // Module, command, item and total size default to 0, which the server-package tests rely
        // on.
        TGateInboundFields fields;
        fields.Kind = aKind;
        fields.InternalCommand = aInternal;
        fields.UIDSender = aSender;
        fields.ModuleID = aModuleID;
        fields.Command = aCommand;
        fields.ModuleItemID = aItem;
        fields.TotalSize = aTotal;
        FGate->Push(GateInboundPackage(fields, aPayload));
    }
    // Waits until the manager has seen at least aCount packages.
    bool WaitForPackages(size_t aCount) {
        return RunUntil([&] { return FManager.Packages().size() >= aCount; });
    }

    TdvHeadlessMainThread FMain;
    TdvFakeClock FClock{1000000}; // for the tests of long waits; outlives the client
    // Held by pointer so a test can replace the gateway with a fresh one.
    std::unique_ptr<TdvTestGateway> FGate;
    TTestManager FManager;
    // Declared after the clock, gateway and manager, so it is destroyed before them.
    std::unique_ptr<TRecordingClient> FClient;
    std::mutex FLock;
    std::vector<TGateConnectionStatus> FStatuses;
    std::vector<std::string> FLog;
};

// A full login against the test gateway: ping, login, then both channel requests, with the manager
// and status events in order. Logging out ends in offline.
TEST_F(GateClientTest, LogsInWithTheHandshakeAndReportsEachStepOnTheMainThread) {
    Make();
    // Before the login SendData returns false rather than queuing.
    EXPECT_FALSE(FClient->SendData(8)) << "nothing is sent before the login";
    ASSERT_TRUE(LogIn());
    EXPECT_EQ(FClient->MyUID(), FGate->LastUID());
    EXPECT_EQ(FClient->MyIP(), "127.0.0.1");
    // uid@ip:port, as dvGateMyAddr builds it.
    EXPECT_EQ(FClient->MyAddr(),
              std::to_string(FGate->LastUID()) + "@127.0.0.1:" + std::to_string(FGate->Port()));
    EXPECT_EQ(FClient->ConnectionTry(), 0);
    EXPECT_GE(StatusCount(gcs_Connecting), 1);
    const auto statuses = FManager.Statuses();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.front(), manager_Connecting);
    // The manager's last status after the login is Login.
    EXPECT_EQ(statuses.back(), manager_Login);
    EXPECT_EQ(FManager.FLoggedIn.load(), 1);
    EXPECT_EQ(FManager.FServerCodeChanged.load(), 1);
    const TdvGateClientStateInfo state = FClient->State();
    EXPECT_TRUE(state.LoggedIn);
    EXPECT_EQ(state.MyUID, FGate->LastUID());
    // The login record is the client's connection record: the session's connection type, this
    // computer's user and device, and nothing of what only the gateway fills in. The answer went
    // back into the same connection.
    const TGatewayObjectConnection& me =
        dynamic_cast<TdvGateClientConnectionInfo&>(FClient->Info()).Connection();
    // Decodes the last login record the gateway got. Session fields are under s and device fields
    // under d.
    const TRtcRecord login = TRtcRecord::FromCode(FGate->LastLoginCode());
    EXPECT_EQ(login.asRecord("s")->asInteger("ct"), connTypeManager);
    EXPECT_EQ(login.asRecord("s")->asString("un"), me.Session()->UserName());
    ASSERT_TRUE(login.asRecord("d") != nullptr);
    EXPECT_EQ(login.asRecord("d")->asString("n"), me.Device()->Name());
    for (const char* key : {"dt", "ci", "l", "o"})
        EXPECT_FALSE(dvRecordHas(login, key)) << key;
    EXPECT_EQ(me.UID(), FGate->LastUID());
    EXPECT_TRUE(me.Online());
    // The requests went in order.
    ASSERT_TRUE(FGate->Server().WaitForRequests(4));
    std::vector<std::string> paths;
    for (const auto& record : FGate->Server().Requests())
        paths.push_back(record.Target.substr(0, record.Target.find('?')));
    ASSERT_GE(paths.size(), 4u) << ::testing::PrintToString(paths);
    EXPECT_EQ(paths[0], "/dv/p");
    EXPECT_EQ(paths[1], "/dv/l");
    // Each channel is opened exactly once in a clean login.
    EXPECT_TRUE(std::count(paths.begin(), paths.end(), "/dv/or") == 1);
    EXPECT_TRUE(std::count(paths.begin(), paths.end(), "/dv/ir") == 1);
    for (const auto& record : FGate->Server().Requests()) {
        if (record.Target.find('?') != std::string::npos) {
            // Every request with a query carries u= with the channel value the gateway handed out.
            EXPECT_EQ(record.Target.substr(record.Target.find('?')), "?u=" + FGate->ChannelValue());
        }
    }
    // Logging out reports offline and stops sending.
    FClient->SetAutoLogin(false);
    EXPECT_TRUE(RunUntil([&] { return FClient->Status() == gcs_Offline; }));
    EXPECT_FALSE(FClient->Active());
    EXPECT_FALSE(FClient->SendData(8));
    // Logging out clears the UID.
    EXPECT_EQ(FClient->MyUID(), 0u);
}

// Each send overload produces exactly the bytes the package builders give. A 100000-byte payload
// is written as 64240 then 35771 bytes: 100011 in all, the payload plus the 11-byte package head.
TEST_F(GateClientTest, EverySendFormArrivesWholeAndABigPackageGoesInTwoChunks) {
    Make();
    ASSERT_TRUE(LogIn());
    const TBytes data = Bytes("payload");
    const TBytes big = Sequence(100000);
    std::vector<TBytes> expected = {
        GateServerCommandPackage(8),
        GateServerDataPackage(9, data),
        GateModuleCommandPackage(5, 6, 7),
        GateModuleDataPackage(5, 6, 7, data),
        GateModuleItemCommandPackage(5, 4, 6, 7),
        GateModuleItemDataPackage(5, 4, 6, 7, data),
        GatePingPackage(4242),
    };
    EXPECT_TRUE(FClient->SendData(8));
    EXPECT_TRUE(FClient->SendData(9, data));
    EXPECT_TRUE(FClient->SendData(5u, 6u, uint16_t{7}));
    EXPECT_TRUE(FClient->SendData(5u, 6u, uint16_t{7}, data));
    EXPECT_TRUE(FClient->SendData(5u, 4u, 6u, uint16_t{7}));
    EXPECT_TRUE(FClient->SendData(5u, 4u, 6u, uint16_t{7}, data));
    EXPECT_TRUE(FClient->PingConnection(4242));
    // Waits until the gateway has every package, then compares them in order.
    ASSERT_TRUE(FGate->WaitFor([&](const auto& r) { return r.size() >= expected.size(); }));
    std::vector<TBytes> received;
    for (const auto& package : FGate->Received())
        received.push_back(package.Bytes);
    EXPECT_EQ(received, expected);

    // Only the chunks of the big send are compared.
    const size_t before = FClient->Chunks().size();
    ASSERT_TRUE(FClient->SendData(20, big));
    ASSERT_TRUE(FGate->WaitFor([&](const auto& r) { return r.size() > expected.size(); }));
    EXPECT_EQ(FGate->Received().back().Bytes, GateServerDataPackage(20, big));
    const auto chunks = FClient->Chunks();
    EXPECT_EQ(std::vector<uint64_t>(chunks.begin() + static_cast<int64_t>(before), chunks.end()),
              (std::vector<uint64_t>{64240, 35771}));
    // Nothing is left queued once the gateway has the package.
    EXPECT_EQ(FClient->State().LeftToSend, 0u);
}

// On the fake clock at 80 kbit/s, the second chunk waits for the first chunk's 64240 bytes at 10
// bytes per ms, which is 6424 ms.
TEST_F(GateClientTest, TheWriteLimitHoldsBackAChunkForItsTimeAtTheLimit) {
    Make(FClock);
    FClient->SetStreamSpeedLimit(80); // 80 kbit/s: 10 bytes a millisecond
    ASSERT_TRUE(LogIn());
    const uint64_t before = FClock.NowMs();
    ASSERT_TRUE(FClient->SendData(20, Sequence(100000)));
    // 100011 bytes: the 100000-byte payload with its 11-byte head, so the whole package has
    // arrived.
    ASSERT_TRUE(FGate->WaitFor([](const auto& r) { return !r.empty() && r.back().Bytes.size() == 100011; }));
    // The first chunk goes at once; the second waits until the first's 64240 bytes had their 6424 ms
    // (the fake clock moves when slept on).
    EXPECT_EQ(FClock.NowMs() - before, 6424u);
}

// UIDs of 0 and of 1000000 or more throw before any state check. A UID in range gives false when
// the client is not ready or when the UID is the client's own.
TEST_F(GateClientTest, PingConnectionRefusesUIDsOutOfRangeAndItsOwn) {
    Make();
    for (uint32_t uid : {0u, 1000000u, 4000000000u})
        EXPECT_THROW(
            {
                try {
                    FClient->PingConnection(uid);
                } catch (const ERtcGateClient& e) {
                    EXPECT_STREQ(e.what(), "PingConnection: ConnectionID out of range");
                    throw;
                }
            },
            ERtcGateClient)
            << uid;
    // 999999 is the top of the accepted range; before the login the call only returns false.
    EXPECT_FALSE(FClient->PingConnection(999999)) << "not ready";
    ASSERT_TRUE(LogIn());
    EXPECT_FALSE(FClient->PingConnection(FClient->MyUID()));
    EXPECT_TRUE(FClient->PingConnection(999999));
}

// A three-part module package is handed to the manager part by part. Only the last part is whole,
// with all 30 bytes and the sender, receiver, command and module fields.
TEST_F(GateClientTest, InboundPackagesAreParsedJoinedAndDispatched) {
    Make();
    ASSERT_TRUE(LogIn());
    const uint32_t sender = 555;
    // A module data package split in three parts, the middle one delivered byte by byte in two pieces.
    const TBytes whole = Sequence(30);
    // First part: bytes 0 to 9, total size 30, module 9, command 300.
    PushInbound(TGatePackageType::gatePackageModuleData, GATE_INTERNAL_FIRST_PART, sender,
                TBytes(whole.begin(), whole.begin() + 10), 9, 300, 0, 30);
    ASSERT_TRUE(WaitForPackages(1));
    // The first part waits in the receive buffer until the last one arrives.
    EXPECT_EQ(FClient->ReceiveBufferLen(), 1u);
    TGateInboundFields middle;
    middle.Kind = TGatePackageType::gatePackageModuleData;
    middle.InternalCommand = GATE_INTERNAL_MIDDLE_PART;
    middle.UIDSender = sender;
    middle.ModuleID = 9;
    middle.Command = 300;
    const TBytes middleBytes = GateInboundPackage(middle, TBytes(whole.begin() + 10, whole.begin() + 20));
    // The middle part is pushed in two pieces, so the client has to join the package from separate
    // reads.
    FGate->Push(TBytes(middleBytes.begin(), middleBytes.begin() + 5));
    FGate->Push(TBytes(middleBytes.begin() + 5, middleBytes.end()));
    ASSERT_TRUE(WaitForPackages(2));
    PushInbound(TGatePackageType::gatePackageModuleData, GATE_INTERNAL_LAST_PART, sender,
                TBytes(whole.begin() + 20, whole.end()), 9, 300);
    ASSERT_TRUE(WaitForPackages(3));
    const auto packages = FManager.Packages();
    // The parts are passed on without HeaderAndFooter; the last one has it and holds the joined
    // bytes.
    EXPECT_FALSE(packages[0].HeaderAndFooter());
    EXPECT_FALSE(packages[1].HeaderAndFooter());
    EXPECT_TRUE(packages[2].HeaderAndFooter());
    EXPECT_EQ(packages[2].Bytes(), whole);
    EXPECT_EQ(packages[2].Command(), 300);
    EXPECT_EQ(packages[2].ModuleID(), 9u);
    EXPECT_EQ(packages[2].UIDSender(), sender);
    EXPECT_EQ(packages[2].UIDReceiver(), FClient->MyUID());
    // The buffer is empty once the package is complete.
    EXPECT_EQ(FClient->ReceiveBufferLen(), 0u);

    // Server data reaches the manager on the main thread, taken apart.
    TBytes answer = Int2Bytes(7);
    const TBytes id = Int2Bytes(70);
    answer.insert(answer.end(), id.begin(), id.end());
    PushInbound(TGatePackageType::gatePackageServerData, 21, 0, answer);
    // Command 22 carries gateway number 70, status 8, error 1003, then the compressed record. The
    // note counts 2 bytes, the size of "{}" after decompression.
    TBytes response =
        ConcatBytes({Int2Bytes(70), Int2Bytes(8), Int2Bytes(1003), dvZCompress(Bytes("{}"), zlevDefault)});
    PushInbound(TGatePackageType::gatePackageServerData, 22, 0, response);
    ASSERT_TRUE(RunUntil([&] { return FManager.Notes().size() >= 2; }));
    EXPECT_EQ(FManager.Notes(), (std::vector<std::string>{"21:7,70", "22:70,8,1003,2"}));
    // An echo for another UID passes silently; the session goes on.
    PushInbound(TGatePackageType::gatePackageServerCommand, GATE_INTERNAL_PING, 4242, {});
    EXPECT_TRUE(FClient->SendData(8));
    ASSERT_TRUE(FGate->WaitFor([](const auto& r) { return !r.empty(); }));
    EXPECT_EQ(StatusCount(gcs_ConnectionError), 0);
}

// The device unit refreshes the facts on its timer; the online client sends the records that changed.
TEST_F(GateClientTest, ChangedDeviceFactsReachTheGatewayWhileOnline) {
    // A fake platform in a temporary folder supplies the device facts.
    TdvTempFolder folder;
    TFakeFactsPlatform platform(folder.Text(), DesktopFacts());
    TkzDeviceUnit unit(FClock, [](const std::string&, bool) { return true; });
    Make();
    ASSERT_TRUE(LogIn());
    // Only the computer name changes; one refresh interval later the unit sends a device update.
    platform.Facts().Change([](TFakeFactsValues& aValues) { aValues.ComputerName = "ws-02"; });
    FClock.Advance(kkzRefreshIntervalMs);
    const auto deviceUpdate = [](const TdvTestOutPackage& aPackage) {
        // A device update is a server data package with internal command 8.
        return aPackage.Kind == TGatePackageType::gatePackageServerData && aPackage.InternalCommand == 8;
    };
    ASSERT_TRUE(FGate->WaitFor([&](const auto& r) { return std::any_of(r.begin(), r.end(), deviceUpdate); }));
    const auto received = FGate->Received();
    const auto update = std::find_if(received.begin(), received.end(), deviceUpdate);
    // The record starts after the 11-byte head and is compressed.
    const TBytes code = dvZDecompress(std::span<const uint8_t>(update->Bytes).subspan(11));
    // The changed name arrives upper-cased.
    EXPECT_EQ(TRtcRecord::FromCode(std::string(code.begin(), code.end())).asWideString("n"), "WS-02");
    FClient.reset(); // before the device unit goes
}

TEST_F(GateClientTest, AServerDataPackageOf100000BytesArrivesInOne) {
    Make();
    ASSERT_TRUE(LogIn());
    FManager.Handles = true;
    // Command 30 with a payload the manager would not know: the module is missing, so it is skipped.
    const TBytes big =
        ConcatBytes({Int2Bytes(1), Int2Bytes(2), Int2Bytes(3), dvZCompress(Sequence(100000), zlevNone)});
    PushInbound(TGatePackageType::gatePackageServerData, 30, 0, big);
    ASSERT_TRUE(RunUntil([&] { return FClient->ReceivedPackageCount() >= 2; })); // the opening echo and this
    EXPECT_EQ(StatusCount(gcs_ConnectionError), 0);
}

// A damaged length byte makes the client report a connection error and reset both streams. It then
// comes back online with the same UID and without a new login.
TEST_F(GateClientTest, ADamagedInboundByteResetsTheStreamsAndTheSessionGoesOn) {
    Make();
    ASSERT_TRUE(LogIn());
    const uint32_t uid = FClient->MyUID();
    const int logins = FGate->Logins();
    FGate->DamageNext(8); // inside the check-coded length of the next package
    PushInbound(TGatePackageType::gatePackageModuleData, GATE_INTERNAL_COMPLETE, 1, Bytes("x"), 3, 4);
    ASSERT_TRUE(RunUntil([&] { return StatusCount(gcs_ConnectionError) >= 1; }));
    EXPECT_TRUE(RunUntil([&] { return StatusCount(gcs_Online) >= 2 && FClient->Ready(); }))
        << ::testing::PrintToString(FStatuses) << ::testing::PrintToString(FLog) << FClient->LoginStatus();
    EXPECT_EQ(FClient->MyUID(), uid);
    EXPECT_EQ(FGate->Logins(), logins) << "a soft failure keeps the login";
    // The reset is logged together with the UID.
    EXPECT_TRUE(Logged("#DATA! MyUID=" + std::to_string(uid)));
    // The streams start over from the key on both sides: new packages get through.
    EXPECT_TRUE(FClient->SendData(8));
    ASSERT_TRUE(FGate->WaitFor([](const auto& r) {
        return std::any_of(r.begin(), r.end(),
                           [](const auto& p) { return p.Bytes == GateServerCommandPackage(8); });
    }));
    // A package pushed after the reset reaches the manager, so the inbound stream restarted in
    // step with the gateway.
    PushInbound(TGatePackageType::gatePackageModuleData, GATE_INTERNAL_COMPLETE, 1, Bytes("y"), 3, 4);
    EXPECT_TRUE(WaitForPackages(1));
}

// Each request path is rejected with 409 or 412. LastError is the gateway's text after #IN for
// ping and /dv/or, or #OUT for login and /dv/ir. Only a 409 on /dv/or or /dv/ir is soft.
TEST_F(GateClientTest, RejectionsOfEachRequestKindEndInTheirFailure) {
    struct TCase {
        std::string Path;
        int Status;
        bool Hard;
        std::string Error; // LastError
    };
    const TCase cases[] = {
        {"/dv/p", 409, true, "#IN gateway busy"},    {"/dv/p", 412, true, "#IN gateway busy"},
        {"/dv/l", 409, true, "#OUT gateway busy"},   {"/dv/l", 412, true, "#OUT gateway busy"},
        {"/dv/or", 409, false, "#IN gateway busy"},  {"/dv/or", 412, true, "#IN gateway busy"},
        {"/dv/ir", 409, false, "#OUT gateway busy"}, {"/dv/ir", 412, true, "#OUT gateway busy"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path + " " + std::to_string(c.Status));
        // Each case gets a fresh gateway and client, and the status record is cleared, so counts
        // start at zero.
        FClient.reset();
        FStatuses.clear();
        FGate = std::make_unique<TdvTestGateway>(kPrimaryKey);
        Make();
        FGate->Reject(c.Path, c.Status, "gateway busy");
        std::mutex lock;
        std::string lastError;
        std::vector<TdvGateClientEventKind> failures;
        // One handler on the three failure events records the order in which they fire and the
        // LastError seen by the first; it also sets aWantGui.
        for (auto event : {gevAfterLoginFail, gevAfterLogOut, gevStreamReset}) {
            FClient->Handlers(event).ConState = [&, event](TdvHttpGateClient*, TdvGateClientStateInfo* aState,
                                                           bool& aWantGui, bool&) {
                std::lock_guard guard(lock);
                if (failures.empty())
                    lastError = aState->LastError;
                failures.push_back(event);
                aWantGui = true;
            };
        }
        FClient->SetAutoLogin(true);
        ASSERT_TRUE(
            RunUntil([&] { return StatusCount(gcs_ConnectionError) + StatusCount(gcs_Offline) >= 1; }));
        {
            std::lock_guard guard(lock);
            EXPECT_EQ(lastError, c.Error);
            ASSERT_FALSE(failures.empty());
            // The first event tells the two apart: gevStreamReset first means a soft failure, any
            // other event a hard one.
            EXPECT_EQ(failures.front() != gevStreamReset, c.Hard);
        }
        // Either way the client comes back by itself.
        EXPECT_TRUE(RunUntil([&] { return FClient->Status() == gcs_Online; }));
        // The inbound channel failing before the first login makes the client log in again.
        if (c.Path != "/dv/ir") {
            // Two logins are expected after an /dv/or rejection and one after a ping or login
            // rejection; the /dv/ir cases skip the count.
            EXPECT_EQ(FGate->Logins(), c.Path == "/dv/or" ? 2 : 1);
        }
    }
}

// A closed server comes first in the port list. The first try fails, rotation moves on to the
// gateway's port, and the try count is 0 again once online.
TEST_F(GateClientTest, OnlyTheSecondPortOpenIsFoundByRotation) {
    TdvTestHttpServer closed(false);
    Make(dvClock(), {closed.Port(), FGate->Port()});
    ASSERT_TRUE(LogIn());
    EXPECT_EQ(FClient->GatePort(), FGate->Port());
    EXPECT_EQ(FClient->ConnectionTry(), 0);
    EXPECT_GE(StatusCount(gcs_ConnectionError), 1);
}

// After the restart the client gets a new UID from a second login rather than keeping the old
// session.
TEST_F(GateClientTest, AGatewayRestartedMidStreamGetsANewLoginByItself) {
    Make();
    ASSERT_TRUE(LogIn());
    const uint32_t first = FClient->MyUID();
    FGate->Restart();
    ASSERT_TRUE(RunUntil([&] { return StatusCount(gcs_ConnectionError) >= 1; }));
    ASSERT_TRUE(RunUntil(
        [&] { return FGate->Logins() == 2 && FClient->Status() == gcs_Online && FClient->Ready(); }));
    EXPECT_NE(FClient->MyUID(), first);
    EXPECT_EQ(FClient->MyUID(), FGate->LastUID());
    EXPECT_TRUE(FClient->SendData(8));
}

// While the gateway answers, each move of 10100 ms brings one ping. Once the gateway falls silent,
// the input limit ends the session with a connection error.
TEST_F(GateClientTest, InactivityLimitsFireOnTheClockWhenTheGatewayFallsSilent) {
    TdvFakeClock& clock = FClock;
    Make(clock);
    ASSERT_TRUE(LogIn());
    const auto advance = [this](uint64_t aMs) { return Advance(aMs); };
    // Advance(0) waits until the client sleeps on the clock before the first move.
    ASSERT_TRUE(advance(0));
    // Pings keep the output alive while the gateway answers them.
    for (int i = 0; i < 3; ++i) {
        const size_t pings = FGate->Received().size();
        // The last write has been confirmed, so its time does not move under the next tick.
        ASSERT_TRUE(RunUntil([&] { return FClient->State().OutputState != outs_Send; }));
        ASSERT_TRUE(advance(10100));
        const auto st = FClient->State();
        ASSERT_TRUE(FGate->WaitFor([&](const auto& r) { return r.size() > pings; }))
            << i << " now " << clock.NowMs() << " out " << st.LastOutput << " ping " << st.LastPing << " in "
            << st.LastInput << " left " << st.LeftToSend << " ready " << st.OutputReady << " login "
            << FClient->LoginStatus() << " pingout " << st.PingOutCnt;
        // The ping carries the client's own UID.
        EXPECT_EQ(FGate->Received().back().Bytes, GatePingPackage(FClient->MyUID()));
        // Its echo is in before the clock moves on.
        ASSERT_TRUE(
            RunUntil([&] { return FClient->State().LastInput == static_cast<int64_t>(clock.NowMs()); }));
    }
    EXPECT_EQ(StatusCount(gcs_ConnectionError), 0);
    // Silent: pings go out and no answer comes; after 45 s without input the channels are reset.
    FGate->SetSilent(true);
    // At most five moves of 10100 ms, 50500 ms in all, which is past 45 s without input.
    for (int i = 0; i < 5 && StatusCount(gcs_ConnectionError) == 0; ++i)
        ASSERT_TRUE(advance(10100));
    const auto st = FClient->State();
    ASSERT_TRUE(RunUntil([&] { return StatusCount(gcs_ConnectionError) >= 1; }))
        << " now " << clock.NowMs() << " out " << st.LastOutput << " in " << st.LastInput << " login "
        << FClient->LoginStatus() << ::testing::PrintToString(FLog);
    // The input limit fired (with the output's too when a ping's write came late on a slow machine).
    EXPECT_TRUE(Logged("#TIMEOUT! max.INPUT " + std::to_string(FClient->MyUID()) + " (") ||
                Logged("#TIMEOUT! INPUT and OUTPUT " + std::to_string(FClient->MyUID()) + " ("));
}

// With no answers and no new connections, about 18 moves of 10100 ms pass 180 s without contact;
// the loop allows up to 60.
TEST_F(GateClientTest, NoContactFor180SecondsGivesUpTheLogin) {
    Make(FClock);
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(Advance(0));
    // The gateway falls silent and refuses new connections: the channels are reset and the retries
    // fail, until three minutes without contact end the login.
    FGate->SetSilent(true);
    FGate->Server().Refuse();
    for (int i = 0; i < 60 && StatusCount(gcs_Offline) == 0; ++i)
        ASSERT_TRUE(Advance(10100));
    ASSERT_TRUE(RunUntil([&] { return StatusCount(gcs_Offline) >= 1; }));
    EXPECT_GE(StatusCount(gcs_ConnectionError), 1) << "soft failures came first";
    EXPECT_FALSE(FClient->State().LoggedIn);
    // The manager's last status is Disconnected.
    EXPECT_EQ(FManager.Statuses().back(), manager_Disconnected);
}

// A connection-thread handler can switch off the main-thread step and ask for the background
// thread. The background handler runs inside its own thread and can ask for a main-thread step of
// its own.
TEST_F(GateClientTest, ConnectionAndMainThreadHandlersAndTheBackgroundThread) {
    Make();
    TRtcGCThread back;
    // The background thread is attached to the client before the login.
    FClient->SetBackThread(&back);
    std::atomic<int> conCalls{0}, backCalls{0}, backGuiCalls{0};
    std::atomic<bool> backGuiOnMain{true};
    // The connection-thread handler keeps the main-thread one from running but wants the background.
    FClient->Handlers(gevAfterLoggedIn).ConState = [&](TdvHttpGateClient*, TdvGateClientStateInfo* aState,
                                                       bool& aWantGui, bool& aWantBack) {
        EXPECT_TRUE(aState->LoggedIn);
        ++conCalls;
        aWantGui = false;
        aWantBack = true;
    };
    back.AfterLoggedIn = [&](TdvHttpGateClient*, TdvGateClientStateInfo* aState, bool& aWantGui) {
        EXPECT_TRUE(back.InsideThread());
        EXPECT_EQ(aState->MyUID, FGate->LastUID());
        ++backCalls;
        aWantGui = true;
    };
    back.AfterLoggedInGUI = [&](TdvHttpGateClient*, TdvGateClientStateInfo*) {
        backGuiOnMain = backGuiOnMain && dvIsMainThread();
        ++backGuiCalls;
    };
    FClient->SetAutoLogin(true);
    ASSERT_TRUE(RunUntil([&] { return backGuiCalls >= 1 && FClient->Ready(); }));
    // Every echo of the own UID raises AfterLoggedIn again while the status is not online (the
    // client's own main-thread handler that would report it is suppressed here).
    ASSERT_TRUE(RunUntil([&] { return backCalls.load() == conCalls.load(); }));
    EXPECT_GE(conCalls.load(), 1);
    EXPECT_TRUE(backGuiOnMain.load());
    EXPECT_EQ(StatusCount(gcs_Online), 0) << "the client's own main-thread handler did not run";
    // Without handlers nothing is posted.
    EXPECT_FALSE(back.Post_ReadyAfterReset(FClient.get(), FClient->State()));
    // back is a local that goes before the fixture's client, so it is detached here.
    FClient->SetBackThread(nullptr);
}

// The connection thread blocks waiting for a main-thread job that nothing runs. Destroying the
// client must run that job itself and finish.
TEST_F(GateClientTest, DestroyingWhileAMainThreadHandlerWaitsDoesNotDeadlock) {
    Make();
    std::atomic<bool> waiting{false};
    FClient->Handlers(gevAfterLoggedIn).ConState = [&](TdvHttpGateClient*, TdvGateClientStateInfo*,
                                                       bool& aWantGui, bool&) {
        waiting = true;
        aWantGui = true; // the connection thread now waits for the main thread, which does not run
    };
    FClient->SetAutoLogin(true);
    // Not through the main loop: its jobs must not run before the destructor.
    for (int i = 0; i < 4000 && !waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(waiting.load());
    FClient.reset(); // runs the waiting main-thread job while it waits for the connections
    SUCCEED();
}

// SetActive(false) on a client that never connected leaves it Offline with no status event, and
// the client is destroyed without any login.
TEST_F(GateClientTest, ANeverConnectedClientIsDestroyedAndActiveFalseWhileOfflineDoesNothing) {
    Make();
    FClient->SetActive(false);
    EXPECT_EQ(FClient->Status(), gcs_Offline);
    EXPECT_TRUE(FStatuses.empty());
    FClient.reset();
}

} // namespace

// ---- the client against the real gateway peer

class GateClientPeerTest : public GateClientTest {
protected:
    // Uses the peer's ports unless a list is given, and replaces the shared key with the peer's.
    void MakeFor(TdvTestPeer& aPeer, std::vector<uint16_t> aPorts = {}) {
        Make(dvClock(), aPorts.empty() ? aPeer.Ports() : aPorts);
        FClient->SetGatePrimaryKey(aPeer.PrimaryKey());
    }
};

// Against a real peer process: the UID lies in 1..999999, and after a kill and restart the client
// logs in again by itself.
TEST_F(GateClientPeerTest, LogsInAndComesBackWithANewLoginAfterThePeerIsKilledAndRestarted) {
    TdvTestPeer peer;
    MakeFor(peer);
    ASSERT_TRUE(LogIn()) << peer.Log();
    const uint32_t first = FClient->MyUID();
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, 999999u);
    EXPECT_EQ(FClient->MyIP(), "127.0.0.1");
    // Pings a UID other than its own, because the client's own UID is refused.
    EXPECT_TRUE(FClient->PingConnection(first == 1 ? 2 : 1));
    peer.Kill();
    ASSERT_TRUE(RunUntil([&] { return StatusCount(gcs_ConnectionError) + StatusCount(gcs_Offline) >= 1; }));
    peer.Restart();
    ASSERT_TRUE(RunUntil([&] { return FClient->Status() == gcs_Online && FClient->Ready(); })) << peer.Log();
    EXPECT_GE(FManager.FLoggedIn.load(), 2) << "a new login";
    EXPECT_TRUE(FClient->SendData(8));
}

TEST_F(GateClientPeerTest, OnlyTheSecondPortOpenIsFoundByRotation) {
    TdvTestHttpServer closed(false);
    TdvTestPeer peer(TdvTestPeerOptions{{0}, {}});
    MakeFor(peer, {closed.Port(), peer.Port()});
    ASSERT_TRUE(LogIn()) << peer.Log();
    EXPECT_EQ(FClient->GatePort(), peer.Port());
}

// Runs the dvtool gate command. It exits 0 with the UID, the address seen, ten pings and an
// average; it exits 1 when nothing listens; and it exits 2 for port 99999, which is above 65535.
TEST_F(GateClientPeerTest, DvtoolGateLogsInPingsTenTimesAndLogsOut) {
    TdvTestPeer peer;
    TdvTestProcess dvtool({DV_DVTOOL, "gate", peer.Host() + ":" + std::to_string(peer.Port())});
    ASSERT_EQ(dvtool.Wait(), 0) << dvtool.Output() << peer.Log();
    const std::string output = dvtool.Output();
    EXPECT_NE(output.find("UID: "), std::string::npos) << output;
    EXPECT_NE(output.find("Address seen by the gateway: 127.0.0.1\n"), std::string::npos) << output;
    for (int i = 1; i <= 10; ++i)
        EXPECT_NE(output.find("ping " + std::to_string(i) + ": "), std::string::npos) << output;
    EXPECT_EQ(output.find("no answer"), std::string::npos) << output;
    EXPECT_NE(output.find("average of 10: "), std::string::npos) << output;

    TdvTestHttpServer closed(false);
    TdvTestProcess refused({DV_DVTOOL, "gate", "127.0.0.1:" + std::to_string(closed.Port())});
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.Output().find("no login at 127.0.0.1:"), std::string::npos) << refused.Output();
    TdvTestProcess bad({DV_DVTOOL, "gate", "127.0.0.1:99999"});
    EXPECT_EQ(bad.Wait(), 2);
}
