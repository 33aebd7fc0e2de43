#pragma once
// CRC-32 of a text as the gateway and the account service compute it: the standard CRC-32 (zlib,
// ISO-HDLC) over one byte per character, the low byte of each UTF-16 code unit. Keys, the sent
// password and file names are derived from its 8 upper-case hexadecimal digits.

#include <cstdint>
#include <string>
#include <string_view>

uint32_t StringCrc32(std::string_view aText);
// 8 upper-case hexadecimal digits, zero-padded.
std::string Crc32Hex(uint32_t aCrc);
// Crc32Hex(StringCrc32(aText)).
std::string StringCrc32Hex(std::string_view aText);
