/*
 * Runs a gateway client over two HTTP connections: one keeps a long-running inbound request that
 * streams decrypted packages to the parser, and the other posts encrypted outbound chunks taken
 * from a send queue. A login starts with a ping on the inbound connection that returns the
 * client's address. A login post on the outbound connection follows, and its encrypted reply
 * yields a UID; each connection then posts its reset request, and the client becomes active once
 * both have moved data. Failures either reconnect keeping the login (soft) or go offline and
 * perhaps log in again (hard), while a timer counts retries and timeouts. CS guards login state,
 * keys, buffers and the state snapshot; events reach owner handlers, the main thread and an
 * optional background thread, and a running-handler count lets shutdown wait for them.
 */
#include "dvGateCli.h"

#include "Device/dvDevice.h"
#include "Runtime/dvEvent.h"
#include "Runtime/dvMainThread.h"
#include "Runtime/dvThreadPool.h"
#include "Runtime/dvTimer.h"
#include "dvCrypt.h"
#include "dvGateCliThread.h"
#include "dvGateKeys.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>

namespace {

// A valid UID lies in 1..kMaxUID; the login reply may instead carry kBadUID or kUIDCrcError, each
// logged with its own message before a soft failure.
constexpr uint32_t kMaxUID = 999999;
constexpr uint32_t kBadUID = 1000000;
constexpr uint32_t kUIDCrcError = 1000001;
constexpr uint64_t kHandshakeReadLimit = 1024; // a reply larger than this is not waited for
// A ping reply body must hold 3 to 256 bytes; a shorter one retries the attempt softly, a longer
// one fails the login hard.
constexpr size_t kPingReplyMin = 3;
constexpr size_t kPingReplyMax = 256;
// A login reply body below 4 bytes causes a soft failure before any decryption is tried.
constexpr size_t kLoginReplyMin = 4;
// Pause taken once after Shutdown's wait times out and the timeout is logged.
constexpr uint64_t kReleaseStepMs = 50;

TBytes CodeBytes(std::string_view aText) {
    return dvGateKeyBytes(aText);
}

// Copies bytes one to one into a string with no decoding; embedded zero bytes are kept.
std::string CodeText(const TBytes& aBytes) {
    return std::string(aBytes.begin(), aBytes.end());
}

// Seconds in the shortest general form with "." as the decimal point.
std::string Seconds(int64_t aMs) {
    // Example: 1500 ms gives "1.5" and 60000 ms gives "60"; %g keeps six significant digits, so
    // 1234567 ms prints as "1234.57".
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(aMs) / 1000.0);
    return text;
}

// Conflict and precondition-failed are the two rejections whose body carries a reason; every other
// status keeps the transport's own status text.
bool IsRejected(int aStatus) {
    return aStatus == GATE_HTTP_STATUS_CONFLICT || aStatus == GATE_HTTP_STATUS_PRECONDITION_FAILED;
}

// A rejection's body becomes the response's status text.
void TakeRejectionText(TdvHttpRequest& aRequest) {
    // Acts only once the response is complete and rejected; an empty body leaves the existing
    // status text in place.
    TdvHttpResponseInfo& response = aRequest.Response();
    if (!response.Done || !IsRejected(response.StatusCode))
        return;
    const TBytes body = aRequest.Read();
    if (!body.empty())
        response.StatusText = CodeText(body);
}

// A byte queue read from the front.
class TByteQueue {
public:
    // Bytes before FPos are consumed but kept until Skip drops or compacts them, so Size and View
    // cover only the unread tail from FPos on.
    size_t Size() const { return FBytes.size() - FPos; }
    bool Empty() const { return Size() == 0; }
    void Add(const TBytes& aBytes) { FBytes.insert(FBytes.end(), aBytes.begin(), aBytes.end()); }
    // The span points into FBytes and stays valid only until the next Add, Skip or Clear.
    std::span<const uint8_t> View() const { return {FBytes.data() + FPos, Size()}; }
    // Asking for more than Size returns only what is there; e.g. Take(10) on 4 unread bytes
    // returns 4 and empties the queue.
    TBytes Take(size_t aCount) {
        aCount = std::min(aCount, Size());
        TBytes out(FBytes.begin() + FPos, FBytes.begin() + FPos + aCount);
        Skip(aCount);
        return out;
    }
    // Skipping everything resets to an empty vector. Otherwise the front is erased only when over
    // 1 MiB (1 << 20) is consumed and that is more than half the storage: FPos 1.5 MiB of 2 MiB
    // erases, FPos 1.5 MiB of 4 MiB waits. This keeps erase cost rare while bounding dead space.
    void Skip(size_t aCount) {
        FPos += std::min(aCount, Size());
        if (FPos == FBytes.size()) {
            FBytes.clear();
            FPos = 0;
        } else if (FPos > 1 << 20 && FPos * 2 > FBytes.size()) {
            FBytes.erase(FBytes.begin(), FBytes.begin() + FPos);
            FPos = 0;
        }
    }
    void Clear() {
        FBytes.clear();
        FPos = 0;
    }

private:
    TBytes FBytes;
    size_t FPos = 0;
};

// A package received in parts, gathered by its key.
struct TRcvEntry {
    // Filled from the first part seen for a key: the header fields are copied only while the entry
    // is still empty with zero TotalSize, and Bytes then collects each later part's payload in
    // arrival order.
    uint16_t InternalCommand = 0;
    uint16_t Command = 0;
    uint32_t ModuleID = 0;
    uint32_t ModuleItemID = 0;
    uint32_t UIDSender = 0;
    uint32_t UIDReceiver = 0;
    int64_t TotalSize = 0;
    TBytes Bytes;
};

// Every connection status other than the three listed, gcs_Online included, reports manager_Login.
TGateModuleManagerCliStatus ManagerStatusOf(TGateConnectionStatus aStatus) {
    switch (aStatus) {
    case gcs_Offline:
        return manager_Disconnected;
    case gcs_Connecting:
        return manager_Connecting;
    case gcs_ConnectionError:
        return manager_ConnectionError;
    default:
        return manager_Login;
    }
}

} // namespace

// ---- the client's inner state

struct TdvHttpGateClient::TImpl {
    // Both HTTP connections share the given pool; the ping timer runs on the same clock that Now
    // reads.
    TImpl(TdvHttpGateClient& aClient, TdvClock& aClock, TdvThreadPool& aPool)
        : C(aClient), Clock(aClock), Pool(aPool), ClientIN(std::make_unique<TdvHttpClient>(aPool)),
          ClientOUT(std::make_unique<TdvHttpClient>(aPool)), FPingTimer(aClock) {}

    TdvHttpGateClient& C;
    TdvClock& Clock;
    TdvThreadPool& Pool;

    std::mutex CS;  // login state, keys, UID, buffers, the state object
    std::mutex ECS; // running-handler counters of the placeholder and connectionless kinds
    // Guards every access to the connection record C.FInfo (server code, UID, login data); it is
    // taken on its own and never held together with CS in these methods.
    std::mutex InfoLock;
    // Set when queued output, a reset or shutdown should be noticed, and reset by Flush once the
    // queue drains; OutboundSent tries a second flush while it is set.
    TdvEvent FEV;

    // ClientIN carries the ping and the inbound stream; ClientOUT carries the login and the
    // outbound stream.
    std::unique_ptr<TdvHttpClient> ClientIN, ClientOUT;
    // The four request objects are created once and reposted by PostRequest; their callbacks are
    // wired in SetupRequests.
    std::shared_ptr<TdvHttpRequest> DataLogin1 = std::make_shared<TdvHttpRequest>();
    std::shared_ptr<TdvHttpRequest> DataLogin2 = std::make_shared<TdvHttpRequest>();
    std::shared_ptr<TdvHttpRequest> DataIN = std::make_shared<TdvHttpRequest>();
    std::shared_ptr<TdvHttpRequest> DataOUT = std::make_shared<TdvHttpRequest>();
    std::shared_ptr<TdvHttpFaultInjector> Faults;

    // Stateful ciphers keyed with the session key at login and re-initialised at each stream
    // reset, so bytes must be crypted strictly in send or receive order under CS.
    TRtcCrypt FCryIn, FCryOut;
    // FBuffIn holds decrypted bytes not yet parsed; FBuffOut holds plain packages waiting to be
    // encrypted and sent.
    TByteQueue FBuffIn, FBuffOut;
    // Partly received packages keyed by package ID until their last part arrives.
    std::map<uint32_t, TRcvEntry> FBuffRcv;
    TGateClientDataPackage FData;      // the inbound strand's alone
    // Points into ProcessInput's local copy of the buffer, so it is valid only during that parse.
    std::span<const uint8_t> FPayload; // the payload of the package being parsed
    // Snapshot returned by State and handed to handlers; its counters and times are written under
    // CS.
    TdvGateClientStateInfo FState;

    // A login moves Offline, Relogin, Login, Connect, Active; Retry marks a pending reconnect
    // after a soft failure. Checks such as >= gls_Connect rely on this enum order.
    TdvGateLoginStatus FLoginStatus = gls_Offline;
    // -1 means no retry is pending; a positive value counts ticks until Tick reconnects or logs in
    // again.
    int FAutoRetry = -1;
    // Set by a soft failure that came before the login finished, so Reconnect repeats the whole
    // handshake instead of only the stream resets.
    bool FNeedLogin = false;
    // FMyIP is the address text from the ping reply; FMyKey is the session key derived from it at
    // login, and FLoginKey keeps the login key.
    std::string FMyIP, FMyKey, FLoginKey;
    uint32_t FMyUID = 0;
    // Server code seen at the last login; a change clears the stored UID before the next login.
    std::string LastServerCode;
    uint32_t LastConnectionUID = 0;
    // Clock time, truncated to 32 bits and never 0 once set, of the last gateway switch; 0 means
    // none is recorded.
    uint32_t LastGatewayChange = 0;
    // A channel lost again before it moved data again counts a reset, which lengthens the next
    // retry delay.
    bool FInputWasLost = false, FOutputWasLost = false;
    int FInputReset = 0, FOutputReset = 0;
    // Set by a stream reset so the next ReadyToSend first raises ReadyAfterReset.
    bool FWasReset = false;
    // AfterLoggedIn was raised since the channels last came up; an echo raises it only when not.
    bool FLoggedInReported = false;
    // Cleared at each Connect; PostFlush does nothing while it is set.
    bool FBlocking = false;
    std::string FGateAddr;
    uint16_t FGatePort = 0;
    // The response status text of the last failing request of each connection.
    std::string StatusTextIN, StatusTextOUT;

    // Bytes still allowed in the current outbound request body; FSpaceToSend turns false once
    // chunks use them up.
    int64_t FReqToSend = 0;
    bool FSpaceToSend = false;
    // True while a chunk or a new outbound request is on its way, until OutboundSent clears it, so
    // Flush writes one chunk at a time.
    bool FNowSending = false;
    // FDataWaiting means FBuffOut holds unsent bytes; FNeedOutput means output is wanted, and
    // either keeps the idle ping from being queued.
    bool FDataWaiting = false;
    bool FNeedOutput = false;
    // Bytes still missing before the parser can progress; while positive, ProcessInput returns it
    // without parsing.
    int64_t FNeedInput = 0;

    // write-speed limiter, the outbound strand's alone
    int64_t FWriteTime = 0, FWriteCount = 0, FWriteMax = 0;

    // Counts of running handlers per origin; Shutdown waits until all four are zero.
    std::atomic<int> FInsideEventIN{0}, FInsideEventOUT{0};
    int FInsideEventDummy = 0, FInsideEventMain = 0; // under ECS
    // Notified each time a counted handler ends.
    std::condition_variable_any FEventsIdle;

    TdvTimer FPingTimer;
    std::unique_ptr<TkzDeviceInfoHandler> FDeviceInfoHandler;
    // Clock time of the last status report.
    std::atomic<int64_t> FStatusTime{0};
    std::mutex FThreadLock; // keeps the background thread while an event posts to it

    int64_t Now() { return static_cast<int64_t>(Clock.NowMs()); }
    bool Destroying() const { return C.FDestroying.load(); }
    // Reads the status under CS; callers that act on it check again under CS, since it may change
    // right after.
    TdvGateLoginStatus LoginStatus() {
        std::lock_guard lock(CS);
        return FLoginStatus;
    }
    bool AtLeastConnect() { return LoginStatus() >= gls_Connect; }
    // The connection whose strand runs the calling code, or nullptr.
    TdvHttpClient* CurrentSender() const {
        // Tells which connection's strand runs the caller, so events raised from public calls
        // carry that sender.
        if (ClientIN && ClientIN->InsideEvents())
            return ClientIN.get();
        if (ClientOUT && ClientOUT->InsideEvents())
            return ClientOUT.get();
        return nullptr;
    }
    // Writes only when the given switch is on and an OnLog handler is set.
    void Log(bool aSwitch, const std::string& aLine) {
        if (aSwitch && C.OnLog)
            C.OnLog(aLine);
    }

