#pragma once
// One logged-in client: its UID and keys, the two stream scramblers, the packages it sent that are
// not yet whole, and the packages waiting for its inbound stream. Everything of a session runs on
// the peer's one network thread.

#include "dvCrypt.h"
#include "dvGateConst.h"
#include "dvPeerPackage.h"
#include "dvRecord.h"
#include "dvTypes.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>

class TdvPeerSession {
public:
    using TClock = std::chrono::steady_clock;

    TdvPeerSession(uint32_t aUID, std::string aAddress, std::string aSessionKey, std::string aChannelValue,
                   TRtcRecord aConnection);
    TdvPeerSession(const TdvPeerSession&) = delete;
    TdvPeerSession& operator=(const TdvPeerSession&) = delete;

    uint32_t UID() const { return FUID; }
    const std::string& Address() const { return FAddress; }
    // The value of "u" on this session's stream requests.
    const std::string& ChannelValue() const { return FChannelValue; }
    // The connection record as the client sent it, with what the gateway filled in.
    TRtcRecord& Connection() { return FConnection; }

    // ---- the client's outbound stream ----

    // Starts the stream again from the key (a request to the input-reset name).
    void ResetInput();
    // Unscrambles stream bytes in place and hands every package they complete to aOnPackage. Raises
    // ERtcOutOfBounds for bytes that are no package; the stream then stays broken until ResetInput.
    void FeedInput(std::span<uint8_t> aBytes, const TdvPeerPackageReader::TOnPackage& aOnPackage);
    bool InputBroken() const { return FInputBroken; }

    // ---- the client's inbound stream ----

    // Queues a whole package (inbound layout). Past the queue limit the package is dropped and
    // OnOverflow runs.
    void Queue(TBytes aPackage);
    void QueuePing(uint32_t aUID);
    void QueueServerData(uint16_t aCommand, std::span<const uint8_t> aData);
    void QueueModule(TGatePackageType aKind, uint32_t aSenderUID, uint32_t aModuleID, uint16_t aCommand,
                     uint32_t aModuleItemID, std::span<const uint8_t> aData);
    // Starts the stream again from the key (a request to the output-reset name): a package already
    // partly written is dropped, whole ones stay queued.
    void ResetOutput();
    // Takes up to aMax queued bytes, scrambled for the stream.
    TBytes TakeOutput(size_t aMax);
    size_t QueuedBytes() const { return FQueuedBytes; }

    // Runs when bytes are queued (the open inbound stream writes them) and when the queue overflows.
    std::function<void()> OnQueued;
    std::function<void()> OnOverflow;

    // ---- bookkeeping of the server ----

    TClock::time_point Created() const { return FCreated; }
    TClock::time_point LastContact() const { return FLastContact; }
    void Touch() { FLastContact = TClock::now(); }
    // A stream request has named this session.
    bool Opened() const { return FOpened; }
    void SetOpened() { FOpened = true; }

private:
    uint32_t FUID;
    std::string FAddress;
    std::string FChannelValue;
    TRtcRecord FConnection;

    TRtcCrypt FCryIn;
    TdvPeerPackageReader FReader;
    bool FInputBroken = false;

    TRtcCrypt FCryOut;
    std::deque<TBytes> FQueue;
    size_t FFrontSent = 0; // bytes of the front package already written
    size_t FQueuedBytes = 0;

    TClock::time_point FCreated;
    TClock::time_point FLastContact;
    bool FOpened = false;
};
