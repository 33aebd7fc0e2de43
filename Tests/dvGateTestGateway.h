#pragma once
// A small gateway for the client's tests, on the local test HTTP server: it answers the ping and
// login requests, keeps the two streams of each session with their scramblers, echoes pings, records
// the packages the client sends, and writes what a test pushes to the inbound stream. Faults: any
// request kind answered with a status, the inbound stream falling silent, the server forgetting its
// sessions (as after a restart), one inbound byte damaged.

#include "Support/dvTestHttpServer.h"
#include "dvCrypt.h"
#include "dvGateClasses.h"
#include "dvGateKeys.h"
#include "dvRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One package the client sent, taken apart.
struct TdvTestOutPackage {
    TGatePackageType Kind = TGatePackageType::gatePackageUnknown;
    uint16_t InternalCommand = 0;
    uint32_t HeaderValue = 0;
    TBytes Bytes; // the whole package
};

class TdvTestGateway {
public:
    explicit TdvTestGateway(std::string aPrimaryKey, bool aListening = true)
        : FPrimaryKey(std::move(aPrimaryKey)), FServer(aListening) {
        FServer.Handle("/dv/p", [this](TdvTestHttpExchange& e) { Ping(e); });
        FServer.Handle("/dv/l", [this](TdvTestHttpExchange& e) { Login(e); });
        FServer.Handle("/dv/or", [this](TdvTestHttpExchange& e) { Inbound(e, true); });
        FServer.Handle("/dv/o", [this](TdvTestHttpExchange& e) { Inbound(e, false); });
        FServer.Handle("/dv/ir", [this](TdvTestHttpExchange& e) { Outbound(e, true); });
        FServer.Handle("/dv/i", [this](TdvTestHttpExchange& e) { Outbound(e, false); });
    }
    ~TdvTestGateway() {
        {
            std::lock_guard lock(FLock);
            FStopping = true;
            FChanged.notify_all();
        }
    }

    TdvTestHttpServer& Server() { return FServer; }
    uint16_t Port() const { return FServer.Port(); }
    std::string MyIP = "127.0.0.1";

    // The next request to aPath ("/dv/p" ...) is answered with aStatus and aBody.
    void Reject(const std::string& aPath, int aStatus, const std::string& aBody) {
        std::lock_guard lock(FLock);
        FRejects[aPath] = {aStatus, aBody};
    }
    // The UID the next login gives.
    void SetNextUID(uint32_t aUID) {
        std::lock_guard lock(FLock);
        FNextUID = aUID;
    }
    uint32_t LastUID() {
        std::lock_guard lock(FLock);
        return FLastUID;
    }
    int Logins() {
        std::lock_guard lock(FLock);
        return FLogins;
    }
    std::string LastLoginCode() {
        std::lock_guard lock(FLock);
        return FLastLoginCode;
    }

    // Plain bytes for the inbound stream, written as one piece (scrambled on the way).
    void Push(const TBytes& aBytes) {
        std::lock_guard lock(FLock);
        FOutQueue.push_back(aBytes);
        FChanged.notify_all();
    }
    // The inbound stream writes nothing more (pings are not echoed either).
    void SetSilent(bool aSilent) {
        std::lock_guard lock(FLock);
        FSilent = aSilent;
        FChanged.notify_all();
    }
    // The byte at aOffset of the next piece pushed is damaged (after scrambling).
    void DamageNext(size_t aOffset) {
        std::lock_guard lock(FLock);
        FDamageAt = static_cast<int64_t>(aOffset);
    }
    // Every session is forgotten and the open streams end, as when the gateway restarts.
    void Restart() {
        std::lock_guard lock(FLock);
        ++FEpoch;
        FSessionUID = 0;
        FOutQueue.clear();
        FChanged.notify_all();
    }

    std::vector<TdvTestOutPackage> Received() {
        std::lock_guard lock(FLock);
        return FReceived;
    }
    // Waits up to 20 s until aDone(received packages).
    bool WaitFor(const std::function<bool(const std::vector<TdvTestOutPackage>&)>& aDone) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return aDone(FReceived); });
    }
    int InboundStreams() {
        std::lock_guard lock(FLock);
        return FInboundStreams;
    }
    bool WaitForInboundStreams(int aCount) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FInboundStreams >= aCount; });
    }
    // The "u" value the gateway expects of the current session.
    std::string ChannelValue() {
        std::lock_guard lock(FLock);
        return dvGateChannelValue(FSessionUID, MyIP);
    }