    // -- configuration of the connections
    void SetupRequests();
    void Disconnect(TdvHttpClient& aClient);
    void ApplyConnection(TdvHttpClient& aClient, bool aForce);
    void TakeGateway();
    // Posts aRequest to aName from the connection's own strand, where its head may change.
    void PostRequest(TdvHttpClient& aClient, const std::shared_ptr<TdvHttpRequest>& aRequest,
                     const char* aMethod, const char* aName);

    // -- lifecycle (Part of the login)
    void Connect(TdvHttpClient* aSender);
    void Reconnect();
    void SoftFailure(TdvHttpClient* aSender);
    void HardFailure(TdvHttpClient* aSender);
    void NoteResetPoint(TdvHttpClient* aSender);
    void CountLoss(TdvHttpClient* aSender);
    void Tick();
    void ReportStatus(TGateConnectionStatus aStatus);

    // -- handshake
    void PingReply(TdvHttpRequest& aRequest);
    void BuildLogin(TdvHttpRequest& aRequest);
    void LoginReply(TdvHttpRequest& aRequest);
    void HandshakeRejected(TdvHttpRequest& aRequest, TdvHttpClient* aSender, bool aPingTooLong);
    bool BecomeActive(); // under CS; true when it just became active

    // -- streams
    void ResetInput();  // under CS
    void ResetOutput(); // under CS
    bool Queue(const TBytes& aPackage);
    // The keep-alive ping for the own UID; aWhenIdle: only while nothing else is on its way.
    bool QueuePing(bool aWhenIdle);
    void PostFlush();
    bool Flush();
    void WriteLimit(int64_t aBytes);
    void BeginOutbound(TdvHttpRequest& aRequest);
    void OutboundSent(TdvHttpRequest& aRequest);
    void OutboundReply(TdvHttpRequest& aRequest);
    void BeginInbound(TdvHttpRequest& aRequest);
    void InboundReceived(TdvHttpRequest& aRequest);
    void SetStatusText(TdvHttpClient* aSender, const std::string& aText);
    int64_t ProcessInput(TdvHttpClient* aSender);
    bool JoinParts(); // the current package with its buffered parts; true when it came from an entry
    void Dispatch(TdvHttpClient* aSender, int64_t& aResult, bool& aStop);
    void ServerCommand(bool& aHandled);
    void ServerData(bool& aHandled);
    void HandleServerData(TGateClientDataPackage* aData);
    void DeviceChanged();

    // -- events
    void RaiseState(TdvGateClientEventKind aEvent, TdvHttpClient* aSender);
    void RaiseData(TdvHttpClient* aSender);
    void CountIn(TdvHttpClient* aSender, int aDelta);
    bool EventsIdle();
    bool CallState(const TdvGateClientHandlers& aHandlers, TdvGateClientStateInfo& aState);
    bool CallData(const TdvGateClientHandlers& aHandlers);
    void PostBack(TdvGateClientEventKind aEvent, const TdvGateClientStateInfo& aState);
};

// ---- creation and destruction

TdvHttpGateClient::TdvHttpGateClient(std::unique_ptr<TdvGateClientInfo> aInfo, TdvClock& aClock,
                                     TdvThreadPool* aPool)
    : FGateFileName("/dv/"), FInfo(std::move(aInfo)) {
    // A connection record is required, since login data, the UID and the server code all live in
    // it.
    if (!FInfo)
        throw ERtcGateClient("TdvHttpGateClient: a connection record is required");
    // Without a given pool the process-wide dvThreadPool is used; SetupRequests then wires the
    // request and connection callbacks into TImpl.
    FImpl = std::make_unique<TImpl>(*this, aClock, aPool ? *aPool : dvThreadPool());
    FImpl->SetupRequests();
    // Makes a main-thread handler that reports a fixed status, e.g. BeforeLogIn reports Connecting
    // and StreamReset reports ConnectionError; these fill the GuiState slots so the status follows
    // login events by default.
    const auto report = [this](TGateConnectionStatus aStatus) {
        return [this, aStatus](TdvHttpGateClient*, TdvGateClientStateInfo*) { FImpl->ReportStatus(aStatus); };
    };
    FHandlers[gevBeforeLogIn].GuiState = report(gcs_Connecting);
    FHandlers[gevAfterLoggedIn].GuiState = report(gcs_Online);
    FHandlers[gevAfterLoginFail].GuiState = report(gcs_ConnectionError);
    FHandlers[gevStreamReset].GuiState = report(gcs_ConnectionError);
    FHandlers[gevAfterLogOut].GuiState = report(gcs_Offline);
    // Server data reaches HandleServerData on the main thread by default, which hands whole
    // packages to the module manager.
    FHandlers[gevDataReceived].GuiData = [this](TdvHttpGateClient*, TGateClientDataPackage* aData) {
        FImpl->HandleServerData(aData);
    };
    // Device changes resend the device and session codes while online.
    FImpl->FDeviceInfoHandler = std::make_unique<TkzDeviceInfoHandler>(
        [this](TkzDeviceInfoHandler*, TkzDeviceInfo*) { FImpl->DeviceChanged(); });
}

// Shutdown first, so no callback runs into connections that are being destroyed.
TdvHttpGateClient::~TdvHttpGateClient() {
    Shutdown();
    FImpl->ClientIN.reset();
    FImpl->ClientOUT.reset();
}

void TdvHttpGateClient::Shutdown() {
    // The exchange makes a second call, e.g. the destructor after an explicit Shutdown, return at
    // once.
    if (FDestroying.exchange(true))
        return;
    // Relogin and ticks stop first; the manager, the device handler and the background thread are
    // then detached before the connections close.
    FAutoRelogin = false;
    FImpl->FPingTimer.Stop();
    FStatus = gcs_Destroying;
    if (TdvGateClientManagerHooks* manager = FModuleManager.exchange(nullptr))
        manager->SetClient(nullptr);
    FImpl->FDeviceInfoHandler.reset();
    SetBackThread(nullptr);
    TImpl& impl = *FImpl;
    // Wakes anything waiting on the event before the connections are released.
    impl.FEV.Set();
    // Each connection drops its requests and closes; the wait keeps the main thread's jobs running so
    // a handler waiting for the main thread can end.
    impl.ClientIN->SkipRequests();
    impl.ClientOUT->SkipRequests();
    // Each connection gets GATE_CLOSE_WAIT to release; the handler wait then uses the real clock
    // rather than the client's clock.
    const bool released = impl.ClientIN->Release(GATE_CLOSE_WAIT) && impl.ClientOUT->Release(GATE_CLOSE_WAIT);
    const bool idle = dvWaitFor([&] { return impl.EventsIdle(); }, GATE_CLOSE_WAIT, dvRealClock());
    if (!released || !idle) {
        impl.Log(true, "TdvHttpGateClient.Destroy - ReleaseClients (" + impl.FGateAddr + ":" +
                           std::to_string(impl.FGatePort) + ") TIMEOUT!");
        dvRealClock().Sleep(kReleaseStepMs);
    }
}

// Each request's callbacks run on its connection's strand. Every transport failure, a failed
// connect or a lost connection, records its message as that channel's status text and takes the
// soft path, which turns hard only after a long silence.
void TdvHttpGateClient::TImpl::SetupRequests() {
    DataLogin1->OnDataReceived = [this](TdvHttpRequest& r) { PingReply(r); };
    DataLogin2->OnBeginRequest = [this](TdvHttpRequest& r) { BuildLogin(r); };
    DataLogin2->OnDataReceived = [this](TdvHttpRequest& r) { LoginReply(r); };
    DataOUT->OnBeginRequest = [this](TdvHttpRequest& r) { BeginOutbound(r); };
    DataOUT->OnDataSent = [this](TdvHttpRequest& r) { OutboundSent(r); };
    DataOUT->OnDataReceived = [this](TdvHttpRequest& r) { OutboundReply(r); };
    DataIN->OnBeginRequest = [this](TdvHttpRequest& r) { BeginInbound(r); };
    DataIN->OnDataReceived = [this](TdvHttpRequest& r) { InboundReceived(r); };
    for (auto* client : {ClientIN.get(), ClientOUT.get()}) {
        client->OnConnectFail = [this](TdvHttpClient& c, const TdvHttpFailure& f) {
            SetStatusText(&c, f.Message());
            SoftFailure(&c);
        };
        client->OnConnectLost = [this](TdvHttpClient& c, const TdvHttpFailure& f) {
            SetStatusText(&c, f.Message());
            SoftFailure(&c);
        };
    }
    for (auto* request : {DataLogin1.get(), DataLogin2.get(), DataIN.get(), DataOUT.get()}) {
        request->OnResponseAbort = [this](TdvHttpRequest& r, const TdvHttpFailure& f) {
            r.Response().StatusText = f.Message();
            SetStatusText(r.Client(), f.Message());
            SoftFailure(r.Client());
        };
    }
}

// ---- configuration

std::string TdvHttpGateClient::GateAddr() {
    // Lazily fills an empty address from the gateway list: the current entry when it has both
    // address and port, else the entry GetNext moves to; if neither exists the empty address is
    // returned.
    std::lock_guard lock(FImpl->CS);
    if (FImpl->FGateAddr.empty()) {
        if ((!FGateways.CurrentAddr().empty() && FGateways.CurrentPort() != 0) || FGateways.GetNext())
            FImpl->FGateAddr = FGateways.CurrentAddr();
    }
    return FImpl->FGateAddr;
}

void TdvHttpGateClient::SetGateAddr(const std::string& aValue) {
    // Trims only spaces: "  host " becomes "host", and an all-space value becomes empty so
    // GateAddr fills it from the gateway list again.
    std::lock_guard lock(FImpl->CS);
    const auto first = aValue.find_first_not_of(' ');
    const auto last = aValue.find_last_not_of(' ');
    FImpl->FGateAddr = first == std::string::npos ? std::string() : aValue.substr(first, last - first + 1);
}

// Same lazy fill as GateAddr, with 0 meaning no port is set.
uint16_t TdvHttpGateClient::GatePort() {
    std::lock_guard lock(FImpl->CS);
    if (FImpl->FGatePort == 0) {
        if ((!FGateways.CurrentAddr().empty() && FGateways.CurrentPort() != 0) || FGateways.GetNext())
            FImpl->FGatePort = FGateways.CurrentPort();
    }
    return FImpl->FGatePort;
}

void TdvHttpGateClient::SetGatePort(uint16_t aValue) {
    std::lock_guard lock(FImpl->CS);
    FImpl->FGatePort = aValue;
}

// Always stores a leading and a trailing slash: "dv" becomes "/dv/", "" becomes "/", and "/" stays
// "/".
void TdvHttpGateClient::SetGateFileName(const std::string& aValue) {
    std::string name = aValue;
    if (name.empty() || name.front() != '/')
        name.insert(name.begin(), '/');
    if (name.size() > 1 && name.back() != '/')
        name += '/';
    FGateFileName = name;
}

// The keys are read under CS by BuildLogin, so a change takes effect at the next login.
void TdvHttpGateClient::SetGatePrimaryKey(const std::string& aValue) {
    std::lock_guard lock(FImpl->CS);
    FGatePrimaryKey = aValue;
}

void TdvHttpGateClient::SetGateSecondaryKey(const std::string& aValue) {
    std::lock_guard lock(FImpl->CS);
    FGateSecondaryKey = aValue;
}

// Forwarded to the manager at once; DeviceChanged also compresses with this level.
void TdvHttpGateClient::SetCompressionLevel(TdvCompressionLevel aValue) {
    FCompressionLevel = aValue;
    if (TdvGateClientManagerHooks* manager = FModuleManager.load())
        manager->SetCompressionLevel(aValue);
}

std::string TdvHttpGateClient::GateCode() const {
    std::lock_guard lock(FImpl->InfoLock);
    return FInfo->ServerCode();
}

void TdvHttpGateClient::SetGateCode(const std::string& aValue) {
    std::lock_guard lock(FImpl->InfoLock);
    FInfo->SetServerCode(aValue);
}

// The old manager is unlinked before the new one is linked; setting the same one again does
// nothing.
void TdvHttpGateClient::SetModuleManager(TdvGateClientManagerHooks* aValue) {
    TdvGateClientManagerHooks* old = FModuleManager.exchange(aValue);
    if (old == aValue)
        return;
    if (old)
        old->SetClient(nullptr);
    if (aValue)
        aValue->SetClient(this);
}

