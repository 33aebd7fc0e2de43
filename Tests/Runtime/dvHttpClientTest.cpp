/*
 * Tests TdvHttpClient against a local test server on both transports, async and blocking. Each
 * test records connection and request events in a TEventLog and compares their order and content
 * with what the server saw. Faults are injected on the server side, such as a missing length, an
 * error status, a dropped, stalled or trickled body, a refused listen or no keep-alive. They are
 * also injected on the client side, through fault injectors that hang or fail a chosen operation.
 * The time-out tests build the client on a fake clock and step time to show that each time-out
 * fires at its limit and not before.
 */
#include "Runtime/dvHttpClient.h"

#include "Runtime/dvEvent.h"
#include "Runtime/dvFakeClock.h"
#include "Runtime/dvRuntimeTestUtils.h"
#include "Runtime/dvThreadPool.h"
#include "Support/dvTestHttpFaults.h"
#include "Support/dvTestHttpServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one connection and its requests reported, in order.
class TEventLog {
public:
    // Guarded by the mutex because events arrive on the client's threads while the test thread
    // reads the log.
    void Add(const std::string& aEntry) {
        std::lock_guard lock(FLock);
        FEntries.push_back(aEntry);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(FLock);
        return FEntries;
    }
    bool Has(const std::string& aEntry) const {
        std::lock_guard lock(FLock);
        return std::find(FEntries.begin(), FEntries.end(), aEntry) != FEntries.end();
    }
    bool WaitFor(const std::string& aEntry) const {
        // Polls Has through WaitUntilTrue and returns whether the entry appeared.
        return WaitUntilTrue([&] { return Has(aEntry); });
    }
    void Clear() {
        std::lock_guard lock(FLock);
        FEntries.clear();
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FEntries;
};

// A GET that collects its response; every event is logged. What its events touch is shared with them,
// so that an event still finishing when the test has moved on finds it there.
class TCollectingRequest {
public:
    TCollectingRequest(TEventLog& aLog, const std::string& aPath) {
        Request->Head.FileName = aPath;
        // The shared state is captured by value, so a late event still writes into live memory
        // after this object is gone. The log is captured by reference and must outlive the
        // request's events.
        Request->OnDataReceived = [state = FState, &aLog](TdvHttpRequest& r) {
            const TBytes data = r.Read();
            {
                std::lock_guard lock(state->Lock);
                state->Body.append(data.begin(), data.end());
                state->Response = r.Response();
            }
            // "done <status>" is logged once, on the event that completes the response.
            if (r.Response().Done)
                aLog.Add("done " + std::to_string(r.Response().StatusCode));
        };
        Request->OnResponseAbort = [&aLog](TdvHttpRequest&, const TdvHttpFailure& f) {
            aLog.Add("abort " + dvHttpErrorText(f.Error));
        };
    }
    std::string TakenBody() const {
        std::lock_guard lock(FState->Lock);
        return FState->Body;
    }
    TdvHttpResponseInfo Response() const {
        std::lock_guard lock(FState->Lock);
        return FState->Response;
    }

    // Held by shared pointer because Post takes shared ownership of the request.
    std::shared_ptr<TdvHttpRequest> Request = std::make_shared<TdvHttpRequest>();

private:
    struct TCollected {
        std::mutex Lock;
        std::string Body;
        TdvHttpResponseInfo Response;
    };
    std::shared_ptr<TCollected> FState = std::make_shared<TCollected>();
};

// A connection on a transport, with its events logged.
class HttpClientTest : public ::testing::TestWithParam<TdvHttpTransport> {
protected:
    void SetUp() override { Attach(*FClient); }

    // Points the client at the test server on loopback with the transport of the current
    // parameter. The client's events are logged as entries such as "connect" and "lost <error>",
    // so tests can compare whole sequences.
    void Attach(TdvHttpClient& aClient) {
        aClient.SetTransport(GetParam());
        aClient.SetServer("127.0.0.1", std::to_string(FServer.Port()));
        aClient.OnConnect = [this](TdvHttpClient&) { FLog.Add("connect"); };
        aClient.OnConnectFail = [this](TdvHttpClient&, const TdvHttpFailure& f) {
            FLog.Add("connect fail " + dvHttpErrorText(f.Error));
        };
        aClient.OnConnectLost = [this](TdvHttpClient&, const TdvHttpFailure& f) {
            FLog.Add("lost " + dvHttpErrorText(f.Error));
        };
        aClient.OnDisconnect = [this](TdvHttpClient&) { FLog.Add("disconnect"); };
        aClient.OnException = [this](TdvHttpClient&, const std::string& m) { FLog.Add("exception " + m); };
    }

