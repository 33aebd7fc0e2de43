#pragma once
// The connection and device objects of the gateway directory.
//
// Stand-in: these two classes carry only what the directory lists use (the keys below), until the
// full connection record with its session, logon, details and adapter records and the full device
// record replace them here. The lists rely on:
//   TGatewayObjectConnection: UID() (the session's UID, record "s"."u"), Device() (owned, never
//     nullptr, record "d"), Online/OnLogin/OnLogout of TGatewayBaseObject (record "o"), record
//     information under "ri", ClassName() "TGatewayObjectConnection";
//   TGatewayObjectDevice: record information under "r" (a record, or a number for the id),
//     ClassName() "TGatewayObjectDevice".

#include "dvGateObjects.h"

#include <cstdint>
#include <string>

class TGatewayObjectDevice : public TGatewayBaseObject {
public:
    using TGatewayBaseObject::TGatewayBaseObject;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& aValue);

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    std::string ClassName() const override { return "TGatewayObjectDevice"; }

protected:
    ~TGatewayObjectDevice() override = default;
    std::string GetDisplayText() const override { return FName; }
    std::string GetObjType() const override { return "Cihaz"; }
    std::string GetObjImageName() const override { return DeviceTypeImageName("unknown_outline"); }

private:
    std::string FName;
};

class TGatewayObjectConnection : public TGatewayBaseObject {
public:
    explicit TGatewayObjectConnection(TdvAbsClass* aOwner);

    uint32_t UID() const { return FUID; }
    void SetUID(uint32_t aValue) { FUID = aValue; }
    TGatewayObjectDevice* Device() const { return FDevice.get(); }

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    std::string ClassName() const override { return "TGatewayObjectConnection"; }

protected:
    ~TGatewayObjectConnection() override = default;
    void Destroy() override;
    std::string GetDisplayText() const override { return FDevice->Name(); }
    std::string GetObjType() const override { return "Terminal"; }
    std::string GetObjImageName() const override {
        return GlobalImageName(FOnline ? "connected" : "disconnected");
    }

private:
    uint32_t FUID = 0;
    TdvOwned<TGatewayObjectDevice> FDevice;
};