// The swap is under FThreadLock so PostBack never posts to a thread being replaced; the old thread
// drops the client unless it is itself being destroyed.
void TdvHttpGateClient::SetBackThread(TRtcGCThread* aValue) {
    TRtcGCThread* old;
    {
        std::lock_guard lock(FImpl->FThreadLock);
        old = FThread;
        FThread = aValue;
    }
    if (old == aValue)
        return;
    if (old && !old->Destroying())
        old->RemoveClient(this);
    if (aValue)
        aValue->AddClient(this);
}

// The same injector goes to both connections.
void TdvHttpGateClient::SetFaultInjector(std::shared_ptr<TdvHttpFaultInjector> aInjector) {
    FImpl->Faults = aInjector;
    FImpl->ClientIN->SetFaultInjector(aInjector);
    FImpl->ClientOUT->SetFaultInjector(aInjector);
}

// ---- state

bool TdvHttpGateClient::Active() const {
    // Any status other than gls_Offline counts as active, pending retries included.
    return FImpl->LoginStatus() != gls_Offline;
}

bool TdvHttpGateClient::Ready() const {
    return FImpl->LoginStatus() == gls_Active;
}

TdvGateLoginStatus TdvHttpGateClient::LoginStatus() const {
    return FImpl->LoginStatus();
}

std::string TdvHttpGateClient::MyIP() const {
    std::lock_guard lock(FImpl->CS);
    return FImpl->FMyIP;
}

std::string TdvHttpGateClient::MyKey() const {
    std::lock_guard lock(FImpl->CS);
    return FImpl->FMyKey;
}

uint32_t TdvHttpGateClient::MyUID() const {
    std::lock_guard lock(FImpl->CS);
    return FImpl->FMyUID;
}

// Address and port come through GateAddr and GatePort, so they may be filled from the gateway
// list.
std::string TdvHttpGateClient::MyAddr() {
    const std::string addr = GateAddr();
    const uint16_t port = GatePort();
    return dvGateMyAddr(MyUID(), addr, port);
}

TdvGateClientStateInfo TdvHttpGateClient::State() const {
    std::lock_guard lock(FImpl->CS);
    return FImpl->FState;
}

// Counts partly received packages, not bytes.
size_t TdvHttpGateClient::ReceiveBufferLen() const {
    std::lock_guard lock(FImpl->CS);
    return FImpl->FBuffRcv.size();
}

// ---- activation

void TdvHttpGateClient::SetActive(bool aValue) {
    // Does nothing when already in the asked state. Activation runs the full login; deactivation
    // is a hard failure that also clears the try count and gateway-change time so the next Connect
    // starts fresh. With auto relogin on, that hard failure still schedules a new login.
    if (aValue == Active())
        return;
    TdvHttpClient* sender = FImpl->CurrentSender();
    if (aValue) {
        FImpl->Connect(sender);
    } else {
        FImpl->HardFailure(sender);
        FConnectionTry = 0;
        std::lock_guard lock(FImpl->CS);
        FImpl->LastGatewayChange = 0;
    }
}

// Turning auto login on also activates the client and turning it off deactivates it; during
// shutdown it only deactivates.
void TdvHttpGateClient::SetAutoLogin(bool aValue) {
    if (FAutoRelogin.exchange(aValue) == aValue)
        return;
    SetActive(aValue && !Destroying());
}

// A hard reset goes offline and, with auto relogin, logs in again later; a soft one reconnects
// keeping the login.
void TdvHttpGateClient::ResetStreams(bool aHardReset) {
    if (Destroying())
        return;
    if (aHardReset)
        FImpl->HardFailure(FImpl->CurrentSender());
    else
        FImpl->SoftFailure(FImpl->CurrentSender());
}

// Auto connect goes off first so the closed connection does not reopen by itself; pending requests
// are then dropped.
void TdvHttpGateClient::TImpl::Disconnect(TdvHttpClient& aClient) {
    aClient.SetAutoConnect(false);
    aClient.Disconnect();
    aClient.SkipRequests();
}

// Timeouts are set on each call; address, port and transport read under CS are applied only when
// forced or changed, e.g. Reconnect forces them on every fourth try.
void TdvHttpGateClient::TImpl::ApplyConnection(TdvHttpClient& aClient, bool aForce) {
    TdvHttpTimeouts timeouts;
    timeouts.ResolveMs = timeouts.ConnectMs = GATE_HTTP_CONNECT_TIMEOUT;
    timeouts.SendMs = timeouts.ResponseMs = timeouts.ReceiveMs = GATE_HTTP_TRANSFER_TIMEOUT;
    aClient.SetTimeouts(timeouts);
    std::string addr;
    uint16_t port;
    {
        std::lock_guard lock(CS);
        addr = FGateAddr;
        port = FGatePort;
    }
    const std::string portText = std::to_string(port);
    const TdvHttpTransport transport =
        C.FUseBlocking ? TdvHttpTransport::htBlocking : TdvHttpTransport::htAsync;
    // The connection is closed already; it takes the new configuration when it connects.
    if (aForce || aClient.ServerAddr() != addr || aClient.ServerPort() != portText ||
        aClient.Transport() != transport) {
        aClient.SetServer(addr, portText);
        aClient.SetTransport(transport);
    }
}

// The package and the state take the gateway in use.
void TdvHttpGateClient::TImpl::TakeGateway() {
    // GateAddr and GatePort are read before CS is taken, since both take CS themselves.
    const std::string addr = C.GateAddr();
    const uint16_t port = C.GatePort();
    std::lock_guard lock(CS);
    FState.GateAddr = addr;
    FState.GatePort = port;
}

// The head is rewritten on each post because the request objects are reused; the begin handlers
// then append the channel query and set the real length. Inside the connection's own strand the
// post is direct, else it is queued with Run.
void TdvHttpGateClient::TImpl::PostRequest(TdvHttpClient& aClient,
                                           const std::shared_ptr<TdvHttpRequest>& aRequest,
                                           const char* aMethod, const char* aName) {
    const std::string name = C.RequestName(aName);
    const std::string method = aMethod;
    TdvHttpClient* client = &aClient;
    const auto post = [client, aRequest, name, method] {
        aRequest->Head.Method = method;
        aRequest->Head.FileName = name;
        aRequest->Head.ContentLength = 0;
        client->Post(aRequest);
    };
    if (aClient.InsideEvents())
        post();
    else
        aClient.Run(post);
}

// ---- connect, reconnect, failures

void TdvHttpGateClient::TImpl::Connect(TdvHttpClient* aSender) {
    // A full login: resets identity, counters and both streams, closes both connections, raises
    // BeforeLogIn, applies the gateway, then starts the handshake with a ping on ClientIN. Nothing
    // happens while still logged in.
    if (Destroying())
        return;
    {
        std::lock_guard lock(CS);
        if (FState.LoggedIn)
            return;
        const int64_t now = Now();
        FAutoRetry = -1;
        FInputWasLost = FOutputWasLost = false;
        FInputReset = FOutputReset = 0;
        FMyIP.clear();
        FMyKey.clear();
        FMyUID = 0;
        FState.MyUID = 0;
        FState.InputState = ins_Connecting;
        FState.OutputState = outs_Connecting;
        FState.PingInCnt = FState.PingOutCnt = 0;
        FState.LastInput = FState.LastContact = FState.LastOutput = FState.LastPing = now;
        FState.TotalSent = FState.TotalReceived = 0;
        FState.InputReady = FState.OutputReady = false;
        // Relogin marks the setup; if a BeforeLogIn handler changes the status, e.g. by
        // deactivating, the check below stops the login.
        FLoginStatus = gls_Relogin;
        ResetInput();
        ResetOutput();
    }
    Disconnect(*ClientIN);
    Disconnect(*ClientOUT);
    FEV.Set();
    TakeGateway();
    RaiseState(gevBeforeLogIn, aSender);
    ApplyConnection(*ClientIN, false);
    ApplyConnection(*ClientOUT, false);
    {
        std::lock_guard lock(CS);
        FBlocking = false; // neither proxy, WinHTTP nor SSL is offered
        if (Destroying() || FLoginStatus != gls_Relogin)
            return;
        FLoginStatus = gls_Login;
    }
    // Old requests are dropped, and auto connect lets the next post open the connection.
    for (auto* client : {ClientIN.get(), ClientOUT.get()}) {
        client->SkipRequests();
        client->SetAutoConnect(true);
    }
    FEV.Set();
    FEV.Reset();
    // A failure raised during the steps above may already have changed the status.
    if (LoginStatus() != gls_Login)
        return;
    PostRequest(*ClientIN, DataLogin1, "GET", GATE_REQUEST_PING);
}

// Keeps the login and restarts the streams, unless contact has been gone longer than
// GATE_TIMEOUT_NO_CONTACT, which hard-resets instead.
void TdvHttpGateClient::TImpl::Reconnect() {
    if (Destroying())
        return;
    int64_t lastContact;
    {
        std::lock_guard lock(CS);
        lastContact = FState.LastContact;
    }
    if (Now() - lastContact > GATE_TIMEOUT_NO_CONTACT) {
        C.ResetStreams(true);
        return;
    }
    Disconnect(*ClientIN);
    const int32_t tries = C.FConnectionTry.load();
    bool switchGateway;
    {
        std::lock_guard lock(CS);
        // max with 1 keeps a recorded time from being 0, which means unset.
        const uint32_t now = static_cast<uint32_t>(std::max<int64_t>(Now(), 1));
        if (LastGatewayChange == 0)
            LastGatewayChange = now;
        // The gateway changes on every fourth try counting from 0 (tries 0, 4, 8), after
        // GATE_PING_INTERVAL without a change, or when no gateway is set; if GetNext yields
        // nothing the current gateway stays.
        switchGateway = tries % 4 == 0 || now - LastGatewayChange > GATE_PING_INTERVAL || FGateAddr.empty() ||
                        FGatePort == 0;
        if (switchGateway) {
            LastGatewayChange = now;
            if (C.FGateways.GetNext()) {
                FGateAddr = C.FGateways.CurrentAddr();
                FGatePort = C.FGateways.CurrentPort();
            }
        }
    }
    // The same every-fourth-try rule forces the connection settings to be applied again.
    ApplyConnection(*ClientIN, tries % 4 == 0);
    Disconnect(*ClientOUT);
    ApplyConnection(*ClientOUT, tries % 4 == 0);
    FEV.Set();
    TakeGateway();
    bool login;
    {
        std::lock_guard lock(CS);
        if (Destroying())
            return;
        // With FNeedLogin the ping and login repeat; otherwise only both reset requests are posted
        // with the known UID.
        FLoginStatus = FNeedLogin ? gls_Login : gls_Connect;
        login = FNeedLogin;
        if (login) {
            FState.InputState = ins_Connecting;
            FState.OutputState = outs_Connecting;
            FState.PingInCnt = FState.PingOutCnt = 0;
            FState.InputReady = FState.OutputReady = false;
        }
    }
    for (auto* client : {ClientIN.get(), ClientOUT.get()}) {
        client->SkipRequests();
        client->SetAutoConnect(true);
    }
    FEV.Set();
    FEV.Reset();
    if (login) {
        PostRequest(*ClientIN, DataLogin1, "GET", GATE_REQUEST_PING);
    } else {
        PostRequest(*ClientIN, DataIN, "POST", GATE_REQUEST_OUTPUT_RESET);
        PostRequest(*ClientOUT, DataOUT, "POST", GATE_REQUEST_INPUT_RESET);
    }
}

// Reset counters and times of a failure (under CS).
void TdvHttpGateClient::TImpl::NoteResetPoint(TdvHttpClient* aSender) {
    // Records the byte totals where the failing channel stopped and how long each direction had
    // been silent, then turns that channel's status text into LastError with an "#IN " or "#OUT "
    // prefix, e.g. "Timeout" on ClientIN becomes "#IN Timeout". "OK", an empty text or a null
    // sender leave LastError empty.
    const int64_t now = Now();
    FState.InputResetAt = FState.OutputResetAt = 0;
    if (aSender && aSender == ClientOUT.get())
        FState.OutputResetAt = static_cast<int64_t>(FState.TotalSent);
    else if (aSender && aSender == ClientIN.get())
        FState.InputResetAt = static_cast<int64_t>(FState.TotalReceived);
    if (FState.LastInput > 0)
        FState.InputResetTime = now - FState.LastInput;
    if (FState.LastOutput > 0)
        FState.OutputResetTime = now - FState.LastOutput;
    FState.InputReady = FState.OutputReady = false;
    FState.LastError.clear();
    std::string* text = nullptr;
    const char* prefix = "";
    if (aSender && aSender == ClientIN.get()) {
        text = &StatusTextIN;
        prefix = "#IN ";
    } else if (aSender && aSender == ClientOUT.get()) {
        text = &StatusTextOUT;
        prefix = "#OUT ";
    }
    if (text && !text->empty() && *text != "OK")
        FState.LastError = prefix + *text;
    // The text is used once, so a later failure does not report it again.
    if (text)
        text->clear();
}

