#pragma once
// Small byte-array helpers of the gateway client and the account module.

#include "dvTypes.h"

#include <initializer_list>
#include <span>
#include <vector>

// One array holding the given arrays one after another.
TBytes ConcatBytes(std::initializer_list<std::span<const uint8_t>> aParts);
TBytes ConcatBytes(const std::vector<TBytes>& aParts);
