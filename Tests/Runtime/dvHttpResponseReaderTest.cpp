/*
 * Checks the HTTP response reader by feeding each response whole, split in two at every offset and
 * byte by byte, then comparing status, length, keep-alive, body and leftover bytes with a table of
 * expected results. ReadInPieces copies the connection loop: bytes Put does not take stay in front
 * of the next piece, feeding stops on an error or once the reader is done, and PutEnd simulates
 * the peer closing. Further tests cover a second response following in the same bytes, the
 * connection ending too early, input that is not HTTP, and a large announced length.
 */
#include "Runtime/dvHttpResponseReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TReadResult {
    bool Done = false;
    int Status = 0;
    // -1 stands for no Content-Length, as the chunked, until-close and no-content cases expect.
    int64_t ContentLength = -1;
    bool KeepAlive = false;
    std::string Body;
    TdvHttpError Error = TdvHttpError::heNone;
    // Bytes after the response.
    size_t Left = 0;
};

// Feeds aPieces the way the connection does: bytes not taken stay in front of the next piece. The
// end of the connection follows when aEnd.
TReadResult ReadInPieces(const std::vector<std::string>& aPieces, bool aEnd) {
    TdvHttpResponseReader reader;
    TBytes body;
    std::string kept;
    TReadResult result;
    TdvHttpFailure failure;
    for (const std::string& piece : aPieces) {
        kept += piece;
        // After the response is complete, pieces only pile up in kept, so Left counts every byte
        // that follows the response.
        if (reader.Done())
            continue;
        const size_t taken =
            reader.Put(reinterpret_cast<const uint8_t*>(kept.data()), kept.size(), body, failure);
        // Put returns how many bytes it consumed; the rest is kept so an incomplete header line is
        // offered again, joined with the next piece.
        kept.erase(0, taken);
        if (failure.Error != TdvHttpError::heNone)
            break;
    }
    // PutEnd is called only while the reader is still waiting and has not failed; for the
    // until-close case this is what completes the body.
    if (aEnd && failure.Error == TdvHttpError::heNone && !reader.Done())
        reader.PutEnd(failure);
    result.Done = reader.Done();
    result.Error = failure.Error;
    if (reader.HeaderDone()) {
        TdvHttpResponseInfo info;
        reader.GetHeader(info);
        result.Status = info.StatusCode;
        result.ContentLength = info.ContentLength;
        result.KeepAlive = info.KeepAlive;
    }
    result.Body.assign(body.begin(), body.end());
    // The reader's own body count must agree with the bytes it appended to body.
    EXPECT_EQ(reader.BodyBytes(), body.size());
    result.Left = kept.size();
    return result;
}

struct TResponseCase {
    const char* Name;
    std::string Text;
    bool EndsWithConnection;
    int Status;
    int64_t ContentLength;
    bool KeepAlive;
    std::string Body;
};

const std::vector<TResponseCase>& ResponseCases() {
    static const std::vector<TResponseCase> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", false, 200, 11, true,
         "hello world"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false,
         200, -1, true, "hello world"},
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello world", true, 200, -1, false,
         "hello world"},
        {"http 1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, 200, 3, false, "abc"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nX-A: b\r\n\r\nnot there", false, 404, 9,
         true, "not there"},
        {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, 0, true, ""},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, -1, true, ""},
    };
    return cases;
}

void ExpectCase(const TResponseCase& aCase, const TReadResult& aResult, const std::string& aWhere) {
    SCOPED_TRACE(std::string(aCase.Name) + " " + aWhere);
    EXPECT_EQ(aResult.Error, TdvHttpError::heNone);
    EXPECT_TRUE(aResult.Done);
    EXPECT_EQ(aResult.Status, aCase.Status);
    EXPECT_EQ(aResult.ContentLength, aCase.ContentLength);
    EXPECT_EQ(aResult.KeepAlive, aCase.KeepAlive);
    EXPECT_EQ(aResult.Body, aCase.Body);
    EXPECT_EQ(aResult.Left, 0u);
}

// Every response split at every byte offset reads the same as in one piece.
TEST(HttpResponseReader, SplitAtEveryOffsetReadsTheSame) {
    for (const TResponseCase& c : ResponseCases()) {
        ExpectCase(c, ReadInPieces({c.Text}, c.EndsWithConnection), "whole");
        // at runs up to and including the size, so an empty first piece and an empty last piece
        // are both tried.
        for (size_t at = 0; at <= c.Text.size(); ++at)
            ExpectCase(c, ReadInPieces({c.Text.substr(0, at), c.Text.substr(at)}, c.EndsWithConnection),
                       "split at " + std::to_string(at));
        std::vector<std::string> bytes;
        for (char ch : c.Text)
            bytes.emplace_back(1, ch);
        ExpectCase(c, ReadInPieces(bytes, c.EndsWithConnection), "byte by byte");
    }
}

TEST(HttpResponseReader, BytesAfterTheResponseAreLeftForTheNext) {
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab";
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc";
    const TReadResult result = ReadInPieces({first + second}, false);
    EXPECT_TRUE(result.Done);
    EXPECT_EQ(result.Body, "ab");
    // The reader stops right after "ab", so the whole second response is left untaken.
    EXPECT_EQ(result.Left, second.size());
}

TEST(HttpResponseReader, EndOfConnectionTooEarlyIsAnError) {
    struct TCase {
        std::string Text;
        TdvHttpError Error;
        std::string Body;
    };
    // Ending before the header is complete gives heClosedByPeer; ending inside a length or chunked
    // body gives heTruncated, and the body keeps the bytes that did arrive.
    const TCase cases[] = {
        {"", TdvHttpError::heClosedByPeer, ""},
        {"HTTP/1.1 200 OK\r\nContent-Len", TdvHttpError::heClosedByPeer, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", TdvHttpError::heTruncated, "half"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", TdvHttpError::heTruncated, "hel"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TReadResult result = ReadInPieces({c.Text}, true);
        EXPECT_FALSE(result.Done);
        EXPECT_EQ(result.Error, c.Error);
        EXPECT_EQ(result.Body, c.Body);
    }
}

TEST(HttpResponseReader, NonHttpIsABadResponse) {
    // A wrong protocol line, a status that is not a number, and a Content-Length that is not a
    // number.
    for (const std::string text : {"SSH-2.0-OpenSSH\r\n\r\n", "HTTP/1.1 abc OK\r\n\r\n",
                                   "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadInPieces({text}, false).Error, TdvHttpError::heBadResponse);
    }
}

TEST(HttpResponseReader, LargeLengthsAreAccepted) {
    const TReadResult result =
        ReadInPieces({"HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nab"}, false);
    EXPECT_EQ(result.Error, TdvHttpError::heNone);
    // Only two of the announced bytes arrive, so the reader waits for more without reporting an
    // error.
    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.ContentLength, 2000000000);
    EXPECT_EQ(result.Body, "ab");
}

} // namespace
