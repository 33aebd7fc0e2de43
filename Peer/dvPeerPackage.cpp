/*
 * Splits a client's outbound byte stream into packages: Feed appends the bytes, ReadOne parses
 * whole packages from the read position FPos, and the consumed prefix is then dropped. The fixed
 * part of each kind is sized by dvPeerFixedSize, and only data kinds add a four-byte length and
 * the payload it announces.
 */
#include "dvPeerPackage.h"

#include <string>

namespace {

constexpr size_t kLengthSize = 4;

} // namespace

// Module kinds add a two-byte command and a four-byte target UID, and item kinds another four-byte
// item id; data kinds put the length right after the header. 0 marks a kind with no layout, which
// ReadOne refuses.
size_t dvPeerFixedSize(TGatePackageType aKind) {
    switch (aKind) {
    case TGatePackageType::gatePackageServerCommand:
        return GATE_HEADER_SIZE;
    case TGatePackageType::gatePackageServerData:
        return GATE_HEADER_SIZE + kLengthSize;
    case TGatePackageType::gatePackageModuleCommand:
        return GATE_HEADER_SIZE + 2 + 4;
    case TGatePackageType::gatePackageModuleData:
        return GATE_HEADER_SIZE + kLengthSize + 2 + 4;
    case TGatePackageType::gatePackageModuleItemCommand:
        return GATE_HEADER_SIZE + 2 + 4 + 4;
    case TGatePackageType::gatePackageModuleItemData:
        return GATE_HEADER_SIZE + kLengthSize + 2 + 4 + 4;
    default:
        return 0;
    }
}

bool dvPeerHasPayload(TGatePackageType aKind) {
    return aKind == TGatePackageType::gatePackageServerData ||
           aKind == TGatePackageType::gatePackageModuleData ||
           aKind == TGatePackageType::gatePackageModuleItemData;
}

void TdvPeerPackageReader::Reset() {
    FBuffer.clear();
    // shrink_to_fit gives back the memory a large package left behind, unlike the plain clear in
    // Feed.
    FBuffer.shrink_to_fit();
    FPos = 0;
}

void TdvPeerPackageReader::Feed(std::span<const uint8_t> aBytes, const TOnPackage& aOnPackage) {
    FBuffer.insert(FBuffer.end(), aBytes.begin(), aBytes.end());
    TdvPeerPackage package;
    while (ReadOne(package))
        aOnPackage(package);
    // Keep only the unread tail, so the buffer holds at most one package and one read.
    if (FPos == FBuffer.size()) {
        FBuffer.clear();
        FPos = 0;
    } else if (FPos > FBuffer.size() / 2) {
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FPos));
        FPos = 0;
    }
}

bool TdvPeerPackageReader::ReadOne(TdvPeerPackage& aPackage) {
    const std::span<const uint8_t> bytes(FBuffer);
    // The header alone names the kind, so nothing is parsed before it is whole.
    if (FBuffer.size() - FPos < static_cast<size_t>(GATE_HEADER_SIZE))
        return false;
    TdvPeerPackage package;
    const auto at = static_cast<int64_t>(FPos);
    crcBytes2PackageHeader(package.Kind, package.InternalCommand, package.HeaderValue, at, bytes);
    const size_t fixed = dvPeerFixedSize(package.Kind);
    if (fixed == 0)
        throw ERtcOutOfBounds("Invalid package kind (" + std::to_string(static_cast<unsigned>(package.Kind)) +
                              ") at LOC (" + std::to_string(FPos) + ")");
    int64_t pos = at + GATE_HEADER_SIZE;
    size_t payload = 0;
    if (dvPeerHasPayload(package.Kind)) {
        // The length is checked as soon as it is there, before the bytes it announces are kept.
        if (FBuffer.size() - FPos < GATE_HEADER_SIZE + kLengthSize)
            return false;
        payload = crcBytes2Int(bytes, pos);
        pos += kLengthSize;
        // The announced length is refused before the check for the whole package, so a huge length
        // ends the stream instead of making Feed wait and buffer bytes for it.
        if (payload > FMaxPayload)
            throw ERtcOutOfBounds("Package length (" + std::to_string(payload) + ") above the limit (" +
                                  std::to_string(FMaxPayload) + ")");
    }
    if (FBuffer.size() - FPos < fixed + payload)
        return false;
    if (package.Kind == TGatePackageType::gatePackageServerCommand ||
        package.Kind == TGatePackageType::gatePackageServerData) {
        package.Command = package.InternalCommand;
    } else {
        package.ModuleID = package.HeaderValue;
        package.Command = Bytes2Word(bytes, pos);
        pos += 2;
        if (package.Kind == TGatePackageType::gatePackageModuleItemCommand ||
            package.Kind == TGatePackageType::gatePackageModuleItemData) {
            package.ModuleItemID = Bytes2Int(bytes, pos);
            pos += 4;
        }
        package.TargetUID = Bytes2Int(bytes, pos);
        pos += 4;
    }
    package.Data.assign(FBuffer.begin() + pos, FBuffer.begin() + pos + static_cast<int64_t>(payload));
    FPos += fixed + payload;
    aPackage = std::move(package);
    return true;
}
