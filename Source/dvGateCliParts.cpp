// The small parts of the gateway client: the gateway list, the published address, the received
// package's copy, the search filter of connections.

#include "dvGateCli.h"
#include "dvGateConnection.h"
#include "dvTextCodec.h"

#include <algorithm>

// ---- the gateway list

namespace {

std::string TrimText(const std::string& aText) {
    const auto first = aText.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = aText.find_last_not_of(" \t\r\n");
    return aText.substr(first, last - first + 1);
}

// Position in aList, or -1.
int IndexOf(const std::vector<std::string>& aList, const std::string& aText) {
    // Exact std::find comparison on the stored text, so callers must pass text in the same form it
    // was stored in.
    const auto it = std::find(aList.begin(), aList.end(), aText);
    return it == aList.end() ? -1 : static_cast<int>(it - aList.begin());
}

} // namespace

// The address is trimmed before the duplicate check, and empty or repeated entries are ignored.
// The first address added becomes the current one only while no current address is set.
void TdvGatewayList::AddAddress(const std::string& aAddr) {
    const std::string addr = TrimText(aAddr);
    if (addr.empty() || IndexOf(FIPList, addr) >= 0)
        return;
    FIPList.push_back(addr);
    if (FCurrentAddr.empty())
        FCurrentAddr = addr;
}

// Ports are stored as decimal text so IndexOf can search them. Port 0 is never stored, and the
// first stored port becomes current while FCurrentPort is 0.
void TdvGatewayList::AddPort(uint16_t aPort) {
    const std::string port = std::to_string(aPort);
    if (aPort == 0 || IndexOf(FPortList, port) >= 0)
        return;
    FPortList.push_back(port);
    if (FCurrentPort == 0)
        FCurrentPort = aPort;
}

// Looks up the text as given, untrimmed, and leaves FCurrentAddr alone even when it is the removed
// entry.
void TdvGatewayList::RemoveAddress(const std::string& aAddr) {
    const int at = IndexOf(FIPList, aAddr);
    if (at >= 0)
        FIPList.erase(FIPList.begin() + at);
}

void TdvGatewayList::RemovePort(uint16_t aPort) {
    const int at = IndexOf(FPortList, std::to_string(aPort));
    if (at >= 0)
        FPortList.erase(FPortList.begin() + at);
}

// Empties both lists but keeps the current address and port; Reset clears those instead.
void TdvGatewayList::Clear() {
    FIPList.clear();
    FPortList.clear();
}

void TdvGatewayList::Reset() {
    FCurrentAddr.clear();
    FCurrentPort = 0;
}

bool TdvGatewayList::IsLocalAddr(const std::string& aAddr) const {
    return IndexOf(FIPList, aAddr) >= 0;
}

// Steps through every port of one address, then moves to the next address: local addresses in
// order, then FRemoteAddr, then back to the first local one. With ports {80, 443}, local {a, b}
// and current b:443, n becomes 2, the local index runs past the end, and the result is
// FRemoteAddr:80.
bool TdvGatewayList::GetNext() {
    const int ports = static_cast<int>(FPortList.size());
    const int addrs = static_cast<int>(FIPList.size());
    // A current port missing from the list gives IndexOf -1, so n is 0 and the first port is
    // taken.
    int n = FCurrentPort == 0 ? 0 : IndexOf(FPortList, std::to_string(FCurrentPort)) + 1;
    if (n >= ports) {
        int a = 0;
        // After FRemoteAddr (not local), a stays 0, so the cycle restarts at the first local
        // address.
        if (!FCurrentAddr.empty() && FCurrentIsLocal)
            a = IndexOf(FIPList, FCurrentAddr) + 1;
        FCurrentIsLocal = a < addrs;
        FCurrentAddr = FCurrentIsLocal ? FIPList[a] : FRemoteAddr;
        n = 0;
    }
    if (n < ports)
        FCurrentPort = static_cast<uint16_t>(std::stoul(FPortList[n]));
    // Covers a still empty address, for instance an empty FRemoteAddr; with no local addresses the
    // result stays empty and GetNext returns false.
    if (FCurrentAddr.empty()) {
        FCurrentIsLocal = !FIPList.empty();
        FCurrentAddr = FIPList.empty() ? FRemoteAddr : FIPList.front();
    }
    return !FCurrentAddr.empty() && FCurrentPort != 0;
}

// ---- published address

std::string dvGateMyAddr(uint32_t aUID, const std::string& aAddr, uint16_t aPort) {
    // Builds "UID@addr:port", leaving out "UID@" when the UID is 0 and ":port" when the port is
    // 80. For example, (7, "host", 8080) gives "7@host:8080", and (0, "host", 80) gives "host".
    if (aAddr.empty() || aPort == 0)
        return {};
    std::string text = aUID == 0 ? std::string() : std::to_string(aUID) + "@";
    text += aAddr;
    if (aPort != 80)
        text += ":" + std::to_string(aPort);
    return text;
}

// ---- the received package

void TGateClientDataPackage::CopyFrom(const TGateBaseDataPackage* aPackage) {
    // The base fields are always copied; the gateway address, port and own UID are copied only
    // when the source is a client package.
    TGateBaseDataPackage::CopyFrom(aPackage);
    if (const auto* package = dynamic_cast<const TGateClientDataPackage*>(aPackage)) {
        FGateAddr = package->FGateAddr;
        FGatePort = package->FGatePort;
        FMyUID = package->FMyUID;
    }
}

// ---- the search filter

bool TdvHttpGateClient::CheckAccessOutbound(const TGatewayObjectConnection& aConn,
                                            const std::string& aFindText) {
    // A deleted connection never matches, and a blank filter matches every other connection.
    if (aConn.isDeleted())
        return false;
    const std::string text = TrimText(aFindText);
    if (text.empty())
        return true;
    const TGatewayObjectDevice& device = *aConn.Device();
    const TGateInfoSession& session = *aConn.Session();
    const std::string fields[] = {aConn.DisplayText(),    std::to_string(aConn.UID()),
                                  device.Description(),   device.Name(),
                                  device.IPLocal(),       device.IPRemote(),
                                  device.IPGateway(),     device.OSArchitecture(),
                                  device.OSBuild(),       device.OSName(),
                                  device.OSServicePack(), device.OSVersion(),
                                  session.UserCaption(),  session.UserDomain(),
                                  session.UserName(),     session.UserNameWithDomainName(),
                                  aConn.AppVersion()};
    // The first field containing the trimmed text, as judged by dvContainsText, is a match;
    // otherwise the text is tried as an IP of the connection's net adapters.
    for (const std::string& field : fields) {
        if (dvContainsText(field, text))
            return true;
    }
    return aConn.NetAdapters()->FindIp(text);
}
