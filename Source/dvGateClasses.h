#pragma once
// The in-memory gateway package, the builders of the outbound packages, and the reader and writer of
// the fixed fields of inbound packages.

#include "dvGateConst.h"
#include "dvTypes.h"

#include <cstdint>
#include <span>

// One received package (or one delivery of a package sent in parts). The receiving side fills the
// header fields through the setters; the payload bookkeeping (Bytes, Content, ContentLen, ContentPos,
// CountAdd) is kept by Add and ClearData alone.
class TGateBaseDataPackage {
public:
    TGateBaseDataPackage() = default; // starts cleared
    virtual ~TGateBaseDataPackage() = default;

    // Header fields and sizes := 0, ToBuffer := false, then ClearData. The internal command stays.
    virtual void Clear();
    // Header, Footer := false; Bytes, Content emptied; ContentLen, ContentPos, CountAdd := 0;
    // WaitingSize := TotalSize.
    virtual void ClearData();
    // Every field except CountAdd, with copies of Bytes and Content; nothing for no package.
    virtual void CopyFrom(const TGateBaseDataPackage* aPackage);

    // Appends payload bytes: Content becomes these bytes, Header and Footer tell whether this delivery
    // begins or ends the package.
    void Add(std::span<const uint8_t> aData);
    // Adds aLen bytes of aData from aLoc, fewer where aData ends first. A negative aLen adds nothing;
    // aLoc outside 0..size raises ERtcOutOfBounds.
    void Add(std::span<const uint8_t> aData, int64_t aLen, int64_t aLoc);

    // Both Header and Footer: the package is complete in this delivery.
    bool HeaderAndFooter() const { return FHeader && FFooter; }
    int64_t Size() const { return static_cast<int64_t>(FBytes.size()); }

    // Byte form: the fields at fixed offsets (big-endian, 64-bit fields as their low 32 bits), then the
    // first ContentPos + ContentLen bytes of Bytes from offset 48. Writing raises ERtcOutOfBounds for a
    // short array or a kind above 6 and leaves the package as it was.
    TBytes AsCodeEx() const;
    void SetAsCodeEx(std::span<const uint8_t> aBytes);

    uint32_t ID() const { return FID; }
    void SetID(uint32_t aValue) { FID = aValue; }
    int32_t CountAdd() const { return FCountAdd; }
    uint16_t InternalCommand() const { return FInternalCommand; }
    void SetInternalCommand(uint16_t aValue) { FInternalCommand = aValue; }
    uint16_t Command() const { return FCommand; }
    void SetCommand(uint16_t aValue) { FCommand = aValue; }
    TGatePackageType DataType() const { return FDataType; }
    void SetDataType(TGatePackageType aValue) { FDataType = aValue; }
    uint32_t ErrCode() const { return FErrCode; }
    void SetErrCode(uint32_t aValue) { FErrCode = aValue; }
    uint32_t UIDReceiver() const { return FUIDReceiver; }
    void SetUIDReceiver(uint32_t aValue) { FUIDReceiver = aValue; }
    uint32_t UIDSender() const { return FUIDSender; }
    void SetUIDSender(uint32_t aValue) { FUIDSender = aValue; }
    bool Header() const { return FHeader; }
    void SetHeader(bool aValue) { FHeader = aValue; }
    bool Footer() const { return FFooter; }
    void SetFooter(bool aValue) { FFooter = aValue; }
    uint32_t ModuleID() const { return FModuleID; }
    void SetModuleID(uint32_t aValue) { FModuleID = aValue; }
    uint32_t ModuleItemID() const { return FModuleItemID; }
    void SetModuleItemID(uint32_t aValue) { FModuleItemID = aValue; }
    const TBytes& Bytes() const { return FBytes; }
    int64_t WaitingSize() const { return FWaitingSize; }
    void SetWaitingSize(int64_t aValue) { FWaitingSize = aValue; }
    int64_t TotalSize() const { return FTotalSize; }
    void SetTotalSize(int64_t aValue) { FTotalSize = aValue; }
    bool ToBuffer() const { return FToBuffer; }
    void SetToBuffer(bool aValue) { FToBuffer = aValue; }
    const TBytes& Content() const { return FContent; }
    int64_t ContentLen() const { return FContentLen; }
    int64_t ContentPos() const { return FContentPos; }

protected:
    uint32_t FID = 0;      // package key
    int32_t FCountAdd = 0; // Add calls since the last ClearData
    uint16_t FInternalCommand = 0;
    uint16_t FCommand = 0; // server packages: a copy of the internal command
    TGatePackageType FDataType = TGatePackageType::gatePackageUnknown;
    uint32_t FErrCode = 0; // the internal command when the kind is invalid
    uint32_t FUIDReceiver = 0;
    uint32_t FUIDSender = 0; // header value
    bool FHeader = false;    // this delivery begins the package
    bool FFooter = false;    // this delivery ends the package
    uint32_t FModuleID = 0;
    uint32_t FModuleItemID = 0;
    TBytes FBytes;            // every payload byte gathered so far
    int64_t FWaitingSize = 0; // payload bytes still missing
    int64_t FTotalSize = 0;   // payload size of the whole package
    bool FToBuffer = false;   // incomplete: stays in the receive buffer
    TBytes FContent;          // the bytes of the last Add
    int64_t FContentLen = 0;
    int64_t FContentPos = 0; // where Content starts within Bytes

private:
    // Every field except CountAdd.
    void AssignFields(const TGateBaseDataPackage& aPackage);
};

