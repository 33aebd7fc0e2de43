#pragma once
// The yardstick of the gateway's throughput: the same bytes through one plain TCP connection over
// 127.0.0.1, written by one thread and read by another.

#include <cstddef>
#include <cstdint>

// Seconds from the first write until the reader has all aBytes, written in pieces of aPieceSize.
// Raises std::runtime_error when the transfer fails.
double dvLoopbackTransferSeconds(uint64_t aBytes, size_t aPieceSize);
