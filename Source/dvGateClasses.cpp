/*
 * Builds and reads gateway packages. Outbound builders write a header, a check-coded data length,
 * the fixed fields and then the data. For inbound packages, ReadGateInboundFields parses the fixed
 * fields and GateInboundPackage writes the same layout; both size it through
 * GateInboundFixedAfterHeader, so they agree. TGateBaseDataPackage gathers payload over successive
 * Add calls, derives Header, Footer and WaitingSize from positions and TotalSize, and round-trips
 * through a byte form whose fields sit at the offsets below.
 */
#include "dvGateClasses.h"

#include <algorithm>
#include <string>

namespace {

// Offsets of the byte form.
constexpr int64_t kCodeID = 0;
constexpr int64_t kCodeInternalCommand = 4;
constexpr int64_t kCodeCommand = 6;
constexpr int64_t kCodeKind = 8;
constexpr int64_t kCodeErrCode = 9;
constexpr int64_t kCodeUIDReceiver = 13;
constexpr int64_t kCodeUIDSender = 17;
constexpr int64_t kCodeHeader = 21;
constexpr int64_t kCodeFooter = 22;
constexpr int64_t kCodeToBuffer = 23;
constexpr int64_t kCodeModuleID = 24;
constexpr int64_t kCodeModuleItemID = 28;
constexpr int64_t kCodeWaitingSize = 32;
constexpr int64_t kCodeTotalSize = 36;
constexpr int64_t kCodeContentLen = 40;
constexpr int64_t kCodeContentPos = 44;
// The fields take 4+2+2+1+4+4+4+1+1+1+4+4+4+4+4+4 = 48 bytes, so the payload starts here.
constexpr int64_t kCodeBytes = 48;

bool IsServerKind(TGatePackageType aKind) {
    return aKind == TGatePackageType::gatePackageServerCommand ||
           aKind == TGatePackageType::gatePackageServerData;
}

bool IsItemKind(TGatePackageType aKind) {
    return aKind == TGatePackageType::gatePackageModuleItemCommand ||
           aKind == TGatePackageType::gatePackageModuleItemData;
}

// Fixed fields counted by an inbound length: module id, command, module item id.
int64_t InboundFieldsAfterLength(TGatePackageType aKind) {
    // Server kinds count 4 bytes, module kinds 4+2 = 6 and item kinds 4+2+4 = 10.
    return 4 + (IsServerKind(aKind) ? 0 : 2) + (IsItemKind(aKind) ? 4 : 0);
}

// Header and check-coded length of the data, with room reserved for the fixed fields and the data
// that the caller appends.
TBytes DataPackage(TGatePackageType aKind, uint16_t aInternalCommand, uint32_t aValue, size_t aFixedSize,
                   std::span<const uint8_t> aData) {
    // The data size is checked against the check-coded range before anything is reserved or
    // written.
    crcCheckRange(aData.size());
    TBytes bytes;
    bytes.reserve(GATE_HEADER_SIZE + 4 + aFixedSize + aData.size());
    AppendPackageHeader(bytes, aKind, aInternalCommand, aValue);
    // The outbound length counts the data alone; the fixed fields appended after it are not
    // counted. Example: GateModuleDataPackage with 5 data bytes is 7 header + 4 length (holding 5)
    // + 2 command + 4 target + 5 = 22 bytes.
    crcAppendInt(bytes, static_cast<uint32_t>(aData.size()));
    return bytes;
}

void AppendData(TBytes& aBytes, std::span<const uint8_t> aData) {
    aBytes.insert(aBytes.end(), aData.begin(), aData.end());
}

} // namespace

// ---- TGateBaseDataPackage ----

void TGateBaseDataPackage::Clear() {
    FID = 0;
    FCommand = 0;
    FDataType = TGatePackageType::gatePackageUnknown;
    FErrCode = 0;
    FUIDReceiver = 0;
    FUIDSender = 0;
    FModuleID = 0;
    FModuleItemID = 0;
    FTotalSize = 0;
    FToBuffer = false;
    // ClearData runs last, so WaitingSize takes the TotalSize just set to 0.
    ClearData();
}

