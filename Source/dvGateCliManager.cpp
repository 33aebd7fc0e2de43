/*
 * Client side of the gateway module layer. A module manager routes incoming packages to client
 * modules and their items. It sends to the gateway only while a client is attached and the status
 * is Login, Starting or Online. It also tracks GUI requests in two lists: the ones this client
 * sent and the ones it received. A sent request moves through Sending to WaitingForResponse or
 * Aborted, gets a gateway id when acknowledged, and is answered by that id. Requests are freed
 * once final, and each request unlinks itself from its list while being destroyed, which Clear
 * relies on.
 */
#include "dvGateCliManager.h"

#include "dvGateConst.h"
#include "dvGateObjects.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

namespace {

// Shared by every request list, so local ids stay unique across the sent and received lists. The
// first id handed out is 1.
std::atomic<uint32_t> GUIRequestCounter = 0;

// Views the text's bytes without copying, so the span is valid only while the text's storage
// lives.
std::span<const uint8_t> AsBytes(std::string_view aText) {
    return {reinterpret_cast<const uint8_t*>(aText.data()), aText.size()};
}

TGateGUIRequestStatus StatusFromWire(uint32_t aStatus) {
    // An ordinal this client does not know still ends the request, so that nobody waits for it.
    return aStatus <= GUI_REQUEST_STATUS_MAX ? static_cast<TGateGUIRequestStatus>(aStatus)
                                             : guiRequestRejected;
}

} // namespace

// Pre-increment on the atomic gives each caller a distinct value, even across threads.
uint32_t GUIRequestNextId() {
    return ++GUIRequestCounter;
}

// ---- TGateCli_ModuleGUIRequest ----------------------------------------------------------------------

TGateCli_ModuleGUIRequest::TGateCli_ModuleGUIRequest(TGateCli_ModuleGUIRequests* aOwner)
    : TGateBase_ModuleGUIRequest(nullptr), FOwner(aOwner) {}

// Assigning the current status again does nothing, so OnStatus fires only on a real change.
// Exceptions from the handler are swallowed, so a status change never fails for the caller.
void TGateCli_ModuleGUIRequest::SetStatus(TGateGUIRequestStatus aValue) {
    if (FStatus == aValue)
        return;
    FStatus = aValue;
    if (!OnStatus)
        return;
    try {
        OnStatus(this);
    } catch (...) {
    }
}

// After the base fields load, a present "si" key replaces the sender UID and drops the cached
// sender connection. Sender and target are then resolved through the owner's manager. With no
// owner or manager, both stay unresolved. A UID of 0 or an empty target class skips its lookup.
// Always returns true.
bool TGateCli_ModuleGUIRequest::fromRtcRecord(const TRtcRecord& aRec) {
    TGateBase_ModuleGUIRequest::fromRtcRecord(aRec);
    if (aRec.Find("si")) {
        FSenderConnUID = aRec.asCardinal("si");
        FSenderConn = {};
    }
    TGateModuleManagerBaseCli* manager = FOwner ? FOwner->ModuleManager() : nullptr;
    if (!manager)
        return true;
    TGatewayObjectConnection* conn = nullptr;
    if (FSenderConnUID != 0 && manager->FindGatewayConnection(conn, FSenderConnUID))
        FSenderConn = conn;
    TGatewayBaseObject* target = nullptr;
    if (!TargetClassName().empty() && manager->FindGatewayObject(target, TargetClassName(), TargetId()))
        SetTarget(target);
    return true;
}

// A request still pending is cancelled first, so OnStatus observers see it end. The request then
// leaves its list before the base destruction runs.
void TGateCli_ModuleGUIRequest::Destroy() {
    if (!GUIRequestStatusIsFinal(FStatus))
        SetStatus(guiRequestCancelled);
    uiObj.reset();
    Data().Clear();
    ResponseData().Clear();
    if (FOwner)
        FOwner->Unlink(this);
    TGateBase_ModuleGUIRequest::Destroy();
}

// ---- TGateCli_ModuleGUIRequests ---------------------------------------------------------------------

TGateCli_ModuleGUIRequests::TGateCli_ModuleGUIRequests(TGateModuleManagerBaseCli* aModuleManager)
    : FModuleManager(aModuleManager) {}

TGateCli_ModuleGUIRequests::~TGateCli_ModuleGUIRequests() {
    Clear();
}

// Out-of-range indexes return null, which lets callers loop until null.
TGateCli_ModuleGUIRequest* TGateCli_ModuleGUIRequests::Items(int aIndex) const {
    return aIndex >= 0 && aIndex < Count() ? FItems[aIndex] : nullptr;
}

