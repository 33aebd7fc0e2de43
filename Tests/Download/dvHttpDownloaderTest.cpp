/*
 * Runs TdvHttpDownloader against a local test server, on a headless main thread and, for the
 * watchdog tests, on a fake clock. Download queues an item, and the downloader fetches queued
 * items one after another over a fresh connection each, retrying failures until the file arrives.
 * Each item is reported to OnItemEvent directly and to OnItemEventGUI on the main thread, with
 * dia_Add first and dia_Remove last. Fault injectors and server faults make connecting, transfer
 * and writing fail, and the tests check that the queue goes on, that Clear and destruction stop
 * later events, and that watchdog timers retry after thirty ticks.
 */
#include "Download/dvHttpDownloader.h"

#include "Runtime/dvFakeClock.h"
#include "Runtime/dvHeadlessMainThread.h"
#include "Runtime/dvRuntimeTestUtils.h"
#include "Support/dvTestHttpFaults.h"
#include "Support/dvTestHttpServer.h"
#include "dvTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using A = TdvHttpDownloadItemAction;
using S = TdvHttpDownloadItemState;
using C = TdvHttpConnectionStatus;

TBytes ReadFile(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), {});
}

// The item events one listener received, by the item's tag.
class TItemEvents {
public:
    // Callbacks may come from worker threads, so the record is locked and any call made off the
    // main thread is noted.
    TdvHttpDownloadItemEvent Listener() {
        return [this](TdvHttpDownloader&, TdvHttpDownloadItem& aItem, TdvHttpDownloadItemAction aAction) {
            std::lock_guard lock(FLock);
            FActions[aItem.TagName()].push_back(aAction);
            if (!dvIsMainThread())
                FOffMainThread = true;
        };
    }
    std::vector<A> Of(const std::string& aTag) const {
        std::lock_guard lock(FLock);
        const auto found = FActions.find(aTag);
        return found == FActions.end() ? std::vector<A>() : found->second;
    }
    bool Saw(const std::string& aTag, A aAction) const {
        const std::vector<A> actions = Of(aTag);
        return std::find(actions.begin(), actions.end(), aAction) != actions.end();
    }
    bool OffMainThread() const {
        std::lock_guard lock(FLock);
        return FOffMainThread;
    }

private:
    mutable std::mutex FLock;
    std::map<std::string, std::vector<A>> FActions;
    bool FOffMainThread = false;
};

// dia_Add first, dia_Remove last, only changes between.
void ExpectAddChangesRemove(const std::vector<A>& aActions) {
    ASSERT_GE(aActions.size(), 2u);
    EXPECT_EQ(aActions.front(), A::dia_Add);
    EXPECT_EQ(aActions.back(), A::dia_Remove);
    for (size_t i = 1; i + 1 < aActions.size(); ++i)
        EXPECT_TRUE(aActions[i] != A::dia_Add && aActions[i] != A::dia_Remove) << "event " << i;
}

class DownloaderTest : public ::testing::Test {
protected:
    // Events posted for the GUI run on FMain, which the tests drive through RunUntil.
    void SetUp() override { dvSetMainThread(&FMain); }
    void TearDown() override {
        FDownloader.reset();
        dvSetMainThread(nullptr);
    }

    // Both listeners and the status record are attached before any download is queued, so no event
    // is missed.
    void Make(TdvClock& aClock = dvClock()) {
        FDownloader = std::make_unique<TdvHttpDownloader>(aClock);
        FDownloader->OnItemEventGUI = FGuiEvents.Listener();
        FDownloader->OnItemEvent = FDirectEvents.Listener();
        FDownloader->OnStatus = [this](TdvHttpDownloader&, TdvHttpConnectionStatus aStatus) {
            std::lock_guard lock(FLock);
            FStatuses.push_back(aStatus);
        };
    }
    std::shared_ptr<TdvHttpDownloadItem> Queue(const std::string& aName) {
        return FDownloader->Download(nullptr, aName, FServer.Url("/tools/" + aName), FFolder / aName);
    }
    // Runs the main thread's jobs until aDone().
    bool RunUntil(const std::function<bool()>& aDone) { return FMain.RunUntil(aDone, kTestBoundMs); }
    bool RunUntilEmpty() {
        return RunUntil([this] { return FDownloader->Count() == 0; });
    }
    int StatusCount(C aStatus) {
        std::lock_guard lock(FLock);
        return static_cast<int>(std::count(FStatuses.begin(), FStatuses.end(), aStatus));
    }

