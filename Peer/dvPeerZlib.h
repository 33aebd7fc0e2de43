#pragma once
// zlib-format compression of record payloads, with a bound on what inflating may produce.

#include "dvTypes.h"

#include <cstddef>
#include <span>

TBytes dvPeerDeflate(std::span<const uint8_t> aData);
// False for damaged data, or data that would inflate to more than aMaxSize bytes.
bool dvPeerInflate(std::span<const uint8_t> aData, size_t aMaxSize, TBytes& aOut);