template <class TPredicate>
TGateCli_ModuleGUIRequest* TGateCli_ModuleGUIRequests::FindFirst(TPredicate aMatches) const {
    auto it = std::find_if(FItems.begin(), FItems.end(), aMatches);
    return it != FItems.end() ? *it : nullptr;
}

// aLowerName must already be lower case, because stored names are lowered and compared exactly.
TGateCli_ModuleGUIRequest* TGateCli_ModuleGUIRequests::FindEqual(bool aInternalRequest, uint32_t aModuleId,
                                                                 uint32_t aModuleItemId,
                                                                 const std::string& aLowerName,
                                                                 TGatewayBaseObject* aTarget,
                                                                 uint16_t aCmd) const {
    return FindFirst([&](const TGateCli_ModuleGUIRequest* r) {
        return r->ModuleId() == aModuleId && r->ModuleItemId() == aModuleItemId &&
               r->InternalRequest() == aInternalRequest && r->RequestName() == aLowerName &&
               r->Target() == aTarget && r->Cmd() == aCmd;
    });
}

// Seeded from the steady clock. Names run from gui_request_0 to gui_request_65534 and are checked
// against the list through GetFromName.
std::string TGateCli_ModuleGUIRequests::UnusedRandomName() const {
    std::mt19937 random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> number(0, 65534);
    // The list cannot hold every name; the bound only keeps a full list from looping for ever.
    for (int attempt = 0; attempt < 65535 * 16; ++attempt) {
        std::string name = "gui_request_" + std::to_string(number(random));
        if (!GetFromName(name))
            return name;
    }
    // Reached only after 65535 * 16 draws all hit names already in use.
    throw std::runtime_error("GUI request list: no unused request name left");
}

// A named request is deduplicated on all six keys. For example, "Open" and then "open" for the
// same module, item, target and command return one request. An empty name gets a random unused
// name. Each new request gets the next local id and is owned by this list.
TGateCli_ModuleGUIRequest* TGateCli_ModuleGUIRequests::Add(bool aInternalRequest, uint32_t aModuleId,
                                                           uint32_t aModuleItemId,
                                                           const std::string& aRequestName,
                                                           TGatewayBaseObject* aTarget, uint16_t aCmd) {
    std::string name;
    if (!aRequestName.empty()) {
        name = LowerAscii(aRequestName);
        if (TGateCli_ModuleGUIRequest* existing =
                FindEqual(aInternalRequest, aModuleId, aModuleItemId, name, aTarget, aCmd))
            return existing;
    } else {
        name = UnusedRandomName();
    }
    auto* request = new TGateCli_ModuleGUIRequest(this);
    request->SetInternalRequest(aInternalRequest);
    request->SetModuleId(aModuleId);
    request->SetModuleItemId(aModuleItemId);
    request->SetRequestName(name);
    request->SetTarget(aTarget);
    request->SetCmd(aCmd);
    request->SetId(GUIRequestNextId());
    FItems.push_back(request);
    return request;
}

// A nonzero gateway id that is known wins. Otherwise the match is on module, item, lowered name,
// resolved target, target class and id, and command. Unlike FindEqual, the internal flag is not
// compared.
TGateCli_ModuleGUIRequest*
TGateCli_ModuleGUIRequests::FindReceivedMatch(TGateCli_ModuleGUIRequest& aIncoming) const {
    if (aIncoming.IdGateway() != 0)
        if (TGateCli_ModuleGUIRequest* known = GetFromGatewayId(aIncoming.IdGateway()))
            return known;
    std::string name = LowerAscii(aIncoming.RequestName());
    return FindFirst([&](const TGateCli_ModuleGUIRequest* r) {
        return r->ModuleId() == aIncoming.ModuleId() && r->ModuleItemId() == aIncoming.ModuleItemId() &&
               r->RequestName() == name && r->Target() == aIncoming.Target() &&
               r->TargetClassName() == aIncoming.TargetClassName() && r->TargetId() == aIncoming.TargetId() &&
               r->Cmd() == aIncoming.Cmd();
    });
}