// Texts for any other client pointer, null included, are dropped.
void TdvHttpGateClient::TImpl::SetStatusText(TdvHttpClient* aSender, const std::string& aText) {
    std::lock_guard lock(CS);
    if (aSender == ClientIN.get())
        StatusTextIN = aText;
    else if (aSender == ClientOUT.get())
        StatusTextOUT = aText;
}

// Loss bookkeeping (under CS): a channel lost twice in a row counts a reset.
void TdvHttpGateClient::TImpl::CountLoss(TdvHttpClient* aSender) {
    // A null sender counts as a loss of both channels; e.g. two null-sender timeouts in a row with
    // no data between raise both reset counters to 1.
    const bool in = aSender != ClientOUT.get() || !aSender;
    const bool out = aSender != ClientIN.get() || !aSender;
    if (in) {
        if (FInputWasLost)
            ++FInputReset;
        FInputWasLost = true;
    }
    if (out) {
        if (FOutputWasLost)
            ++FOutputReset;
        FOutputWasLost = true;
    }
}

// Keeps the login (FState.LoggedIn) and schedules Reconnect, unless contact has been gone over
// GATE_TIMEOUT_NO_CONTACT, which escalates to HardFailure. A call while already retrying or
// offline does nothing.
void TdvHttpGateClient::TImpl::SoftFailure(TdvHttpClient* aSender) {
    {
        std::unique_lock lock(CS);
        if (FLoginStatus != gls_Offline && Now() - FState.LastContact > GATE_TIMEOUT_NO_CONTACT) {
            lock.unlock();
            HardFailure(aSender);
            return;
        }
    }
    if (Destroying())
        return;
    {
        std::lock_guard lock(CS);
        if (FLoginStatus == gls_Retry || FLoginStatus == gls_Offline)
            return;
        FLoginStatus = gls_Retry;
        FAutoRetry = -1;
        // If the handshake had not finished, the retry must log in again.
        FNeedLogin = !FState.LoggedIn;
        FLoggedInReported = false;
        NoteResetPoint(aSender);
        CountLoss(aSender);
    }
    Disconnect(*ClientIN);
    Disconnect(*ClientOUT);
    FEV.Set();
    {
        std::lock_guard lock(CS);
        ResetInput();
        ResetOutput();
    }
    // Raised before the countdown is set, so a handler that changes the status cancels the retry.
    RaiseState(gevStreamReset, aSender);
    std::lock_guard lock(CS);
    // The delay grows with resets: 1 input and 2 output resets give 4 ticks, capped at
    // GATE_RETRY_MAX_TICKS + 1.
    if (FLoginStatus == gls_Retry)
        FAutoRetry = std::min(FInputReset + FOutputReset, GATE_RETRY_MAX_TICKS) + 1;
}

// Goes offline, closes both connections, clears loss counters and stream state, then raises
// AfterLogOut if the login had completed or AfterLoginFail if not. With auto relogin a new full
// login is scheduled; otherwise address, key and UID are forgotten.
void TdvHttpGateClient::TImpl::HardFailure(TdvHttpClient* aSender) {
    if (Destroying())
        return;
    bool wasLoggedIn;
    int resets;
    {
        std::lock_guard lock(CS);
        // The offline check makes repeated calls return at once.
        if (FLoginStatus == gls_Offline)
            return;
        FLoginStatus = gls_Offline;
        FAutoRetry = -1;
        wasLoggedIn = FState.LoggedIn;
        FState.LoggedIn = false;
        FLoggedInReported = false;
        NoteResetPoint(aSender);
        // Read before the counters are cleared, so the relogin delay still reflects them.
        resets = FInputReset + FOutputReset;
    }
    Disconnect(*ClientIN);
    Disconnect(*ClientOUT);
    FEV.Set();
    {
        std::lock_guard lock(CS);
        FInputWasLost = FOutputWasLost = false;
        FInputReset = FOutputReset = 0;
        FState.LoggedIn = FState.InputReady = FState.OutputReady = false;
        FState.InputState = ins_Closed;
        FState.OutputState = outs_Closed;
        FState.PingInCnt = FState.PingOutCnt = 0;
        ResetInput();
        ResetOutput();
    }
    RaiseState(wasLoggedIn ? gevAfterLogOut : gevAfterLoginFail, aSender);
    {
        std::lock_guard lock(CS);
        if (C.FAutoRelogin && !Destroying() && FLoginStatus == gls_Offline) {
            FAutoRetry = std::min(resets, GATE_RETRY_MAX_TICKS) + 1;
            FLoginStatus = gls_Relogin;
        } else {
            FMyIP.clear();
            FMyKey.clear();
            FMyUID = 0;
            FState.MyUID = 0;
            return;
        }
    }
    // Started after the events because the failure and logout handlers stop the timer.
    FPingTimer.Start(GATE_TICK_INTERVAL, [this] { Tick(); });
}

// ---- the keep-alive and time-out tick

void TdvHttpGateClient::TImpl::Tick() {
    // Runs every GATE_TICK_INTERVAL: counts down a pending retry, checks input and output silence
    // against the limits of the current status, and queues a keep-alive ping when the active link
    // is idle.
    if (Destroying())
        return;
    const int64_t now = Now();
    TdvGateLoginStatus status;
    int64_t inSilent, outSilent;
    uint32_t uid;
    {
        std::lock_guard lock(CS);
        status = FLoginStatus;
        inSilent = now - FState.LastInput;
        outSilent = now - FState.LastOutput;
        uid = FMyUID;
    }
    // e.g. UID 42 silent 1500 ms in and 250 ms out logs "42 (1.5/0.25 s)".
    const std::string tail =
        std::to_string(uid) + " (" + Seconds(inSilent) + "/" + Seconds(outSilent) + " s)";
    const bool logTimeouts = C.FLogTimeouts.load();
    switch (status) {
    case gls_Retry:
    case gls_Relogin: {
        bool due = false;
        {
            std::lock_guard lock(CS);
            // Only a positive countdown is decremented; reaching 0 fires once and sets -1.
            if (FAutoRetry > 0 && --FAutoRetry == 0) {
                FAutoRetry = -1;
                due = true;
            }
        }
        // Retry reconnects keeping the login; Relogin, set by HardFailure, starts a full login.
        if (due && status == gls_Retry)
            Reconnect();
        else if (due)
            Connect(nullptr);
        break;
    }
    case gls_Active:
        // The combined check comes first, then input alone, then output alone; each ends in a soft
        // failure.
        if (inSilent > GATE_TIMEOUT_INPUT_AND_OUTPUT && outSilent > GATE_TIMEOUT_INPUT_AND_OUTPUT) {
            Log(logTimeouts, "#TIMEOUT! INPUT and OUTPUT " + tail);
            SoftFailure(nullptr);
        } else if (inSilent > GATE_TIMEOUT_INPUT) {
            Log(logTimeouts, "#TIMEOUT! max.INPUT " + tail);
            SoftFailure(nullptr);
        } else if (outSilent > GATE_TIMEOUT_OUTPUT) {
            Log(logTimeouts, "#TIMEOUT! max.OUTPUT " + tail);
            SoftFailure(nullptr);
        } else {
            bool idle;
            {
                std::lock_guard lock(CS);
                // A ping goes out only when nothing is sent, waiting, lost or wanted and both the
                // last output and the last ping are older than GATE_PING_INTERVAL.
                idle = !FNowSending && !FDataWaiting && !FInputWasLost && !FOutputWasLost && !FNeedOutput &&
                       now - FState.LastOutput > GATE_PING_INTERVAL &&
                       now - FState.LastPing > GATE_PING_INTERVAL;
            }
            if (idle)
                QueuePing(true);
        }
        break;
    case gls_Login:
    case gls_Connect:
        // Before activation one limit, GATE_TIMEOUT_NOT_ACTIVE, applies to each direction.
        if (inSilent > GATE_TIMEOUT_NOT_ACTIVE) {
            Log(logTimeouts, "#TIMEOUT! INPUT " + tail);
            SoftFailure(nullptr);
        } else if (outSilent > GATE_TIMEOUT_NOT_ACTIVE) {
            Log(logTimeouts, "#TIMEOUT! OUTPUT " + tail);
            SoftFailure(nullptr);
        }
        break;
    default:
        break;
    }
}

// ---- status reporting (main thread)

void TdvHttpGateClient::TImpl::ReportStatus(TGateConnectionStatus aStatus) {
    // Runs through the GUI handlers set in the constructor; the record's online flag changes only
    // when the status does, then the owner and the manager are told.
    if (Destroying())
        return;
    if (C.FStatus.load() != aStatus) {
        std::lock_guard lock(InfoLock);
        C.FInfo->SetOnline(aStatus == gcs_Online);
    }
    C.FStatus = aStatus;
    FStatusTime = Now();
    if (C.OnStatus) {
        try {
            C.OnStatus(&C, aStatus);
        } catch (...) {
            // The owner's status handler does not stop the reporting.
        }
    }
    // The manager is not told about gcs_Destroying; Shutdown has already unlinked it.
    if (TdvGateClientManagerHooks* manager = C.FModuleManager.load(); manager && aStatus != gcs_Destroying)
        manager->SetConnStatus(ManagerStatusOf(aStatus));
}

// ---- the login handshake

void TdvHttpGateClient::TImpl::HandshakeRejected(TdvHttpRequest& aRequest, TdvHttpClient* aSender,
                                                 bool aPingTooLong) {
    // aPingTooLong means an OK reply whose body passed kHandshakeReadLimit before completing, and
    // its status text is replaced. Every handshake rejection ends in a hard failure.
    TakeRejectionText(aRequest);
    TdvHttpResponseInfo& response = aRequest.Response();
    if (aPingTooLong)
        response.StatusText = "Bad Response from Gateway";
    SetStatusText(aSender, response.StatusText);
    HardFailure(aSender);
}

void TdvHttpGateClient::TImpl::PingReply(TdvHttpRequest& aRequest) {
    if (Destroying() || LoginStatus() != gls_Login)
        return;
    TdvHttpResponseInfo& response = aRequest.Response();
    // Waits for the whole reply unless it already passed kHandshakeReadLimit bytes, so a short
    // reply is read in one piece.
    if (!response.Done && response.ContentIn <= kHandshakeReadLimit)
        return;
    if (response.StatusCode != GATE_HTTP_STATUS_OK || !response.Done) {
        HandshakeRejected(aRequest, ClientIN.get(), response.StatusCode == GATE_HTTP_STATUS_OK);
        return;
    }
    const TBytes body = aRequest.Read();
    if (body.size() > kPingReplyMax) {
        Log(C.FLogErrors, "#EXIT! DataLogin DataReceived: Response > 256");
        response.StatusText = "Bad Response from Gateway";
        SetStatusText(ClientIN.get(), response.StatusText);
        HardFailure(ClientIN.get());
        return;
    }
    if (body.size() < kPingReplyMin) {
        Log(C.FLogErrors, "#EXIT! DataLogin DataReceived: Response < 3");
        SoftFailure(ClientIN.get());
        return;
    }
    {
        std::lock_guard lock(CS);
        // The body is kept as text; BuildLogin derives the login key from it.
        FMyIP = CodeText(body);
    }
    if (LoginStatus() != gls_Login)
        return;
    // The login goes on the other connection, ClientOUT.
    PostRequest(*ClientOUT, DataLogin2, "POST", GATE_REQUEST_LOGIN);
}

