#pragma once
// The packages a client sends on its outbound stream, read as their bytes arrive. The reader keeps
// only the bytes that came; an announced length is checked against a limit before anything is kept
// for it, never used to reserve memory.

#include "dvGateConst.h"
#include "dvTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// One package in the outbound layout.
struct TdvPeerPackage {
    TGatePackageType Kind = TGatePackageType::gatePackageUnknown;
    uint16_t InternalCommand = 0;
    // The UID to ping for a ping, the module id for kinds 3 to 6, 0 otherwise.
    uint32_t HeaderValue = 0;
    // The service command for kinds 1 and 2 (the internal command), the module command for 3 to 6.
    uint16_t Command = 0;
    uint32_t ModuleID = 0;
    uint32_t ModuleItemID = 0;
    uint32_t TargetUID = 0;
    TBytes Data;

    bool IsPing() const {
        return Kind == TGatePackageType::gatePackageServerCommand && InternalCommand == GATE_INTERNAL_PING;
    }
};

class TdvPeerPackageReader {
public:
    using TOnPackage = std::function<void(const TdvPeerPackage&)>;

    explicit TdvPeerPackageReader(size_t aMaxPayload) : FMaxPayload(aMaxPayload) {}

    // Takes plain stream bytes and hands every package they complete to aOnPackage, in order. Raises
    // ERtcOutOfBounds for bytes that are no package (kind 0, a bad header or length) or a payload above
    // the limit; the stream is unusable afterwards until Reset.
    void Feed(std::span<const uint8_t> aBytes, const TOnPackage& aOnPackage);
    void Reset();
    // Bytes kept for a package not yet complete.
    size_t Buffered() const { return FBuffer.size() - FPos; }

private:
    // Reads the package at FPos when it is whole; false when bytes are missing.
    bool ReadOne(TdvPeerPackage& aPackage);

    size_t FMaxPayload;
    TBytes FBuffer;
    size_t FPos = 0;
};

// Fixed bytes of an outbound package of a kind (header and fields, without the payload), and whether
// it carries a length and a payload.
size_t dvPeerFixedSize(TGatePackageType aKind);
bool dvPeerHasPayload(TGatePackageType aKind);