// Returns null for a record that fails to decode. It also returns null when the module manager's
// handling freed the request before this returns.
TGateCli_ModuleGUIRequest* TGateCli_ModuleGUIRequests::Add(std::span<const uint8_t> aCodeEx) {
    TRtcRecord rec;
    try {
        rec = TRtcRecord::FromCode(
            std::string_view(reinterpret_cast<const char*>(aCodeEx.data()), aCodeEx.size()));
    } catch (const ERtcCodeError&) {
        return nullptr;
    }
    // The incoming record read on its own first, so that its target is resolved like any request's.
    TdvOwned<TGateCli_ModuleGUIRequest> incoming(new TGateCli_ModuleGUIRequest(this));
    incoming->LoadFromRecord(rec);

    TGateCli_ModuleGUIRequest* request = FindReceivedMatch(*incoming);
    uint32_t id;
    // A matched request keeps its local id across the reload. A new one starts as waiting for a
    // response and marked received.
    if (request) {
        id = request->Id();
    } else {
        request = new TGateCli_ModuleGUIRequest(this);
        request->SetStatus(guiRequestWaitingForResponse);
        request->SetIsReceived(true);
        id = GUIRequestNextId();
        FItems.push_back(request);
    }
    request->LoadFromRecord(rec);
    // The id is set after the load, so the local id is the one that remains. The name is lowered
    // to fit the list's lookups.
    request->SetId(id);
    request->SetRequestName(LowerAscii(request->RequestName()));

    if (FModuleManager)
        FModuleManager->GUIRequestReceived(request);
    // GUIRequestReceived may give the request a final status and free it, which unlinks it;
    // Contains detects that.
    return Contains(request) ? request : nullptr;
}

TGateCli_ModuleGUIRequest* TGateCli_ModuleGUIRequests::GetFromId(uint32_t aId) const {
    return FindFirst([aId](const TGateCli_ModuleGUIRequest* r) { return r->Id() == aId; });
}

TGateCli_ModuleGUIRequest* TGateCli_ModuleGUIRequests::GetFromGatewayId(uint32_t aIdGateway) const {
    return FindFirst(
        [aIdGateway](const TGateCli_ModuleGUIRequest* r) { return r->IdGateway() == aIdGateway; });
}

TGateCli_ModuleGUIRequest* TGateCli_ModuleGUIRequests::GetFromName(const std::string& aRequestName) const {
    std::string name = LowerAscii(aRequestName);
    return FindFirst([&name](const TGateCli_ModuleGUIRequest* r) { return r->RequestName() == name; });
}

bool TGateCli_ModuleGUIRequests::Contains(const TGateCli_ModuleGUIRequest* aRequest) const {
    return std::find(FItems.begin(), FItems.end(), aRequest) != FItems.end();
}

// Skips a request already being freed, so a second Remove during its destruction does nothing.
void TGateCli_ModuleGUIRequests::Remove(TGateCli_ModuleGUIRequest* aRequest) {
    if (aRequest && !aRequest->Freeing())
        aRequest->Free();
}

// Each Free normally unlinks the request through Destroy. The pop runs only when it did not, so
// the loop always shrinks and never spins on the same pointer.
void TGateCli_ModuleGUIRequests::Clear() {
    while (!FItems.empty()) {
        TGateCli_ModuleGUIRequest* request = FItems.back();
        try {
            request->Free(); // leaves the list on its way out
        } catch (...) {
        }
        if (!FItems.empty() && FItems.back() == request)
            FItems.pop_back();
    }
}

// Called from a request's Destroy; a pointer not in the list is ignored.
void TGateCli_ModuleGUIRequests::Unlink(TGateCli_ModuleGUIRequest* aRequest) {
    auto it = std::find(FItems.begin(), FItems.end(), aRequest);
    if (it != FItems.end())
        FItems.erase(it);
}

// ---- TGateModuleManagerBaseCli ----------------------------------------------------------------------

TGateModuleManagerBaseCli::TGateModuleManagerBaseCli(void* aOwner)
    : TGateBaseModuleManager(aOwner), FRequestsReceived(std::make_unique<TGateCli_ModuleGUIRequests>(this)),
      FRequestsSended(std::make_unique<TGateCli_ModuleGUIRequests>(this)) {}

// The flag is set before detaching the client. The request lists are freed only after the client
// is detached.
TGateModuleManagerBaseCli::~TGateModuleManagerBaseCli() {
    FStartingDestroy = true;
    TGateModuleManagerBaseCli::SetClient(nullptr);
    FRequestsReceived.reset();
    FRequestsSended.reset();
}

// Keeps the link two-way. The old client is unhooked only if it still points at this manager, and
// the new one is hooked only if not already. The compression level is copied from the new client
// at attach time and is not updated later. A repeated call with the same client returns at once.
void TGateModuleManagerBaseCli::SetClient(TdvHttpGateClient* aValue) {
    TdvHttpGateClient* old = FClient;
    if (old == aValue)
        return;
    FClient = aValue;
    TdvGateClientManagerHooks* self = this;
    if (old && old->ModuleManager() == self)
        old->SetModuleManager(nullptr);
    if (aValue) {
        FCompressionLevel = aValue->CompressionLevel();
        if (aValue->ModuleManager() != self)
            aValue->SetModuleManager(self);
    }
}

