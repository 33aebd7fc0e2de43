/*
 * Gives the folder the process runs in as path text, or an empty string when the system cannot
 * tell.
 */
#include "dvProcessFacts.h"

#include "dvPlatformPath.h"

#include <system_error>

std::string dvCurrentDirectory() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : dvPathText(current);
}
