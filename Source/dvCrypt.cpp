/*
 * Scrambles bytes in place with a key. The key sets up a running value, a position in the key and
 * a code byte; each byte is XORed with the code byte, and then the plain byte and the next key
 * byte move the value on. Crypt and DeCrypt share one loop that differs only in which byte counts
 * as plain, so both sides step the value the same way. The state carries one stream across calls
 * until SetKey, SetKeyEx or Init restarts it.
 */
#include "dvCrypt.h"

#include "dvTextCodec.h"

namespace {

// "Above 0xFFFF: low half plus high half" needs no test: at or below it the high half is 0.
uint32_t Fold(uint32_t aValue) {
    return (aValue & 0xFFFF) + (aValue >> 16);
}

// The code byte is the low byte of the value XOR its second byte: 0x1234 gives 0x34 ^ 0x12 = 0x26.
uint8_t CodeOf(uint32_t aValue) {
    return static_cast<uint8_t>((aValue >> 8) ^ aValue);
}

uint8_t* BytesOf(std::string& aText) {
    return reinterpret_cast<uint8_t*>(aText.data());
}

} // namespace

void TRtcCrypt::SetKey(std::string_view aKeyText) {
    const std::string bytes = dvTextToByteChars(aKeyText);
    SetKeyEx(TBytes(bytes.begin(), bytes.end()));
}

void TRtcCrypt::SetKeyEx(const TBytes& aKey) {
    FCryptKey = aKey;
    CInit = false;
    Initialise();
}

void TRtcCrypt::Init() {
    if (!CInit)
        Initialise();
}

void TRtcCrypt::Initialise() {
    FCryptCode = FCryptKey;
    CValue = 0;
    if (FCryptCode.empty())
        return; // no key: not initialised, and every call leaves its input as it is
    for (uint8_t byte : FCryptCode)
        CValue += byte;
    // Example: key bytes 0x41 and 0x42 sum to 0x83, which Fold leaves as it is, so CErr is 0x85
    // and CCode is 0x83.
    CValue = Fold(CValue);
    CErr = CValue + static_cast<uint32_t>(FCryptCode.size());
    CCode = CodeOf(CValue);
    // A zero code would leave a byte as it is, so the value is moved on by CErr once and the code
    // is taken again.
    if (CCode == 0) {
        CValue += CErr;
        CCode = CodeOf(CValue);
    }
    CPos = 0;
    CInit = true;
}

template <bool aDecrypt>
void TRtcCrypt::Run(uint8_t* aData, size_t aSize) {
    CInit = false; // a later Init restarts the stream; this call continues it
    const size_t length = FCryptCode.size();
    if (length == 0)
        return;
    const uint8_t* key = FCryptCode.data();
    uint32_t value = CValue;
    uint8_t code = CCode;
    size_t pos = CPos;
    for (size_t i = 0; i < aSize; ++i) {
        const uint8_t in = aData[i];
        // Both directions feed the same plain byte into the value, so a decrypting run stays in
        // step with the run that scrambled the bytes.
        const uint8_t plain = aDecrypt ? static_cast<uint8_t>(in ^ code) : in;
        aData[i] = static_cast<uint8_t>(in ^ code);
        value = ((plain & 0x0Fu) + 1) * value + (plain & 0xF0u);
        // The position runs from 1 to length and then wraps, so key[pos - 1] walks the key in a
        // circle starting at key[0].
        pos = pos < length ? pos + 1 : 1;
        value = Fold(value + key[pos - 1]);
        code = CodeOf(value);
        if (code == 0) {
            value += CErr; // not folded
            code = CodeOf(value);
        }
    }
    CValue = value;
    CCode = code;
    CPos = pos;
}

void TRtcCrypt::Crypt(uint8_t* aData, size_t aSize) {
    Run<false>(aData, aSize);
}

void TRtcCrypt::DeCrypt(uint8_t* aData, size_t aSize) {
    Run<true>(aData, aSize);
}

void TRtcCrypt::Crypt(std::string& aText) {
    Crypt(BytesOf(aText), aText.size());
}

void TRtcCrypt::DeCrypt(std::string& aText) {
    DeCrypt(BytesOf(aText), aText.size());
}

void TRtcCrypt::CryptEx(TBytes& aBytes) {
    Crypt(aBytes.data(), aBytes.size());
}

void TRtcCrypt::DeCryptEx(TBytes& aBytes) {
    DeCrypt(aBytes.data(), aBytes.size());
}

void CryptText(std::string& aText, std::string_view aKeyText) {
    // Each helper uses a fresh scrambler, so each call starts its own stream from the key.
    TRtcCrypt crypt;
    crypt.SetKey(aKeyText);
    crypt.Crypt(aText);
}

void DeCryptText(std::string& aText, std::string_view aKeyText) {
    TRtcCrypt crypt;
    crypt.SetKey(aKeyText);
    crypt.DeCrypt(aText);
}

void CryptBytes(TBytes& aBytes, const TBytes& aKey) {
    TRtcCrypt crypt;
    crypt.SetKeyEx(aKey);
    crypt.CryptEx(aBytes);
}

void DeCryptBytes(TBytes& aBytes, const TBytes& aKey) {
    TRtcCrypt crypt;
    crypt.SetKeyEx(aKey);
    crypt.DeCryptEx(aBytes);
}
