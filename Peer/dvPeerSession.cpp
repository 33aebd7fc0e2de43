/*
 * Carries the per-session stream state. Inbound bytes are unscrambled in place and fed to the
 * package reader, which calls back for each whole package. Outbound packages are queued whole with
 * a running byte count, and TakeOutput slices bytes across package boundaries and scrambles them
 * in stream order. Each reset restarts its scrambler from the session key.
 */
#include "dvPeerSession.h"

#include "dvGateClasses.h"
#include "dvGateKeys.h"
#include "dvPeerProtocol.h"

#include <algorithm>

// Both scramblers start from the same key; the reader refuses packages larger than
// DV_PEER_MAX_PACKAGE.
TdvPeerSession::TdvPeerSession(uint32_t aUID, std::string aAddress, std::string aSessionKey,
                               std::string aChannelValue, TRtcRecord aConnection)
    : FUID(aUID), FAddress(std::move(aAddress)), FChannelValue(std::move(aChannelValue)),
      FConnection(std::move(aConnection)), FReader(DV_PEER_MAX_PACKAGE), FCreated(TClock::now()),
      FLastContact(FCreated) {
    const TBytes key = dvGateKeyBytes(aSessionKey);
    FCryIn.SetKeyEx(key);
    FCryOut.SetKeyEx(key);
}

void TdvPeerSession::ResetInput() {
    FCryIn.Init();
    FReader.Reset();
    FInputBroken = false;
}

void TdvPeerSession::FeedInput(std::span<uint8_t> aBytes,
                               const TdvPeerPackageReader::TOnPackage& aOnPackage) {
    // DeCrypt runs before the reader throws, so the scrambler has already moved past the bad
    // bytes; only ResetInput restarts it from the key.
    if (FInputBroken)
        throw ERtcOutOfBounds("Stream not reset after an error");
    FCryIn.DeCrypt(aBytes.data(), aBytes.size());
    try {
        FReader.Feed(aBytes, aOnPackage);
    } catch (const ERtcOutOfBounds&) {
        FInputBroken = true;
        FReader.Reset();
        throw;
    }
}

void TdvPeerSession::Queue(TBytes aPackage) {
    // A package that would push the total past DV_PEER_MAX_QUEUED is dropped whole, and the
    // packages queued earlier stay.
    if (FQueuedBytes + aPackage.size() > DV_PEER_MAX_QUEUED) {
        if (OnOverflow)
            OnOverflow();
        return;
    }
    FQueuedBytes += aPackage.size();
    FQueue.push_back(std::move(aPackage));
    if (OnQueued)
        OnQueued();
}

void TdvPeerSession::QueuePing(uint32_t aUID) {
    Queue(GatePingPackage(aUID));
}

void TdvPeerSession::QueueServerData(uint16_t aCommand, std::span<const uint8_t> aData) {
    TGateInboundFields fields;
    fields.Kind = TGatePackageType::gatePackageServerData;
    fields.InternalCommand = aCommand;
    Queue(GateInboundPackage(fields, aData));
}

void TdvPeerSession::QueueModule(TGatePackageType aKind, uint32_t aSenderUID, uint32_t aModuleID,
                                 uint16_t aCommand, uint32_t aModuleItemID, std::span<const uint8_t> aData) {
    TGateInboundFields fields;
    fields.Kind = aKind;
    fields.InternalCommand = GATE_INTERNAL_COMPLETE;
    fields.UIDSender = aSenderUID;
    fields.ModuleID = aModuleID;
    fields.Command = aCommand;
    fields.ModuleItemID = aModuleItemID;
    Queue(GateInboundPackage(fields, aData));
}

void TdvPeerSession::ResetOutput() {
    if (FFrontSent > 0) {
        // TakeOutput already subtracted the sent part, so only the remainder comes off here. For
        // example, with a 100-byte front package and 40 bytes sent, 60 is subtracted.
        FQueuedBytes -= FQueue.front().size() - FFrontSent;
        FQueue.pop_front();
        FFrontSent = 0;
    }
    FCryOut.Init();
}

TBytes TdvPeerSession::TakeOutput(size_t aMax) {
    TBytes out;
    // For example, with aMax 50 and packages of 30 and 40 bytes, the first is taken whole and
    // popped, then 20 bytes of the second, leaving FFrontSent at 20.
    while (!FQueue.empty() && out.size() < aMax) {
        const TBytes& front = FQueue.front();
        const size_t take = std::min(aMax - out.size(), front.size() - FFrontSent);
        out.insert(out.end(), front.begin() + static_cast<std::ptrdiff_t>(FFrontSent),
                   front.begin() + static_cast<std::ptrdiff_t>(FFrontSent + take));
        FFrontSent += take;
        if (FFrontSent == front.size()) {
            FQueue.pop_front();
            FFrontSent = 0;
        }
    }
    FQueuedBytes -= out.size();
    // The scrambler advances with every byte, so the caller must write the returned bytes in the
    // order they were taken.
    FCryOut.Crypt(out.data(), out.size());
    return out;
}