void TGateBaseDataPackage::ClearData() {
    FHeader = false;
    FFooter = false;
    FBytes.clear();
    FContent.clear();
    FContentLen = 0;
    FContentPos = 0;
    FCountAdd = 0;
    // Nothing is gathered yet, so the whole payload counts as missing.
    FWaitingSize = FTotalSize;
}

void TGateBaseDataPackage::AssignFields(const TGateBaseDataPackage& aPackage) {
    // The copy assignment copies every member, Bytes and Content included, so CountAdd is saved
    // and put back.
    const int32_t countAdd = FCountAdd;
    *this = aPackage;
    FCountAdd = countAdd;
}

void TGateBaseDataPackage::CopyFrom(const TGateBaseDataPackage* aPackage) {
    // A null package or the package itself leaves everything unchanged.
    if (aPackage && aPackage != this)
        AssignFields(*aPackage);
}

void TGateBaseDataPackage::Add(std::span<const uint8_t> aData) {
    ++FCountAdd;
    FContentLen = static_cast<int64_t>(aData.size());
    // Content starts where the gathered bytes ended before this call.
    FContentPos = static_cast<int64_t>(FBytes.size());
    if (!aData.empty()) {
        // Example: TotalSize 10, first Add of 4 bytes: ContentPos 0, WaitingSize 6, Header true,
        // Footer false. A second Add of 6 bytes: ContentPos 4, WaitingSize 0, Footer true.
        FWaitingSize = FTotalSize - FContentPos - FContentLen;
        // A copy first: aData may be this package's own Bytes or Content.
        TBytes content(aData.begin(), aData.end());
        FBytes.insert(FBytes.end(), content.begin(), content.end());
        FContent = std::move(content);
    }
    // Size() already includes the new bytes, so Header is also true when the gathered size reaches
    // TotalSize. Empty data changes only CountAdd, ContentLen, ContentPos and these flags.
    FHeader = FContentPos == 0 || Size() == FTotalSize;
    FFooter = FWaitingSize == 0;
}

void TGateBaseDataPackage::Add(std::span<const uint8_t> aData, int64_t aLen, int64_t aLoc) {
    // aLoc equal to the size is allowed and adds an empty span.
    if (aLoc < 0 || static_cast<uint64_t>(aLoc) > aData.size())
        throw ERtcOutOfBounds::Bounds("TGateBaseDataPackage.Add", aLoc, aData.size());
    const int64_t available = static_cast<int64_t>(aData.size()) - aLoc;
    // Example: 10 bytes, aLoc 8, aLen 5 adds 2 bytes; a negative aLen adds none.
    Add(aData.subspan(aLoc, std::clamp<int64_t>(aLen, 0, available)));
}

TBytes TGateBaseDataPackage::AsCodeEx() const {
    // Clamped to the bytes gathered, so stale or large positions never read past Bytes.
    const auto used = static_cast<size_t>(std::clamp<int64_t>(FContentPos + FContentLen, 0, Size()));
    TBytes bytes;
    bytes.reserve(kCodeBytes + used);
    AppendInt(bytes, FID);
    AppendWord(bytes, FInternalCommand);
    AppendWord(bytes, FCommand);
    AppendByte(bytes, static_cast<uint8_t>(FDataType));
    AppendInt(bytes, FErrCode);
    AppendInt(bytes, FUIDReceiver);
    AppendInt(bytes, FUIDSender);
    AppendByte(bytes, FHeader);
    AppendByte(bytes, FFooter);
    AppendByte(bytes, FToBuffer);
    AppendInt(bytes, FModuleID);
    AppendInt(bytes, FModuleItemID);
    AppendInt(bytes, static_cast<uint32_t>(FWaitingSize));
    AppendInt(bytes, static_cast<uint32_t>(FTotalSize));
    AppendInt(bytes, static_cast<uint32_t>(FContentLen));
    AppendInt(bytes, static_cast<uint32_t>(FContentPos));
    bytes.insert(bytes.end(), FBytes.begin(), FBytes.begin() + used);
    return bytes;
}

