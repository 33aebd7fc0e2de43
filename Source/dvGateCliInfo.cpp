#include "dvGateCliInfo.h"

#include "Device/dvDevice.h"
#include "Install/dvUtils.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvProcessFacts.h"
#include "Platform/dvSystemFacts.h"

namespace {

std::string ProcessUser() {
    try {
        if (auto name = dvPlatform().Facts().ProcessUserName(); name && !name->empty())
            return *name;
    } catch (const std::exception&) {
        // No platform in force: the service account's name stands in.
    }
    return "SYSTEM";
}

} // namespace

TdvGateClientRecordInfo::TdvGateClientRecordInfo(int aConnType, std::string aUserName)
    : FUserName(aUserName.empty() ? ProcessUser() : std::move(aUserName)) {
    FRec.setAutoCreate(true);
    TRtcRecord& session = FRec.NewRecord("s");
    session.setAutoCreate(true);
    session.setInteger("ct", aConnType);
    session.setCardinal("u", 0);
    session.setString("un", FUserName);
    FRec.setString("r", "");
    Refresh();
}

std::string TdvGateClientRecordInfo::ServerCode() const {
    return FRec.asString("r");
}

bool TdvGateClientRecordInfo::SetServerCode(const std::string& aCode) {
    const std::string code = NormalizeCode(aCode);
    if (code == ServerCode())
        return false;
    FRec.setString("r", code);
    return true;
}

uint32_t TdvGateClientRecordInfo::UID() const {
    const TRtcRecord* session = FRec.asRecord("s");
    return session ? session->asCardinal("u") : 0;
}

void TdvGateClientRecordInfo::SetUID(uint32_t aUID) {
    Session().setCardinal("u", aUID);
}

void TdvGateClientRecordInfo::SetOnline(bool aOnline) {
    FOnline = aOnline;
}

void TdvGateClientRecordInfo::Refresh() {
    FRec.Put("d").setRecord(kzDeviceInfoRecord());
    FRec.Put("na").setRecord(kzNetworkAdaptersRecord());
    TRtcRecord& session = Session();
    const TRtcRecord* device = FRec.asRecord("d");
    for (const char* key : {"c", "uc", "ud"}) {
        if (const TRtcValue* value = device->Find(key))
            session.Put(key) = *value;
    }
    session.setString("un", FUserName);
}

void TdvGateClientRecordInfo::PrepareLogin(bool aIsLocalNetwork) {
    FRec.setString("v", FileVersionFull(dvProgramFilePath()));
    Refresh();
    FRec.setBoolean("n", aIsLocalNetwork);
}

std::string TdvGateClientRecordInfo::LoginData() const {
    TRtcRecord login = FRec;
    for (const char* key : {"dt", "ci", "l", "o"})
        login.setNull(key);
    return login.toCode();
}

void TdvGateClientRecordInfo::LoadLoginReply(std::string_view aCode, bool aIsLocalNetwork) {
    Refresh();
    FRec.setBoolean("n", aIsLocalNetwork);
    const TRtcRecord reply = TRtcRecord::FromCode(aCode);
    for (size_t i = 0; i < reply.FieldCount(); ++i) {
        const std::string& name = reply.FieldName(i);
        const TRtcRecord* part = reply.FieldValue(i).asRecord();
        TRtcRecord* own = FRec.asRecord(name);
        if (part && own && own->FieldCount() > 0) {
            for (size_t j = 0; j < part->FieldCount(); ++j)
                own->Put(part->FieldName(j)) = part->FieldValue(j);
        } else {
            FRec.Put(name) = reply.FieldValue(i);
        }
    }
}

void TdvGateClientRecordInfo::UpdateFromDevice(std::string& aDeviceCode, std::string& aSessionCode) {
    const std::string device = FRec.asRecord("d")->toCode();
    const std::string session = Session().toCode();
    Refresh();
    const std::string newDevice = FRec.asRecord("d")->toCode();
    const std::string newSession = Session().toCode();
    aDeviceCode = newDevice != device ? newDevice : std::string();
    aSessionCode = newSession != session ? newSession : std::string();
}