    TdvTestHttpServer FServer;
    TEventLog FLog;
    // Held by unique pointer so that one test can destroy the client early and the time-out
    // fixture can replace it with a client on a fake clock.
    std::unique_ptr<TdvHttpClient> FClient = std::make_unique<TdvHttpClient>();
};

// Each parameterised suite in this file runs once per transport.
const auto kTransports = ::testing::Values(TdvHttpTransport::htAsync, TdvHttpTransport::htBlocking);

std::string TransportName(const ::testing::TestParamInfo<TdvHttpTransport>& aInfo) {
    return aInfo.param == TdvHttpTransport::htAsync ? "Async" : "Blocking";
}

TEST_P(HttpClientTest, GetSendsHeadersAndReadsTheBody) {
    FServer.AddFile("/a/b.exe", TdvTestHttpServer::Pattern(300000));
    TCollectingRequest get(FLog, "/a/b.exe");
    get.Request->Head.Host = "127.0.0.1";
    get.Request->Head.SetField("Referer", "127.0.0.1");
    FClient->Connect();
    ASSERT_TRUE(FLog.WaitFor("connect"));
    ASSERT_TRUE(FClient->Post(get.Request));
    ASSERT_TRUE(FLog.WaitFor("done 200"));
    const std::string body = get.TakenBody();
    const TBytes expected = TdvTestHttpServer::Pattern(300000);
    EXPECT_EQ(body, std::string(expected.begin(), expected.end()));
    // ContentLength is the announced length and ContentIn is the count received; both must be
    // 300000 for a complete body.
    EXPECT_EQ(get.Response().ContentLength, 300000);
    EXPECT_EQ(get.Response().ContentIn, 300000u);
    EXPECT_EQ(get.Response().StatusText, "OK");
    const auto requests = FServer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Target, "/a/b.exe");
    EXPECT_EQ(requests[0].Host, "127.0.0.1");
    EXPECT_EQ(requests[0].Referer, "127.0.0.1");
    EXPECT_TRUE(FClient->IsConnected());
    // After the response completes, the connection stays open and its queue of requests drains to
    // zero.
    EXPECT_TRUE(WaitUntilTrue([&] { return FClient->RequestCount() == 0; }));
}

TEST_P(HttpClientTest, DefaultHostCarriesThePort) {
    FServer.AddFile("/f", {1});
    TCollectingRequest get(FLog, "/f");
    // With auto-connect on, Post opens the connection itself.
    FClient->SetAutoConnect(true);
    FClient->Post(get.Request);
    ASSERT_TRUE(FLog.WaitFor("done 200"));
    // No Host was set, so the client sends the server's host and port.
    EXPECT_EQ(FServer.Requests().at(0).Host, FServer.HostPort());
}

TEST_P(HttpClientTest, ResponseWithoutLengthEndsWithTheConnection) {
    FServer.AddFile("/f", TdvTestHttpServer::Pattern(5000));
    FServer.SetFault(TdvTestHttpFault::tfNoContentLength);
    TCollectingRequest get(FLog, "/f");
    FClient->Connect();
    FClient->Post(get.Request);
    ASSERT_TRUE(FLog.WaitFor("disconnect"));
    // Without a Content-Length, the body ends only when the server closes, so "done 200" comes
    // before "disconnect". ContentLength then reports -1.
    EXPECT_EQ(FLog.Entries(), (std::vector<std::string>{"connect", "done 200", "disconnect"}));
    EXPECT_EQ(get.TakenBody().size(), 5000u);
    EXPECT_EQ(get.Response().ContentLength, -1);
    EXPECT_FALSE(FClient->IsConnected());
}

TEST_P(HttpClientTest, ErrorStatusesAreResponsesLikeOthers) {
    FServer.AddFile("/f", {'x'});
    // The fault applies to one request, so only the first gets a 500; the second asks for a
    // missing path and gets a 404.
    FServer.SetFault(TdvTestHttpFault::tfServerError, 1);
    TCollectingRequest first(FLog, "/f");
    TCollectingRequest second(FLog, "/missing");
    TCollectingRequest third(FLog, "/f");
    FClient->Connect();
    FClient->Post(first.Request);
    FClient->Post(second.Request);
    FClient->Post(third.Request);
    // The responses arrive in posting order on one connection, so seeing the last "done 200" means
    // all three are done.
    ASSERT_TRUE(FLog.WaitFor("done 200"));
    EXPECT_EQ(FLog.Entries(), (std::vector<std::string>{"connect", "done 500", "done 404", "done 200"}));
    EXPECT_EQ(first.TakenBody(), "500 Internal Server Error");
    EXPECT_EQ(second.TakenBody(), "404 Not Found");
    EXPECT_EQ(third.TakenBody(), "x");
    // All on the one connection, one after the other.
    EXPECT_EQ(FServer.Connections(), 1);
}

TEST_P(HttpClientTest, BodyCutShortAbortsTheRequest) {
    FServer.AddFile("/f", TdvTestHttpServer::Pattern(200000));
    FServer.SetFault(TdvTestHttpFault::tfDropMidBody);
    TCollectingRequest get(FLog, "/f");
    FClient->Connect();
    FClient->Post(get.Request);
    const std::string abort = "abort " + dvHttpErrorText(TdvHttpError::heTruncated);
    ASSERT_TRUE(FLog.WaitFor(abort));
    // The server drops the connection half-way, after 100000 of the 200000 bytes. The disconnect
    // is logged before the request's abort, and no "done" entry appears.
    EXPECT_EQ(FLog.Entries(), (std::vector<std::string>{"connect", "disconnect", abort}));
    EXPECT_EQ(get.TakenBody().size(), 100000u);
}

