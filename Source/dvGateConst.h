#pragma once
// Gateway package framing: byte packing, the check-coded 24-bit integer, the package header, package
// kinds and the protocol constants shared by the gateway client and the gateway peer.
//
// Every multi-byte integer inside a package is big-endian, except the internal-command word of the
// package header, which is little-endian. Readers take a byte array and a 0-based position and raise
// ERtcOutOfBounds when the field does not fit; appenders add the field to the end of an array, so
// that a whole package is built in one allocation.

#include "dvTypes.h"

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// Range and check errors of the byte readers. The receiving side reports them and resets both streams;
// a bad package is never skipped.
class ERtcOutOfBounds : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // aRoutine + ": LOC (" + aLoc + ") out of ByteArray bounds (" + aLength + ")"
    static ERtcOutOfBounds Bounds(std::string_view aRoutine, int64_t aLoc, size_t aLength);
    // aRoutine + ": LOC (" + aLoc + ") out of PackageDataType value (" + aKind + ")"
    static ERtcOutOfBounds KindValue(std::string_view aRoutine, int64_t aLoc, unsigned aKind);
};

// Package kind, one byte on the wire (the ordinal).
enum class TGatePackageType : uint8_t {
    gatePackageUnknown = 0,           // not a valid kind
    gatePackageServerCommand = 1,     // command for or from the gateway itself, no payload
    gatePackageServerData = 2,        // data for or from the gateway / account service
    gatePackageModuleCommand = 3,     // command addressed to a module of another connection
    gatePackageModuleData = 4,        // data addressed to a module of another connection
    gatePackageModuleItemCommand = 5, // command addressed to one module item
    gatePackageModuleItemData = 6,    // data addressed to one module item
};
inline constexpr uint8_t GATE_PACKAGE_TYPE_MAX = 6;

// ---- protocol constants (times in milliseconds) ----

inline constexpr int GATE_HEADER_SIZE = 7;                  // kind, internal command, header value
inline constexpr uint32_t GATE_CRC_INT_MAX = 0xFFFFFF;      // largest check-coded value
inline constexpr int GATE_TICK_INTERVAL = 100;              // keep-alive and time-out timer
inline constexpr int GATE_PING_INTERVAL = 10000;            // ping when last output and last ping are older
inline constexpr int GATE_TIMEOUT_INPUT_AND_OUTPUT = 35000; // active, both directions silent (each)
inline constexpr int GATE_TIMEOUT_INPUT = 45000;            // active, input alone silent
inline constexpr int GATE_TIMEOUT_OUTPUT = 45000;           // active, output alone silent
inline constexpr int GATE_TIMEOUT_NOT_ACTIVE = 60000;       // not yet active, input or output silent
inline constexpr int GATE_TIMEOUT_NO_CONTACT = 180000;      // no contact at all: give up the login
inline constexpr int GATE_RETRY_MAX_TICKS = 3;              // retry delay cap in timer ticks (added to 1)
inline constexpr int GATE_HTTP_CONNECT_TIMEOUT = 30000;     // resolve and connect
inline constexpr int GATE_HTTP_TRANSFER_TIMEOUT = 60000;    // send, receive and response
inline constexpr int GATE_REQUEST_CONTENT_LENGTH = 2000000000; // outbound request without block size
inline constexpr int GATE_BLOCK_SIZE_EXTRA = 6; // added to the outbound length with a block size
inline constexpr int GATE_SEND_WAIT_STEP = 100; // wait step of the blocking send loop
inline constexpr int GATE_CLOSE_WAIT = 30000;   // wait for the connections to close on destroy
inline constexpr int GATE_MAX_CHUNK = 64240;    // largest write and largest read hint, in bytes
inline constexpr int GATE_HTTP_STATUS_OK = 200;
inline constexpr int GATE_HTTP_STATUS_CONFLICT = 409;            // rejected by the gateway
inline constexpr int GATE_HTTP_STATUS_PRECONDITION_FAILED = 412; // rejected by the gateway