// Runs as DataLogin2 begins: derives the login key from the primary key and the pinged address,
// the session key from that and the secondary key, and keys both ciphers with it, then writes the
// login body built from the record's login data.
void TdvHttpGateClient::TImpl::BuildLogin(TdvHttpRequest& aRequest) {
    if (Destroying() || LoginStatus() != gls_Login)
        return;
    std::string loginKey;
    {
        std::lock_guard lock(CS);
        loginKey = dvGateLoginKey(C.FGatePrimaryKey, FMyIP);
        FLoginKey = loginKey;
        FMyKey = dvGateSessionKey(loginKey, C.FGateSecondaryKey);
        FCryIn.SetKeyEx(CodeBytes(FMyKey));
        FCryIn.Init();
        FCryOut.SetKeyEx(CodeBytes(FMyKey));
        FCryOut.Init();
    }
    bool codeChanged = false;
    std::string loginCode;
    const bool isLocal = C.FGateways.IsLocalAddr(C.GateAddr());
    {
        std::lock_guard lock(InfoLock);
        // A new server code, or no stored UID, clears the UID so the owner can supply one through
        // OnLoadConnectionUID before the login data is built.
        if (LastServerCode != C.FInfo->ServerCode() || C.FInfo->UID() == 0) {
            LastServerCode = C.FInfo->ServerCode();
            LastConnectionUID = 0;
            C.FInfo->SetUID(0);
            codeChanged = true;
        }
    }
    if (codeChanged) {
        if (C.OnLoadConnectionUID) {
            bool handled = false;
            try {
                C.OnLoadConnectionUID(&C, handled);
            } catch (...) {
                // The owner's answer is not needed to log in.
            }
        }
        if (TdvGateClientManagerHooks* manager = C.FModuleManager.load())
            manager->ServerCodeChanged();
    }
    {
        std::lock_guard lock(InfoLock);
        C.FInfo->PrepareLogin(isLocal);
        loginCode = C.FInfo->LoginData();
    }
    const std::string body = dvGateLoginBody(loginCode, loginKey);
    // The declared length is set to the body's size before the body is written.
    aRequest.Head.ContentLength = body.size();
    aRequest.Write(body.data(), body.size());
}

// Decrypts the reply with the session key, lets the record parse it into a UID and checks its
// range; a valid UID moves the status to Connect and starts both streams with their reset
// requests.
void TdvHttpGateClient::TImpl::LoginReply(TdvHttpRequest& aRequest) {
    if (Destroying() || LoginStatus() != gls_Login)
        return;
    TdvHttpResponseInfo& response = aRequest.Response();
    if (!response.Done)
        return;
    if (response.StatusCode != GATE_HTTP_STATUS_OK) {
        HandshakeRejected(aRequest, ClientOUT.get(), false);
        return;
    }
    TBytes body = aRequest.Read();
    if (body.size() < kLoginReplyMin) {
        Log(C.FLogErrors, "#EXIT! DataLogin DataReceived: Response < 4");
        SoftFailure(ClientOUT.get());
        return;
    }
    std::string key;
    {
        std::lock_guard lock(CS);
        key = FMyKey;
    }
    // DeCryptBytes takes the session key directly and leaves FCryIn and FCryOut untouched.
    DeCryptBytes(body, CodeBytes(key));
    uint32_t uid = 0;
    const bool isLocal = C.FGateways.IsLocalAddr(C.GateAddr());
    // A parse error in the reply is logged and retried as a soft failure.
    try {
        std::lock_guard lock(InfoLock);
        C.FInfo->LoadLoginReply(CodeText(body), isLocal);
        uid = C.FInfo->UID();
    } catch (const std::exception& e) {
        Log(C.FLogErrors, std::string("#EXIT! DataLogin DataReceived: ") + e.what());
        SoftFailure(ClientOUT.get());
        return;
    }
    {
        std::lock_guard lock(CS);
        // Stored before the range check, so an invalid UID stays visible through MyUID until a
        // later login clears it.
        FMyUID = uid;
    }
    // 0 logs "No UID", kBadUID "BAD UID", kUIDCrcError "UID CRC error"; any other value above
    // kMaxUID is retried without a message.
    if (uid == 0 || uid > kMaxUID) {
        if (uid == 0)
            Log(C.FLogErrors, "#EXIT! DataLogin DataReceived: No UID");
        else if (uid == kBadUID)
            Log(C.FLogErrors, "#EXIT! DataLogin DataReceived: BAD UID");
        else if (uid == kUIDCrcError)
            Log(C.FLogErrors, "#EXIT! DataLogin DataReceived: UID CRC error");
        SoftFailure(ClientOUT.get());
        return;
    }
    {
        std::lock_guard lock(CS);
        // Checked again because the reply was processed outside CS.
        if (Destroying() || FLoginStatus != gls_Login)
            return;
        FLoginStatus = gls_Connect;
        FState.MyUID = uid;
    }
    // Inbound posts the output-reset request and outbound the input-reset request; their begin
    // handlers reset the matching stream.
    PostRequest(*ClientIN, DataIN, "POST", GATE_REQUEST_OUTPUT_RESET);
    PostRequest(*ClientOUT, DataOUT, "POST", GATE_REQUEST_INPUT_RESET);
}

// Under CS: the second channel came up while connecting.
bool TdvHttpGateClient::TImpl::BecomeActive() {
    // Called by whichever channel moves data second. Returns true only for the first activation
    // since the last hard failure; after a soft failure LoggedIn is still true, so nothing is
    // raised here and FLoggedInReported stays clear for ServerCommand to raise AfterLoggedIn on
    // the ping echo.
    FNeedOutput = true;
    const bool wasLoggedIn = FState.LoggedIn;
    FState.LoggedIn = true;
    FLoginStatus = gls_Active;
    if (!wasLoggedIn)
        FLoggedInReported = true;
    return !wasLoggedIn;
}

// ---- the streams

void TdvHttpGateClient::TImpl::ResetInput() {
    // Clears unparsed and partly gathered input and re-initialises the input cipher, so the next
    // byte is decrypted from the start state; the silence time also restarts.
    FState.InputReady = false;
    FCryIn.Init();
    FBuffIn.Clear();
    FBuffRcv.clear();
    FNeedInput = 0;
    // Offline keeps its closed input state.
    if (FLoginStatus != gls_Offline)
        FState.InputState = ins_Connecting;
    FState.PingInCnt = 0;
    FState.LastInput = Now();
}

// Drops unsent output, queued packages included, and restarts the output cipher; LastPing also
// restarts so the idle ping waits a full interval.
void TdvHttpGateClient::TImpl::ResetOutput() {
    FDataWaiting = FNeedOutput = false;
    FState.OutputReady = FState.ReadyToSend = false;
    FState.LeftToSend = 0;
    if (FLoginStatus != gls_Offline && !Destroying())
        FState.OutputState = outs_Connecting;
    FState.PingOutCnt = 0;
    FState.LastOutput = FState.LastPing = Now();
    FCryOut.Init();
    FBuffOut.Clear();
}

// Only while active; otherwise the package is refused with false and nothing is kept for later.
bool TdvHttpGateClient::TImpl::Queue(const TBytes& aPackage) {
    if (Destroying())
        return false;
    {
        std::lock_guard lock(CS);
        if (FLoginStatus != gls_Active)
            return false;
        FBuffOut.Add(aPackage);
        // LeftToSend counts the bytes in FBuffOut; Flush lowers it as chunks go out.
        FState.LeftToSend += static_cast<uint32_t>(aPackage.size());
        // ReadyToSend turns false so DoReadyToSend can fire again once the queue drains.
        FState.ReadyToSend = false;
        FDataWaiting = FNeedOutput = true;
    }
    FEV.Set();
    PostFlush();
    return true;
}

// The ping is addressed to the own UID, and ServerCommand counts its echo; PingOutCnt cycles 0..3.
bool TdvHttpGateClient::TImpl::QueuePing(bool aWhenIdle) {
    {
        std::lock_guard lock(CS);
        if (FLoginStatus != gls_Active || Destroying())
            return false;
        if (aWhenIdle && (FNowSending || FDataWaiting || FInputWasLost || FOutputWasLost || FNeedOutput))
            return false;
        FState.LastPing = Now();
        FState.PingOutCnt = (FState.PingOutCnt + 1) % 4;
        const TBytes ping = GatePingPackage(FMyUID);
        FBuffOut.Add(ping);
        FState.LeftToSend += static_cast<uint32_t>(ping.size());
        FState.ReadyToSend = false;
        FNeedOutput = FDataWaiting = true;
    }
    FEV.Set();
    PostFlush();
    return true;
}

// Flush must run on ClientOUT's strand, where DataOUT is written.
void TdvHttpGateClient::TImpl::PostFlush() {
    {
        std::lock_guard lock(CS);
        if (FLoginStatus != gls_Active || FBlocking)
            return;
    }
    ClientOUT->Run([this] { Flush(); });
}

// Sends at most one chunk: the least of queued bytes, space left in the current request body and
// GATE_MAX_CHUNK, e.g. 5000 queued with 3000 left in the body sends 3000 when the chunk limit
// allows. With nothing queued it first raises ReadyToSend so handlers may queue data.
bool TdvHttpGateClient::TImpl::Flush() {
    {
        std::lock_guard lock(CS);
        if (!FState.LoggedIn || FLoginStatus != gls_Active || !FState.OutputReady || !FSpaceToSend ||
            FNowSending || Destroying())
            return false;
        if (!FDataWaiting) {
            // handlers of ReadyToSend may queue data
        }
    }
    bool waiting;
    {
        std::lock_guard lock(CS);
        waiting = FDataWaiting;
    }
    if (!waiting)
        RaiseState(gevReadyToSend, ClientOUT.get());
    TBytes chunk;
    {
        std::lock_guard lock(CS);
        // Checked again because the ReadyToSend handlers ran outside CS.
        if (!FDataWaiting || FNowSending || !FSpaceToSend)
            return false;
        const int64_t n = std::min<int64_t>({FState.LeftToSend, FReqToSend, GATE_MAX_CHUNK});
        if (n == 0)
            return false;
        chunk = FBuffOut.Take(static_cast<size_t>(n));
        // Encrypted under CS in queue order, which the stateful cipher needs.
        FCryOut.CryptEx(chunk);
        const int64_t taken = static_cast<int64_t>(chunk.size());
        FNowSending = true;
        // e.g. 3000 left and 3000 taken leaves no space until the next request sets a new length.
        FSpaceToSend = FReqToSend > taken;
        FReqToSend -= taken;
        FState.TotalSent += taken;
        FState.LeftToSend -= static_cast<uint32_t>(taken);
        FDataWaiting = FState.LeftToSend > 0;
        FState.OutputState = outs_Send;
        FState.LastOutput = Now();
        // The event is cleared only once the queue is drained.
        if (FLoginStatus == gls_Active && !FDataWaiting && !Destroying())
            FEV.Reset();
    }
    if (LoginStatus() != gls_Active)
        return false;
    // The speed limit may sleep on this strand before the write.
    C.DoWriteLimit(chunk.size());
    DataOUT->Write(std::move(chunk));
    return true;
}

// Spreads writes over time when FWriteLimit is nonzero: each millisecond allows limit/8 bytes, and
// a backlog beyond the allowance sleeps backlog*8/limit ms. e.g. limit 800 allows 100 bytes per
// ms; 3000 bytes counted after 10 ms leave 2000 over, a 20 ms sleep.
void TdvHttpGateClient::TImpl::WriteLimit(int64_t aBytes) {
    const int64_t limit = C.FWriteLimit;
    if (limit == 0)
        return;
    const int64_t now = Now();
    // The first write only starts the count; FWriteMax = limit*125/40, e.g. 2500 for limit 800,
    // caps the bytes counted while no time has passed.
    if (FWriteCount == 0) {
        FWriteCount = aBytes;
        FWriteTime = now;
        FWriteMax = limit * 125 / 40;
        return;
    }
    const int64_t d = now - FWriteTime;
    if (d > 0) {
        FWriteTime = now;
        const int64_t allowance = d * limit / 8;
        if (FWriteCount > allowance) {
            FWriteCount -= allowance;
            const int64_t sleep = FWriteCount * 8 / limit;
            Clock.Sleep(static_cast<uint64_t>(sleep));
            FWriteTime += sleep;
        }
        FWriteCount = aBytes;
    } else if (FWriteCount > FWriteMax) {
        const int64_t sleep = FWriteCount * 8 / limit;
        Clock.Sleep(static_cast<uint64_t>(sleep));
        FWriteTime += sleep;
        FWriteCount = aBytes;
    } else {
        FWriteCount += aBytes;
    }
}

