#pragma once
// The server's parameter file, as the installed server reads it: data root + "Server/" + the
// service name + ".prm", a scrambled record with the server code "c", key "k" and ports "p", "p2".

#include <cstdint>
#include <string>

struct TdvServerParams {
    std::string Code;
    std::string Key;
    uint16_t Port = 0;
    uint16_t Port2 = 0;
};

// The parameter file of the service aServiceName.
std::string dvServerParamsFile(const std::string& aServiceName);

// Reads and checks the file: it must exist, unscramble with the setting FileScrambleKey into a
// record, and hold a code equal to aExpectedCode (without regard to case), a key, and two ports
// from 1 to 65535. False with the reason in aWhy (never the key).
bool dvReadServerParams(const std::string& aPath, const std::string& aExpectedCode, TdvServerParams& aParams,
                        std::string& aWhy);