TEST_P(HttpClientTest, RefusedConnectFailsThenSucceedsOnceTheServerListens) {
    FServer.Refuse();
    FClient->Connect();
    // The first attempt fails with heConnect and leaves the client unconnected. The next Connect
    // succeeds once the server listens.
    ASSERT_TRUE(FLog.WaitFor("connect fail " + dvHttpErrorText(TdvHttpError::heConnect)));
    EXPECT_FALSE(FClient->IsConnected());
    FServer.Listen();
    FClient->Connect();
    ASSERT_TRUE(FLog.WaitFor("connect"));
    EXPECT_TRUE(FClient->IsConnected());
}

TEST_P(HttpClientTest, UnusableAddressesFailToConnect) {
    struct TCase {
        std::string Addr;
        std::string Port;
    };
    // The cases are an empty host, an empty port, port 0, a port past 65535 and a port with a
    // non-digit. Each must fail with heBadAddress, and the failure message ends with "host:port".
    for (const TCase& c : {TCase{"", "80"}, TCase{"127.0.0.1", ""}, TCase{"127.0.0.1", "0"},
                           TCase{"127.0.0.1", "65536"}, TCase{"127.0.0.1", "8x"}}) {
        SCOPED_TRACE(c.Addr + ":" + c.Port);
        TEventLog log;
        TdvHttpClient client;
        client.OnConnectFail = [&](TdvHttpClient&, const TdvHttpFailure& f) { log.Add(f.Message()); };
        client.SetServer(c.Addr, c.Port);
        client.Connect();
        ASSERT_TRUE(log.WaitFor(dvHttpErrorText(TdvHttpError::heBadAddress) + ": " + c.Addr + ":" + c.Port));
    }
}

TEST_P(HttpClientTest, HeadersThatWouldSplitTheRequestAreRefused) {
    FServer.AddFile("/f", {1});
    std::vector<TdvHttpRequestHead> heads(4);
    // A CR LF in the file name or in a field value, a space in the method, and an explicit
    // Content-Length field must each abort with heBadRequest.
    heads[0].FileName = "/f\r\nX-Evil: 1";
    heads[1].FileName = "/f";
    heads[1].SetField("Referer", "a\r\nX-Evil: 1");
    heads[2].FileName = "/f";
    heads[2].Method = "GET /x";
    heads[3].FileName = "/f";
    heads[3].SetField("Content-Length", "5");
    FClient->SetAutoConnect(true);
    for (const TdvHttpRequestHead& head : heads) {
        TCollectingRequest bad(FLog, "/f");
        bad.Request->Head = head;
        FClient->Post(bad.Request);
        ASSERT_TRUE(FLog.WaitFor("abort " + dvHttpErrorText(TdvHttpError::heBadRequest)));
        // Each refusal also closes the connection. The log is cleared so the next round waits for
        // its own entries.
        ASSERT_TRUE(FLog.WaitFor("disconnect"));
        FLog.Clear();
    }
    // No refused head reached the server.
    EXPECT_TRUE(FServer.Requests().empty());
}

// The gateway's outbound channel: a long upload announced at once and written in pieces, each after
// the previous one has left.
TEST_P(HttpClientTest, StreamedUploadIsWrittenPieceByPiece) {
    constexpr size_t kPiece = 64240;
    constexpr int kPieces = 20;
    std::atomic<int64_t> announced{0};
    std::atomic<uint64_t> arrived{0};
    FServer.Handle("/dv/i", [&](TdvTestHttpExchange& e) {
        announced = e.ContentLength();
        for (TBytes piece = e.ReadBody(); !piece.empty(); piece = e.ReadBody())
            arrived += piece.size();
        e.WriteHead(200, 0);
    });
    auto post = std::make_shared<TdvHttpRequest>();
    std::vector<uint64_t> sentAt;
    post->Head.Method = "POST";
    post->Head.FileName = "/dv/i";
    post->Head.ContentLength = kPiece * kPieces;
    // The first call follows the header with ContentOut 0. Each call then queues one more piece
    // until ContentQueued reaches ContentLength, so there are 21 calls with ContentOut 0, 64240,
    // ... 1284800.
    post->OnDataSent = [&](TdvHttpRequest& r) {
        sentAt.push_back(r.ContentOut());
        if (r.ContentQueued() < r.Head.ContentLength)
            r.Write(TBytes(kPiece, static_cast<uint8_t>(sentAt.size())));
    };
    post->OnDataReceived = [&](TdvHttpRequest& r) {
        if (r.Response().Done)
            FLog.Add("done " + std::to_string(r.Response().StatusCode) + " sent " + std::to_string(r.Sent()));
    };
    FClient->Connect();
    FClient->Post(post);
    ASSERT_TRUE(FLog.WaitFor("done 200 sent 1"));
    EXPECT_EQ(announced, static_cast<int64_t>(kPiece * kPieces));
    EXPECT_EQ(arrived, kPiece * kPieces);
    // One event for the header, then one per piece.
    ASSERT_EQ(sentAt.size(), kPieces + 1u);
    for (size_t i = 0; i < sentAt.size(); ++i)
        EXPECT_EQ(sentAt[i], i * kPiece);
}