    TdvHeadlessMainThread FMain;
    TdvTestHttpServer FServer;
    TdvTempFolder FFolder;
    TItemEvents FGuiEvents;
    TItemEvents FDirectEvents;
    std::mutex FLock;
    std::vector<C> FStatuses;
    std::unique_ptr<TdvHttpDownloader> FDownloader;
};

TEST_F(DownloaderTest, FilesArriveInOrderAndTheGuiListenerSeesEachFromAddToRemove) {
    const std::map<std::string, size_t> files = {
        {"DraveloUpdateSvc.exe", 70000}, {"Uninstall.exe", 1}, {"DraveloMgr.exe", 3000000}};
    for (const auto& [name, size] : files)
        FServer.AddFile("/tools/" + name, TdvTestHttpServer::Pattern(size));
    Make();
    TItemEvents own;
    // The queue order differs from the map's sorted order, so the request order checked below
    // proves that files are fetched in queue order.
    for (const std::string name : {"DraveloUpdateSvc.exe", "Uninstall.exe", "DraveloMgr.exe"})
        ASSERT_TRUE(
            FDownloader->Download(own.Listener(), name, FServer.Url("/tools/" + name), FFolder / name));
    EXPECT_EQ(FDownloader->Count(), 3);
    ASSERT_TRUE(RunUntilEmpty());
    for (const auto& [name, size] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(FFolder / name), TdvTestHttpServer::Pattern(size));
        ExpectAddChangesRemove(FGuiEvents.Of(name));
        EXPECT_TRUE(FGuiEvents.Saw(name, A::dia_Completed));
        // With a GUI listener set, the item's own listener receives the same sequence as
        // OnItemEventGUI.
        EXPECT_EQ(own.Of(name), FGuiEvents.Of(name));
        ExpectAddChangesRemove(FDirectEvents.Of(name));
    }
    // The GUI and own listeners ran only on the main thread.
    EXPECT_FALSE(FGuiEvents.OffMainThread());
    EXPECT_FALSE(own.OffMainThread());
    const auto requests = FServer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Target, "/tools/DraveloUpdateSvc.exe");
    EXPECT_EQ(requests[1].Target, "/tools/Uninstall.exe");
    EXPECT_EQ(requests[2].Target, "/tools/DraveloMgr.exe");
    for (const auto& request : requests) {
        EXPECT_EQ(request.Method, "GET");
        EXPECT_EQ(request.Host, "127.0.0.1");
        EXPECT_EQ(request.Referer, "127.0.0.1");
    }
    // One fresh connection per file.
    EXPECT_EQ(FServer.Connections(), 3);
    // After the queue empties the connection closes, and a full success leaves no errors.
    EXPECT_TRUE(RunUntil([this] { return FDownloader->Status() == C::httpConn_Closed; }));
    EXPECT_EQ(FDownloader->ErrorCount(), 0);
}

TEST_F(DownloaderTest, WithoutGuiListenerTheItemsOwnListenerIsCalledDirectly) {
    FServer.AddFile("/tools/a.exe", {'a'});
    FDownloader = std::make_unique<TdvHttpDownloader>();
    // No OnItemEventGUI is set here, so the item's own listener is called directly.
    FDownloader->OnItemEvent = FDirectEvents.Listener();
    TItemEvents own;
    FDownloader->Download(own.Listener(), "a.exe", FServer.Url("/tools/a.exe"), FFolder / "a.exe");
    ASSERT_TRUE(RunUntilEmpty());
    ExpectAddChangesRemove(own.Of("a.exe"));
    ExpectAddChangesRemove(FDirectEvents.Of("a.exe"));
    EXPECT_TRUE(own.Saw("a.exe", A::dia_Completed));
    EXPECT_EQ(ReadFile(FFolder / "a.exe"), TBytes{'a'});
}

