// The parameter record through the records library.
#include "dvServerParams.h"

#include "dvScrambledFile.h"

#include <exception>

// Reads the scrambled record and copies its fields; any exception from reading, such as a missing
// file or a code error, becomes false with its message in aWhy.
bool dvReadServerParamsRecord(const std::string& aPath, TdvServerParams& aParams, std::string& aWhy) {
    try {
        const TRtcRecord record = ReadScrambledFile(aPath);
        const auto port = [&](const char* aKey) {
            const int64_t value = record.asInteger(aKey);
            // Values outside 1..65535, such as 70000 or -1, become 0, which dvReadServerParams
            // then refuses; a plain cast would wrap 70000 to 4464.
            return static_cast<uint16_t>(value >= 1 && value <= 65535 ? value : 0);
        };
        aParams.Code = record.asString("c");
        aParams.Key = record.asString("k");
        aParams.Port = port("p");
        aParams.Port2 = port("p2");
        return true;
    } catch (const std::exception& e) {
        aWhy = e.what();
        return false;
    }
}