// Appends the channel query with UID and address, declares the body length and records it as the
// send allowance. With a block size the length is queued bytes plus block size plus
// GATE_BLOCK_SIZE_EXTRA, e.g. 100 queued with block 4096 gives 4196 + GATE_BLOCK_SIZE_EXTRA;
// without one GATE_REQUEST_CONTENT_LENGTH is used.
void TdvHttpGateClient::TImpl::BeginOutbound(TdvHttpRequest& aRequest) {
    if (Destroying() || LoginStatus() < gls_Connect)
        return;
    // Compared before the query is appended, since the name changes then.
    const bool reset = aRequest.Head.FileName == C.RequestName(GATE_REQUEST_INPUT_RESET);
    std::lock_guard lock(CS);
    const uint32_t blockSize = C.FStreamBlockSizeOut;
    aRequest.Head.FileName += "?u=" + dvGateChannelValue(FMyUID, FMyIP);
    const int64_t length = blockSize != 0
                               ? static_cast<int64_t>(FState.LeftToSend) + blockSize + GATE_BLOCK_SIZE_EXTRA
                               : GATE_REQUEST_CONTENT_LENGTH;
    aRequest.Head.ContentLength = static_cast<uint64_t>(length);
    FReqToSend = length;
    FSpaceToSend = length != 0;
    // An input-reset request restarts the output stream.
    if (reset)
        ResetOutput();
    FState.OutputState = outs_Prepare;
    // Marked sending so Flush writes no chunk until OutboundSent reports the first send.
    FNowSending = true;
}

// Each send marks output contact; in Connect status with input already ready this activates the
// client and raises AfterLoggedIn and, with nothing queued, ReadyToSend. A fully sent body waits
// for the reply; otherwise the next chunk is flushed.
void TdvHttpGateClient::TImpl::OutboundSent(TdvHttpRequest& aRequest) {
    if (Destroying() || LoginStatus() < gls_Connect)
        return;
    bool justLoggedIn = false, justActive = false, waiting = false;
    {
        std::lock_guard lock(CS);
        if (FState.LoggedIn || FLoginStatus == gls_Connect) {
            const int64_t now = Now();
            FState.LastOutput = FState.LastContact = now;
            FState.OutputReady = true;
            FOutputWasLost = false;
            FOutputReset = 0;
            FNowSending = false;
            if (FState.InputReady && FLoginStatus == gls_Connect) {
                justLoggedIn = BecomeActive();
                justActive = true;
            }
        }
        waiting = FDataWaiting;
    }
    if (justLoggedIn)
        RaiseState(gevAfterLoggedIn, ClientOUT.get());
    if (justActive && !waiting)
        RaiseState(gevReadyToSend, ClientOUT.get());
    // The declared length is used up: no more chunks fit until OutboundReply posts the next
    // request.
    if (aRequest.Sent()) {
        std::lock_guard lock(CS);
        FState.OutputReady = false;
        FState.OutputState = outs_Done;
        return;
    }
    if (Destroying() || LoginStatus() < gls_Connect)
        return;
    {
        std::lock_guard lock(CS);
        FState.OutputState = aRequest.ContentOut() == 0 ? outs_Start : outs_Idle;
    }
    // If the first Flush sent nothing while the event shows pending work, it is tried once more.
    if (!Flush() && FEV.IsSet() && LoginStatus() >= gls_Connect)
        Flush();
}

// An OK reply must have an empty body; once complete, the next GATE_REQUEST_INPUT is posted on the
// same request. An OK body up to kHandshakeReadLimit fails hard, a longer OK body or a conflict
// fails softly, and other statuses fail hard.
void TdvHttpGateClient::TImpl::OutboundReply(TdvHttpRequest& aRequest) {
    if (Destroying() || LoginStatus() < gls_Connect)
        return;
    TdvHttpResponseInfo& response = aRequest.Response();
    if (response.StatusCode == GATE_HTTP_STATUS_OK && response.ContentIn <= kHandshakeReadLimit) {
        if (response.ContentIn > 0) {
            Log(C.FLogErrors, "#EXIT! DataOUT DataReceived: Response > 0");
            response.StatusText = "Bad Response";
            SetStatusText(ClientOUT.get(), response.StatusText);
            HardFailure(ClientOUT.get());
            return;
        }
        if (!response.Done)
            return;
        {
            std::lock_guard lock(CS);
            FState.OutputState = outs_Done;
        }
        if (Destroying() || LoginStatus() < gls_Connect)
            return;
        PostRequest(*ClientOUT, DataOUT, "POST", GATE_REQUEST_INPUT);
        return;
    }
    // A rejection's text is short: it is waited for, so that the reason is not lost.
    if (IsRejected(response.StatusCode) && !response.Done && response.ContentIn <= kHandshakeReadLimit)
        return;
    TakeRejectionText(aRequest);
    if (response.StatusCode == GATE_HTTP_STATUS_OK)
        response.StatusText = "Bad Response";
    SetStatusText(ClientOUT.get(), response.StatusText);
    if (response.StatusCode == GATE_HTTP_STATUS_OK || response.StatusCode == GATE_HTTP_STATUS_CONFLICT)
        SoftFailure(ClientOUT.get());
    else
        HardFailure(ClientOUT.get());
}

// Appends the channel query, writes the block size as Int2Radix64 text for the body, and tells the
// transport how many reply bytes to expect from ProcessInput's hint on bytes already buffered.
void TdvHttpGateClient::TImpl::BeginInbound(TdvHttpRequest& aRequest) {
    if (Destroying() || LoginStatus() < gls_Connect)
        return;
    const bool reset = aRequest.Head.FileName == C.RequestName(GATE_REQUEST_OUTPUT_RESET);
    std::string body;
    {
        std::lock_guard lock(CS);
        aRequest.Head.FileName += "?u=" + dvGateChannelValue(FMyUID, FMyIP);
        const uint32_t blockSize = C.FStreamBlockSizeIn;
        body = Int2Radix64(blockSize != 0 ? blockSize : static_cast<uint32_t>(GATE_REQUEST_CONTENT_LENGTH));
        // An output-reset request restarts the input stream and its cipher before any reply byte
        // arrives.
        if (reset)
            ResetInput();
        FState.InputState = ins_Prepare;
    }
    aRequest.Head.ContentLength = body.size();
    const int64_t hint = ProcessInput(ClientIN.get());
    // A negative hint means the parse stopped the stream, and nothing is written.
    if (hint < 0)
        return;
    aRequest.SetExpectedBytes(static_cast<uint64_t>(hint));
    aRequest.Write(body.data(), body.size());
}

// Decrypts each arriving piece into FBuffIn, activates the client when output is already ready,
// parses what it can and, once the reply is complete, posts the next GATE_REQUEST_OUTPUT. A non-OK
// status fails softly on conflict and hard otherwise, after a short rejection body has been waited
// for.
void TdvHttpGateClient::TImpl::InboundReceived(TdvHttpRequest& aRequest) {
    if (Destroying() || LoginStatus() < gls_Connect)
        return;
    TdvHttpResponseInfo& response = aRequest.Response();
    if (!response.HeaderReceived)
        return;
    if (response.StatusCode != GATE_HTTP_STATUS_OK) {
        if (!response.Done && response.ContentIn <= kHandshakeReadLimit)
            return;
        TakeRejectionText(aRequest);
        SetStatusText(ClientIN.get(), response.StatusText);
        if (response.StatusCode == GATE_HTTP_STATUS_CONFLICT)
            SoftFailure(ClientIN.get());
        else
            HardFailure(ClientIN.get());
        return;
    }
    TBytes bytes = aRequest.Read();
    // Bytes left in this reply: 0 when done, unlimited when the length is unknown, else declared
    // minus received, e.g. 10000 declared with 2500 in leaves 7500.
    const int64_t remaining = response.Done ? 0
                              : response.ContentLength < 0
                                  ? INT64_MAX
                                  : response.ContentLength - static_cast<int64_t>(response.ContentIn);
    if (!bytes.empty()) {
        bool justLoggedIn = false, justActive = false, waiting = false;
        {
            std::lock_guard lock(CS);
            if (FState.LoggedIn || FLoginStatus == gls_Connect) {
                FState.InputState = ins_Start;
                FState.InputReady = true;
                if (FState.OutputReady && FLoginStatus == gls_Connect) {
                    justLoggedIn = BecomeActive();
                    justActive = true;
                }
            } else {
                FState.InputState = ins_Recv;
            }
            const int64_t now = Now();
            FState.LastInput = FState.LastContact = now;
            FInputWasLost = false;
            FInputReset = 0;
            FState.TotalReceived += static_cast<int64_t>(bytes.size());
            // Decrypted under CS in arrival order, then appended for the parser.
            FCryIn.DeCryptEx(bytes);
            FBuffIn.Add(bytes);
            // What arrived counts against the bytes the parser still needs, never below 0.
            FNeedInput = std::max<int64_t>(FNeedInput - static_cast<int64_t>(bytes.size()), 0);
            waiting = FDataWaiting;
        }
        if (justLoggedIn)
            RaiseState(gevAfterLoggedIn, ClientIN.get());
        if (justActive) {
            // With data already queued a flush is posted instead of ReadyToSend.
            if (!waiting)
                RaiseState(gevReadyToSend, ClientIN.get());
            else
                PostFlush();
        }
        // The expected-bytes hint never passes the end of this reply.
        const int64_t hint = std::min(ProcessInput(ClientIN.get()), remaining);
        if (hint < 0)
            return;
        aRequest.SetExpectedBytes(static_cast<uint64_t>(hint));
    }
    if (remaining == 0 && !Destroying() && LoginStatus() >= gls_Connect) {
        {
            std::lock_guard lock(CS);
            FState.LastInput = FState.LastContact = Now();
            FInputWasLost = false;
            FInputReset = 0;
            FState.InputReady = false;
            FState.InputState = ins_Done;
        }
        PostRequest(*ClientIN, DataIN, "POST", GATE_REQUEST_OUTPUT);
    }
}

// ---- the inbound parse

int64_t TdvHttpGateClient::TImpl::ProcessInput(TdvHttpClient* aSender) {
    // Parses whole packages from a copy of FBuffIn taken under CS, dispatches each, and afterwards
    // drops the consumed bytes. Returns the bytes to wait for, capped at GATE_MAX_CHUNK, or -1
    // when the stream was stopped or failed; a thrown error is logged, becomes the channel's
    // status text and triggers a soft failure.
    if (Destroying())
        return -1;
    TBytes buffer;
    uint32_t myUID;
    std::string gateAddr;
    uint16_t gatePort;
    {
        std::lock_guard lock(CS);
        // A known shortfall skips parsing until enough bytes came in; InboundReceived lowers it as
        // data arrives.
        if (FNeedInput >= 1)
            return std::min<int64_t>(FNeedInput, GATE_MAX_CHUNK);
        const auto view = FBuffIn.View();
        buffer.assign(view.begin(), view.end());
        myUID = FMyUID;
        gateAddr = FState.GateAddr;
        gatePort = FState.GatePort;
    }
    const std::span<const uint8_t> bytes(buffer);
    int64_t pos = 0, need = 0, lastPos = -1, result = 0;
    try {
        // A package whose position does not advance is treated as invalid instead of looping
        // forever.
        while (static_cast<int64_t>(bytes.size()) - pos >= GATE_HEADER_SIZE) {
            if (pos == lastPos)
                throw ERtcGateClient("Invalid Received data");
            lastPos = pos;
            TGateInboundFields fields;
            int64_t missing = 0;
            // An incomplete head leaves missing set to the bytes still lacking.
            if (!ReadGateInboundFields(bytes, pos, fields, missing)) {
                need = missing;
                break;
            }
            const int64_t available = static_cast<int64_t>(bytes.size()) - pos - fields.FixedSize;
            // Pings carry no payload, so only other packages wait for theirs, e.g. payload 500
            // with 200 available waits for 300 more.
            if (fields.InternalCommand != GATE_INTERNAL_PING && available < fields.PayloadLen) {
                need = fields.PayloadLen - available;
                break;
            }
            FData.Clear();
            FData.SetDataType(fields.Kind);
            FData.SetInternalCommand(fields.InternalCommand);
            // Command starts as the internal command; every kind other than server command and
            // server data replaces it with its own command field.
            FData.SetCommand(fields.InternalCommand);
            FData.SetUIDSender(fields.UIDSender);
            FData.SetUIDReceiver(myUID);
            FData.SetMyUID(myUID);
            FData.SetGateAddr(gateAddr);
            FData.SetGatePort(gatePort);
            if (fields.InternalCommand != GATE_INTERNAL_PING) {
                if (fields.Kind != TGatePackageType::gatePackageServerCommand &&
                    fields.Kind != TGatePackageType::gatePackageServerData)
                    FData.SetCommand(fields.Command);
                FData.SetModuleID(fields.ModuleID);
                FData.SetModuleItemID(fields.ModuleItemID);
                FData.SetTotalSize(fields.TotalSize);
                FData.SetID(fields.Key());
                // FPayload points into the local copy, valid only until this parse returns.
                FPayload = bytes.subspan(static_cast<size_t>(pos + fields.FixedSize), fields.PayloadLen);
                const bool fromEntry = JoinParts();
                std::lock_guard lock(CS);
                // A package not yet whole is gathered under its ID: the first part's header fields
                // start the entry and each part's payload is appended. A whole package that used
                // an entry removes it.
                if (!FData.HeaderAndFooter()) {
                    TRcvEntry& entry = FBuffRcv[FData.ID()];
                    if (entry.Bytes.empty() && entry.TotalSize == 0) {
                        entry.InternalCommand = FData.InternalCommand();
                        entry.Command = FData.Command();
                        entry.ModuleID = FData.ModuleID();
                        entry.ModuleItemID = FData.ModuleItemID();
                        entry.UIDSender = FData.UIDSender();
                        entry.UIDReceiver = FData.UIDReceiver();
                        entry.TotalSize = FData.TotalSize();
                    }
                    entry.Bytes.insert(entry.Bytes.end(), FPayload.begin(), FPayload.end());
                } else if (fromEntry) {
                    FBuffRcv.erase(FData.ID());
                }
                pos += fields.FixedSize + fields.PayloadLen;
            } else {
                // A ping is whole in its header and keyed by its sender's UID.
                FData.SetID(fields.UIDSender);
                FData.SetHeader(true);
                FData.SetFooter(true);
                pos += GATE_HEADER_SIZE;
            }
            bool stop = false;
            Dispatch(aSender, result, stop);
            if (stop)
                return -1;
            ++C.FReceivedPackageCount;
        }
    } catch (const std::exception& e) {
        const std::string className = dynamic_cast<const ERtcOutOfBounds*>(&e)  ? "ERtcOutOfBounds"
                                      : dynamic_cast<const ERtcGateClient*>(&e) ? "ERtcGateClient"
                                                                                : "Exception";
        Log(C.FLogErrors, "#DATA! MyUID=" + std::to_string(myUID) + " " + e.what());
        SetStatusText(ClientIN.get(), "#DATA! " + className + ":" + e.what());
        if (DataIN->Client())
            DataIN->Response().StatusText = "#DATA! " + className + ":" + e.what();
        SoftFailure(ClientIN.get());
        return -1;
    }
    // If the link went down during dispatch, the buffer and the shortfall are left as they are.
    if (Destroying() || LoginStatus() < gls_Connect)
        return need > 0 ? std::min<int64_t>(need, GATE_MAX_CHUNK) : result;
    std::lock_guard lock(CS);
    FBuffIn.Skip(static_cast<size_t>(pos));
    if (FBuffIn.Empty() && FState.InputState == ins_Recv)
        FState.InputState = ins_Idle;
    // With no shortfall known, waits for at least a header, e.g. 3 bytes left wait for
    // GATE_HEADER_SIZE minus 3.
    if (need == 0)
        need = GATE_HEADER_SIZE - static_cast<int64_t>(FBuffIn.Size());
    FNeedInput = need;
    // The package's data is dropped once dispatched.
    FData.ClearData();
    return std::min<int64_t>(need, GATE_MAX_CHUNK);
}