// A repeat of a status below manager_ConnectionError is ignored, and so is Login while Starting or
// Online. Error statuses always notify, and a repeat counts another try. The count resets only
// when the online state flips. For example, Online to ConnectionError sets it to 0, and each
// further ConnectionError adds 1.
void TGateModuleManagerBaseCli::SetConnStatus(TGateModuleManagerCliStatus aValue) {
    TGateModuleManagerCliStatus current = FConnStatus;
    bool loginWhileUp = (current == manager_Starting || current == manager_Online) && aValue == manager_Login;
    if ((aValue == current || loginWhileUp) && aValue < manager_ConnectionError)
        return;
    if (aValue == current) {
        ++FConnectionTry; // the same error again
    } else {
        FConnStatus = aValue;
        bool online = aValue == manager_Online;
        if (online != FOnline) {
            FConnectionTry = 0;
            FOnline = online;
        }
    }
    ConnStatusChanged();
}

// 0 when no client is attached.
uint32_t TGateModuleManagerBaseCli::GetConnectionUID() const {
    TdvHttpGateClient* client = FClient;
    return client ? client->MyUID() : 0;
}

void TGateModuleManagerBaseCli::ProcessData(TdvHttpGateClient* aSender, TGateClientDataPackage* aPackage,
                                            bool& aHandled) {
    if (!aPackage)
        return;
    // Needs both a module id and a receiver UID. Anything else, including a module package with
    // receiver 0, is handled as server data.
    if (aPackage->ModuleID() != 0 && aPackage->UIDReceiver() != 0)
        ProcessModuleData(aSender, aPackage, aHandled);
    else
        ProcessServerData(aSender, aPackage, aHandled);
}

// Only complete or part-marked packages for a known client module count as handled. Item packages
// go to the item with the package's item id. A missing or non-client item receives nothing, yet
// aHandled stays true. The sender connection stays null when its UID is unknown, and handler
// exceptions are swallowed.
bool TGateModuleManagerBaseCli::ProcessModuleData(TdvHttpGateClient* aSender,
                                                  TGateClientDataPackage* aPackage, bool& aHandled) {
    aHandled = false;
    switch (aPackage->InternalCommand()) {
    case GATE_INTERNAL_COMPLETE:
    case GATE_INTERNAL_FIRST_PART:
    case GATE_INTERNAL_MIDDLE_PART:
    case GATE_INTERNAL_LAST_PART:
        break;
    default:
        return false;
    }
    TGateCli_BaseModule* module = FindClientModule(aPackage->ModuleID());
    if (!module)
        return false;
    aHandled = true;
    try {
        TGatewayObjectConnection* conn = nullptr;
        FindGatewayConnection(conn, aPackage->UIDSender());
        TGatePackageType kind = aPackage->DataType();
        if (kind == TGatePackageType::gatePackageModuleItemCommand ||
            kind == TGatePackageType::gatePackageModuleItemData) {
            if (auto* item =
                    dynamic_cast<TGateCli_BaseModuleItem*>(module->GetItemFromID(aPackage->ModuleItemID())))
                item->ProcessData(aSender, conn, aPackage, aHandled);
        } else {
            module->ProcessData(aSender, conn, aPackage, aHandled);
        }
    } catch (...) {
    }
    return true;
}

bool TGateModuleManagerBaseCli::SendAllowed() const {
    TGateModuleManagerCliStatus status = FConnStatus;
    return ClientAttached() &&
           (status == manager_Login || status == manager_Starting || status == manager_Online);
}

bool TGateModuleManagerBaseCli::Send(const TGateSendData& aSend) {
    return SendAllowed() && ClientSendData(aSend);
}

// The kind picks the client overload: server, module or module item, each with or without data. An
// unknown kind returns false.
bool TGateModuleManagerBaseCli::ClientSendData(const TGateSendData& aSend) {
    TdvHttpGateClient* client = FClient;
    if (!client)
        return false;
    switch (aSend.Kind) {
    case TGatePackageType::gatePackageServerCommand:
    case TGatePackageType::gatePackageServerData:
        return aSend.HasData ? client->SendData(aSend.Command, aSend.Data) : client->SendData(aSend.Command);
    case TGatePackageType::gatePackageModuleCommand:
    case TGatePackageType::gatePackageModuleData:
        return aSend.HasData ? client->SendData(aSend.ModuleID, aSend.TargetUID, aSend.Command, aSend.Data)
                             : client->SendData(aSend.ModuleID, aSend.TargetUID, aSend.Command);
    case TGatePackageType::gatePackageModuleItemCommand:
    case TGatePackageType::gatePackageModuleItemData:
        return aSend.HasData
                   ? client->SendData(aSend.ModuleID, aSend.ModuleItemID, aSend.TargetUID, aSend.Command,
                                      aSend.Data)
                   : client->SendData(aSend.ModuleID, aSend.ModuleItemID, aSend.TargetUID, aSend.Command);
    case TGatePackageType::gatePackageUnknown:
        break;
    }
    return false;
}

