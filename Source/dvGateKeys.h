#pragma once
// The keys both ends of a gateway session derive: the primary key from the account client's
// constant, and the login key from the primary key and the address the gateway reported. The
// gateway and the client compute them the same way, so they live here once.

#include "dvTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

// Login and session keys are code texts (one byte per character, any of 0 to 255), and so is the
// address the gateway reports; they key the scramble byte for byte, never through the text codec.

// 8 upper-case hexadecimal digits of the text CRC of aConstant.
std::string dvGatePrimaryKey(std::string_view aConstant);
// The primary key from the constant in the settings in force.
std::string dvGatePrimaryKey();

// The primary key scrambled with the client's address (as the gateway reported it) as the key; this
// scrambles the login request body. aSecondaryKey, when set, scrambles the result once more into the
// session key of the two streams.
std::string dvGateLoginKey(std::string_view aPrimaryKey, std::string_view aMyIP);
std::string dvGateSessionKey(std::string_view aLoginKey, std::string_view aSecondaryKey);

// The login request body: the login record's code text, its length as a check-coded integer, all
// scrambled with the login key. Raises the check-coded range error for a code text of more than
// 16 MiB - 1 bytes.
std::string dvGateLoginBody(std::string_view aLoginCode, std::string_view aLoginKey);
// The login record's code text from a login body; false when the body is shorter than its length
// field or the length does not match (a wrong key gives that too).
bool dvGateReadLoginBody(std::string_view aBody, std::string_view aLoginKey, std::string& aLoginCode);

// The bytes of a key code text, one per character: what keys the login reply and both streams
// (SetKeyEx).
TBytes dvGateKeyBytes(std::string_view aKeyCode);

// The value of the query parameter "u" of the stream requests: the UID check-coded, scrambled with the
// reported address as the key, read as a big-endian integer and written in radix 64. Raises the
// check-coded range error for a UID above $FFFFFF.
std::string dvGateChannelValue(uint32_t aUID, std::string_view aMyIP);
