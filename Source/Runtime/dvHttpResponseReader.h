#pragma once
// Reads one HTTP/1.x response from the bytes of a connection as they come, in pieces of any size:
// the header, then the body (by Content-Length, chunked, or up to the end of the connection), whose
// bytes are appended to a caller's buffer as they arrive.

#include "Runtime/dvHttpClient.h"

#include <memory>

class TdvHttpResponseReader {
public:
    TdvHttpResponseReader();
    ~TdvHttpResponseReader();
    TdvHttpResponseReader(const TdvHttpResponseReader&) = delete;
    TdvHttpResponseReader& operator=(const TdvHttpResponseReader&) = delete;

    // Takes what it can of aData: body bytes go to the end of aBody. Returns the bytes taken; the rest
    // must be offered again with more bytes after it (an incomplete header or chunk line), or belongs
    // to what follows the response once it is Done. False in aFailure.Error (heBadResponse) when the
    // bytes are not an HTTP response.
    size_t Put(const uint8_t* aData, size_t aSize, TBytes& aBody, TdvHttpFailure& aFailure);
    // The connection ended. True when that completes the response (a body without length); otherwise
    // aFailure says what was missing (heClosedByPeer before the header, heTruncated in the body).
    bool PutEnd(TdvHttpFailure& aFailure);

    bool HeaderDone() const;
    bool Done() const;
    // Fills the header part of aInfo (once HeaderDone).
    void GetHeader(TdvHttpResponseInfo& aInfo) const;
    // Body bytes taken so far.
    uint64_t BodyBytes() const { return FBodyBytes; }

private:
    struct TParser;
    std::unique_ptr<TParser> FParser;
    uint64_t FBodyBytes = 0;
};
