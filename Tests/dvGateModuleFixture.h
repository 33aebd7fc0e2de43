/*
 * Supplies a module manager, module and module item that stand in for the gateway side in the
 * module tests. TTestModuleManager owns the directory connections it creates and answers every
 * lookup from that map; its sends go to a real client once one is attached, otherwise each one is
 * copied into Sent and answered with SendResult, or raises when SendThrows is set. TTestModule and
 * TTestModuleItem record what the manager and client deliver to them, with atomics for the values
 * written on the client's receiving thread.
 */
#pragma once
// A small module manager, module and module item for the module manager tests. The manager records
// what it would hand to the gateway client's send operations instead of sending it, until a real
// client is attached (then it sends through that client).

#include "dvGateCliManager.h"
#include "dvGateConnection.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One send operation as the manager passed it on.
struct TSentPackage {
    TGatePackageType Kind;
    uint32_t ModuleID;
    uint32_t ModuleItemID;
    uint32_t TargetUID;
    uint16_t Command;
    bool HasData;
    // Data is copied out of the send operation, so it stays valid after the call returns.
    TBytes Data;
};

class TTestModuleManager : public TGateModuleManagerBaseCli {
public:
    TTestModuleManager() : TGateModuleManagerBaseCli(nullptr) {}
    // Frees every connection AddGatewayConnection made; tests must not free them themselves.
    ~TTestModuleManager() override {
        for (auto& [uid, conn] : FConnections)
            conn->Free();
    }

    // Stand-in link: "attached" without a client, sends recorded; SendResult decides the answer.
    bool FakeAttached = true;
    // The answer each recorded send returns when no client is attached.
    bool SendResult = true;
    // The client raises, as it does for data longer than a package can carry.
    bool SendThrows = false;
    // Reported as the own connection UID only while no client is attached.
    uint32_t OwnUID = 0;
    std::vector<TSentPackage> Sent;
    std::vector<TGateModuleManagerCliStatus> StatusChanges;
    int ServerPackages = 0;

    // A directory connection this manager's lookups find.
    TGatewayObjectConnection* AddGatewayConnection(uint32_t aUID, bool aOnline = true) {
        auto* conn = new TGatewayObjectConnection(nullptr);
        conn->SetUID(aUID);
        conn->SetObjId(aUID * 10); // the record id, which names it as a target
        conn->SetOnline(aOnline);
        FConnections[aUID] = conn;
        return conn;
    }

    bool FindGatewayConnection(TGatewayObjectConnection*& aConn, uint32_t aUID) override {
        auto it = FConnections.find(aUID);
        aConn = it != FConnections.end() ? it->second : nullptr;
        return aConn != nullptr;
    }
    // Only the class name "TGatewayObjectConnection" is searched; any other class finds nothing.
    bool FindGatewayObject(TGatewayBaseObject*& aObj, const std::string& aClassName,
                           uint32_t aObjId) override {
        aObj = nullptr;
        if (aClassName == "TGatewayObjectConnection")
            for (auto& [uid, conn] : FConnections)
                if (conn->ObjId() == aObjId)
                    aObj = conn;
        return aObj != nullptr;
    }
    bool FindGatewayObjectConnections(std::vector<TGatewayObjectConnection*>&, TGatewayBaseObject*) override {
        return false;
    }
    bool FindGatewayUser(TGatewayObjectUser*& aUser, const std::string&) override {
        aUser = nullptr;
        return false;
    }
    uint32_t GetConnectionUID() const override {
        return Client() ? TGateModuleManagerBaseCli::GetConnectionUID() : OwnUID;
    }
    // The count reflects the map, but GetConnection yields null for every index.
    int GetConnectionCount() const override { return static_cast<int>(FConnections.size()); }
    TGatewayObjectConnection* GetConnection(int) const override { return nullptr; }
    bool CheckAccess(TGatewayObjectConnection*, TGatewayObjectConnection*) override { return true; }
    void ServerCodeChanged() override {}
    void LoggedIn() override {}
    void ConnStatusChanged() override { StatusChanges.push_back(ConnStatus()); }
    // Counts each server package and marks it handled.
    bool ProcessServerData(TdvHttpGateClient*, TGateClientDataPackage*, bool& aHandled) override {
        ++ServerPackages;
        aHandled = true;
        return true;
    }

protected:
    bool ClientAttached() const override { return Client() ? true : FakeAttached; }
    // The real client wins; otherwise the throw comes before recording, so a raising send leaves
    // Sent unchanged.
    bool ClientSendData(const TGateSendData& aSend) override {
        if (Client())
            return TGateModuleManagerBaseCli::ClientSendData(aSend);
        if (SendThrows)
            throw ERtcOutOfBounds("crcInt2Bytes: Value (16777216) exceeds allowed range ($FFFFFF).");
        Sent.push_back({aSend.Kind, aSend.ModuleID, aSend.ModuleItemID, aSend.TargetUID, aSend.Command,
                        aSend.HasData, TBytes(aSend.Data.begin(), aSend.Data.end())});
        return SendResult;
    }

private:
    // Keyed by UID; owns the connections.
    std::map<uint32_t, TGatewayObjectConnection*> FConnections;
};