TEST_P(HttpClientTest, UploadOfTwoBillionBytesIsAnnouncedAndFedOverTime) {
    std::atomic<int64_t> announced{0};
    FServer.Handle("/dv/i", [&](TdvTestHttpExchange& e) {
        announced = e.ContentLength();
        while (!e.ReadBody().empty()) {
        }
    });
    auto post = std::make_shared<TdvHttpRequest>();
    post->Head.Method = "POST";
    post->Head.FileName = "/dv/i";
    post->Head.ContentLength = 2000000000;
    std::atomic<int> sent{0};
    post->OnDataSent = [&](TdvHttpRequest&) { ++sent; };
    FClient->Connect();
    FClient->Post(post);
    // The first OnDataSent is for the header; at that point none of the 2000000000 announced bytes
    // has been written.
    ASSERT_TRUE(WaitForCount(sent, 1));
    // Pieces written later, from another thread, through the connection's strand.
    for (int i = 0; i < 3; ++i) {
        // Run executes the lambda on the connection's strand, because Write is allowed only inside
        // the connection's events. Each write adds one OnDataSent call, so the count reaches 2, 3
        // and then 4.
        FClient->Run([&, post] { post->Write(TBytes(1000, 7)); });
        ASSERT_TRUE(WaitForCount(sent, 2 + i));
    }
    ASSERT_TRUE(WaitUntilTrue(
        [&] { return !FServer.Requests().empty() && FServer.Requests()[0].BodyBytes == 3000; }));
    // The server saw the full announced length even though only 3000 bytes were sent.
    EXPECT_EQ(announced, 2000000000);
    EXPECT_FALSE(FLog.Has("disconnect"));
    FClient->Disconnect();
    ASSERT_TRUE(FClient->WaitForDisconnect(kTestBoundMs));
    // The disconnect is orderly: it follows only the connect, with no "lost" or "exception" entry.
    EXPECT_EQ(FLog.Entries(), (std::vector<std::string>{"connect", "disconnect"}));
}

// The gateway's inbound channel: a long response read in pieces of the size the reader asks for.
TEST_P(HttpClientTest, LongResponseIsReadInPiecesOfTheExpectedSize) {
    constexpr uint64_t kTotal = 1000000;
    constexpr uint64_t kHint = 64240;
    FServer.Handle("/dv/o", [&](TdvTestHttpExchange& e) {
        e.WriteHead(200, kTotal);
        const TBytes data = TdvTestHttpServer::Pattern(kTotal);
        for (uint64_t at = 0; at < kTotal; at += 1000)
            e.Write(TBytes(data.begin() + at, data.begin() + std::min(at + 1000, kTotal)));
    });
    auto get = std::make_shared<TdvHttpRequest>();
    get->Head.Method = "POST";
    get->Head.FileName = "/dv/o";
    get->Head.ContentLength = 6;
    // The 6-byte request body is written in the event that begins the request, matching the
    // ContentLength of 6.
    get->OnBeginRequest = [](TdvHttpRequest& r) { r.Write(TBytes{'1', 'T', 'd', 'p', 'g', '0'}); };
    std::vector<size_t> pieces;
    TBytes body;
    bool hinted = false;
    get->OnDataReceived = [&](TdvHttpRequest& r) {
        const TdvHttpResponseInfo& response = r.Response();
        // The bytes still due from the server; this drives the hint below.
        const uint64_t remaining = response.ContentLength - response.ContentIn;
        const size_t unread = r.Unread();
        if (unread > 0) {
            // Once the hint is set, short pieces come only where the response ends.
            if (hinted && !response.Done) {
                EXPECT_GE(unread, kHint);
            }
            pieces.push_back(unread);
            TBytes data = r.Read();
            body.insert(body.end(), data.begin(), data.end());
        }
        // Asks the client to hold back data until kHint bytes are ready, or fewer where the
        // response ends. With 1000000 bytes, that allows at most 1000000 / 64240 + 1 = 16 pieces.
        r.SetExpectedBytes(std::min(kHint, remaining));
        hinted = true;
        if (response.Done)
            FLog.Add("done");
    };
    FClient->Connect();
    FClient->Post(get);
    ASSERT_TRUE(FLog.WaitFor("done"));
    EXPECT_EQ(body, TdvTestHttpServer::Pattern(kTotal));
    EXPECT_GE(pieces.size(), 2u);
    // The first piece may arrive before any hint is set, so only a range is checked.
    EXPECT_LE(pieces.size(), kTotal / kHint + 1);
    EXPECT_TRUE(WaitUntilTrue([&] { return FServer.Requests().at(0).BodyBytes == 6; }));
}

