#include "dvGateConnection.h"

namespace {

bool Present(const TRtcRecord& aRec, std::string_view aKey) {
    const TRtcValue* value = aRec.Find(aKey);
    return value && !value->isNull();
}

} // namespace

// ---- TGatewayObjectDevice ----

void TGatewayObjectDevice::SetName(const std::string& aValue) {
    if (aValue == FName)
        return;
    FName = aValue;
    SetIsChanged(true);
}

bool TGatewayObjectDevice::fromRtcRecord(const TRtcRecord& aRec) {
    UpdateBegin();
    if (const TRtcValue* info = aRec.Find("r")) {
        if (const TRtcRecord* rec = info->asRecord())
            RecInfo().fromRtcRecord(*rec);
        else if (!info->isNull())
            RecInfo().SetId(static_cast<uint32_t>(info->asLargeInt()));
    }
    if (Present(aRec, "n"))
        SetName(aRec.asWideString("n"));
    UpdateEnd();
    return true;
}

void TGatewayObjectDevice::toRtcRecord(TRtcRecord& aRec) {
    RecInfo().toRtcRecord(aRec.NewRecord("r"));
    aRec.setWideString("n", FName);
}

// ---- TGatewayObjectConnection ----

TGatewayObjectConnection::TGatewayObjectConnection(TdvAbsClass* aOwner)
    : TGatewayBaseObject(aOwner), FDevice(dvNew<TGatewayObjectDevice>(this)) {}

void TGatewayObjectConnection::Destroy() {
    FDevice.reset();
    TGatewayBaseObject::Destroy();
}

bool TGatewayObjectConnection::fromRtcRecord(const TRtcRecord& aRec) {
    UpdateBegin();
    if (const TRtcRecord* info = aRec.asRecord("ri"))
        RecInfo().fromRtcRecord(*info);
    if (const TRtcRecord* device = aRec.asRecord("d"))
        FDevice->fromRtcRecord(*device);
    if (const TRtcRecord* session = aRec.asRecord("s"))
        FUID = session->asCardinal("u");
    if (Present(aRec, "o"))
        SetOnline(aRec.asBoolean("o"));
    UpdateEnd();
    return true;
}

void TGatewayObjectConnection::toRtcRecord(TRtcRecord& aRec) {
    RecInfo().toRtcRecord(aRec.NewRecord("ri"));
    FDevice->toRtcRecord(aRec.NewRecord("d"));
    aRec.NewRecord("s").setCardinal("u", FUID);
    aRec.setBoolean("o", FOnline);
}
