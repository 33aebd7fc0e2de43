#include "dvGateObjects.h"

namespace {

template <class THandler, class... TArgs>
void CallQuietly(const THandler& aHandler, TArgs&&... aArgs) {
    if (!aHandler)
        return;
    try {
        aHandler(std::forward<TArgs>(aArgs)...);
    } catch (...) {
    }
}

} // namespace

std::string GateObjectImageName(const std::string& aName) {
    return "GateObjectImg_" + aName;
}

std::string DeviceTypeImageName(const std::string& aName) {
    return "DeviceTypeImg_" + aName;
}

std::string GlobalImageName(const std::string& aName) {
    return "GlobalImg_" + aName;
}

// ---- TGatewayAbsObject ----

TGatewayAbsObject::TGatewayAbsObject(TdvAbsClass* aOwner) : TdvBaseClass(aOwner) {}

void TGatewayAbsObject::Destroy() {
    // First, so that no holder reaches the object while its list hooks run.
    FLiveness.End();
    TdvBaseClass::Destroy();
}

void TGatewayAbsObject::SetIsDeleted(bool aValue) {
    if (!aValue)
        RecInfo().SetDtDelete(0);
    else if (!RecInfo().isDeleted())
        RecInfo().SetIsDeleted(true);
    if (RecInfo().isChanged() && !Updating())
        SetIsChanged(true);
}

// ---- TGatewayBaseObject ----

void TGatewayBaseObject::SetOnline(bool aValue) {
    if (aValue == FOnline)
        return;
    FOnline = aValue;
    if (aValue && RecInfo().isDeleted())
        RecInfo().SetDtDelete(0);
    SetIsChanged(true);
    CallQuietly(aValue ? OnLogin : OnLogout, this);
}