namespace {

// Always builds a command kind. WithData relies on each data kind directly following its command
// kind in the enum.
TGateSendData SendOf(TGatePackageType aKind, uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                     uint16_t aCommand) {
    TGateSendData send;
    send.Kind = aKind;
    send.ModuleID = aModuleID;
    send.ModuleItemID = aModuleItemID;
    send.TargetUID = aTargetUID;
    send.Command = aCommand;
    return send;
}

TGateSendData WithData(TGateSendData aSend, std::span<const uint8_t> aData) {
    aSend.Kind = static_cast<TGatePackageType>(static_cast<uint8_t>(aSend.Kind) + 1); // command -> data kind
    aSend.HasData = true;
    aSend.Data = aData;
    return aSend;
}

} // namespace

bool TGateModuleManagerBaseCli::SendDataToServer(uint16_t aCommand) {
    return Send(SendOf(TGatePackageType::gatePackageServerCommand, 0, 0, 0, aCommand));
}

bool TGateModuleManagerBaseCli::SendDataToServer(uint16_t aCommand, std::span<const uint8_t> aData) {
    return Send(WithData(SendOf(TGatePackageType::gatePackageServerCommand, 0, 0, 0, aCommand), aData));
}

bool TGateModuleManagerBaseCli::SendModuleData(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand) {
    return Send(SendOf(TGatePackageType::gatePackageModuleCommand, aModuleID, 0, aTargetUID, aCommand));
}

bool TGateModuleManagerBaseCli::SendModuleData(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand,
                                               std::span<const uint8_t> aData) {
    return Send(WithData(
        SendOf(TGatePackageType::gatePackageModuleCommand, aModuleID, 0, aTargetUID, aCommand), aData));
}

bool TGateModuleManagerBaseCli::SendModuleItemData(uint32_t aModuleID, uint32_t aModuleItemID,
                                                   uint32_t aTargetUID, uint16_t aCommand) {
    return Send(SendOf(TGatePackageType::gatePackageModuleItemCommand, aModuleID, aModuleItemID, aTargetUID,
                       aCommand));
}

bool TGateModuleManagerBaseCli::SendModuleItemData(uint32_t aModuleID, uint32_t aModuleItemID,
                                                   uint32_t aTargetUID, uint16_t aCommand,
                                                   std::span<const uint8_t> aData) {
    return Send(WithData(SendOf(TGatePackageType::gatePackageModuleItemCommand, aModuleID, aModuleItemID,
                                aTargetUID, aCommand),
                         aData));
}

// Serializes the record to its code text, then compresses it at the level copied from the client.
TBytes TGateModuleManagerBaseCli::CompressRecord(const TRtcRecord& aRec) const {
    return dvZCompress(AsBytes(aRec.toCode()), FCompressionLevel);
}

// Fails when no client is attached or the event is empty.
bool TGateModuleManagerBaseCli::CallGUI(const TdvGateClientGUIDataEvent& aEvent) {
    TdvHttpGateClient* client = FClient;
    return client && aEvent && client->CallGUI(aEvent);
}

TGateCli_ModuleGUIRequest* TGateModuleManagerBaseCli::GUIRequestCreate(const std::string& aRequestName,
                                                                       uint16_t aCmd) {
    return FRequestsSended->Add(false, 0, 0, aRequestName, nullptr, aCmd);
}

// Frees only a request whose status is final and that is not already being freed. Returns whether
// it did.
bool TGateModuleManagerBaseCli::FreeIfFinal(TGateCli_ModuleGUIRequest* aRequest) {
    if (!aRequest || aRequest->Freeing() || !GUIRequestStatusIsFinal(aRequest->Status()))
        return false;
    try {
        aRequest->Free();
    } catch (...) {
    }
    return true;
}

// Only a request below WaitingForResponse is sent, so a second send or a send of a received
// request does nothing. Success leaves the request in the sent list to await its answer. On
// failure, FreeIfFinal frees it once its new status counts as final.
void TGateModuleManagerBaseCli::GUIRequestSend(TGateCli_ModuleGUIRequest* aRequest) {
    if (!aRequest || aRequest->Status() >= guiRequestWaitingForResponse)
        return;
    aRequest->SetStatus(guiRequestSending);
    bool queued;
    try {
        queued = SendDataToServer(GATE_CMD_GUI_REQUEST, CompressRecordOf(*aRequest));
    } catch (...) {
        queued = false; // too large for a package: the request ends instead of waiting for ever
    }
    aRequest->SetStatus(queued ? guiRequestWaitingForResponse : guiRequestAborted);
    FreeIfFinal(aRequest);
}