// Adds this part's payload to the package, after the parts gathered for its key.
bool TdvHttpGateClient::TImpl::JoinParts() {
    // First and complete packages take their payload alone, with the total size as the size to
    // wait for. Middle and last parts are prefixed with the bytes gathered under their ID and take
    // the command and total size from the first part; only the last makes the package whole. A
    // middle or last part with no entry passes its payload alone with SetToBuffer(false).
    const uint16_t internal = FData.InternalCommand();
    FData.SetToBuffer(internal != GATE_INTERNAL_COMPLETE);
    if (internal != GATE_INTERNAL_MIDDLE_PART && internal != GATE_INTERNAL_LAST_PART) {
        FData.SetWaitingSize(FData.TotalSize());
        FData.Add(FPayload);
        return false;
    }
    std::unique_lock lock(CS);
    const auto it = FBuffRcv.find(FData.ID());
    if (it == FBuffRcv.end()) {
        lock.unlock();
        FData.SetToBuffer(false);
        FData.Add(FPayload);
        return false;
    }
    FData.SetCommand(it->second.Command);
    FData.SetTotalSize(it->second.TotalSize);
    FData.SetWaitingSize(it->second.TotalSize);
    const TBytes gathered = it->second.Bytes;
    lock.unlock();
    FData.Add(gathered);
    FData.Add(FPayload);
    const bool last = internal == GATE_INTERNAL_LAST_PART;
    FData.SetHeader(last);
    FData.SetFooter(last);
    FData.SetToBuffer(!last);
    // A last part that ends with no bytes at all is an error.
    if (last && FData.Bytes().empty())
        throw ERtcGateClient("Data package not buffered");
    return true;
}

// Routes by package type: server commands and server data are handled here, module kinds go to the
// manager, and any other type stops the stream with -1 and the error as status text. A package no
// handler accepted throws, which ProcessInput turns into a soft failure.
void TdvHttpGateClient::TImpl::Dispatch(TdvHttpClient* aSender, int64_t& aResult, bool& aStop) {
    bool handled = false;
    const char* kind = "Error received data (unknown): Invalid package";
    switch (FData.DataType()) {
    case TGatePackageType::gatePackageServerCommand:
        kind = "Error received data (ServerCommand):";
        ServerCommand(handled);
        break;
    case TGatePackageType::gatePackageServerData:
        kind = "Error received data (ServerData):";
        ServerData(handled);
        break;
    case TGatePackageType::gatePackageModuleCommand:
    case TGatePackageType::gatePackageModuleData:
    case TGatePackageType::gatePackageModuleItemCommand:
    case TGatePackageType::gatePackageModuleItemData: {
        static const char* const kKinds[] = {
            "Error received data (ModuleCommand):", "Error received data (ModuleData):",
            "Error received data (ModuleItemCommand):", "Error received data (ModuleItemData):"};
        // The index assumes the four module kinds have consecutive values starting at 3, in the
        // order listed.
        kind = kKinds[static_cast<int>(FData.DataType()) - 3];
        // Without a manager, module packages stay unhandled and throw below.
        if (TdvGateClientManagerHooks* manager = C.FModuleManager.load()) {
            try {
                manager->ProcessData(&C, &FData, handled);
            } catch (...) {
                // The manager's failure does not end the stream.
            }
        }
        break;
    }
    default: {
        FData.SetErrCode(FData.InternalCommand());
        const std::string text = "Data Error: MyUID=" + std::to_string(FData.UIDReceiver()) +
                                 ", UID=" + std::to_string(FData.UIDSender()) +
                                 ", Cmd=" + std::to_string(FData.InternalCommand());
        Log(C.FLogErrors, "#EXIT! ProcessInput(3)" + text);
        SetStatusText(aSender, text);
        DataIN->Response().StatusText = text;
        aResult = -1;
        aStop = true;
        return;
    }
    }
    if (!handled)
        throw ERtcGateClient(std::string(kind) +
                             " Internal Command: " + std::to_string(FData.InternalCommand()) +
                             ", Command: " + std::to_string(FData.Command()));
}

// Accepts only pings; an echo of the own ping counts PingInCnt (0..3) and others are ignored.
// While online it moves a manager that is connecting or past online back to login; otherwise it
// raises AfterLoggedIn once after a reset, where BecomeActive did not.
void TdvHttpGateClient::TImpl::ServerCommand(bool& aHandled) {
    aHandled = true;
    if (FData.InternalCommand() != GATE_INTERNAL_PING) {
        aHandled = false;
        throw ERtcGateClient("Invalid Server Internal Command: " + std::to_string(FData.InternalCommand()));
    }
    {
        std::lock_guard lock(CS);
        if (FData.UIDSender() != FMyUID)
            return;
        FState.PingInCnt = (FState.PingInCnt + 1) % 4;
    }
    if (C.FStatus.load() == gcs_Online) {
        TdvGateClientManagerHooks* manager = C.FModuleManager.load();
        if (!manager)
            return;
        const TGateModuleManagerCliStatus status = manager->ConnStatus();
        if (status == manager_Connecting || status > manager_Online) {
            // The change goes through the main thread's CallSync; without a main thread nothing
            // happens.
            dvMainThread() && dvMainThread()->CallSync([manager] { manager->SetConnStatus(manager_Login); });
        }
    } else {
        // Only once the channels are up and nothing else reported it: the echo brings the status
        // back after a reset, never before the login is done.
        {
            std::lock_guard lock(CS);
            if (!FState.LoggedIn || FLoginStatus != gls_Active || FLoggedInReported)
                return;
            FLoggedInReported = true;
        }
        RaiseState(gevAfterLoggedIn, ClientIN.get());
    }
}

// Only these internal commands are raised as data events; any other leaves the package unhandled.
void TdvHttpGateClient::TImpl::ServerData(bool& aHandled) {
    aHandled = true;
    switch (FData.InternalCommand()) {
    case 20:
    case 21:
    case 22:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
        RaiseData(ClientIN.get());
        break;
    default:
        aHandled = false;
    }
}

// The client's own main-thread handler of server data.
void TdvHttpGateClient::TImpl::HandleServerData(TGateClientDataPackage* aData) {
    // Works on whole packages only. Fixed fields are integers at offsets 0, 4 and 8, with a
    // compressed tail from offset 12; the tail start is clamped to the size, so an 8-byte package
    // decompresses an empty span. Command 34 reads single bytes at 12, 13 and 14 instead.
    if (!aData->HeaderAndFooter())
        return;
    TdvGateClientManagerHooks* manager = C.FModuleManager.load();
    if (!manager)
        return;
    const TBytes& b = aData->Bytes();
    const auto tail = [&b] {
        return dvZDecompress(std::span<const uint8_t>(b).subspan(std::min<size_t>(12, b.size())));
    };
    switch (aData->InternalCommand()) {
    case 20:
        manager->RequestReceived(dvZDecompress(b));
        break;
    case 21:
        manager->RequestIdGateway(Bytes2Int(b, 0), Bytes2Int(b, 4));
        break;
    case 22:
        manager->RequestAnswered(Bytes2Int(b, 0), Bytes2Int(b, 4), Bytes2Int(b, 8), tail());
        break;
    case 30:
        manager->ModuleDataReceived(Bytes2Int(b, 0), Bytes2Int(b, 4), Bytes2Int(b, 8), tail());
        break;
    case 31:
        manager->ModuleItemRemoved(Bytes2Int(b, 0), Bytes2Int(b, 4));
        break;
    case 32:
        manager->ModuleItemConnectionReceived(Bytes2Int(b, 0), Bytes2Int(b, 4), tail());
        break;
    case 33:
        manager->ModuleItemConnectionRemoved(Bytes2Int(b, 0), Bytes2Int(b, 4), Bytes2Int(b, 8));
        break;
    case 34:
        manager->ModuleItemConnectionStatus(Bytes2Int(b, 0), Bytes2Int(b, 4), Bytes2Int(b, 8),
                                            Bytes2Byte(b, 12), Bytes2Byte(b, 13), Bytes2Byte(b, 14));
        break;
    default:
        // An unknown command throws to whoever runs this handler.
        throw ERtcGateClient("Invalid Server Data: " + std::to_string(aData->InternalCommand()));
    }
}

// ---- device and session updates

void TdvHttpGateClient::TImpl::DeviceChanged() {
    // Lets the record compute new device and session codes, then, only while online, sends each
    // nonempty one compressed as server data commands 8 and 9.
    if (Destroying())
        return;
    std::string deviceCode, sessionCode;
    {
        std::lock_guard lock(InfoLock);
        C.FInfo->UpdateFromDevice(deviceCode, sessionCode);
    }
    if (C.FStatus.load() != gcs_Online)
        return;
    if (!deviceCode.empty())
        C.SendData(8, dvZCompress(CodeBytes(deviceCode), C.FCompressionLevel));
    if (!sessionCode.empty())
        C.SendData(9, dvZCompress(CodeBytes(sessionCode), C.FCompressionLevel));
}

// ---- events

void TdvHttpGateClient::TImpl::CountIn(TdvHttpClient* aSender, int aDelta) {
    // Channel counts are atomics; handlers without a channel count under ECS. Each decrease
    // notifies FEventsIdle.
    if (aSender && aSender == ClientIN.get()) {
        FInsideEventIN += aDelta;
    } else if (aSender && aSender == ClientOUT.get()) {
        FInsideEventOUT += aDelta;
    } else {
        std::lock_guard lock(ECS);
        FInsideEventDummy += aDelta;
    }
    if (aDelta < 0)
        FEventsIdle.notify_all();
}

