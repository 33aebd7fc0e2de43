#pragma once
// Large in-memory files: a buffer of many megabytes that is about to be filled is backed with large
// pages where the system offers them, which saves a page fault per 4 KiB (costly on virtual machines).

#include <cstddef>

// Advice only: nothing changes for the caller, and nothing happens where the system has no such pages.
void dvAdviseLargeBuffer(void* aData, size_t aSize);