// Every failure the server can show is retried until the file arrives.
TEST_F(DownloaderTest, FailedTransfersAreRetriedUntilTheFileArrives) {
    struct TCase {
        TdvTestHttpFault Fault;
        int Times;
        const char* Name;
    };
    const TCase cases[] = {
        {TdvTestHttpFault::tfNotFound, 2, "404"},
        {TdvTestHttpFault::tfDropMidBody, 2, "dropped"},
        {TdvTestHttpFault::tfNoContentLength, 0, "nolength"},
        {TdvTestHttpFault::tfTrickle, 1, "trickle"},
    };
    FServer.SetTrickle(5000, 1);
    Make();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = std::string(c.Name) + ".exe";
        FServer.AddFile("/tools/" + name, TdvTestHttpServer::Pattern(200000));
        FServer.SetFault(c.Fault, c.Times == 0 ? -1 : c.Times, "/tools/" + name);
        auto item = Queue(name);
        ASSERT_TRUE(RunUntilEmpty());
        EXPECT_EQ(ReadFile(FFolder / name), TdvTestHttpServer::Pattern(200000));
        const bool failing =
            c.Fault == TdvTestHttpFault::tfNotFound || c.Fault == TdvTestHttpFault::tfDropMidBody;
        // Only the 404 and dropped transfers count errors, one per fault; a missing length or a
        // slow body still completes without error.
        EXPECT_EQ(item->ErrorCount(), failing ? c.Times : 0);
        EXPECT_EQ(FGuiEvents.Saw(name, A::dia_Error), failing);
        ExpectAddChangesRemove(FGuiEvents.Of(name));
    }
}

TEST_F(DownloaderTest, RefusedConnectionsAreRetriedUntilTheServerListens) {
    FServer.AddFile("/tools/a.exe", TdvTestHttpServer::Pattern(1000));
    FServer.Refuse();
    Make();
    auto item = Queue("a.exe");
    // Refused connects are retried: at least two errors show the retry loop, and the error text is
    // set.
    ASSERT_TRUE(RunUntil([&] { return item->ErrorCount() >= 2; }));
    EXPECT_TRUE(FGuiEvents.Saw("a.exe", A::dia_Error));
    EXPECT_NE(FDownloader->ErrorMsg(), "");
    FServer.Listen();
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(ReadFile(FFolder / "a.exe"), TdvTestHttpServer::Pattern(1000));
    // A success after errors brings the downloader's error count back to 0.
    EXPECT_EQ(FDownloader->ErrorCount(), 0);
}

TEST_F(DownloaderTest, ResponseWithoutLengthCompletesWithWhatArrived) {
    FServer.AddFile("/tools/some.exe", TdvTestHttpServer::Pattern(123456));
    FServer.AddFile("/tools/none.exe", {});
    FServer.SetFault(TdvTestHttpFault::tfNoContentLength);
    Make();
    Queue("some.exe");
    Queue("none.exe");
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(ReadFile(FFolder / "some.exe"), TdvTestHttpServer::Pattern(123456));
    // An empty body without a length still completes and writes a zero-length file.
    ASSERT_TRUE(fs::exists(FFolder / "none.exe"));
    EXPECT_EQ(fs::file_size(FFolder / "none.exe"), 0u);
}

TEST_F(DownloaderTest, FailedWriteCompletesVisiblyAndTheQueueGoesOn) {
    FServer.AddFile("/tools/a.exe", {'a'});
    FServer.AddFile("/tools/b.exe", {'b'});
    std::ofstream(FFolder / "plain") << "a file, not a folder";
    Make();
    std::string errorSeen;
    // The item's target lies under a file, so the write fails; the listener reads WriteError when
    // dia_Completed arrives.
    auto bad = FDownloader->Download(
        [&](TdvHttpDownloader&, TdvHttpDownloadItem& aItem, A aAction) {
            if (aAction == A::dia_Completed)
                errorSeen = aItem.WriteError();
        },
        "a.exe", FServer.Url("/tools/a.exe"), FFolder / "plain/a.exe");
    Queue("b.exe");
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_NE(errorSeen, "");
    EXPECT_EQ(bad->State(), S::download_Completed);
    // The failed item still completes, nothing is written for it, and b is fetched after it.
    EXPECT_FALSE(fs::exists(FFolder / "plain/a.exe"));
    EXPECT_EQ(ReadFile(FFolder / "b.exe"), TBytes{'b'});
}