TBytes TGateModuleManagerBaseCli::CompressRecordOf(TdvBaseClass& aObject) const {
    return dvZCompress(aObject.AsCodeEx(), FCompressionLevel);
}

void TGateModuleManagerBaseCli::GUIRequestSendResponse(TGateCli_ModuleGUIRequest* aRequest,
                                                       TGateGUIRequestStatus aResponseStatus) {
    if (!aRequest)
        return;
    // The status is set before encoding, so the status sent is the new one.
    aRequest->SetStatus(aResponseStatus);
    bool queued;
    try {
        TBytes payload;
        // Layout: gateway id, status and error code as integers, followed by the compressed
        // response record.
        AppendInt(payload, aRequest->IdGateway());
        AppendInt(payload, aRequest->Status());
        AppendInt(payload, static_cast<uint32_t>(aRequest->ErrorCode()));
        TBytes response = CompressRecord(aRequest->ResponseData());
        payload.insert(payload.end(), response.begin(), response.end());
        queued = SendDataToServer(GATE_CMD_GUI_REQUEST_RESPONSE, payload);
    } catch (...) {
        queued = false;
    }
    if (!queued)
        aRequest->SetStatus(guiRequestAborted);
    FreeIfFinal(aRequest);
}

void TGateModuleManagerBaseCli::RequestReceived(const TBytes& aRequestCode) {
    FRequestsReceived->Add(aRequestCode);
}

// Links a sent request's local id to the id the gateway gave it. Unknown local ids are ignored.
void TGateModuleManagerBaseCli::RequestIdGateway(uint32_t aId, uint32_t aIdGateway) {
    if (TGateCli_ModuleGUIRequest* request = FRequestsSended->GetFromId(aId))
        request->SetIdGateway(aIdGateway);
}

void TGateModuleManagerBaseCli::RequestAnswered(uint32_t aIdGateway, uint32_t aStatus, uint32_t aErrorCode,
                                                const TBytes& aResponseCode) {
    // 0 is "not acknowledged yet": it must not pick an unrelated request that has no number.
    if (aIdGateway == 0)
        return;
    // Sent requests are searched before received ones. The answer's data, error code and status
    // are stored before the owning module is told.
    TGateCli_ModuleGUIRequest* request = FRequestsSended->GetFromGatewayId(aIdGateway);
    if (!request)
        request = FRequestsReceived->GetFromGatewayId(aIdGateway);
    if (!request)
        return;
    request->SetResponseCodeEx(aResponseCode);
    request->SetErrorCode(static_cast<int32_t>(aErrorCode));
    request->SetStatus(StatusFromWire(aStatus));
    GUIRequestAnswered(request);
}

// The module sees the request before it may be freed. A request whose module is unknown is still
// freed if final.
void TGateModuleManagerBaseCli::GUIRequestAnswered(TGateCli_ModuleGUIRequest* aRequest) {
    if (!aRequest)
        return;
    if (TGateCli_BaseModule* module = FindClientModule(aRequest->ModuleId())) {
        try {
            module->GUIRequestAnswered(aRequest);
        } catch (...) {
        }
    }
    FreeIfFinal(aRequest);
}

// If the module leaves the request non-final, an Accepted response goes out automatically. A
// request with no client module stays in the received list untouched.
void TGateModuleManagerBaseCli::GUIRequestReceived(TGateCli_ModuleGUIRequest* aRequest) {
    TGateCli_BaseModule* module = aRequest ? FindClientModule(aRequest->ModuleId()) : nullptr;
    if (!module)
        return;
    try {
        module->GUIRequestReceived(aRequest);
    } catch (...) {
    }
    if (!GUIRequestStatusIsFinal(aRequest->Status()))
        GUIRequestSendResponse(aRequest, guiRequestAccepted);
    else
        FreeIfFinal(aRequest);
}

// Module id 0 never matches, and a module that is not a client module yields null.
TGateCli_BaseModule* TGateModuleManagerBaseCli::FindClientModule(uint32_t aModuleID) const {
    if (aModuleID == 0)
        return nullptr;
    return dynamic_cast<TGateCli_BaseModule*>(FindModuleFromID(aModuleID));
}