void TGateBaseDataPackage::SetAsCodeEx(std::span<const uint8_t> aBytes) {
    // Read everything first, so that a short or bad array leaves the package untouched.
    if (aBytes.size() < static_cast<size_t>(kCodeBytes))
        throw ERtcOutOfBounds::Bounds("AsCodeEx", 0, aBytes.size());
    // Fields go into a local package first; the target changes only after every check has passed.
    TGateBaseDataPackage read;
    read.FID = Bytes2Int(aBytes, kCodeID);
    read.FInternalCommand = Bytes2Word(aBytes, kCodeInternalCommand);
    read.FCommand = Bytes2Word(aBytes, kCodeCommand);
    const uint8_t kind = Bytes2Byte(aBytes, kCodeKind);
    if (kind > GATE_PACKAGE_TYPE_MAX)
        throw ERtcOutOfBounds::KindValue("AsCodeEx", kCodeKind, kind);
    read.FDataType = static_cast<TGatePackageType>(kind);
    read.FErrCode = Bytes2Int(aBytes, kCodeErrCode);
    read.FUIDReceiver = Bytes2Int(aBytes, kCodeUIDReceiver);
    read.FUIDSender = Bytes2Int(aBytes, kCodeUIDSender);
    read.FHeader = Bytes2Byte(aBytes, kCodeHeader) != 0;
    read.FFooter = Bytes2Byte(aBytes, kCodeFooter) != 0;
    read.FToBuffer = Bytes2Byte(aBytes, kCodeToBuffer) != 0;
    read.FModuleID = Bytes2Int(aBytes, kCodeModuleID);
    read.FModuleItemID = Bytes2Int(aBytes, kCodeModuleItemID);
    read.FWaitingSize = Bytes2Int(aBytes, kCodeWaitingSize);
    read.FTotalSize = Bytes2Int(aBytes, kCodeTotalSize);
    read.FContentLen = Bytes2Int(aBytes, kCodeContentLen);
    read.FContentPos = Bytes2Int(aBytes, kCodeContentPos);
    // The payload must hold ContentPos + ContentLen bytes after the 48-byte prefix.
    const int64_t used = read.FContentPos + read.FContentLen;
    if (static_cast<int64_t>(aBytes.size()) - kCodeBytes < used)
        throw ERtcOutOfBounds::Bounds("AsCodeEx", kCodeBytes, aBytes.size());
    const auto payload = aBytes.subspan(kCodeBytes, used);
    read.FBytes.assign(payload.begin(), payload.end());
    // Content is the tail of the payload that starts at ContentPos.
    read.FContent.assign(payload.begin() + read.FContentPos, payload.end());
    // This package keeps its own CountAdd.
    AssignFields(read);
}

// ---- outbound packages ----

TBytes GateServerCommandPackage(uint16_t aCommand) {
    // A command package is the 7-byte header alone, with the command as the internal command and 0
    // as the header value; the ping puts the UID there instead.
    return PackageHeader2Bytes(TGatePackageType::gatePackageServerCommand, aCommand, 0);
}

TBytes GatePingPackage(uint32_t aUID) {
    return PackageHeader2Bytes(TGatePackageType::gatePackageServerCommand, GATE_INTERNAL_PING, aUID);
}

TBytes GateServerDataPackage(uint16_t aCommand, std::span<const uint8_t> aData) {
    TBytes bytes = DataPackage(TGatePackageType::gatePackageServerData, aCommand, 0, 0, aData);
    AppendData(bytes, aData);
    return bytes;
}