// ---- outbound packages (client to gateway) ----
// Data lengths are check-coded: data above $FFFFFF bytes raises the crcInt2Bytes error.

TBytes GateServerCommandPackage(uint16_t aCommand);                                          // 7 bytes
TBytes GatePingPackage(uint32_t aUID);                                                       // 7 bytes
TBytes GateServerDataPackage(uint16_t aCommand, std::span<const uint8_t> aData);             // 11 + n
TBytes GateModuleCommandPackage(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand); // 13
TBytes GateModuleDataPackage(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand,
                             std::span<const uint8_t> aData); // 17 + n
TBytes GateModuleItemCommandPackage(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                                    uint16_t aCommand); // 17
TBytes GateModuleItemDataPackage(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                                 uint16_t aCommand, std::span<const uint8_t> aData); // 21 + n

// ---- inbound packages (gateway to client) ----

// The fixed fields of an inbound package: the header, then (except for a ping echo) the check-coded
// length, the total size (first part only), the module id, the command (kinds 0 and 3 to 6) and the
// module item id (kinds 5 and 6).
struct TGateInboundFields {
    TGatePackageType Kind = TGatePackageType::gatePackageUnknown;
    uint16_t InternalCommand = 0;
    uint32_t UIDSender = 0;
    uint32_t ModuleID = 0;
    uint16_t Command = 0;
    uint32_t ModuleItemID = 0;
    uint32_t PayloadLen = 0; // payload bytes of this package (or part)
    int64_t TotalSize = 0;   // payload bytes of the whole package; PayloadLen unless a first part
    int64_t FixedSize = 0;   // bytes from the header to the payload

    // The package key: the sender for kinds 0 to 2, the module for 3 and 4, the item for 5 and 6.
    uint32_t Key() const;
};

// Bytes of fixed fields after the 7-byte header.
int64_t GateInboundFixedAfterHeader(TGatePackageType aKind, uint16_t aInternalCommand);

// Reads the fixed fields at aLoc. Returns false and sets aMissing when the array ends before them (the
// payload is not required). Raises ERtcOutOfBounds for a bad header, a bad check-coded length, or a
// length (or total size) too short for the fixed fields it counts.
bool ReadGateInboundFields(std::span<const uint8_t> aBytes, int64_t aLoc, TGateInboundFields& aFields,
                           int64_t& aMissing);

// The inbound form of a package: what the gateway writes. aFields.TotalSize is used for first parts
// only (the payload size of the whole package); PayloadLen and FixedSize are ignored.
TBytes GateInboundPackage(const TGateInboundFields& aFields, std::span<const uint8_t> aPayload);