inline constexpr char GATE_FILE_NAME[] = "dv"; // requests go to "/" + file name + "/" + request name
inline constexpr char GATE_REQUEST_PING[] = "p";
inline constexpr char GATE_REQUEST_LOGIN[] = "l";
inline constexpr char GATE_REQUEST_INPUT[] = "i";
inline constexpr char GATE_REQUEST_OUTPUT[] = "o";
inline constexpr char GATE_REQUEST_INPUT_RESET[] = "ir";
inline constexpr char GATE_REQUEST_OUTPUT_RESET[] = "or";
inline constexpr char GATE_LOG_NAME[] = "GATE"; // diagnostic log

// Internal commands of inbound packages (outbound module packages always carry
// GATE_INTERNAL_COMPLETE; outbound server packages carry the service command).
inline constexpr uint16_t GATE_INTERNAL_PING = 1;       // ping (echo), header only, kind 1
inline constexpr uint16_t GATE_INTERNAL_COMPLETE = 2;   // payload whole
inline constexpr uint16_t GATE_INTERNAL_FIRST_PART = 4; // carries the total-size field
inline constexpr uint16_t GATE_INTERNAL_MIDDLE_PART = 5;
inline constexpr uint16_t GATE_INTERNAL_LAST_PART = 6;

// ---- byte packing (big-endian) ----

TBytes Int2Bytes(uint32_t aValue);
TBytes Word2Bytes(uint16_t aValue);
TBytes Byte2Bytes(uint8_t aValue);
void AppendInt(TBytes& aBytes, uint32_t aValue);
void AppendWord(TBytes& aBytes, uint16_t aValue);
void AppendByte(TBytes& aBytes, uint8_t aValue);

uint32_t Bytes2Int(std::span<const uint8_t> aBytes, int64_t aLoc);
uint16_t Bytes2Word(std::span<const uint8_t> aBytes, int64_t aLoc);
uint8_t Bytes2Byte(std::span<const uint8_t> aBytes, int64_t aLoc);

// ---- check-coded 24-bit integer ----
//
// Value h:m:l (three bytes) travels as h^k, m^k, l^k, k with the check byte
//   c = (T[h] + T[m] + T[l]) xor T[h xor m xor l]   (sum modulo 256)
//   k = (not T[c]) xor c
// The check table T is fixed: T[x] = 0x5C * x^154 xor 0xA5 in GF(2^8) with the reduction polynomial
// x^8 + x^4 + x^3 + x + 1 (0x11B), and T[0] = 0xA5. The gateway peer must use the very same table;
// changing it breaks every deployed gateway.
// Why this table: T is a permutation and so is x -> T[x] xor x, so k is a one-to-one function of c and
// no check value is favoured. Over all 2^24 values and all 32 single-bit flips, 2663442 of 536870912
// flips go unnoticed, 1 in 202 (1 in 188 in a data byte, 1 in 258 in the check byte), against about 1 in
// 130 for a random permutation; random bytes pass one time in 256, as for any 8-bit check.

// Raises the crcInt2Bytes range error for a value above $FFFFFF (a data length, for example).
void crcCheckRange(uint64_t aValue);
std::array<uint8_t, 4> crcInt2Array(uint32_t aValue);
TBytes crcInt2Bytes(uint32_t aValue);
void crcAppendInt(TBytes& aBytes, uint32_t aValue);
uint32_t crcBytes2Int(std::span<const uint8_t> aBytes, int64_t aLoc);
// The check table, for tests and tools.
const std::array<uint8_t, 256>& crcCheckTable();

// ---- package header ----

// 7 bytes: kind, internal command (little-endian word), header value (big-endian integer).
TBytes PackageHeader2Bytes(TGatePackageType aKind, uint16_t aInternalCommand, uint32_t aValue);
void AppendPackageHeader(TBytes& aBytes, TGatePackageType aKind, uint16_t aInternalCommand, uint32_t aValue);
// Reads a header at aLoc; kind 0 passes (the receiver rejects it). Leaves the outputs alone on error.
bool crcBytes2PackageHeader(TGatePackageType& aKind, uint16_t& aInternalCommand, uint32_t& aValue,
                            int64_t aLoc, std::span<const uint8_t> aBytes);

// ---- radix-64 text ----

// Six bits per digit, most significant first, "0-9a-zA-Z@$"; 0 gives the empty text.
std::string Int2Radix64(uint32_t aValue);