// The gateway re-posts its channel request from the event that completes the previous one.
TEST_P(HttpClientTest, RequestPostedAgainRunsOnTheSameConnection) {
    std::atomic<int> served{0};
    FServer.Handle("/dv/o", [&](TdvTestHttpExchange& e) {
        const std::string body = "reply " + std::to_string(++served);
        e.WriteHead(200, static_cast<int64_t>(body.size()));
        e.Write(body);
    });
    auto request = std::make_shared<TdvHttpRequest>();
    request->Head.Method = "POST";
    request->Head.FileName = "/dv/or";
    std::vector<std::string> bodies;
    request->OnDataReceived = [&](TdvHttpRequest& r) {
        if (!r.Response().Done)
            return;
        const TBytes data = r.Read();
        bodies.emplace_back(data.begin(), data.end());
        if (bodies.size() < 4) {
            r.Head.FileName = "/dv/o";
            // The same request object is posted again from its own completion event, now aimed at
            // /dv/o. After "reset" it is re-posted three times, for four requests in all.
            r.Client()->Post(request);
        } else {
            FLog.Add("last");
        }
    };
    FServer.Handle("/dv/or", [](TdvTestHttpExchange& e) {
        e.WriteHead(200, 5);
        e.Write(std::string("reset"));
    });
    FClient->Connect();
    FClient->Post(request);
    ASSERT_TRUE(FLog.WaitFor("last"));
    EXPECT_EQ(bodies, (std::vector<std::string>{"reset", "reply 1", "reply 2", "reply 3"}));
    const auto requests = FServer.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& record : requests)
        EXPECT_EQ(record.Connection, 1);
    EXPECT_EQ(requests[0].Target, "/dv/or");
    EXPECT_EQ(requests[3].Target, "/dv/o");
}

TEST_P(HttpClientTest, AutoConnectReconnectsAfterAResponseWithoutKeepAlive) {
    FServer.AddFile("/f", {1, 2, 3});
    FServer.SetKeepAlive(false);
    FClient->SetAutoConnect(true);
    TCollectingRequest first(FLog, "/f");
    TCollectingRequest second(FLog, "/f");
    FClient->Post(first.Request);
    FClient->Post(second.Request);
    // Without keep-alive, the server closes after each response and auto-connect opens a new
    // connection for the second request.
    ASSERT_TRUE(WaitUntilTrue([&] { return FLog.Entries().size() == 6; }));
    EXPECT_EQ(FLog.Entries(), (std::vector<std::string>{"connect", "done 200", "disconnect", "connect",
                                                        "done 200", "disconnect"}));
    EXPECT_EQ(FServer.Connections(), 2);
    EXPECT_EQ(second.TakenBody().size(), 3u);
}

TEST_P(HttpClientTest, SkippedRequestsAreNeverSent) {
    FServer.AddFile("/kept", {1});
    TCollectingRequest skipped1(FLog, "/skipped");
    TCollectingRequest skipped2(FLog, "/skipped");
    TCollectingRequest kept(FLog, "/kept");
    FClient->Post(skipped1.Request);
    FClient->Post(skipped2.Request);
    // Before connecting, posts only queue up, so both skipped requests are still pending.
    ASSERT_TRUE(WaitUntilTrue([&] { return FClient->RequestCount() == 2; }));
    // SkipRequests drops the queued requests. The request posted after it is the only one the
    // server sees.
    FClient->SkipRequests();
    FClient->Post(kept.Request);
    FClient->Connect();
    ASSERT_TRUE(FLog.WaitFor("done 200"));
    ASSERT_EQ(FServer.Requests().size(), 1u);
    EXPECT_EQ(FServer.Requests()[0].Target, "/kept");
}

TEST_P(HttpClientTest, HandlerExceptionClosesTheConnection) {
    FServer.AddFile("/f", {1});
    auto request = std::make_shared<TdvHttpRequest>();
    request->Head.FileName = "/f";
    // An exception thrown from a request event is reported through OnException with its message,
    // and the connection is closed.
    request->OnDataReceived = [](TdvHttpRequest&) { throw std::runtime_error("listener broke"); };
    FClient->Connect();
    FClient->Post(request);
    ASSERT_TRUE(FLog.WaitFor("disconnect"));
    EXPECT_EQ(FLog.Entries(),
              (std::vector<std::string>{"connect", "exception listener broke", "disconnect"}));
}

TEST_P(HttpClientTest, RequestsAreUsedOnlyInsideTheirConnectionsEvents) {
    auto request = std::make_shared<TdvHttpRequest>();
    // Before it is posted, a request refuses Write, Read and Response with std::logic_error.
    EXPECT_THROW(request->Write(TBytes{1}), std::logic_error);
    EXPECT_THROW(request->Read(), std::logic_error);
    EXPECT_THROW(request->Response(), std::logic_error);
    FServer.Handle("/up", [](TdvTestHttpExchange& e) {
        while (!e.ReadBody().empty()) {
        }
        e.WriteHead(200, 0);
    });
    request->Head.Method = "POST";
    request->Head.FileName = "/up";
    request->Head.ContentLength = 2;
    // Writing 3 bytes against a ContentLength of 2 throws inside the event. The throw surfaces as
    // the entry right after "connect".
    request->OnBeginRequest = [](TdvHttpRequest& r) { r.Write(TBytes{1, 2, 3}); };
    FClient->Connect();
    FClient->Post(request);
    ASSERT_TRUE(FLog.WaitFor("disconnect"));
    EXPECT_EQ(FLog.Entries().at(1), "exception more body bytes than the request's Content-Length");
}

