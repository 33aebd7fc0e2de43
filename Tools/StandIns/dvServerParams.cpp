/*
 * Finds and checks the server's parameter file. The path comes from the data root, and the record
 * is read by whichever dvReadServerParamsRecord the build links. The result is checked for code,
 * key and ports before it reaches the caller.
 */
#include "dvServerParams.h"

#include "Install/dvUtils.h"

#include <filesystem>

// The record reader of the build: dvServerParamsRecord.cpp with the records library, else a
// stand-in that reads nothing.
bool dvReadServerParamsRecord(const std::string& aPath, TdvServerParams& aParams, std::string& aWhy);

namespace {

// Equal length and every byte equal after std::toupper, so "srv001" matches "SRV001".
bool SameCode(const std::string& aLeft, const std::string& aRight) {
    if (aLeft.size() != aRight.size())
        return false;
    for (size_t i = 0; i < aLeft.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(aLeft[i])) !=
            std::toupper(static_cast<unsigned char>(aRight[i])))
            return false;
    return true;
}

} // namespace

std::string dvServerParamsFile(const std::string& aServiceName) {
    const std::string root = GetDataRoot();
    // An empty data root gives an empty path, which dvReadServerParams then reports as missing.
    return root.empty() ? std::string() : IncludeTrailingBackslash(root + "Server") + aServiceName + ".prm";
}

bool dvReadServerParams(const std::string& aPath, const std::string& aExpectedCode, TdvServerParams& aParams,
                        std::string& aWhy) {
    std::error_code error;
    if (aPath.empty() || !std::filesystem::is_regular_file(aPath, error)) {
        aWhy = "parameter file " + aPath + " is missing";
        return false;
    }
    // Read into a local so that aParams changes only once every check has passed.
    TdvServerParams params;
    if (!dvReadServerParamsRecord(aPath, params, aWhy)) {
        aWhy = "parameter file " + aPath + " cannot be read: " + aWhy;
        return false;
    }
    if (params.Code.empty() || !SameCode(params.Code, aExpectedCode)) {
        aWhy = "parameter file " + aPath + " names the server code \"" + params.Code + "\", expected \"" +
               aExpectedCode + "\"";
        return false;
    }
    if (params.Key.empty()) {
        aWhy = "parameter file " + aPath + " holds no server key";
        return false;
    }
    // The record reader sets a port to 0 when it lies outside 1..65535, so 0 here covers both
    // missing and out-of-range values.
    if (params.Port == 0 || params.Port2 == 0) {
        aWhy = "parameter file " + aPath + " holds no valid ports";
        return false;
    }
    aParams = params;
    return true;
}
