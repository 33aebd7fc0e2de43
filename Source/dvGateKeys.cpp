/*
 * Derives the key texts both ends of a gateway session use, and packs and unpacks the login body.
 * The primary key is the CRC hex text of a constant; the login key is that text scrambled with the
 * reported address, and the session key scrambles the login key once more when a secondary key is
 * given. The login body is the code text plus its check-coded length, scrambled with the login
 * key, and the reader undoes it and checks the length. Every key reaches the cipher as raw bytes
 * through dvGateKeyBytes.
 */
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

namespace {

// Scrambles a code text with a code-text key, byte for byte.
void CryptCode(std::string& aText, std::string_view aKeyCode) {
    // A fresh cipher for each call, so no state carries from one text to the next; DeCryptCode
    // reverses it only with the same key bytes.
    TRtcCrypt crypt;
    crypt.SetKeyEx(dvGateKeyBytes(aKeyCode));
    crypt.Crypt(aText);
}

void DeCryptCode(std::string& aText, std::string_view aKeyCode) {
    TRtcCrypt crypt;
    crypt.SetKeyEx(dvGateKeyBytes(aKeyCode));
    crypt.DeCrypt(aText);
}

} // namespace

TBytes dvGateKeyBytes(std::string_view aKeyCode) {
    return TBytes(aKeyCode.begin(), aKeyCode.end());
}

std::string dvGateLoginKey(std::string_view aPrimaryKey, std::string_view aMyIP) {
    std::string key(aPrimaryKey);
    CryptCode(key, aMyIP);
    return key;
}

std::string dvGateSessionKey(std::string_view aLoginKey, std::string_view aSecondaryKey) {
    std::string key(aLoginKey);
    if (!aSecondaryKey.empty())
        CryptText(key, aSecondaryKey);
    return key;
}

std::string dvGateLoginBody(std::string_view aLoginCode, std::string_view aLoginKey) {
    // A 10-byte code gives a 14-byte body: the 10 code bytes, then the 4-byte length, both
    // scrambled together.
    const TBytes length = crcInt2Bytes(static_cast<uint32_t>(aLoginCode.size()));
    std::string body(aLoginCode);
    body.append(length.begin(), length.end());
    CryptCode(body, aLoginKey);
    return body;
}

bool dvGateReadLoginBody(std::string_view aBody, std::string_view aLoginKey, std::string& aLoginCode) {
    constexpr size_t kLengthSize = 4;
    // Checked before the subtraction below, which would wrap around for a body shorter than the
    // length field.
    if (aBody.size() < kLengthSize)
        return false;
    std::string text(aBody);
    DeCryptCode(text, aLoginKey);
    // For a 14-byte body the code is the first 10 bytes and the length is read from offset 10.
    const size_t codeSize = text.size() - kLengthSize;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    try {
        // A wrong key leaves noise where the length was, so the lengths rarely agree; a decoder
        // range error also counts as a mismatch.
        if (crcBytes2Int(bytes, static_cast<int64_t>(codeSize)) != codeSize)
            return false;
    } catch (const ERtcOutOfBounds&) {
        return false;
    }
    aLoginCode = text.substr(0, codeSize);
    return true;
}

std::string dvGateChannelValue(uint32_t aUID, std::string_view aMyIP) {
    TBytes value = crcInt2Bytes(aUID);
    CryptBytes(value, dvGateKeyBytes(aMyIP));
    // The scrambled UID bytes are read back as one integer from offset 0 and then written in radix
    // 64.
    return Int2Radix64(Bytes2Int(value, 0));
}
