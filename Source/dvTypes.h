#pragma once
// Types shared by every subsystem.

#include <cstdint>
#include <vector>

// A byte array: package payloads, scrambled streams, file contents.
using TBytes = std::vector<uint8_t>;

// Days since 30 December 1899, time of day as the fraction.
using TDateTime = double;