private:
    struct TReject {
        int Status = 0;
        std::string Body;
    };

    bool TakeReject(TdvTestHttpExchange& aExchange, const std::string& aPath) {
        TReject reject;
        {
            std::lock_guard lock(FLock);
            auto found = FRejects.find(aPath);
            if (found == FRejects.end())
                return false;
            reject = found->second;
            FRejects.erase(found);
        }
        // A short body is read first; a stream's is not waited for.
        const int64_t length = aExchange.ContentLength();
        for (int64_t read = 0; length > 0 && length < 1000000 && read < length;) {
            const TBytes piece = aExchange.ReadBody();
            if (piece.empty())
                break;
            read += static_cast<int64_t>(piece.size());
        }
        aExchange.WriteHead(reject.Status, static_cast<int64_t>(reject.Body.size()));
        aExchange.Write(reject.Body);
        aExchange.Close();
        return true;
    }

    std::string SessionKey() { return dvGateLoginKey(FPrimaryKey, MyIP); }

    void Ping(TdvTestHttpExchange& aExchange) {
        if (TakeReject(aExchange, "/dv/p"))
            return;
        aExchange.WriteHead(200, static_cast<int64_t>(MyIP.size()));
        aExchange.Write(MyIP);
    }

    void Login(TdvTestHttpExchange& aExchange) {
        std::string body;
        while (static_cast<int64_t>(body.size()) < aExchange.ContentLength()) {
            const TBytes piece = aExchange.ReadBody();
            if (piece.empty())
                break;
            body.append(piece.begin(), piece.end());
        }
        if (TakeReject(aExchange, "/dv/l"))
            return;
        const std::string key = SessionKey();
        std::string code;
        if (!dvGateReadLoginBody(body, key, code)) {
            aExchange.WriteHead(412, 9);
            aExchange.Write("Bad login");
            return;
        }
        TRtcRecord reply;
        uint32_t uid;
        {
            std::lock_guard lock(FLock);
            uid = FNextUID++;
            FLastUID = FSessionUID = uid;
            ++FLogins;
            FLastLoginCode = code;
        }
        reply.NewRecord("s").setCardinal("u", uid);
        TBytes answer = reply.toCodeEx();
        CryptBytes(answer, TBytes(key.begin(), key.end()));
        aExchange.WriteHead(200, static_cast<int64_t>(answer.size()));
        aExchange.Write(answer);
    }

    // Under FLock: a stream request of no known session gets 412, as from the real gateway.
    bool RefuseUnknown(TdvTestHttpExchange& aExchange) {
        if (KnownSession(aExchange))
            return false;
        aExchange.WriteHead(412, 15);
        aExchange.Write("Unknown session");
        aExchange.Close();
        return true;
    }
    bool KnownSession(TdvTestHttpExchange& aExchange) {
        const std::string& target = aExchange.Request().Target;
        const auto at = target.find("?u=");
        const std::string value = at == std::string::npos ? std::string() : target.substr(at + 3);
        return FSessionUID != 0 && value == ChannelValueLocked();
    }
    std::string ChannelValueLocked() { return dvGateChannelValue(FSessionUID, MyIP); }

    void Inbound(TdvTestHttpExchange& aExchange, bool aReset) {
        const std::string path = aReset ? "/dv/or" : "/dv/o";
        TBytes body;
        while (static_cast<int64_t>(body.size()) < aExchange.ContentLength()) {
            const TBytes piece = aExchange.ReadBody();
            if (piece.empty())
                break;
            body.insert(body.end(), piece.begin(), piece.end());
        }
        if (TakeReject(aExchange, path))
            return;
        int epoch, stream;
        uint32_t uid;
        {
            std::lock_guard lock(FLock);
            stream = ++FInStream; // an older stream of this session writes no more
            if (RefuseUnknown(aExchange))
                return;
            epoch = FEpoch;
            uid = FSessionUID;
            if (aReset) {
                const std::string key = SessionKey();
                FCryIn.SetKeyEx(TBytes(key.begin(), key.end()));
                FCryIn.Init();
            }
            ++FInboundStreams;
            FChanged.notify_all();
        }
        aExchange.WriteHead(200, GATE_REQUEST_CONTENT_LENGTH);
        // The stream opens with an echo, so the client sees it working.
        Push(PackageHeader2Bytes(TGatePackageType::gatePackageServerCommand, GATE_INTERNAL_PING, uid));
        std::unique_lock lock(FLock);
        for (;;) {
            FChanged.wait_for(lock, std::chrono::milliseconds(100), [&] {
                return FStopping || FEpoch != epoch || FInStream != stream ||
                       (!FSilent && !FOutQueue.empty());
            });
            if (FStopping || FEpoch != epoch || FInStream != stream)
                break;
            if (FSilent || FOutQueue.empty())
                continue;
            TBytes piece = std::move(FOutQueue.front());
            FOutQueue.pop_front();
            FCryIn.CryptEx(piece);
            if (FDamageAt >= 0 && static_cast<size_t>(FDamageAt) < piece.size()) {
                piece[FDamageAt] ^= 0x5A;
                FDamageAt = -1;
            }
            lock.unlock();
            const bool written = aExchange.Write(piece);
            lock.lock();
            if (!written)
                break;
        }
        aExchange.Close();
    }

    void Outbound(TdvTestHttpExchange& aExchange, bool aReset) {
        const std::string path = aReset ? "/dv/ir" : "/dv/i";
        if (TakeReject(aExchange, path))
            return;
        int epoch, stream;
        {
            std::lock_guard lock(FLock);
            stream = ++FOutStream;
            if (RefuseUnknown(aExchange))
                return;
            epoch = FEpoch;
            if (aReset) {
                const std::string key = SessionKey();
                FCryOut.SetKeyEx(TBytes(key.begin(), key.end()));
                FCryOut.Init();
                FOutBuffer.clear();
            }
        }
        uint64_t read = 0;
        const uint64_t length = static_cast<uint64_t>(std::max<int64_t>(aExchange.ContentLength(), 0));
        while (read < length) {
            TBytes piece = aExchange.ReadBody();
            if (piece.empty())
                return;
            read += piece.size();
            std::lock_guard lock(FLock);
            if (FEpoch != epoch || FOutStream != stream)
                return;
            FCryOut.DeCryptEx(piece);
            FOutBuffer.insert(FOutBuffer.end(), piece.begin(), piece.end());
            TakePackages();
        }
        aExchange.WriteHead(200, 0);
    }

    // Under FLock: the whole packages of the outbound buffer.
    void TakePackages() {
        for (;;) {
            if (FOutBuffer.size() < 7)
                return;
            TdvTestOutPackage package;
            crcBytes2PackageHeader(package.Kind, package.InternalCommand, package.HeaderValue, 0, FOutBuffer);
            size_t size = 7;
            const auto kind = static_cast<int>(package.Kind);
            const size_t fixed[] = {7, 7, 11, 13, 17, 17, 21};
            size = fixed[kind];
            if (kind == 2 || kind == 4 || kind == 6) {
                if (FOutBuffer.size() < 11)
                    return;
                size += crcBytes2Int(FOutBuffer, 7);
            }
            if (FOutBuffer.size() < size)
                return;
            package.Bytes.assign(FOutBuffer.begin(), FOutBuffer.begin() + static_cast<int64_t>(size));
            FOutBuffer.erase(FOutBuffer.begin(), FOutBuffer.begin() + static_cast<int64_t>(size));
            if (kind == 1 && package.InternalCommand == GATE_INTERNAL_PING && !FSilent)
                FOutQueue.push_back(PackageHeader2Bytes(TGatePackageType::gatePackageServerCommand,
                                                        GATE_INTERNAL_PING, package.HeaderValue));
            FReceived.push_back(std::move(package));
            FChanged.notify_all();
        }
    }

    std::string FPrimaryKey;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<std::string, TReject> FRejects;
    uint32_t FNextUID = 101;
    uint32_t FLastUID = 0;
    uint32_t FSessionUID = 0;
    int FLogins = 0;
    int FEpoch = 0;
    int FInboundStreams = 0;
    int FInStream = 0, FOutStream = 0;
    bool FSilent = false;
    bool FStopping = false;
    int64_t FDamageAt = -1;
    std::string FLastLoginCode;
    TRtcCrypt FCryIn, FCryOut;
    std::deque<TBytes> FOutQueue;
    TBytes FOutBuffer;
    std::vector<TdvTestOutPackage> FReceived;
    // Last: its threads use everything above.
    TdvTestHttpServer FServer;
};