TBytes GateModuleCommandPackage(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand) {
    TBytes bytes;
    bytes.reserve(GATE_HEADER_SIZE + 6);
    // Module packages carry the module id as the header value and GATE_INTERNAL_COMPLETE as the
    // internal command; a command package has no length field.
    AppendPackageHeader(bytes, TGatePackageType::gatePackageModuleCommand, GATE_INTERNAL_COMPLETE, aModuleID);
    AppendWord(bytes, aCommand);
    AppendInt(bytes, aTargetUID);
    return bytes;
}

TBytes GateModuleDataPackage(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand,
                             std::span<const uint8_t> aData) {
    TBytes bytes =
        DataPackage(TGatePackageType::gatePackageModuleData, GATE_INTERNAL_COMPLETE, aModuleID, 6, aData);
    AppendWord(bytes, aCommand);
    AppendInt(bytes, aTargetUID);
    AppendData(bytes, aData);
    return bytes;
}

TBytes GateModuleItemCommandPackage(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                                    uint16_t aCommand) {
    TBytes bytes;
    bytes.reserve(GATE_HEADER_SIZE + 10);
    AppendPackageHeader(bytes, TGatePackageType::gatePackageModuleItemCommand, GATE_INTERNAL_COMPLETE,
                        aModuleID);
    AppendWord(bytes, aCommand);
    AppendInt(bytes, aModuleItemID);
    AppendInt(bytes, aTargetUID);
    return bytes;
}

TBytes GateModuleItemDataPackage(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                                 uint16_t aCommand, std::span<const uint8_t> aData) {
    TBytes bytes = DataPackage(TGatePackageType::gatePackageModuleItemData, GATE_INTERNAL_COMPLETE, aModuleID,
                               10, aData);
    AppendWord(bytes, aCommand);
    AppendInt(bytes, aModuleItemID);
    AppendInt(bytes, aTargetUID);
    AppendData(bytes, aData);
    return bytes;
}

// ---- inbound packages ----

uint32_t TGateInboundFields::Key() const {
    switch (Kind) {
    case TGatePackageType::gatePackageModuleCommand:
    case TGatePackageType::gatePackageModuleData:
        return ModuleID;
    case TGatePackageType::gatePackageModuleItemCommand:
    case TGatePackageType::gatePackageModuleItemData:
        return ModuleItemID;
    default:
        return UIDSender;
    }
}

int64_t GateInboundFixedAfterHeader(TGatePackageType aKind, uint16_t aInternalCommand) {
    if (aInternalCommand == GATE_INTERNAL_PING)
        return 0;
    // Example: a module item first part needs 4 length + 4 total + 10 fields = 18 bytes, so
    // FixedSize is 25.
    return 4 + (aInternalCommand == GATE_INTERNAL_FIRST_PART ? 4 : 0) + InboundFieldsAfterLength(aKind);
}

