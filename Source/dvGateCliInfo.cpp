/*
 * Adapts the gateway connection object held in FConn to the client-info interface. The constructor
 * fills the object from this computer and marks it unchanged. The login path refreshes it before
 * encoding, and the gateway's reply is decoded onto the same object. UpdateFromDevice hands out
 * only the device and session parts that changed since the last call.
 */
#include "dvGateCliInfo.h"

#include "Install/dvUtils.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvProcessFacts.h"
#include "Platform/dvSystemFacts.h"

namespace {

// Any std::exception from the platform, and an absent or empty name, both end in "SYSTEM".
std::string ProcessUser() {
    try {
        if (auto name = dvPlatform().Facts().ProcessUserName(); name && !name->empty())
            return *name;
    } catch (const std::exception&) {
        // No platform in force: the service account's name stands in.
    }
    return "SYSTEM";
}

// Copies the bytes one for one into a string, with no text decoding.
std::string CodeText(const TBytes& aBytes) {
    return std::string(aBytes.begin(), aBytes.end());
}

} // namespace

TdvGateClientConnectionInfo::TdvGateClientConnectionInfo(TGateConnectionType aConnType,
                                                         const std::string& aUserName)
    : FConn(dvNew<TGatewayObjectConnection>(nullptr)) {
    TdvUpdateBracket bracket(*FConn);
    FConn->SetConnType(aConnType);
    FConn->Refresh();
    FConn->Session()->SetUserName(aUserName.empty() ? ProcessUser() : aUserName);
    bracket.End();
    // The flag is cleared after the bracket ends, so a freshly built record does not count as a
    // pending change.
    FConn->SetIsChanged(false);
}

std::string TdvGateClientConnectionInfo::ServerCode() const {
    return FConn->RealServerCode();
}

bool TdvGateClientConnectionInfo::SetServerCode(const std::string& aCode) {
    const std::string old = FConn->RealServerCode();
    FConn->SetRealServerCode(aCode);
    // The comparison is against what is stored afterwards, so setting the current code again
    // returns false.
    return FConn->RealServerCode() != old;
}

uint32_t TdvGateClientConnectionInfo::UID() const {
    return FConn->UID();
}

void TdvGateClientConnectionInfo::SetUID(uint32_t aUID) {
    FConn->SetUID(aUID);
}

void TdvGateClientConnectionInfo::SetOnline(bool aOnline) {
    FConn->SetOnline(aOnline);
}

void TdvGateClientConnectionInfo::Refresh(bool aIsLocalNetwork) {
    FConn->Refresh();
    FConn->Device()->SetIsLocalNetwork(aIsLocalNetwork);
}

void TdvGateClientConnectionInfo::PrepareLogin(bool aIsLocalNetwork) {
    FConn->SetAppVersion(FileVersionFull(dvProgramFilePath()));
    Refresh(aIsLocalNetwork);
}

std::string TdvGateClientConnectionInfo::LoginData() const {
    return CodeText(FConn->toLoginDataEx());
}

void TdvGateClientConnectionInfo::LoadLoginReply(std::string_view aCode, bool aIsLocalNetwork) {
    Refresh(aIsLocalNetwork);
    FConn->fromRtcRecord(TRtcRecord::FromCode(aCode));
}

// A part that has not changed yields an empty string. All flags are then cleared, so an immediate
// second call yields two empty strings.
void TdvGateClientConnectionInfo::UpdateFromDevice(std::string& aDeviceCode, std::string& aSessionCode) {
    TdvUpdateBracket bracket(*FConn);
    FConn->Refresh();
    aDeviceCode = FConn->Device()->isChanged() ? FConn->Device()->AsCode() : std::string();
    aSessionCode = FConn->Session()->isChanged() ? FConn->Session()->AsCode() : std::string();
    FConn->Device()->SetIsChanged(false);
    FConn->Session()->SetIsChanged(false);
    FConn->SetIsChanged(false);
    bracket.End();
}