TEST_F(DownloaderTest, ListenerExceptionsNeverStopTheQueue) {
    FServer.AddFile("/tools/a.exe", {'a'});
    FServer.AddFile("/tools/b.exe", {'b'});
    FDownloader = std::make_unique<TdvHttpDownloader>();
    // Every listener throws, the status listeners included, and the downloads must still run to
    // the end.
    const auto thrower = [](auto&&...) { throw std::runtime_error("listener failed"); };
    FDownloader->OnItemEvent = thrower;
    FDownloader->OnItemEventGUI = thrower;
    FDownloader->OnStatus = thrower;
    FDownloader->OnStatusGUI = thrower;
    FDownloader->Download(thrower, "a.exe", FServer.Url("/tools/a.exe"), FFolder / "a.exe");
    FDownloader->Download(thrower, "b.exe", FServer.Url("/tools/b.exe"), FFolder / "b.exe");
    ASSERT_TRUE(RunUntilEmpty());
    // b arriving shows that the queue got past the throwing listeners of a.
    EXPECT_EQ(ReadFile(FFolder / "b.exe"), TBytes{'b'});
}

TEST_F(DownloaderTest, ClearWhileAFileArrivesRemovesEveryItem) {
    FServer.AddFile("/tools/a.exe", TdvTestHttpServer::Pattern(400000));
    FServer.AddFile("/tools/b.exe", {'b'});
    FServer.AddFile("/tools/c.exe", {'c'});
    FServer.SetFault(TdvTestHttpFault::tfStallBody, 1);
    Make();
    auto arriving = Queue("a.exe");
    Queue("b.exe");
    Queue("c.exe");
    // The stall holds the body after 200000 bytes, so Clear acts in the middle of a transfer.
    ASSERT_TRUE(RunUntil([&] { return arriving->ReceivedSize() == 200000; }));
    FDownloader->Clear();
    // Clear empties the list at once, and each item still received its full sequence from dia_Add
    // to dia_Remove.
    EXPECT_EQ(FDownloader->Count(), 0);
    for (const std::string name : {"a.exe", "b.exe", "c.exe"}) {
        SCOPED_TRACE(name);
        ExpectAddChangesRemove(FGuiEvents.Of(name));
    }
    // The rest of that response comes, and is dropped.
    FServer.ReleaseStalls();
    FServer.AddFile("/tools/d.exe", {'d'});
    Queue("d.exe");
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(ReadFile(FFolder / "d.exe"), TBytes{'d'});
    // The dropped rest of a is never written, and b, cleared before it started, never arrives.
    EXPECT_FALSE(fs::exists(FFolder / "a.exe"));
    EXPECT_FALSE(fs::exists(FFolder / "b.exe"));
    EXPECT_EQ(FGuiEvents.Of("a.exe").back(), A::dia_Remove);
}

TEST_F(DownloaderTest, DestroyedWhileBusyEndsWithoutLaterEvents) {
    FServer.AddFile("/tools/a.exe", TdvTestHttpServer::Pattern(400000));
    FServer.SetFault(TdvTestHttpFault::tfStallBody);
    Make();
    auto item = Queue("a.exe");
    Queue("b.exe");
    ASSERT_TRUE(RunUntil([&] { return item->ReceivedSize() == 200000; }));
    // The downloader is destroyed mid-transfer; the released body and the processed jobs
    // afterwards must add no events and write no file.
    FDownloader.reset();
    const std::vector<A> seen = FGuiEvents.Of("a.exe");
    FServer.ReleaseStalls();
    FMain.ProcessMessages();
    EXPECT_EQ(FGuiEvents.Of("a.exe"), seen);
    EXPECT_FALSE(fs::exists(FFolder / "a.exe"));
}