bool ReadGateInboundFields(std::span<const uint8_t> aBytes, int64_t aLoc, TGateInboundFields& aFields,
                           int64_t& aMissing) {
    static constexpr char kRoutine[] = "ReadGateInboundFields";
    // When fewer than the header's bytes remain, the shortfall is reported before any decoding: 3
    // bytes left gives aMissing 4.
    if (aLoc >= 0 && static_cast<uint64_t>(aLoc) <= aBytes.size() &&
        aBytes.size() - aLoc < static_cast<uint64_t>(GATE_HEADER_SIZE)) {
        aMissing = GATE_HEADER_SIZE - static_cast<int64_t>(aBytes.size() - aLoc);
        return false;
    }
    TGateInboundFields fields;
    crcBytes2PackageHeader(fields.Kind, fields.InternalCommand, fields.UIDSender, aLoc, aBytes);
    const int64_t afterHeader = GateInboundFixedAfterHeader(fields.Kind, fields.InternalCommand);
    fields.FixedSize = GATE_HEADER_SIZE + afterHeader;
    const int64_t available = static_cast<int64_t>(aBytes.size()) - aLoc;
    // The payload itself is not waited for; only the fixed fields must be present.
    if (available < fields.FixedSize) {
        aMissing = fields.FixedSize - available;
        return false;
    }
    if (afterHeader) {
        int64_t pos = aLoc + GATE_HEADER_SIZE;
        // This count includes the total-size field in a first part, since the length covers it.
        const int64_t counted = fields.FixedSize - GATE_HEADER_SIZE - 4; // by the length field
        const int64_t length = crcBytes2Int(aBytes, pos);
        pos += 4;
        if (length < counted)
            throw ERtcOutOfBounds(std::string(kRoutine) + ": Length (" + std::to_string(length) +
                                  ") at LOC (" + std::to_string(aLoc + GATE_HEADER_SIZE) +
                                  ") below the fixed fields (" + std::to_string(counted) + ")");
        // Example: module data (not a first part) counts 6 fixed bytes, so a length of 26 means 20
        // payload bytes.
        fields.PayloadLen = static_cast<uint32_t>(length - counted);
        fields.TotalSize = fields.PayloadLen;
        if (fields.InternalCommand == GATE_INTERNAL_FIRST_PART) {
            const int64_t total = Bytes2Int(aBytes, pos);
            if (total < counted)
                throw ERtcOutOfBounds(std::string(kRoutine) + ": TotalSize (" + std::to_string(total) +
                                      ") at LOC (" + std::to_string(pos) + ") below the fixed fields (" +
                                      std::to_string(counted) + ")");
            // The total size also counts the fixed fields, so they are taken off the same way.
            fields.TotalSize = total - counted;
            pos += 4;
        }
        fields.ModuleID = Bytes2Int(aBytes, pos);
        pos += 4;
        // Server kinds carry no command here, and only item kinds carry an item id.
        if (!IsServerKind(fields.Kind)) {
            fields.Command = Bytes2Word(aBytes, pos);
            pos += 2;
        }
        if (IsItemKind(fields.Kind))
            fields.ModuleItemID = Bytes2Int(aBytes, pos);
    }
    // aFields is written only on success, so a false return leaves it as it was.
    aFields = fields;
    aMissing = 0;
    return true;
}

TBytes GateInboundPackage(const TGateInboundFields& aFields, std::span<const uint8_t> aPayload) {
    const int64_t afterHeader = GateInboundFixedAfterHeader(aFields.Kind, aFields.InternalCommand);
    TBytes bytes;
    bytes.reserve(GATE_HEADER_SIZE + afterHeader + aPayload.size());
    AppendPackageHeader(bytes, aFields.Kind, aFields.InternalCommand, aFields.UIDSender);
    if (!afterHeader)
        return bytes;
    // The writer mirrors the reader: a module data payload of 20 bytes is written with length 6 +
    // 20 = 26.
    const int64_t counted = afterHeader - 4; // everything after the length field but the payload
    crcCheckRange(counted + aPayload.size());
    crcAppendInt(bytes, static_cast<uint32_t>(counted + aPayload.size()));
    if (aFields.InternalCommand == GATE_INTERNAL_FIRST_PART) {
        // Checked before anything is appended, so the total plus the counted fields fits in 32
        // bits.
        if (aFields.TotalSize < 0 || aFields.TotalSize + counted > UINT32_MAX)
            throw ERtcOutOfBounds("GateInboundPackage: TotalSize (" + std::to_string(aFields.TotalSize) +
                                  ") exceeds allowed range");
        AppendInt(bytes, static_cast<uint32_t>(aFields.TotalSize + counted));
    }
    AppendInt(bytes, aFields.ModuleID);
    if (!IsServerKind(aFields.Kind))
        AppendWord(bytes, aFields.Command);
    if (IsItemKind(aFields.Kind))
        AppendInt(bytes, aFields.ModuleItemID);
    AppendData(bytes, aPayload);
    return bytes;
}