// What a module does with a received request.
enum class TReceivedAction { raLeaveOpen, raReject };

class TTestModule : public TGateCli_BaseModule {
public:
    TTestModule(TGateModuleManagerBaseCli* aManager, uint32_t aId)
        : TGateCli_BaseModule(aManager), FId(aId) {}

    TReceivedAction OnReceived = TReceivedAction::raLeaveOpen;
    std::vector<uint32_t> ReceivedIds, AnsweredIds;
    // Written on the gateway client's receiving thread.
    std::atomic<int> ModulePackages = 0;
    std::atomic<uint32_t> LastSenderUID = 0;
    std::atomic<uint16_t> LastCommand = 0;
    struct TModuleData {
        uint32_t Value;
        uint32_t ErrorCode;
        TBytes Data;
    };
    std::vector<TModuleData> ModuleData;

    std::string GetDisplayName() const override { return "Test module"; }
    uint32_t GetModuleID() const override { return FId; }
    std::string GetModuleName() const override { return "test"; }

    // The count is raised last, so a thread that sees it grow also sees the sender UID and command
    // stored before it.
    bool ProcessData(TdvHttpGateClient*, TGatewayObjectConnection* aConnInfo,
                     TGateClientDataPackage* aPackage, bool&) override {
        LastSenderUID = GatewayConnectionUID(aConnInfo);
        LastCommand = aPackage->Command();
        ++ModulePackages;
        return true;
    }
    // Records every received request's id; only raReject changes its status.
    void GUIRequestReceived(TGateCli_ModuleGUIRequest* aRequest) override {
        ReceivedIds.push_back(aRequest->Id());
        if (OnReceived == TReceivedAction::raReject)
            aRequest->SetStatus(guiRequestRejected);
    }
    void GUIRequestAnswered(TGateCli_ModuleGUIRequest* aRequest) override {
        AnsweredIds.push_back(aRequest->Id());
    }
    void ModuleDataReceived(uint32_t aValue, uint32_t aErrorCode, const TBytes& aData) override {
        ModuleData.push_back({aValue, aErrorCode, aData});
    }

private:
    uint32_t FId;
};

class TTestModuleItem : public TGateCli_BaseModuleItem {
public:
    using TGateCli_BaseModuleItem::TGateCli_BaseModuleItem;

    std::atomic<int> ItemPackages = 0;
    int Starts = 0;

    std::string GetDisplayName() const override { return ModuleItemName(); }
    bool ProcessData(TdvHttpGateClient*, TGatewayObjectConnection*, TGateClientDataPackage*, bool&) override {
        ++ItemPackages;
        return true;
    }

protected:
    // Protected, so items are released through Free, their module or an owning wrapper, never with
    // delete.
    ~TTestModuleItem() override = default;
    // Counts starts; the item tests use it to show a second Start does not run DoStart again.
    void DoStart() override { ++Starts; }
};
