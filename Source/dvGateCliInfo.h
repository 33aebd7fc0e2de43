#pragma once
// The gateway client's own login record kept as a record: the device, adapter and session facts of
// this computer, the server code and the UID the gateway gave. It stands for the connection object
// until the client is given one built on it.

#include "dvGateCli.h"
#include "dvRecord.h"

class TdvGateClientRecordInfo : public TdvGateClientInfo {
public:
    // aConnType: the session's connection type ("ct"); aUserName: the account the process runs under
    // (empty: read from the platform, "SYSTEM" when none).
    explicit TdvGateClientRecordInfo(int aConnType = 0, std::string aUserName = {});

    std::string ServerCode() const override;
    bool SetServerCode(const std::string& aCode) override;
    uint32_t UID() const override;
    void SetUID(uint32_t aUID) override;
    void SetOnline(bool aOnline) override;
    void PrepareLogin(bool aIsLocalNetwork) override;
    std::string LoginData() const override;
    void LoadLoginReply(std::string_view aCode, bool aIsLocalNetwork) override;
    void UpdateFromDevice(std::string& aDeviceCode, std::string& aSessionCode) override;

    const TRtcRecord& Record() const { return FRec; }
    bool Online() const { return FOnline; }

private:
    TRtcRecord& Session() { return *FRec.asRecord("s"); }
    // The device and session records from this computer's facts.
    void Refresh();

    TRtcRecord FRec;
    std::string FUserName;
    bool FOnline = false;
};
