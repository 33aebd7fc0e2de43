#pragma once
// Whole-file reads. procfs and sysfs entries can fail in the middle (a process that ends while it
// is read, an attribute its driver refuses), so their readers take the form that gives nothing.

#include <optional>
#include <string>

// The file's bytes; throws std::system_error when it cannot be opened or read.
std::string dvReadWholeFile(const std::string& aPath);
// The file's bytes; none when it cannot be opened or a read fails.
std::optional<std::string> dvTryReadWholeFile(const std::string& aPath);
