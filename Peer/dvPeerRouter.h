#pragma once
// Where the packages a client sends go. The gateway itself answers pings, passes module packages
// addressed to another connection on to it, and hands the rest to handlers kept in tables: server
// commands and server data by command, the service's own module commands (module id 0, target 0) by
// command, other modules by module id, and GUI requests (server data 20) by their command. The
// built-in handlers are registered by RegisterBuiltIns; later services add theirs the same way.

#include "dvPeerPackage.h"
#include "dvPeerSession.h"
#include "dvRecord.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class TdvPeerRouter;

// A GUI request a client sent (server data 20), as a handler sees it. It has already been
// acknowledged with 21; Answer sends the final 22, at once or later.
class TdvPeerGUIRequest {
public:
    TdvPeerGUIRequest(std::weak_ptr<TdvPeerSession> aSender, uint32_t aSenderUID, uint32_t aIdGateway,
                      TRtcRecord aRecord);

    uint32_t SenderUID() const { return FSenderUID; }
    uint32_t Id() const { return FRecord.asCardinal("i"); }
    uint32_t IdGateway() const { return FIdGateway; }
    int32_t Cmd() const { return FRecord.asInteger("c"); }
    std::string RequestName() const { return FRecord.asString("n"); }
    // The whole request record, and its data record (empty when it has none or it does not read).
    const TRtcRecord& Record() const { return FRecord; }
    const TRtcRecord& Data() const { return FData; }

    // Sends 22 with the status ordinal, the error code and the response record; false when the client
    // is gone.
    bool Answer(uint32_t aStatus, uint32_t aErrorCode, const TRtcRecord& aResponse) const;

private:
    std::weak_ptr<TdvPeerSession> FSender;
    uint32_t FSenderUID;
    uint32_t FIdGateway;
    TRtcRecord FRecord;
    TRtcRecord FData;
};

class TdvPeerRouter {
public:
    using THandler = std::function<void(TdvPeerSession& aSender, const TdvPeerPackage& aPackage)>;
    using TGUIHandler = std::function<void(const TdvPeerGUIRequest& aRequest)>;
    using TFindSession = std::function<std::shared_ptr<TdvPeerSession>(uint32_t aUID)>;
    // A line for the log (refusals and errors of the service level).
    using TLog = std::function<void(const std::string& aLine)>;

    TdvPeerRouter(TFindSession aFindSession, TLog aLog);

    void SetServerCommandHandler(uint16_t aCommand, THandler aHandler);
    void SetServerDataHandler(uint16_t aCommand, THandler aHandler);
    void SetServiceCommandHandler(uint16_t aCommand, THandler aHandler);
    void SetModuleHandler(uint32_t aModuleID, THandler aHandler);
    void SetGUIHandler(int32_t aCmd, TGUIHandler aHandler);

    // The module start, the echo module, GUI requests with the echo GUI command, and the device and
    // session updates of the client.
    void RegisterBuiltIns();

    void Dispatch(const std::shared_ptr<TdvPeerSession>& aSender, const TdvPeerPackage& aPackage);

private:
    void DispatchPing(TdvPeerSession& aSender, const TdvPeerPackage& aPackage);
    void DispatchModule(TdvPeerSession& aSender, const TdvPeerPackage& aPackage);
    void DispatchGUIRequest(const std::shared_ptr<TdvPeerSession>& aSender, const TdvPeerPackage& aPackage);
    static bool Call(const std::map<uint32_t, THandler>& aTable, uint32_t aKey, TdvPeerSession& aSender,
                     const TdvPeerPackage& aPackage);

    TFindSession FFindSession;
    TLog FLog;
    std::map<uint32_t, THandler> FServerCommands;
    std::map<uint32_t, THandler> FServerData;
    std::map<uint32_t, THandler> FServiceCommands;
    std::map<uint32_t, THandler> FModules;
    std::map<int32_t, TGUIHandler> FGUIHandlers;
    uint32_t FNextIdGateway = 1;
};

// The code text of a record payload: zlib-inflated (bounded) code form; false when it does not read.
bool dvPeerReadRecordPayload(std::span<const uint8_t> aPayload, TRtcRecord& aRecord);
TBytes dvPeerRecordPayload(const TRtcRecord& aRecord);
