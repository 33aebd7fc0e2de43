#pragma once
// The gateway client's own connection record: this computer's device, adapter and session facts,
// the server code and the UID the gateway gave, kept in the connection object the directory uses, so
// that what the client sends at login and what the gateway answers read through the same keys.
//
//   auto info = std::make_unique<TdvGateClientConnectionInfo>(connTypeManager);
//   TGatewayObjectConnection& me = info->Connection();   // filled from this computer already
//   TdvHttpGateClient client(std::move(info));

#include "dvGateCli.h"
#include "dvGateConnection.h"

class TdvGateClientConnectionInfo : public TdvGateClientInfo {
public:
    // aUserName: the account the process runs under (empty: read from the platform, "SYSTEM" when
    // none can be read); it stands in the session until the first refresh before a login.
    explicit TdvGateClientConnectionInfo(TGateConnectionType aConnType = connTypeUnknown,
                                         const std::string& aUserName = {});

    std::string ServerCode() const override;
    bool SetServerCode(const std::string& aCode) override;
    uint32_t UID() const override;
    void SetUID(uint32_t aUID) override;
    void SetOnline(bool aOnline) override;
    void PrepareLogin(bool aIsLocalNetwork) override;
    std::string LoginData() const override;
    void LoadLoginReply(std::string_view aCode, bool aIsLocalNetwork) override;
    void UpdateFromDevice(std::string& aDeviceCode, std::string& aSessionCode) override;

    // The client changes it under its own lock on connection threads: read it while the client is
    // inactive or from its main-thread events.
    TGatewayObjectConnection& Connection() const { return *FConn; }

private:
    // This computer's facts, and whether the gateway is one of the configured addresses.
    void Refresh(bool aIsLocalNetwork);

    TdvOwned<TGatewayObjectConnection> FConn;
};
