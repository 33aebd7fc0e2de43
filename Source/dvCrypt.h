#pragma once
// The keyed byte-stream scramble of every file the program writes and of both gateway streams.
// Each byte is combined with a code byte that depends on the key and on every plain byte before
// it. One scrambler continues one stream from call to call; SetKey or SetKeyEx starts it again.
// Peers and older installations read what it writes, so the arithmetic is exact.
//
//   std::string code = record.toCode();
//   CryptText(code, dvSettings().FileScrambleKey);    // a fresh stream for one text
//   DeCryptText(code, dvSettings().FileScrambleKey);  // and back
//
// Texts here are code texts (each character one byte, 0 to 255); keys given as program text are
// turned into bytes first: characters 0 to 255 as themselves, others through Windows-1254.
// A scrambler is used by one thread at a time.

#include "dvTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TRtcCrypt {
public:
    void SetKey(std::string_view aKeyText);
    void SetKeyEx(const TBytes& aKey);
    // The key bytes as a code text.
    std::string GetKey() const { return std::string(FCryptKey.begin(), FCryptKey.end()); }

    // Restarts the stream from the key, unless nothing has been scrambled since it was set.
    void Init();

    void Crypt(std::string& aText);
    void DeCrypt(std::string& aText);
    void CryptEx(TBytes& aBytes);
    void DeCryptEx(TBytes& aBytes);
    // The same on a buffer in place.
    void Crypt(uint8_t* aData, size_t aSize);
    void DeCrypt(uint8_t* aData, size_t aSize);

private:
    void Initialise();
    template <bool aDecrypt>
    void Run(uint8_t* aData, size_t aSize);

    TBytes FCryptKey;
    TBytes FCryptCode;
    uint32_t CValue = 0;
    uint8_t CCode = 0;
    uint32_t CErr = 0;
    size_t CPos = 0;
    bool CInit = false;
};

// One call each on a fresh scrambler: code texts with a program-text key, bytes with a byte key.
void CryptText(std::string& aText, std::string_view aKeyText);
void DeCryptText(std::string& aText, std::string_view aKeyText);
void CryptBytes(TBytes& aBytes, const TBytes& aKey);
void DeCryptBytes(TBytes& aBytes, const TBytes& aKey);