TGateBaseModuleItem* TGateModuleManagerBaseCli::FindModuleItem(uint32_t aModuleID, uint32_t aItemID) const {
    TGateBaseModule* module = aModuleID != 0 ? FindModuleFromID(aModuleID) : nullptr;
    return module ? module->GetItemFromID(aItemID) : nullptr;
}

void TGateModuleManagerBaseCli::ModuleDataReceived(uint32_t aModuleID, uint32_t aValue, uint32_t aErrorCode,
                                                   const TBytes& aData) {
    if (TGateCli_BaseModule* module = FindClientModule(aModuleID))
        module->ModuleDataReceived(aValue, aErrorCode, aData);
}

// Exceptions from freeing the item are swallowed.
void TGateModuleManagerBaseCli::ModuleItemRemoved(uint32_t aModuleID, uint32_t aModuleItemID) {
    if (TGateBaseModuleItem* item = FindModuleItem(aModuleID, aModuleItemID)) {
        try {
            item->Free();
        } catch (...) {
        }
    }
}

void TGateModuleManagerBaseCli::ModuleItemConnectionReceived(uint32_t aModuleID, uint32_t aModuleItemID,
                                                             const TBytes& aConnectionCode) {
    TGateBaseModuleItem* item = FindModuleItem(aModuleID, aModuleItemID);
    if (!item)
        return;
    // Decode errors from FromCode are not caught here and reach the caller.
    TRtcRecord rec = TRtcRecord::FromCode(
        std::string_view(reinterpret_cast<const char*>(aConnectionCode.data()), aConnectionCode.size()));
    item->Add(rec);
}

void TGateModuleManagerBaseCli::ModuleItemConnectionRemoved(uint32_t aModuleID, uint32_t aModuleItemID,
                                                            uint32_t aConnUID) {
    if (TGateBaseModuleItem* item = FindModuleItem(aModuleID, aModuleItemID))
        item->Remove(item->GetFromUID(aConnUID));
}

void TGateModuleManagerBaseCli::ModuleItemConnectionStatus(uint32_t aModuleID, uint32_t aModuleItemID,
                                                           uint32_t aConnUID, uint8_t aStatus,
                                                           uint8_t aUIStatus, uint8_t aPaused) {
    TGateBaseModuleItem* item = FindModuleItem(aModuleID, aModuleItemID);
    TGateModuleItemConnection* itemConn = item ? item->GetFromUID(aConnUID) : nullptr;
    if (!itemConn)
        return;
    // Out-of-range status bytes leave the old value as it was. Any nonzero paused byte counts as
    // paused.
    if (aUIStatus <= modItemConnUI_Closed)
        itemConn->SetUIStatus(static_cast<TGateModuleItemConnectionUIStatus>(aUIStatus));
    if (aStatus <= gcs_Destroying)
        itemConn->SetStatus(static_cast<TGateConnectionStatus>(aStatus));
    itemConn->SetPaused(aPaused != 0);
}

// ---- TGateCli_BaseModule ----------------------------------------------------------------------------

TGateCli_BaseModule::TGateCli_BaseModule(TGateModuleManagerBaseCli* aModuleManager)
    : TGateBaseModule(aModuleManager), FCliManager(aModuleManager),
      FReceivedGUIRequests(std::make_unique<TGateCli_ModuleGUIRequests>(aModuleManager)),
      FSendedGUIRequests(std::make_unique<TGateCli_ModuleGUIRequests>(aModuleManager)) {}

TGateCli_BaseModule::~TGateCli_BaseModule() {
    Shutdown(); // the items go while this module is still whole
}

TGateCli_ModuleGUIRequest* TGateCli_BaseModule::GUIRequestCreate(uint32_t aModuleItemID,
                                                                 const std::string& aRequestName,
                                                                 uint16_t aCmd,
                                                                 TGatewayObjectConnection* aConn) {
    if (!FCliManager)
        return nullptr;
    return FCliManager->RequestsSended().Add(false, ModuleID(), aModuleItemID, aRequestName, aConn, aCmd);
}

// Needs an online connection. The item id comes from ModuleItemNameCrc16 of the name, and the
// command is fixed to module data.
TGateCli_ModuleGUIRequest* TGateCli_BaseModule::GUIRequestCreateModuleItem(const std::string& aModuleItemName,
                                                                           TGatewayObjectConnection* aConn) {
    if (!FCliManager || !aConn || !aConn->Online())
        return nullptr;
    return FCliManager->RequestsSended().Add(true, ModuleID(), ModuleItemNameCrc16(aModuleItemName),
                                             aModuleItemName, aConn, GATE_CMD_MODULE_DATA);
}