TEST_P(HttpClientTest, EventsNeverOverlap) {
    FServer.AddFile("/f", TdvTestHttpServer::Pattern(200000));
    // Trickling the body spreads the response over many events, which gives the Run jobs below a
    // chance to interleave with them.
    FServer.SetTrickle(1000, 1);
    FServer.SetFault(TdvTestHttpFault::tfTrickle);
    // Shared with the jobs, some of which may still wait for their turn when the test ends.
    struct TShared {
        TOverlapProbe Probe;
        std::atomic<bool> Done{false};
        std::atomic<int> Jobs{0};
    };
    // Shared by pointer because jobs still queued on the strand may run after the test body has
    // returned.
    auto shared = std::make_shared<TShared>();
    auto request = std::make_shared<TdvHttpRequest>();
    request->Head.FileName = "/f";
    request->OnDataReceived = [shared](TdvHttpRequest& r) {
        shared->Probe.Enter();
        r.Read();
        shared->Done = r.Response().Done;
        shared->Probe.Leave();
    };
    FClient->Connect();
    FClient->Post(request);
    // The test keeps posting jobs while the response is in flight. The probe records whether any
    // job ran at the same time as a data event.
    while (!shared->Done) {
        FClient->Run([shared] {
            shared->Probe.Enter();
            ++shared->Jobs;
            shared->Probe.Leave();
        });
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_TRUE(WaitForCount(shared->Jobs, 1));
    EXPECT_FALSE(shared->Probe.Overlapped());
}

TEST_P(HttpClientTest, DestroyedWhileAResponseStallsWithoutLaterEvents) {
    FServer.AddFile("/f", TdvTestHttpServer::Pattern(100000));
    FServer.SetFault(TdvTestHttpFault::tfStallBody);
    TCollectingRequest get(FLog, "/f");
    FClient->Connect();
    FClient->Post(get.Request);
    ASSERT_TRUE(FServer.WaitForStalled(1));
    // The server stalls after half of the 100000 bytes. The test waits until the client has
    // delivered all 50000 of them.
    ASSERT_TRUE(WaitUntilTrue([&] { return get.TakenBody().size() == 50000; }));
    FClient.reset();
    const auto entries = FLog.Entries();
    FServer.ReleaseStalls();
    ASSERT_TRUE(FServer.WaitForIdle());
    // Once the client is destroyed, releasing the stalled server must produce no further events.
    EXPECT_EQ(FLog.Entries(), entries);
}

INSTANTIATE_TEST_SUITE_P(Transports, HttpClientTest, kTransports, TransportName);

// ---- Time-outs, on a fake clock

class HttpTimeoutTest : public HttpClientTest {
protected:
    void SetUp() override {
        // The client is built on the shared thread pool and the fake clock. Each time-out has a
        // distinct value, so the test can tell which one fired.
        FClient = std::make_unique<TdvHttpClient>(dvThreadPool(), FClock);
        Attach(*FClient);
        TdvHttpTimeouts timeouts;
        timeouts.ResolveMs = 1000;
        timeouts.ConnectMs = 2000;
        timeouts.SendMs = 3000;
        timeouts.ResponseMs = 4000;
        timeouts.ReceiveMs = 5000;
        FClient->SetTimeouts(timeouts);
    }
    // The connection goes before the clock it uses.
    void TearDown() override { FClient.reset(); }
    // Moves the clock in steps until aEntry is logged; false when aLimitMs passed without it.
    bool AdvanceUntil(const std::string& aEntry, uint64_t aLimitMs) {
        // Advances in 100 ms steps, at most three times for a limit of 200. After each step it
        // waits until the watchdog has slept again or the entry appears.
        for (uint64_t passed = 0; passed <= aLimitMs; passed += 100) {
            if (FLog.Has(aEntry))
                return true;
            FClock.Advance(100);
            // The watchdog has looked at the time and waits again, or it found the time-out.
            WaitUntilTrue([&] { return FLog.Has(aEntry) || FClock.Sleepers() >= 1; });
        }
        return FLog.WaitFor(aEntry);
    }
    TdvFakeClock FClock;
};

TEST_P(HttpTimeoutTest, SilentServerTimesTheResponseOut) {
    FServer.SetFault(TdvTestHttpFault::tfNoResponse);
    TCollectingRequest get(FLog, "/f");
    get.Request->OnDataSent = [this](TdvHttpRequest&) { FLog.Add("sent"); };
    FClient->Connect();
    FClient->Post(get.Request);
    // The response time-out runs from the moment the request has left.
    ASSERT_TRUE(FLog.WaitFor("sent"));
    // The response time-out is 4000 ms, so after 3900 ms the request must still be open.
    FClock.Advance(3900);
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    EXPECT_FALSE(FLog.Has("disconnect"));
    const std::string abort = "abort " + dvHttpErrorText(TdvHttpError::heTimeoutResponse);
    // One or two more steps of 100 ms pass the 4000 ms limit.
    ASSERT_TRUE(AdvanceUntil(abort, 200));
    ASSERT_TRUE(FLog.WaitFor("disconnect"));
    FServer.ReleaseStalls();
}

TEST_P(HttpTimeoutTest, StalledBodyTimesTheReceiveOut) {
    FServer.AddFile("/f", TdvTestHttpServer::Pattern(100000));
    FServer.SetFault(TdvTestHttpFault::tfStallBody);
    TCollectingRequest get(FLog, "/f");
    FClient->Connect();
    FClient->Post(get.Request);
    ASSERT_TRUE(WaitUntilTrue([&] { return get.TakenBody().size() == 50000; }));
    const std::string abort = "abort " + dvHttpErrorText(TdvHttpError::heTimeoutReceive);
    // The receive time-out is 5000 ms and restarts with the last data received, so nothing fires
    // at 4900 ms.
    FClock.Advance(4900);
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    EXPECT_FALSE(FLog.Has(abort));
    ASSERT_TRUE(AdvanceUntil(abort, 200));
    FServer.ReleaseStalls();
}

// Operations that never end, as on a silent network: each is ended by its own time-out.
class THangingOperation : public TdvHttpFaultInjector {
public:
    explicit THangingOperation(TdvHttpOperation aOperation) : FOperation(aOperation) {}
    // Hangs only the chosen operation and lets every other operation proceed. Hung tells the test
    // that the operation's time-out is now running.
    TdvHttpFaultAction Check(TdvHttpOperation aOperation, TdvHttpTransport) override {
        if (aOperation != FOperation)
            return TdvHttpFaultAction::faProceed;
        Hung = true;
        return TdvHttpFaultAction::faHang;
    }
    // The operation has begun (and its time-out runs).
    std::atomic<bool> Hung{false};

private:
    TdvHttpOperation FOperation;
};

TEST_P(HttpTimeoutTest, HangingOperationsEndWithTheirTimeouts) {
    struct TCase {
        TdvHttpOperation Operation;
        uint64_t TimeoutMs;
        std::string Entry;
    };
    // The resolve and connect time-outs end as connect failures, while the send time-out aborts
    // the posted request.
    const TCase cases[] = {
        {TdvHttpOperation::hoResolve, 1000,
         "connect fail " + dvHttpErrorText(TdvHttpError::heTimeoutResolve)},
        {TdvHttpOperation::hoConnect, 2000,
         "connect fail " + dvHttpErrorText(TdvHttpError::heTimeoutConnect)},
        {TdvHttpOperation::hoWrite, 3000, "abort " + dvHttpErrorText(TdvHttpError::heTimeoutSend)},
    };
    FServer.AddFile("/f", {1});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entry);
        FLog.Clear();
        auto hanging = std::make_shared<THangingOperation>(c.Operation);
        // A fresh injector for each case replaces the one from the previous case.
        FClient->SetFaultInjector(hanging);
        TCollectingRequest get(FLog, "/f");
        FClient->SetAutoConnect(true);
        FClient->Post(get.Request);
        ASSERT_TRUE(WaitUntilTrue([&] { return hanging->Hung.load(); }));
        ASSERT_TRUE(FClock.WaitForSleepers(1));
        // 100 ms short of the limit, the entry must not be logged yet.
        FClock.Advance(c.TimeoutMs - 100);
        ASSERT_TRUE(FClock.WaitForSleepers(1));
        EXPECT_FALSE(FLog.Has(c.Entry));
        ASSERT_TRUE(AdvanceUntil(c.Entry, 200));
        // Dropping the queue and waiting for the disconnect keeps auto-connect from retrying into
        // the next case.
        FClient->SkipRequests();
        FClient->Disconnect();
        ASSERT_TRUE(FClient->WaitForDisconnect(kTestBoundMs));
    }
}