// Read under ECS so the no-channel counts are consistent; Shutdown waits on this.
bool TdvHttpGateClient::TImpl::EventsIdle() {
    std::lock_guard lock(ECS);
    return FInsideEventIN == 0 && FInsideEventOUT == 0 && FInsideEventDummy == 0 && FInsideEventMain == 0;
}

namespace {

// Runs a main-thread handler: directly on the main thread, else while this thread waits.
bool RunOnMain(const std::function<void()>& aCall, const std::atomic<bool>& aDestroying) {
    // On the main thread the handler runs at once and its exceptions reach the caller; from
    // another thread it runs through CallSync, is skipped once destruction started, and its
    // exceptions are dropped. Without a main thread it returns false.
    if (dvIsMainThread()) {
        aCall();
        return true;
    }
    TdvMainThread* main = dvMainThread();
    if (!main)
        return false;
    return main->CallSync([&] {
        if (aDestroying.load())
            return;
        try {
            aCall();
        } catch (...) {
            // Errors of main-thread handlers called from another thread are swallowed.
        }
    });
}

} // namespace

// A ConState handler decides: both wishes start false and it sets whether the main-thread handler
// and the background thread should run; without one both run. Returns whether the event goes to
// the background thread, and throws when the main-thread call fails.
bool TdvHttpGateClient::TImpl::CallState(const TdvGateClientHandlers& aHandlers,
                                         TdvGateClientStateInfo& aState) {
    bool wantGui = true, wantBack = true;
    if (aHandlers.ConState) {
        wantGui = wantBack = false;
        aHandlers.ConState(&C, &aState, wantGui, wantBack);
        if (!wantGui)
            return wantBack;
    }
    if (aHandlers.GuiState && !RunOnMain([&] { aHandlers.GuiState(&C, &aState); }, C.FDestroying))
        throw ERtcGateClient("GUI State Event call failed");
    return wantBack;
}

// Same rules as CallState, with the received package.
bool TdvHttpGateClient::TImpl::CallData(const TdvGateClientHandlers& aHandlers) {
    bool wantGui = true, wantBack = true;
    if (aHandlers.ConData) {
        wantGui = wantBack = false;
        aHandlers.ConData(&C, &FData, wantGui, wantBack);
        if (!wantGui)
            return wantBack;
    }
    if (aHandlers.GuiData && !RunOnMain([&] { aHandlers.GuiData(&C, &FData); }, C.FDestroying))
        throw ERtcGateClient("GUI Data Event call failed");
    return wantBack;
}

// Under FThreadLock so SetBackThread cannot swap the thread during the post; with no thread
// nothing is posted.
void TdvHttpGateClient::TImpl::PostBack(TdvGateClientEventKind aEvent, const TdvGateClientStateInfo& aState) {
    std::lock_guard lock(FThreadLock);
    if (C.FThread)
        C.FThread->PostEvent(aEvent, &C, aState);
}

// Each kind goes to its Do method; other kinds are ignored.
void TdvHttpGateClient::TImpl::RaiseState(TdvGateClientEventKind aEvent, TdvHttpClient* aSender) {
    switch (aEvent) {
    case gevBeforeLogIn:
        C.DoBeforeLogIn(aSender);
        break;
    case gevAfterLoggedIn:
        C.DoAfterLoggedIn(aSender);
        break;
    case gevAfterLoginFail:
        C.DoAfterLoginFail(aSender);
        break;
    case gevAfterLogOut:
        C.DoAfterLogOut(aSender);
        break;
    case gevReadyToSend:
        C.DoReadyToSend(aSender);
        break;
    case gevReadyAfterReset:
        C.DoReadyAfterReset(aSender);
        break;
    case gevStreamReset:
        C.DoStreamReset(aSender);
        break;
    default:
        break;
    }
}

void TdvHttpGateClient::TImpl::RaiseData(TdvHttpClient* aSender) {
    C.DoDataReceived(aSender);
}

namespace {

// Counts a running handler for the destructor's wait.
class TEventScope {
public:
    // Adds 1 on entry and takes 1 on exit, also when a handler throws, so Shutdown's idle wait is
    // never left counting a finished handler.
    TEventScope(std::function<void(int)> aCount) : FCount(std::move(aCount)) { FCount(1); }
    ~TEventScope() { FCount(-1); }

private:
    std::function<void(int)> FCount;
};

} // namespace

// The common steps of a state event: the handlers with a snapshot of the state, then the background
// thread.
#define DV_GATE_STATE_EVENT(aEvent, aBefore, aAfter)                                                         \
    TImpl& impl = *FImpl;                                                                                    \
    TEventScope scope([&](int d) { impl.CountIn(aSender, d); });                                             \
    if (Destroying())                                                                                        \
        return;                                                                                              \
    aBefore;                                                                                                 \
    TdvGateClientStateInfo state = State();                                                                  \
    const bool back = impl.CallState(FHandlers[aEvent], state);                                              \
    aAfter;                                                                                                  \
    if (back)                                                                                                \
        impl.PostBack(aEvent, state);

void TdvHttpGateClient::DoBeforeLogIn(TdvHttpClient* aSender) {
    // The first gateway-change time is recorded before the handlers; the tick timer starts after
    // them.
    DV_GATE_STATE_EVENT(
        gevBeforeLogIn,
        {
            std::lock_guard lock(impl.CS);
            if (impl.LastGatewayChange == 0)
                impl.LastGatewayChange = static_cast<uint32_t>(std::max<int64_t>(impl.Now(), 1));
        },
        impl.FPingTimer.Start(GATE_TICK_INTERVAL, [&impl] { impl.Tick(); }))
}

void TdvHttpGateClient::DoAfterLoggedIn(TdvHttpClient* aSender) {
    // A finished login clears the try count and the gateway-change time, lets the owner store the
    // UID and tells the manager, before the handlers see the state.
    DV_GATE_STATE_EVENT(
        gevAfterLoggedIn,
        {
            FConnectionTry = 0;
            {
                std::lock_guard lock(impl.CS);
                impl.LastGatewayChange = 0;
            }
            if (OnSaveConnectionUID) {
                bool handled = false;
                try {
                    OnSaveConnectionUID(this, handled);
                } catch (...) {
                    // The owner's failure to remember the UID does not stop the login.
                }
            }
            if (TdvGateClientManagerHooks* manager = FModuleManager.load())
                manager->LoggedIn();
        },
        (void)0)
}

void TdvHttpGateClient::DoAfterLoginFail(TdvHttpClient* aSender) {
    // Stops the tick timer and counts a failed try; HardFailure restarts the timer afterwards when
    // it schedules a relogin.
    DV_GATE_STATE_EVENT(
        gevAfterLoginFail,
        {
            impl.FPingTimer.Stop();
            ++FConnectionTry;
        },
        (void)0)
}

void TdvHttpGateClient::DoAfterLogOut(TdvHttpClient* aSender) {
    // Stops the ticks; HardFailure may restart them for auto relogin.
    DV_GATE_STATE_EVENT(gevAfterLogOut, impl.FPingTimer.Stop(), (void)0)
}

// Fires once per empty queue: while already reported, or while data waits, it only notes whether
// output is wanted. After a reset it first raises ReadyAfterReset.
void TdvHttpGateClient::DoReadyToSend(TdvHttpClient* aSender) {
    TImpl& impl = *FImpl;
    TEventScope scope([&](int d) { impl.CountIn(aSender, d); });
    if (Destroying())
        return;
    bool afterReset;
    {
        std::lock_guard lock(impl.CS);
        if (impl.FState.ReadyToSend || impl.FDataWaiting) {
            impl.FNeedOutput = impl.FDataWaiting;
            return;
        }
        impl.FState.ReadyToSend = true;
        impl.FNeedOutput = false;
        afterReset = impl.FWasReset;
    }
    if (afterReset)
        DoReadyAfterReset(aSender);
    TdvGateClientStateInfo state = State();
    if (impl.CallState(FHandlers[gevReadyToSend], state))
        impl.PostBack(gevReadyToSend, state);
}

// Fires once per stream reset; the flag is cleared under CS before the handlers run.
void TdvHttpGateClient::DoReadyAfterReset(TdvHttpClient* aSender) {
    TImpl& impl = *FImpl;
    TEventScope scope([&](int d) { impl.CountIn(aSender, d); });
    {
        std::lock_guard lock(impl.CS);
        if (!impl.FWasReset)
            return;
        impl.FWasReset = false;
    }
    if (Destroying())
        return;
    TdvGateClientStateInfo state = State();
    if (impl.CallState(FHandlers[gevReadyAfterReset], state))
        impl.PostBack(gevReadyAfterReset, state);
}

// Marks the reset for the next ReadyToSend and counts a try, which Reconnect uses to decide
// gateway switches.
void TdvHttpGateClient::DoStreamReset(TdvHttpClient* aSender) {
    DV_GATE_STATE_EVENT(
        gevStreamReset,
        {
            std::lock_guard lock(impl.CS);
            impl.FWasReset = true;
            ++FConnectionTry;
        },
        (void)0)
}

#undef DV_GATE_STATE_EVENT

// OnDataFilter, when set, must accept the package; then the handlers run and the package may be
// posted to the background thread.
void TdvHttpGateClient::DoDataReceived(TdvHttpClient* aSender) {
    TImpl& impl = *FImpl;
    TEventScope scope([&](int d) { impl.CountIn(aSender, d); });
    if (Destroying())
        return;
    if (OnDataFilter) {
        bool wanted = false;
        OnDataFilter(this, &impl.FData, wanted);
        if (!wanted)
            return;
    }
    if (impl.CallData(FHandlers[gevDataReceived])) {
        std::lock_guard lock(impl.FThreadLock);
        if (FThread)
            FThread->PostEvent(gevDataReceived, this, impl.FData);
    }
}

void TdvHttpGateClient::DoWriteLimit(uint64_t aBytes) {
    FImpl->WriteLimit(static_cast<int64_t>(aBytes));
}

// Runs the handler with the current package on the main thread; false without a handler.
bool TdvHttpGateClient::CallGUI(const TdvGateClientGUIDataEvent& aEvent) {
    if (!aEvent)
        return false;
    return RunOnMain([&] { aEvent(this, &FImpl->FData); }, FDestroying);
}

// Passes a snapshot of the state, taken before switching threads.
bool TdvHttpGateClient::CallGUI(const TdvGateClientGUIStateEvent& aEvent) {
    if (!aEvent)
        return false;
    TdvGateClientStateInfo state = State();
    return RunOnMain([&] { aEvent(this, &state); }, FDestroying);
}

int64_t TdvHttpGateClient::ProcessInput(TdvHttpClient* aSender) {
    return FImpl->ProcessInput(aSender);
}

// ---- sending

bool TdvHttpGateClient::SendData(uint16_t aCommand) {
    // Each SendData overload builds one package and queues it; false when not active or shutting
    // down.
    return FImpl->Queue(GateServerCommandPackage(aCommand));
}

bool TdvHttpGateClient::SendData(uint16_t aCommand, std::span<const uint8_t> aData) {
    return FImpl->Queue(GateServerDataPackage(aCommand, aData));
}

bool TdvHttpGateClient::SendData(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand) {
    return FImpl->Queue(GateModuleCommandPackage(aModuleID, aTargetUID, aCommand));
}

bool TdvHttpGateClient::SendData(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand,
                                 std::span<const uint8_t> aData) {
    return FImpl->Queue(GateModuleDataPackage(aModuleID, aTargetUID, aCommand, aData));
}

bool TdvHttpGateClient::SendData(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                                 uint16_t aCommand) {
    return FImpl->Queue(GateModuleItemCommandPackage(aModuleID, aModuleItemID, aTargetUID, aCommand));
}

bool TdvHttpGateClient::SendData(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                                 uint16_t aCommand, std::span<const uint8_t> aData) {
    return FImpl->Queue(GateModuleItemDataPackage(aModuleID, aModuleItemID, aTargetUID, aCommand, aData));
}

// Queued even while other data is on its way.
bool TdvHttpGateClient::SendKeepAlive() {
    return FImpl->QueuePing(false);
}

// Throws for UIDs outside 1..kMaxUID; returns false when not ready or for the own UID, which the
// keep-alive covers.
bool TdvHttpGateClient::PingConnection(uint32_t aConnectionID) {
    if (Destroying())
        return false;
    if (aConnectionID == 0 || aConnectionID > kMaxUID)
        throw ERtcGateClient("PingConnection: ConnectionID out of range");
    if (!Ready() || aConnectionID == MyUID())
        return false;
    return FImpl->Queue(GatePingPackage(aConnectionID));
}