// Connects that always fail, recording the transport of each attempt.
class TRefuseAll : public TdvHttpFaultInjector {
public:
    // Only connects are counted, and every other operation passes.
    TdvHttpFaultAction Check(TdvHttpOperation aOperation, TdvHttpTransport aTransport) override {
        if (aOperation != TdvHttpOperation::hoConnect)
            return TdvHttpFaultAction::faProceed;
        std::lock_guard lock(FLock);
        FAttempts.push_back(aTransport);
        // The first FFailures connects fail, so with 9 the tenth attempt proceeds.
        return FAttempts.size() <= FFailures ? TdvHttpFaultAction::faFail : TdvHttpFaultAction::faProceed;
    }
    std::vector<TdvHttpTransport> Attempts() {
        std::lock_guard lock(FLock);
        return FAttempts;
    }
    size_t FFailures = 9;

private:
    std::mutex FLock;
    std::vector<TdvHttpTransport> FAttempts;
};

TEST_F(DownloaderTest, TransportRotatesAfterEverySecondConnectionError) {
    FServer.AddFile("/tools/a.exe", TdvTestHttpServer::Pattern(5000));
    Make();
    auto refuse = std::make_shared<TRefuseAll>();
    FDownloader->Connection().SetFaultInjector(refuse);
    auto item = Queue("a.exe");
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(ReadFile(FFolder / "a.exe"), TdvTestHttpServer::Pattern(5000));
    // Attempt n follows n - 1 errors: after 2, 4, 6 and 8 errors the next transport is taken.
    using T = TdvHttpTransport;
    const std::vector<T> expected = {T::htAsync, T::htAsync,    T::htBlocking, T::htBlocking, T::htAsync,
                                     T::htAsync, T::htBlocking, T::htBlocking, T::htAsync,    T::htAsync};
    EXPECT_EQ(refuse->Attempts(), expected);
    // Nine failed connects give nine errors before the tenth attempt connects.
    EXPECT_EQ(item->ErrorCount(), 9);
}

// Every operation of the downloader's connections failed once: the file must still arrive whole.
TEST_F(DownloaderTest, FailureAtEveryConnectionStepIsRetried) {
    FServer.AddFile("/tools/a.exe", TdvTestHttpServer::Pattern(300000));
    // Each round builds a fresh downloader that fails operation number failAt once. When failAt
    // passes the last operation the injector never fires and the loop ends, so every operation
    // index has been tried.
    for (int failAt = 0;; ++failAt) {
        SCOPED_TRACE("failing operation " + std::to_string(failAt));
        Make();
        auto faults = std::make_shared<TdvFailNthOperation>(failAt);
        FDownloader->Connection().SetFaultInjector(faults);
        const std::string name = "a" + std::to_string(failAt) + ".exe";
        FDownloader->Download(nullptr, name, FServer.Url("/tools/a.exe"), FFolder / name);
        ASSERT_TRUE(RunUntilEmpty());
        EXPECT_EQ(ReadFile(FFolder / name), TdvTestHttpServer::Pattern(300000));
        // The downloader is destroyed before the next round, so each injector sees only its own
        // round's operations.
        FDownloader.reset();
        if (!faults->Fired())
            break;
    }
}

// ---- Watchdogs, on a fake clock: each fires after 30 ticks of 100 ms.

class DownloaderWatchdogTest : public DownloaderTest {
protected:
    // The time moves only when the test says; the downloader's tick and its connection's timer sleep.
    void Tick(size_t aSleepers) {
        // Advancing and then waiting until the timers sleep again lets each timer see every tick
        // exactly once.
        FClock.Advance(100);
        ASSERT_TRUE(RunUntil([&] { return FClock.Sleepers() >= aSleepers; }));
    }
    // Ticks until aDone(), running the main thread's jobs between the ticks.
    bool TickUntil(const std::function<bool()>& aDone) {
        // Up to 2000 ticks, each preceded by up to 20 ms of main-thread jobs; the final check
        // reports whether aDone() holds at the end.
        for (int i = 0; i < 2000; ++i) {
            if (FMain.RunUntil(aDone, 20))
                return true;
            FClock.Advance(100);
        }
        return aDone();
    }
    void TearDown() override {
        // Stalls are released only after the downloader is gone, so a held response cannot reach
        // it.
        DownloaderTest::TearDown();
        FServer.ReleaseStalls();
    }
    TdvFakeClock FClock;
};