TEST_P(HttpTimeoutTest, ReleaseWaitsOnlyUpToItsLimit) {
    FServer.AddFile("/f", {1});
    TdvEvent leave;
    std::atomic<bool> inside{false};
    auto request = std::make_shared<TdvHttpRequest>();
    request->Head.FileName = "/f";
    request->OnDataReceived = [&](TdvHttpRequest&) {
        inside = true;
        // This event blocks the strand. It waits on the real clock, which the fake-clock advances
        // do not affect.
        leave.WaitFor(kTestBoundMs);
    };
    FClient->Connect();
    FClient->Post(request);
    ASSERT_TRUE(WaitUntilTrue([&] { return inside.load(); }));
    std::atomic<bool> released{false};
    std::atomic<bool> result{true};
    std::atomic<uint64_t> releasedAt{0};
    const uint64_t start = FClock.NowMs();
    std::thread releaser([&] {
        // Release must wait for the strand, which the event holds, and it gives up after 1000 ms
        // of fake time.
        result = FClient->Release(1000);
        releasedAt = FClock.NowMs();
        released = true;
    });
    // The release waits on the fake clock while the event holds the strand.
    for (int i = 0; i < 1000 && !released; ++i) {
        FClock.Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WaitUntilTrue([&] { return released.load(); }));
    EXPECT_FALSE(result);
    // Release gave up, but not before 1000 ms had passed on the fake clock.
    EXPECT_GE(releasedAt, start + 1000);
    leave.Set();
    releaser.join();
    // Once the event returns, the strand is free and Release succeeds.
    EXPECT_TRUE(FClient->Release(kTestBoundMs));
}

INSTANTIATE_TEST_SUITE_P(Transports, HttpTimeoutTest, kTransports, TransportName);

// ---- Failure at every step

