// The small parts of the gateway client: the gateway list, the published address, the received
// package's copy, and the zlib wrapper.

#include "dvGateCli.h"

#include <algorithm>
#include <zlib.h>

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
    const auto it = std::find(aList.begin(), aList.end(), aText);
    return it == aList.end() ? -1 : static_cast<int>(it - aList.begin());
}

} // namespace

void TdvGatewayList::AddAddress(const std::string& aAddr) {
    const std::string addr = TrimText(aAddr);
    if (addr.empty() || IndexOf(FIPList, addr) >= 0)
        return;
    FIPList.push_back(addr);
    if (FCurrentAddr.empty())
        FCurrentAddr = addr;
}

void TdvGatewayList::AddPort(uint16_t aPort) {
    const std::string port = std::to_string(aPort);
    if (aPort == 0 || IndexOf(FPortList, port) >= 0)
        return;
    FPortList.push_back(port);
    if (FCurrentPort == 0)
        FCurrentPort = aPort;
}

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

bool TdvGatewayList::GetNext() {
    const int ports = static_cast<int>(FPortList.size());
    const int addrs = static_cast<int>(FIPList.size());
    int n = FCurrentPort == 0 ? 0 : IndexOf(FPortList, std::to_string(FCurrentPort)) + 1;
    if (n >= ports) {
        int a = 0;
        if (!FCurrentAddr.empty() && FCurrentIsLocal)
            a = IndexOf(FIPList, FCurrentAddr) + 1;
        FCurrentIsLocal = a < addrs;
        FCurrentAddr = FCurrentIsLocal ? FIPList[a] : FRemoteAddr;
        n = 0;
    }
    if (n < ports)
        FCurrentPort = static_cast<uint16_t>(std::stoul(FPortList[n]));
    if (FCurrentAddr.empty()) {
        FCurrentIsLocal = !FIPList.empty();
        FCurrentAddr = FIPList.empty() ? FRemoteAddr : FIPList.front();
    }
    return !FCurrentAddr.empty() && FCurrentPort != 0;
}

// ---- published address

std::string dvGateMyAddr(uint32_t aUID, const std::string& aAddr, uint16_t aPort) {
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
    TGateBaseDataPackage::CopyFrom(aPackage);
    if (const auto* package = dynamic_cast<const TGateClientDataPackage*>(aPackage)) {
        FGateAddr = package->FGateAddr;
        FGatePort = package->FGatePort;
        FMyUID = package->FMyUID;
    }
}

// ---- zlib

namespace {

int ZLevel(TdvCompressionLevel aLevel) {
    switch (aLevel) {
    case zlevNone:
        return Z_NO_COMPRESSION;
    case zlevFastest:
        return Z_BEST_SPEED;
    case zlevMax:
        return Z_BEST_COMPRESSION;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

} // namespace

TBytes dvZCompress(std::span<const uint8_t> aData, TdvCompressionLevel aLevel) {
    uLongf size = compressBound(static_cast<uLong>(aData.size()));
    TBytes out(size);
    if (compress2(out.data(), &size, aData.data(), static_cast<uLong>(aData.size()), ZLevel(aLevel)) != Z_OK)
        throw ERtcGateClient("zlib: compression failed");
    out.resize(size);
    return out;
}

TBytes dvZDecompress(std::span<const uint8_t> aData) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw ERtcGateClient("zlib: inflate not available");
    TBytes out;
    uint8_t chunk[16384];
    stream.next_in = const_cast<Bytef*>(aData.data());
    stream.avail_in = static_cast<uInt>(aData.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        result = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw ERtcGateClient("zlib: data is not in the zlib format or is cut short");
    return out;
}
