/*
 * Routes each package read from a session to a handler: Dispatch sorts by kind into the ping,
 * server command, server data, GUI request and module paths, each looking up a table filled by the
 * Set methods. RegisterBuiltIns adds the start reply, the echo module, the echo GUI command and
 * the keeping of device and session updates. A package with no handler and no reachable target is
 * dropped without an answer, and module packages for another UID are handed to that session, found
 * through FFindSession.
 */
#include "dvPeerRouter.h"

#include "dvGateConst.h"
#include "dvPeerProtocol.h"
#include "dvTextCodec.h"
#include "dvZlib.h"

namespace {

// Server commands of the GUI requests and of the client's own updates.
constexpr uint16_t kGUIRequest = 20;
constexpr uint16_t kGUIAcknowledge = 21;
constexpr uint16_t kGUIAnswer = 22;
constexpr uint16_t kDeviceUpdate = 8;
constexpr uint16_t kSessionUpdate = 9;

constexpr uint32_t kStatusAccepted = 7; // guiRequestAccepted

} // namespace

bool dvPeerReadRecordPayload(std::span<const uint8_t> aPayload, TRtcRecord& aRecord) {
    try {
        // Decompression is capped at DV_PEER_MAX_RECORD; a bad stream or bad record code becomes
        // false, while other exceptions pass on to the caller.
        const TBytes code = dvZDecompress(aPayload, DV_PEER_MAX_RECORD);
        aRecord =
            TRtcRecord::FromCode(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
        return true;
    } catch (const EdvZlibError&) {
        return false;
    } catch (const ERtcCodeError&) {
        return false;
    }
}

TBytes dvPeerRecordPayload(const TRtcRecord& aRecord) {
    return dvZCompress(aRecord.toCodeEx());
}

// ---- GUI requests ----

TdvPeerGUIRequest::TdvPeerGUIRequest(std::weak_ptr<TdvPeerSession> aSender, uint32_t aSenderUID,
                                     uint32_t aIdGateway, TRtcRecord aRecord)
    : FSender(std::move(aSender)), FSenderUID(aSenderUID), FIdGateway(aIdGateway),
      FRecord(std::move(aRecord)) {
    // The data record travels as its code form in one text value.
    const std::string data = dvTextToByteChars(FRecord.asWideString("d"));
    // An absent or unreadable "d" leaves Data an empty record, which is what handlers then see.
    if (!data.empty()) {
        try {
            FData = TRtcRecord::FromCode(data);
        } catch (const ERtcCodeError&) {
            FData = TRtcRecord();
        }
    }
}

bool TdvPeerGUIRequest::Answer(uint32_t aStatus, uint32_t aErrorCode, const TRtcRecord& aResponse) const {
    const std::shared_ptr<TdvPeerSession> sender = FSender.lock();
    // The sender may have ended before the answer; then nothing is queued and the caller gets
    // false.
    if (!sender)
        return false;
    // Answer layout: gateway id, final status and error code, each appended as an int, then the
    // compressed response record.
    TBytes payload;
    AppendInt(payload, FIdGateway);
    AppendInt(payload, aStatus);
    AppendInt(payload, aErrorCode);
    const TBytes response = dvPeerRecordPayload(aResponse);
    payload.insert(payload.end(), response.begin(), response.end());
    sender->QueueServerData(kGUIAnswer, payload);
    return true;
}

// ---- the router ----

TdvPeerRouter::TdvPeerRouter(TFindSession aFindSession, TLog aLog)
    : FFindSession(std::move(aFindSession)), FLog(std::move(aLog)) {}

void TdvPeerRouter::SetServerCommandHandler(uint16_t aCommand, THandler aHandler) {
    // A later call for the same command replaces the earlier handler; the other tables behave the
    // same.
    FServerCommands[aCommand] = std::move(aHandler);
}

void TdvPeerRouter::SetServerDataHandler(uint16_t aCommand, THandler aHandler) {
    FServerData[aCommand] = std::move(aHandler);
}

void TdvPeerRouter::SetServiceCommandHandler(uint16_t aCommand, THandler aHandler) {
    FServiceCommands[aCommand] = std::move(aHandler);
}

void TdvPeerRouter::SetModuleHandler(uint32_t aModuleID, THandler aHandler) {
    FModules[aModuleID] = std::move(aHandler);
}

void TdvPeerRouter::SetGUIHandler(int32_t aCmd, TGUIHandler aHandler) {
    FGUIHandlers[aCmd] = std::move(aHandler);
}

void TdvPeerRouter::RegisterBuiltIns() {
    SetServiceCommandHandler(DV_PEER_MODULE_START, [](TdvPeerSession& aSender, const TdvPeerPackage&) {
        // The reply goes out with sender UID 0, module 0, item 0 and no data, in the same argument
        // order as the echo call below.
        aSender.QueueModule(TGatePackageType::gatePackageModuleCommand, 0, 0, DV_PEER_MODULE_START, 0, {});
    });
    SetModuleHandler(DV_PEER_ECHO_MODULE_ID, [](TdvPeerSession& aSender, const TdvPeerPackage& aPackage) {
        aSender.QueueModule(aPackage.Kind, aSender.UID(), aPackage.ModuleID, aPackage.Command,
                            aPackage.ModuleItemID, aPackage.Data);
    });
    SetGUIHandler(DV_PEER_ECHO_GUI_COMMAND, [](const TdvPeerGUIRequest& aRequest) {
        const TRtcRecord& data = aRequest.Data();
        // The status defaults to accepted when the record has no "status"; the request's data
        // record itself goes back as the response.
        const uint32_t status = data.Find("status") ? data.asCardinal("status") : kStatusAccepted;
        aRequest.Answer(status, data.asCardinal("error"), data);
    });
    // The client's device and session records, sent again when they change, are kept with the
    // connection record.
    const auto keep = [this](const char* aKey) {
        // aKey is a string literal, so the pointer stays valid inside the stored handler; an
        // unreadable update is logged, and the record kept so far stays as it was.
        return [this, aKey](TdvPeerSession& aSender, const TdvPeerPackage& aPackage) {
            TRtcRecord record;
            if (dvPeerReadRecordPayload(aPackage.Data, record))
                aSender.Connection().Put(aKey).setRecord(std::move(record));
            else
                FLog("refused update " + std::to_string(aSender.UID()) + ": unreadable record");
        };
    };
    SetServerDataHandler(kDeviceUpdate, keep("d"));
    SetServerDataHandler(kSessionUpdate, keep("s"));
}

bool TdvPeerRouter::Call(const std::map<uint32_t, THandler>& aTable, uint32_t aKey, TdvPeerSession& aSender,
                         const TdvPeerPackage& aPackage) {
    const auto handler = aTable.find(aKey);
    if (handler == aTable.end())
        return false;
    // Returns whether a handler was found; Dispatch ignores false, which drops the package.
    handler->second(aSender, aPackage);
    return true;
}

void TdvPeerRouter::Dispatch(const std::shared_ptr<TdvPeerSession>& aSender, const TdvPeerPackage& aPackage) {
    switch (aPackage.Kind) {
    case TGatePackageType::gatePackageServerCommand:
        // Pings are answered here before the server command table is consulted.
        if (aPackage.IsPing())
            DispatchPing(*aSender, aPackage);
        else
            Call(FServerCommands, aPackage.Command, *aSender, aPackage);
        break;
    case TGatePackageType::gatePackageServerData:
        // Command 20 never reaches FServerData; it takes its own acknowledge and answer path.
        if (aPackage.Command == kGUIRequest)
            DispatchGUIRequest(aSender, aPackage);
        else
            Call(FServerData, aPackage.Command, *aSender, aPackage);
        break;
    default:
        DispatchModule(*aSender, aPackage);
        break;
    }
}

void TdvPeerRouter::DispatchPing(TdvPeerSession& aSender, const TdvPeerPackage& aPackage) {
    // The echo names the pinged connection; one that is not there gets no echo.
    if (aPackage.HeaderValue == aSender.UID() || FFindSession(aPackage.HeaderValue))
        aSender.QueuePing(aPackage.HeaderValue);
}

void TdvPeerRouter::DispatchModule(TdvPeerSession& aSender, const TdvPeerPackage& aPackage) {
    // A handler for the module id wins over the target, so the echo module answers whatever
    // TargetUID the package names.
    if (Call(FModules, aPackage.ModuleID, aSender, aPackage))
        return;
    if (aPackage.TargetUID == 0) {
        // With no target only module 0 is served, by its command; any other module without a
        // handler is dropped.
        if (aPackage.ModuleID == 0)
            Call(FServiceCommands, aPackage.Command, aSender, aPackage);
        return;
    }
    // Another connection's module: passed on with the sender's UID.
    if (const std::shared_ptr<TdvPeerSession> target = FFindSession(aPackage.TargetUID))
        target->QueueModule(aPackage.Kind, aSender.UID(), aPackage.ModuleID, aPackage.Command,
                            aPackage.ModuleItemID, aPackage.Data);
}

void TdvPeerRouter::DispatchGUIRequest(const std::shared_ptr<TdvPeerSession>& aSender,
                                       const TdvPeerPackage& aPackage) {
    TRtcRecord record;
    if (!dvPeerReadRecordPayload(aPackage.Data, record)) {
        FLog("refused gui request " + std::to_string(aSender->UID()) + ": unreadable record");
        return;
    }
    const TdvPeerGUIRequest request(aSender, aSender->UID(), FNextIdGateway++, std::move(record));
    // When the counter wraps to 0 it restarts at 1.
    if (FNextIdGateway == 0)
        FNextIdGateway = 1; // 0 means "not known yet" to the client
    // The acknowledge with the request's id and its gateway id is queued before any handler runs,
    // so the client gets 21 before 22.
    TBytes acknowledge;
    AppendInt(acknowledge, request.Id());
    AppendInt(acknowledge, request.IdGateway());
    aSender->QueueServerData(kGUIAcknowledge, acknowledge);
    const auto handler = FGUIHandlers.find(request.Cmd());
    if (handler != FGUIHandlers.end())
        handler->second(request);
    else
        request.Answer(DV_PEER_GUI_REJECTED, DV_PEER_GUI_UNKNOWN_COMMAND, TRtcRecord());
}
