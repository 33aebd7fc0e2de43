#include "dvGateKeys.h"

#include "Settings/dvSettings.h"
#include "dvCRC32.h"
#include "dvCrypt.h"
#include "dvGateConst.h"

std::string dvGatePrimaryKey(std::string_view aConstant) {
    return StringCrc32Hex(aConstant);
}

std::string dvGatePrimaryKey() {
    return dvGatePrimaryKey(dvSettings().GateKeyConstant);
}

std::string dvGateLoginKey(std::string_view aPrimaryKey, std::string_view aMyIP) {
    std::string key(aPrimaryKey);
    CryptText(key, aMyIP);
    return key;
}

std::string dvGateSessionKey(std::string_view aLoginKey, std::string_view aSecondaryKey) {
    std::string key(aLoginKey);
    if (!aSecondaryKey.empty())
        CryptText(key, aSecondaryKey);
    return key;
}

std::string dvGateLoginBody(std::string_view aLoginCode, std::string_view aLoginKey) {
    const TBytes length = crcInt2Bytes(static_cast<uint32_t>(aLoginCode.size()));
    std::string body(aLoginCode);
    body.append(length.begin(), length.end());
    CryptText(body, aLoginKey);
    return body;
}

bool dvGateReadLoginBody(std::string_view aBody, std::string_view aLoginKey, std::string& aLoginCode) {
    constexpr size_t kLengthSize = 4;
    if (aBody.size() < kLengthSize)
        return false;
    std::string text(aBody);
    DeCryptText(text, aLoginKey);
    const size_t codeSize = text.size() - kLengthSize;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    try {
        if (crcBytes2Int(bytes, static_cast<int64_t>(codeSize)) != codeSize)
            return false;
    } catch (const ERtcOutOfBounds&) {
        return false;
    }
    aLoginCode = text.substr(0, codeSize);
    return true;
}