TEST_F(DownloaderWatchdogTest, StalledBodyIsRetriedAfterThirtyTicks) {
    FServer.AddFile("/tools/a.exe", TdvTestHttpServer::Pattern(400000));
    FServer.SetFault(TdvTestHttpFault::tfStallBody, 1);
    Make(FClock);
    auto item = Queue("a.exe");
    // Waits until the downloader's tick is asleep before time first moves.
    ASSERT_TRUE(RunUntil([&] { return FClock.Sleepers() >= 1; }));
    // One tick starts the queue; connecting and the request need none.
    FClock.Advance(100);
    ASSERT_TRUE(RunUntil([&] { return item->ReceivedSize() == 200000; }));
    ASSERT_EQ(FDownloader->Status(), C::httpConn_Working);
    // The downloader's tick and the connection's time-out timer.
    for (int tick = 0; tick < 30; ++tick)
        Tick(2);
    // Thirty ticks without data are still within the limit.
    EXPECT_EQ(item->State(), S::download_Progress);
    // The next tick passes the limit: the stalled transfer becomes an error and the connection is
    // reported lost.
    Tick(1);
    EXPECT_TRUE(RunUntil([&] { return item->ErrorCount() == 1; }));
    EXPECT_TRUE(RunUntil([&] { return StatusCount(C::httpConn_ConectionLost) == 1; }));
    EXPECT_TRUE(FGuiEvents.Saw("a.exe", A::dia_Error));
    // TickUntil keeps time moving so that the retry can connect and fetch the whole file.
    ASSERT_TRUE(TickUntil([this] { return FDownloader->Count() == 0; }));
    EXPECT_EQ(ReadFile(FFolder / "a.exe"), TdvTestHttpServer::Pattern(400000));
}

TEST_F(DownloaderWatchdogTest, UnansweredRequestIsRetriedAfterThirtyTicks) {
    struct TCase {
        TdvTestHttpFault Fault;
        const char* Name;
    };
    for (const TCase& c :
         {TCase{TdvTestHttpFault::tfServerError, "500"}, TCase{TdvTestHttpFault::tfNoResponse, "silent"}}) {
        SCOPED_TRACE(c.Name);
        const std::string name = std::string(c.Name) + ".exe";
        FServer.AddFile("/tools/" + name, TdvTestHttpServer::Pattern(1000));
        FServer.SetFault(c.Fault, 1, "/tools/" + name);
        // Each case makes a new downloader on the same fake clock.
        Make(FClock);
        auto item = Queue(name);
        ASSERT_TRUE(RunUntil([&] { return FClock.Sleepers() >= 1; }));
        const size_t requests = FServer.Requests().size();
        FClock.Advance(100);
        ASSERT_TRUE(RunUntil([&] { return FServer.Requests().size() > requests; }));
        // Ticks are counted only once the connection reports httpConn_Ready after the request.
        ASSERT_TRUE(RunUntil([&] { return FDownloader->Status() == C::httpConn_Ready; }));
        for (int tick = 0; tick < 29; ++tick)
            Tick(2);
        // After 29 ticks no retry has happened yet.
        EXPECT_EQ(item->ErrorCount(), 0);
        ASSERT_TRUE(TickUntil([&] { return item->ErrorCount() == 1; }));
        ASSERT_TRUE(TickUntil([this] { return FDownloader->Count() == 0; }));
        EXPECT_EQ(ReadFile(FFolder / name), TdvTestHttpServer::Pattern(1000));
        // Stalls are released and the downloader destroyed, so the next case starts with nothing
        // held.
        FServer.ReleaseStalls();
        FDownloader.reset();
    }
}

} // namespace