// A POST whose body goes in three pieces and whose answer comes in several reads: every operation on
// the way is failed once, and the exchange ends either complete or with one failure event, never hangs.
TEST_P(HttpClientTest, FailureAtEveryStepEndsCleanly) {
    const TBytes answer = TdvTestHttpServer::Pattern(3000000);
    FServer.Handle("/up", [&](TdvTestHttpExchange& e) {
        while (!e.ReadBody().empty()) {
        }
        e.WriteHead(200, static_cast<int64_t>(answer.size()));
        e.Write(answer);
    });
    // Round n fails the n-th operation of the exchange. The loop ends on the first round whose
    // injector never fired, which means n is past the last operation.
    for (int failAt = 0;; ++failAt) {
        SCOPED_TRACE("failing operation " + std::to_string(failAt));
        auto faults = std::make_shared<TdvFailNthOperation>(failAt);
        TEventLog log;
        TdvHttpClient client;
        client.SetTransport(GetParam());
        client.SetServer("127.0.0.1", std::to_string(FServer.Port()));
        client.SetFaultInjector(faults);
        client.SetAutoConnect(true);
        // A failed connect or a disconnect both mark the round's end; a full response is logged as
        // "complete".
        client.OnConnectFail = [&](TdvHttpClient&, const TdvHttpFailure&) { log.Add("end"); };
        client.OnDisconnect = [&](TdvHttpClient&) { log.Add("end"); };
        auto post = std::make_shared<TdvHttpRequest>();
        post->Head.Method = "POST";
        post->Head.FileName = "/up";
        post->Head.ContentLength = 30000;
        post->OnDataSent = [](TdvHttpRequest& r) {
            if (r.ContentQueued() < r.Head.ContentLength)
                r.Write(TBytes(10000, 1));
        };
        TBytes body;
        post->OnDataReceived = [&](TdvHttpRequest& r) {
            TBytes data = r.Read();
            body.insert(body.end(), data.begin(), data.end());
            if (r.Response().Done)
                log.Add("complete");
        };
        post->OnResponseAbort = [&](TdvHttpRequest&, const TdvHttpFailure&) { log.Add("abort"); };
        client.Post(post);
        ASSERT_TRUE(WaitUntilTrue([&] { return log.Has("complete") || log.Has("end"); }));
        if (log.Has("complete")) {
            // A round that completed despite its fault must have the whole answer and no abort.
            EXPECT_EQ(body, answer);
            EXPECT_FALSE(log.Has("abort"));
        }
        // A fresh client for each round must release within the bound before it is destroyed.
        ASSERT_TRUE(client.Release(kTestBoundMs));
        if (!faults->Fired())
            break;
    }
}

TEST(HttpTransports, RotationFollowsTheOrderOverWhatThePlatformOffers) {
    EXPECT_TRUE(dvHttpTransportAvailable(TdvHttpTransport::htAsync));
    EXPECT_TRUE(dvHttpTransportAvailable(TdvHttpTransport::htBlocking));
    // Only the async and blocking transports exist on this platform.
    EXPECT_FALSE(dvHttpTransportAvailable(TdvHttpTransport::htProxyApi));
    EXPECT_FALSE(dvHttpTransportAvailable(TdvHttpTransport::htWinHttp));
    const std::pair<TdvHttpTransport, TdvHttpTransport> steps[] = {
        {TdvHttpTransport::htAsync, TdvHttpTransport::htBlocking},
        {TdvHttpTransport::htBlocking, TdvHttpTransport::htAsync},
        {TdvHttpTransport::htProxyApi, TdvHttpTransport::htAsync},
        {TdvHttpTransport::htWinHttp, TdvHttpTransport::htAsync},
    };
    // The rotation goes from async to blocking and from blocking back to async, and every
    // unavailable transport leads to async.
    for (const auto& [from, to] : steps)
        EXPECT_EQ(dvNextHttpTransport(from), to) << dvHttpTransportName(from);
}

TEST(HttpTransports, UnavailableTransportFailsToConnect) {
    TEventLog log;
    TdvHttpClient client;
    client.SetServer("127.0.0.1", "80");
    client.SetTransport(TdvHttpTransport::htWinHttp);
    client.OnConnectFail = [&](TdvHttpClient&, const TdvHttpFailure& f) { log.Add(f.Message()); };
    client.Connect();
    // Choosing an unavailable transport fails at connect with heUnavailable and the transport's
    // name.
    EXPECT_TRUE(log.WaitFor(dvHttpErrorText(TdvHttpError::heUnavailable) + ": WinHTTP"));
}

TEST(HttpErrors, EveryErrorHasItsOwnText) {
    std::set<std::string> texts;
    for (int e = static_cast<int>(TdvHttpError::heNone); e <= static_cast<int>(TdvHttpError::heBadResponse);
         ++e)
        texts.insert(dvHttpErrorText(static_cast<TdvHttpError>(e)));
    // Every value from heNone to heBadResponse must give a different text.
    EXPECT_EQ(texts.size(), static_cast<size_t>(TdvHttpError::heBadResponse) + 1);
    // Message is the error text, then ": " and the detail. With no detail, it is the error text
    // alone.
    EXPECT_EQ((TdvHttpFailure{TdvHttpError::heConnect, "Connection refused"}.Message()),
              "Could not connect to the server: Connection refused");
    EXPECT_EQ((TdvHttpFailure{TdvHttpError::heTruncated, {}}.Message()),
              "Response ended before its announced length");
}

} // namespace