// Without a manager the request cannot be sent, so it is aborted and freed at once.
void TGateCli_BaseModule::GUIRequestSend(TGateCli_ModuleGUIRequest* aRequest) {
    if (FCliManager) {
        FCliManager->GUIRequestSend(aRequest);
    } else if (aRequest) {
        aRequest->SetStatus(guiRequestAborted);
        aRequest->Free();
    }
}

void TGateCli_BaseModule::GUIRequestSendResponse(TGateCli_ModuleGUIRequest* aRequest,
                                                 TGateGUIRequestStatus aResponseStatus) {
    if (FCliManager) {
        FCliManager->GUIRequestSendResponse(aRequest, aResponseStatus);
    } else if (aRequest) {
        aRequest->SetStatus(guiRequestAborted);
        aRequest->Free();
    }
}

bool TGateCli_BaseModule::SendData(uint32_t aConnectionID, uint16_t aCommand,
                                   std::span<const uint8_t> aData) {
    return FCliManager && FCliManager->SendModuleData(ModuleID(), aConnectionID, aCommand, aData);
}

void TGateCli_BaseModule::Session_Login(TGatewayObjectConnection* aConn) {
    // Walks items until Items returns null for the first index past the end.
    for (int i = 0; TGateBaseModuleItem* item = Items(i); ++i)
        item->Session_Login(aConn);
}

void TGateCli_BaseModule::Session_Logout(TGatewayObjectConnection* aConn) {
    for (int i = 0; TGateBaseModuleItem* item = Items(i); ++i)
        item->Session_Logout(aConn);
}

// ---- TGateCli_BaseModuleItem ------------------------------------------------------------------------

TGateCli_BaseModuleItem::TGateCli_BaseModuleItem(TGateCli_BaseModule* aModule, const std::string& aItemName)
    : TGateBaseModuleItem(aModule, aItemName) {}

void TGateCli_BaseModuleItem::Destroy() {
    // Set before base destruction so item code run during it can see it.
    FStartingDestroy = true;
    TGateBaseModuleItem::Destroy();
}

TGateModuleManagerBaseCli* TGateCli_BaseModuleItem::CliManager() const {
    return Module() ? dynamic_cast<TGateModuleManagerBaseCli*>(Module()->ModuleManager()) : nullptr;
}

// Address layout shared by the remove, status and paused messages: module id, item id, then
// connection UID.
TBytes TGateCli_BaseModuleItem::ItemAddress(uint32_t aConnUID) const {
    TBytes payload;
    AppendInt(payload, GetModuleID());
    AppendInt(payload, ModuleItemID());
    AppendInt(payload, aConnUID);
    return payload;
}

void TGateCli_BaseModuleItem::SetUIStatus(TGateModuleItemConnectionUIStatus aValue) {
    if (FUIStatus == aValue)
        return;
    FUIStatus = aValue;
    // A change made while updating is not sent here. Otherwise the server hears each change at
    // once.
    if (!Updating())
        SendStatus();
}

// Runs once; the first start also reports this item's status to the server.
void TGateCli_BaseModuleItem::Start() {
    if (FStarted)
        return;
    TGateBaseModuleItem::Start();
    SendStatus();
}

bool TGateCli_BaseModuleItem::SendConnectionRemove(uint32_t aConnUID) {
    TGateModuleManagerBaseCli* manager = CliManager();
    return manager && manager->SendDataToServer(GATE_CMD_MODULE_ITEM_CONN_REMOVE, ItemAddress(aConnUID));
}

bool TGateCli_BaseModuleItem::SendStatus() {
    TGateModuleManagerBaseCli* manager = CliManager();
    if (!manager)
        return false;
    // Addressed with this client's own connection UID, followed by the status and UI status bytes.
    TBytes payload = ItemAddress(manager->ConnectionUID());
    AppendByte(payload, FStatus);
    AppendByte(payload, FUIStatus);
    return manager->SendDataToServer(GATE_CMD_MODULE_ITEM_CONN_STATUS, payload);
}

bool TGateCli_BaseModuleItem::SendConnectionPaused(uint32_t aConnUID) {
    TGateModuleManagerBaseCli* manager = CliManager();
    if (!manager)
        return false;
    TGateModuleItemConnection* itemConn = GetFromUID(aConnUID);
    if (itemConn)
        itemConn->SetPaused(false);
    // The address is followed by one byte: the paused state read from the item connection, or 0
    // when the UID is unknown.
    TBytes payload = ItemAddress(aConnUID);
    AppendByte(payload, itemConn ? itemConn->Paused() : 0);
    return manager->SendDataToServer(GATE_CMD_MODULE_ITEM_CONN_PAUSED, payload);
}
