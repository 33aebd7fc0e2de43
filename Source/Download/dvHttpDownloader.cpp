#include "Download/dvHttpDownloader.h"

#include "Download/dvLargeBuffer.h"
#include "Install/dvUtils.h"
#include "Runtime/dvMainThread.h"
#include "Runtime/dvThreadPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

using TState = TdvHttpDownloadItemState;
using TStatus = TdvHttpConnectionStatus;
using TAction = TdvHttpDownloadItemAction;

namespace {

// The connection's time-outs, in ms; the watchdogs compare them as ticks of 100 ms.
constexpr uint64_t kTimeoutMs = 30000;
// The watchdogs in TimerTick compare this against FRunningTime, which rises by one on each
// TimerTick call.
constexpr uint64_t kTimeoutTicks = 30;
constexpr uint64_t kTickMs = 100;
// Ticks after a failed connect before the next try.
constexpr uint64_t kRetryTicks = 3;
// How long Remove, Clear and the first phase of WaitForPostedJobs wait before going on anyway.
constexpr uint64_t kRemoveWaitMs = 10000;
// How long ItemRemoved waits for add and change jobs, and how long WaitForPostedJobs waits for
// every posted job.
constexpr uint64_t kJobsWaitMs = 30000;
// Bodies up to this size are reserved at once from their Content-Length.
constexpr int64_t kReserveLimit = int64_t(1) << 31;

// Relies on the enum's order: every status declared after httpConn_Working counts as finished or
// failed, and StartNext and TimerTick take it as a point from which the queue may start again.
bool AfterWorking(TStatus aStatus) {
    return aStatus > TStatus::httpConn_Working;
}

// The four failure statuses after which TimerTick reconnects once kRetryTicks have passed since
// the last connection try.
bool IsErrorStatus(TStatus aStatus) {
    return aStatus == TStatus::httpConn_ConectionLost || aStatus == TStatus::httpConn_Error404 ||
           aStatus == TStatus::httpConn_ErrorCode || aStatus == TStatus::httpConn_ErrorConnection;
}

std::string LowerAscii(std::string aText) {
    for (char& c : aText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return aText;
}

std::string SystemReason(int aErrno) {
    return std::error_code(aErrno, std::generic_category()).message();
}

// The temporary file sits in the target's own folder, so the final rename stays within one file
// system. E.g. "a.bin" becomes "a.bin." plus 16 hex digits plus ".part". Each thread keeps its own
// engine, seeded once from std::random_device.
std::string TemporaryNameBeside(const std::string& aFileName) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random()));
    return aFileName + suffix;
}

} // namespace

// Maps an item's state to the action reported to its own listener; the waiting and paused states
// all report dia_Changed.
TdvHttpDownloadItemAction dvHttpDownloadActionOf(TdvHttpDownloadItemState aState) {
    switch (aState) {
    case TState::download_Progress:
        return TAction::dia_Downloading;
    case TState::download_Error:
        return TAction::dia_Error;
    case TState::download_Completed:
        return TAction::dia_Completed;
    default:
        return TAction::dia_Changed;
    }
}

// Writes the whole body to a temporary file and then renames it over the target, so the target
// name never shows a half-written file. Returns true with aError cleared, or false with a reason
// and the temporary file removed.
bool dvWriteDownloadedFile(const std::string& aFileName, const TBytes& aData, std::string& aError) {
    namespace fs = std::filesystem;
    const fs::path target(aFileName);
    std::error_code error;
    if (aFileName.empty()) {
        aError = "no file name";
        return false;
    }
    // Missing folders on the way to the target are created first; a name without a folder writes
    // into the current directory.
    if (target.has_parent_path() && !ForceDirectories(target.parent_path().string())) {
        aError = "cannot create the folder " + target.parent_path().string();
        return false;
    }
    // A random name per call keeps two writes of the same file name from sharing one temporary
    // file.
    const std::string temporary = TemporaryNameBeside(aFileName);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            aError = "cannot create " + temporary + ": " + SystemReason(errno);
            return false;
        }
        out.write(reinterpret_cast<const char*>(aData.data()), static_cast<std::streamsize>(aData.size()));
        out.close();
        // Checked after close, so a failure while flushing the last bytes counts as a write
        // failure too.
        if (!out) {
            aError = "cannot write " + temporary + ": " + SystemReason(errno);
            fs::remove(temporary, error);
            return false;
        }
    }
    // The error code is reused: the rename's own result decides failure here.
    fs::rename(temporary, target, error);
    if (error) {
        aError = "cannot rename " + temporary + " to " + aFileName + ": " + error.message();
        // The rename's message is already copied into aError, so reusing error for this cleanup
        // loses nothing.
        fs::remove(temporary, error);
        return false;
    }
    aError.clear();
    return true;
}

// ---- TdvHttpDownloadItem

TdvHttpDownloadItem::TdvHttpDownloadItem(TdvHttpDownloadItems* aOwner,
                                         TdvHttpDownloadItemEvent aEventProcedure,
                                         const std::string& aTagName, const std::string& aURL,
                                         const std::string& aFileName)
    : FOwner(aOwner), FURL(aURL), FTagName(aTagName), FFileName(aFileName),
      FEventProcedure(std::move(aEventProcedure)) {
    if (FFileName.empty()) {
        const std::string path = ServerFileName();
        FFileName = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    }
}

// Returns a copy taken under FLock, so the caller's bytes stay stable while more data arrives.
TBytes TdvHttpDownloadItem::ReceivedData() const {
    std::lock_guard lock(FLock);
    return FReceivedData;
}

TdvHttpDownloadItemEvent TdvHttpDownloadItem::EventProcedure() const {
    std::lock_guard lock(FLock);
    return FEventProcedure;
}

void TdvHttpDownloadItem::SetEventProcedure(TdvHttpDownloadItemEvent aEventProcedure) {
    std::lock_guard lock(FLock);
    FEventProcedure = std::move(aEventProcedure);
}

std::string TdvHttpDownloadItem::FileName() const {
    std::lock_guard lock(FLock);
    return FFileName;
}

// The change is reported only when the name really differs, and after FLock is released, so
// listeners run without it.
void TdvHttpDownloadItem::SetFileName(const std::string& aFileName) {
    {
        std::lock_guard lock(FLock);
        if (FFileName == aFileName)
            return;
        FFileName = aFileName;
    }
    NotifyChanged();
}

std::string TdvHttpDownloadItem::WriteError() const {
    std::lock_guard lock(FLock);
    return FWriteError;
}

// Called by DataReceived for each chunk of a 200 response. Once the item is completed or
// completing, further chunks are ignored.
void TdvHttpDownloadItem::AddReceivedData(const TBytes& aData) {
    bool complete;
    {
        std::lock_guard lock(FLock);
        // The data of a completed item is what its file holds.
        if (FState == TState::download_Completed || FCompleting)
            return;
        const int64_t total = FTotalSize;
        // Reserves only before the first byte, when the total is known and at most kReserveLimit.
        // The capacity check keeps an empty first chunk from reserving twice. After Reset the
        // vector has no capacity again, so a retried download reserves anew.
        if (FReceivedData.empty() && total > 0 && total <= kReserveLimit && FReceivedData.capacity() == 0) {
            // The whole file is held in memory: room for it at once, on large pages where possible.
            FReceivedData.reserve(static_cast<size_t>(total));
            dvAdviseLargeBuffer(FReceivedData.data(), FReceivedData.capacity());
        }
        FReceivedData.insert(FReceivedData.end(), aData.begin(), aData.end());
        FReceivedSize = static_cast<int64_t>(FReceivedData.size());
        // E.g. total 1000: chunks of 600 and 400 bring the size to 1000 and complete the item. A
        // total of 0 means unknown and never completes here.
        complete = total > 0 && FReceivedSize == total;
    }
    // Both calls happen outside FLock: SetState takes FLock itself and may write the file, and
    // listeners may call back into the item.
    if (complete)
        SetState(TState::download_Completed);
    else
        NotifyChanged();
}

// Called when a new request begins, so a retried download starts again from zero bytes. A
// completed or completing item keeps its data.
void TdvHttpDownloadItem::Reset() {
    std::lock_guard lock(FLock);
    if (FState == TState::download_Completed || FCompleting)
        return;
    // Swapping with an empty vector frees the memory; clear() would keep the capacity.
    TBytes().swap(FReceivedData);
    FReceivedSize = 0;
    FTotalSize = 0;
}

// Changes the item's state and reports it. Completion is a one-way latch: FCompleting is set under
// FLock first, so concurrent calls and AddReceivedData stop touching the item while the file is
// written.
void TdvHttpDownloadItem::SetState(TdvHttpDownloadItemState aState) {
    std::string fileName;
    {
        std::lock_guard lock(FLock);
        const TState current = FState;
        // Repeating the current state is ignored, so FErrorCount counts entries into Error rather
        // than reports of it.
        if (aState == current || current == TState::download_Completed || FCompleting)
            return;
        if (aState != TState::download_Completed) {
            FState = aState;
            if (aState == TState::download_Error)
                ++FErrorCount;
        } else {
            // From here on the item is as good as completed: nothing changes its state or data.
            FCompleting = true;
            fileName = FFileName;
        }
    }
    if (aState == TState::download_Completed) {
        // The data no longer changes, so it is written without the lock; the state says completed
        // only once the file is there (or the reason it is not).
        std::string error;
        dvWriteDownloadedFile(fileName, FReceivedData, error);
        std::lock_guard lock(FLock);
        // A failed write still ends in Completed; the reason stays in FWriteError, which is empty
        // after a successful write.
        FWriteError = error;
        FState = TState::download_Completed;
    }
    NotifyChanged();
}

// Uses shared_from_this, so the item must be owned by a shared_ptr, as Add creates it; an item
// without an owner reports nothing.
void TdvHttpDownloadItem::NotifyChanged() {
    if (FOwner)
        FOwner->Raise(shared_from_this(), TAction::dia_Changed);
}

bool TdvHttpDownloadItem::Rest(std::string& aRest) const {
    if (LowerAscii(FURL.substr(0, 7)) != "http://")
        return false;
    aRest = FURL.substr(7);
    return true;
}

std::string TdvHttpDownloadItem::ServerAddr() const {
    std::string rest;
    if (!Rest(rest))
        return {};
    const size_t colon = rest.find(':');
    if (colon != std::string::npos)
        return rest.substr(0, colon);
    return rest.substr(0, rest.find('/'));
}

std::string TdvHttpDownloadItem::ServerPort() const {
    std::string rest;
    if (!Rest(rest))
        return {};
    const size_t colon = rest.find(':');
    if (colon == std::string::npos)
        return "80";
    const size_t slash = rest.find('/', colon + 1);
    return rest.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
}

std::string TdvHttpDownloadItem::ServerFileName() const {
    std::string rest;
    if (!Rest(rest))
        return {};
    const size_t slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(slash);
}

// ---- TdvHttpDownloadItems

TdvHttpDownloadItems::TdvHttpDownloadItems(TdvClock& aClock) : FClock(aClock) {}

// Items may outlive the list in posted jobs. Marking them deleted and unindexed lets
// Job_OnChangeGUI and Job_Start skip them.
TdvHttpDownloadItems::~TdvHttpDownloadItems() {
    FisDestroying = true;
    std::lock_guard lock(FCS);
    for (const auto& item : FItems) {
        item->FDeleted = true;
        item->FIndex = -1;
    }
    FItems.clear();
}

// The new item's index is its position at append time. The add is raised after FCS is released, so
// the handler can call Count or pItems.
std::shared_ptr<TdvHttpDownloadItem> TdvHttpDownloadItems::Add(TdvHttpDownloadItemEvent aEventProcedure,
                                                               const std::string& aTagName,
                                                               const std::string& aURL,
                                                               const std::string& aFileName) {
    auto item =
        std::make_shared<TdvHttpDownloadItem>(this, std::move(aEventProcedure), aTagName, aURL, aFileName);
    {
        std::lock_guard lock(FCS);
        item->FIndex = static_cast<int>(FItems.size());
        FItems.push_back(item);
    }
    // Reaches TdvHttpDownloader::ItemEvent, which reports the add and starts the timer.
    Raise(item, TAction::dia_Add);
    return item;
}

// Does not erase the item. It marks the item removing, counts one pending removal and raises
// dia_Remove; the erase happens in Delete, called by the downloader directly or from the
// main-thread job. Throws std::out_of_range for a bad index.
void TdvHttpDownloadItems::Remove(int aIndex) {
    std::shared_ptr<TdvHttpDownloadItem> item;
    {
        std::lock_guard lock(FCS);
        if (aIndex < 0 || aIndex >= static_cast<int>(FItems.size()))
            throw std::out_of_range("download item index " + std::to_string(aIndex) + " out of range");
        item = FItems[static_cast<size_t>(aIndex)];
        // A second removal of the same item returns at once and neither counts nor raises
        // anything.
        if (item->FisRemoving)
            return;
        ++PostedRemoveCount;
        item->FisRemoving = true;
    }
    Raise(item, TAction::dia_Remove);
    // Waits until every pending removal, not only this one, has reached Delete, up to
    // kRemoveWaitMs, or until destruction begins.
    dvWaitFor([this] { return PostedRemoveCount == 0 || FisDestroying; }, kRemoveWaitMs, FClock);
}

// Index() may be stale by the time it is used, so the item at that index must be this very item
// before it is removed.
void TdvHttpDownloadItems::RemoveItem(const std::shared_ptr<TdvHttpDownloadItem>& aItem) {
    const int index = aItem->Index();
    if (index < 0)
        return;
    try {
        // pItems throws if the list shrank meanwhile, which the catch below absorbs.
        if (pItems(index) == aItem)
            Remove(index);
    } catch (const std::out_of_range&) {
        // It left the list meanwhile.
    }
}

// Lets earlier pending removals finish before removing every item.
void TdvHttpDownloadItems::Clear() {
    dvWaitFor([this] { return PostedRemoveCount == 0 || FisDestroying; }, kRemoveWaitMs, FClock);
    // Goes from the last index down, so a Delete that renumbers the list never shifts an index
    // this loop has yet to visit.
    for (int i = Count() - 1; i >= 0; --i) {
        try {
            Remove(i);
        } catch (...) {
            // An item that left meanwhile, or a listener's failure: the others still go.
        }
    }
}

int TdvHttpDownloadItems::Count() const {
    std::lock_guard lock(FCS);
    return static_cast<int>(FItems.size());
}

std::shared_ptr<TdvHttpDownloadItem> TdvHttpDownloadItems::pItems(int aIndex) const {
    std::lock_guard lock(FCS);
    if (aIndex < 0 || aIndex >= static_cast<int>(FItems.size()))
        throw std::out_of_range("download item index " + std::to_string(aIndex) + " out of range");
    return FItems[static_cast<size_t>(aIndex)];
}

// The real erase, called once per removal by the downloader. An item not in the list is ignored
// and leaves PostedRemoveCount as it was.
void TdvHttpDownloadItems::Delete(const std::shared_ptr<TdvHttpDownloadItem>& aItem) {
    std::lock_guard lock(FCS);
    const auto found = std::find(FItems.begin(), FItems.end(), aItem);
    if (found == FItems.end())
        return;
    FItems.erase(found);
    // Every later item moves down one place, so all indexes are rewritten to match their positions
    // again.
    for (size_t i = 0; i < FItems.size(); ++i)
        FItems[i]->FIndex = static_cast<int>(i);
    aItem->FIndex = -1;
    aItem->FDeleted = true;
    --PostedRemoveCount;
}

// A copy, so callers such as TakeNextItem can walk the items and call into them without holding
// FCS.
std::vector<std::shared_ptr<TdvHttpDownloadItem>> TdvHttpDownloadItems::Snapshot() const {
    std::lock_guard lock(FCS);
    return FItems;
}

// Called without FCS held, so the downloader's handlers may call back into the list; nothing is
// raised once destruction begins.
void TdvHttpDownloadItems::Raise(const std::shared_ptr<TdvHttpDownloadItem>& aItem,
                                 TdvHttpDownloadItemAction aAction) {
    if (FOnItemEvent && !FisDestroying)
        FOnItemEvent(aItem, aAction);
}

// ---- TdvHttpDownloaderTimerJob

bool TdvHttpDownloaderTimerJob::Run() {
    // Ticks stop reaching the downloader once its destruction has begun.
    if (Cli && !Cli->FisDestroying)
        Cli->TimerTick();
    return false;
}

// ---- TdvHttpDownloader: jobs on the main thread

// What the main thread's jobs share with the downloader: the job counters, and whether the downloader
// is still there. A job the main thread drops unrun, or runs after the downloader went, still counts
// itself out.
struct TdvHttpDownloader::TShared {
    // Add and change jobs still queued or running. ItemRemoved waits for both to reach zero, so a
    // removal is reported after the item's earlier events.
    std::atomic<int> PostedOnAdd{0};
    std::atomic<int> PostedOnChange{0};
    // Every posted job of any kind, which WaitForPostedJobs and the destructor wait on.
    std::atomic<int> PostedJobCount{0};

    std::mutex Lock;
    std::condition_variable Idle;
    // Alive turns false in End; Running counts jobs between Enter and Leave, and End waits on Idle
    // for it to reach zero.
    bool Alive = true;
    int Running = 0;

    bool Enter() {
        std::lock_guard lock(Lock);
        if (!Alive)
            return false;
        ++Running;
        return true;
    }
    void Leave() {
        std::lock_guard lock(Lock);
        --Running;
        Idle.notify_all();
    }
    // No job enters after this; waits for one running on another thread.
    void End(bool aOnMainThread) {
        std::unique_lock lock(Lock);
        Alive = false;
        // On the main thread no other job can be running at the same time, and a job that called
        // End itself would wait on its own count forever.
        if (!aOnMainThread)
            Idle.wait(lock, [this] { return Running == 0; });
    }
};

// One posted job in the counters; counted out once, when it ran or when it was dropped.
struct TdvHttpDownloader::TPosted {
    // Counts the job in at creation. Kind is null for removal and status jobs, which only count in
    // PostedJobCount.
    TPosted(std::shared_ptr<TShared> aShared, std::atomic<int>* aKind)
        : Shared(std::move(aShared)), Kind(aKind) {
        if (Kind)
            ++*Kind;
        ++Shared->PostedJobCount;
    }
    ~TPosted() { Done(); }
    // exchange makes Done count out only once, whether it is called from the job or from the
    // destructor when an unrun job is dropped.
    void Done() {
        if (Finished.exchange(true))
            return;
        if (Kind)
            --*Kind;
        --Shared->PostedJobCount;
    }

    std::shared_ptr<TShared> Shared;
    std::atomic<int>* Kind;
    std::atomic<bool> Finished{false};
};

void TdvHttpDownloader::PostGUI(std::shared_ptr<TPosted> aCount, std::function<void(bool)> aJob) {
    // The job holds FShared and its count by shared_ptr, so both outlive the downloader while the
    // main thread still queues the job.
    auto job = [shared = FShared, count = aCount, run = std::move(aJob)](bool aWithListeners) {
        // After End nothing runs; the count is then released by TPosted's destructor once the last
        // copy of the job is destroyed.
        if (!shared->Enter())
            return;
        try {
            run(aWithListeners);
        } catch (...) {
            // Listener failures are swallowed inside; nothing else may stop the queue.
        }
        // Counted out before Leave, so a waiter that sees Running at zero also sees the job's
        // count gone.
        count->Done();
        shared->Leave();
    };
    TdvMainThread* main = dvMainThread();
    // A program without a main-thread loop gets its GUI listeners called at once.
    if (!main) {
        job(true);
        return;
    }
    // Post returns false only when the loop can no longer run jobs, which leads to the call below.
    if (main->Post([job] { job(true); }))
        return;
    // The main thread's loop has ended: the bookkeeping runs here, the GUI listeners are not called.
    job(false);
}

// Empty listeners are skipped, and every exception is swallowed here so the event handlers and
// posted jobs continue.
void TdvHttpDownloader::CallItemListener(const TdvHttpDownloadItemEvent& aListener,
                                         TdvHttpDownloadItem& aItem, TdvHttpDownloadItemAction aAction) {
    if (!aListener)
        return;
    try {
        aListener(*this, aItem, aAction);
    } catch (...) {
        // A listener's exception never stops the queue.
    }
}

// Every event the item list raises arrives here: dia_Add and dia_Remove have their own paths, and
// every other action is a change.
void TdvHttpDownloader::ItemEvent(const TItemPtr& aItem, TdvHttpDownloadItemAction aAction) {
    switch (aAction) {
    case TAction::dia_Add:
        ItemAdded(aItem);
        break;
    case TAction::dia_Remove:
        ItemRemoved(aItem);
        break;
    default:
        ItemChanged(aItem);
    }
}

// OnItemEvent is always called at once on the adding thread. With a GUI listener, the item's own
// listener and the timer start wait for the main-thread job, so they follow the GUI listener.
void TdvHttpDownloader::ItemAdded(const TItemPtr& aItem) {
    CallItemListener(OnItemEvent, *aItem, TAction::dia_Add);
    // The job is counted in PostedOnAdd, which ItemRemoved and Job_Start wait on.
    if (OnItemEventGUI) {
        PostGUI(std::make_shared<TPosted>(FShared, &FShared->PostedOnAdd),
                [this, aItem](bool aWithListeners) { Job_OnAddGUI(aItem, aWithListeners); });
        return;
    }
    CallItemListener(aItem->EventProcedure(), *aItem, TAction::dia_Add);
    StartTimer();
}

void TdvHttpDownloader::Job_OnAddGUI(const TItemPtr& aItem, bool aWithListeners) {
    if (FisDestroying)
        return;
    if (aWithListeners) {
        CallItemListener(OnItemEventGUI, *aItem, TAction::dia_Add);
        CallItemListener(aItem->EventProcedure(), *aItem, TAction::dia_Add);
    }
    StartTimer();
}

// Without a GUI listener, the item's own listener runs on whichever thread reported the change,
// with the action derived from the current state.
void TdvHttpDownloader::ItemChanged(const TItemPtr& aItem) {
    // A change made inside the change job itself (by a GUI listener) is reported there at once.
    if (!OnItemEventGUI || (FChangeJobRunning && dvIsMainThread()))
        CallItemListener(aItem->EventProcedure(), *aItem, dvHttpDownloadActionOf(aItem->State()));
    else
        PostGUI(std::make_shared<TPosted>(FShared, &FShared->PostedOnChange),
                [this, aItem](bool aWithListeners) { Job_OnChangeGUI(aItem, aWithListeners); });
    // OnItemEvent is called on the reporting thread for every change, but sees only dia_Completed
    // or dia_Downloading, even for a waiting or failed item.
    CallItemListener(OnItemEvent, *aItem,
                     aItem->State() == TState::download_Completed ? TAction::dia_Completed
                                                                  : TAction::dia_Downloading);
}

void TdvHttpDownloader::Job_OnChangeGUI(const TItemPtr& aItem, bool aWithListeners) {
    // Once its removal was reported, an item has no more events (so dia_Remove stays its last).
    if (FisDestroying || !aWithListeners || aItem->FDeleted)
        return;
    // Set only on the main thread, and only around these listener calls; ItemChanged checks it to
    // report nested changes at once instead of posting them.
    FChangeJobRunning = true;
    // The state is read when the job runs, not when it was posted, so several queued jobs may all
    // report the latest state.
    const TAction action = dvHttpDownloadActionOf(aItem->State());
    CallItemListener(OnItemEventGUI, *aItem, action);
    CallItemListener(aItem->EventProcedure(), *aItem, action);
    FChangeJobRunning = false;
}

// Reports a removal and hands the item to Delete, then moves the queue on.
void TdvHttpDownloader::ItemRemoved(const TItemPtr& aItem) {
    if (FisDestroying)
        return;
    // Waits up to kJobsWaitMs for queued add and change jobs, so dia_Remove follows them and
    // Job_OnChangeGUI then sees the item as deleted.
    dvWaitFor([this] { return (FShared->PostedOnAdd == 0 && FShared->PostedOnChange == 0) || FisDestroying; },
              kJobsWaitMs, FClock);
    // With a GUI listener, the listeners and Delete all happen in the main-thread job, and nothing
    // is called on this thread.
    if (OnItemEventGUI) {
        PostGUI(std::make_shared<TPosted>(FShared, nullptr),
                [this, aItem](bool aWithListeners) { Job_OnRemoveGUI(aItem, aWithListeners); });
        return;
    }
    CallItemListener(aItem->EventProcedure(), *aItem, TAction::dia_Remove);
    CallItemListener(OnItemEvent, *aItem, TAction::dia_Remove);
    FItems->Delete(aItem);
    StartNext();
}

// Reports the removal to the GUI, plain and item listeners in that order on the main thread.
void TdvHttpDownloader::Job_OnRemoveGUI(const TItemPtr& aItem, bool aWithListeners) {
    if (aWithListeners && !FisDestroying) {
        CallItemListener(OnItemEventGUI, *aItem, TAction::dia_Remove);
        CallItemListener(OnItemEvent, *aItem, TAction::dia_Remove);
        CallItemListener(aItem->EventProcedure(), *aItem, TAction::dia_Remove);
    }
    // Delete runs even when the listeners are skipped or destruction has begun, so
    // PostedRemoveCount falls and Remove's wait ends.
    FItems->Delete(aItem);
    StartTimer();
}

void TdvHttpDownloader::Job_StatusGUI(TdvHttpConnectionStatus aStatus, bool aWithListeners) {
    if (!aWithListeners || FisDestroying || !OnStatusGUI)
        return;
    try {
        OnStatusGUI(*this, aStatus);
    } catch (...) {
        // Swallowed like every listener's.
    }
}

// ---- TdvHttpDownloader: life

TdvHttpDownloader::TdvHttpDownloader(TdvClock& aClock) : TdvHttpDownloader(aClock, dvThreadPool()) {}

// Builds the list, the connection and the shared job state, then routes list events and connection
// events into this object.
TdvHttpDownloader::TdvHttpDownloader(TdvClock& aClock, TdvThreadPool& aPool)
    : FClock(aClock), FShared(std::make_shared<TShared>()),
      FItems(std::make_unique<TdvHttpDownloadItems>(aClock)),
      Conn(std::make_unique<TdvHttpClient>(aPool, aClock)) {
    // From here on, every add, removal and change in the list comes back through ItemEvent.
    FItems->FOnItemEvent = [this](const TItemPtr& aItem, TAction aAction) { ItemEvent(aItem, aAction); };
    // All five time-outs get kTimeoutMs, i.e. 30000 ms each.
    TdvHttpTimeouts timeouts;
    timeouts.ResolveMs = timeouts.ConnectMs = timeouts.SendMs = timeouts.ResponseMs = timeouts.ReceiveMs =
        kTimeoutMs;
    Conn->SetTimeouts(timeouts);
    Conn->SetTransport(TdvHttpTransport::htAsync);
    // With auto connect off, the client connects only when DoConnect calls Connect.
    Conn->SetAutoConnect(false);
    BindConnection();
}

// The order matters: the flag first makes every entry point return, then the timer and worker
// stop, then posted jobs drain. Only after that are the connection and list destroyed.
TdvHttpDownloader::~TdvHttpDownloader() {
    FisDestroying = true;
    {
        std::lock_guard lock(FTimerLock);
        // Stopped under FTimerLock, so a concurrent StartTimer cannot restart it midway.
        if (FTimer)
            FTimer->Stop();
    }
    FTimer.reset();
    FTimerJob.reset();
    // No further Job_Start runs after this.
    FWorker.Stop();
    // The jobs posted so far still run (on the main thread, while this waits there).
    WaitForPostedJobs(false);
    // After End no job enters, and on another thread this also waits for one still running.
    FShared->End(dvIsMainThread());
    // A data event waiting in a removal wakes up; then no connection event runs any more.
    FItems->FisDestroying = true;
    // The client goes before the list, so no connection callback can reach a list that no longer
    // exists.
    Conn.reset();
    FItems.reset();
    std::lock_guard lock(FCS);
    FStatus = TStatus::httpConn_Closed;
    FWorkingItem.reset();
}

// Returns the new item, or nullptr during destruction or when adding throws. Starting the timer
// lets the next tick start the queue.
std::shared_ptr<TdvHttpDownloadItem> TdvHttpDownloader::Download(TdvHttpDownloadItemEvent aEventProcedure,
                                                                 const std::string& aTagName,
                                                                 const std::string& aURL,
                                                                 const std::string& aFileName) {
    if (FisDestroying)
        return nullptr;
    try {
        // Add raises dia_Add, which reaches ItemAdded synchronously.
        TItemPtr item = FItems->Add(std::move(aEventProcedure), aTagName, aURL, aFileName);
        StartTimer();
        return item;
    } catch (...) {
        return nullptr;
    }
}

// Forgets the working item first, so Job_Start picks anew and does not reuse a removed item.
void TdvHttpDownloader::Clear() {
    ForgetWorkingItem();
    FItems->Clear();
}

int TdvHttpDownloader::Count() const {
    return FisDestroying ? 0 : FItems->Count();
}

std::shared_ptr<TdvHttpDownloadItem> TdvHttpDownloader::pItems(int aIndex) const {
    return FisDestroying ? nullptr : FItems->pItems(aIndex);
}

int TdvHttpDownloader::ErrorCount() const {
    std::lock_guard lock(FCS);
    return FErrorCount;
}

std::string TdvHttpDownloader::ErrorMsg() const {
    std::lock_guard lock(FCS);
    return FErrorMsg;
}

TdvHttpConnectionStatus TdvHttpDownloader::Status() const {
    std::lock_guard lock(FCS);
    return FStatus;
}

// ---- TdvHttpDownloader: the queue

void TdvHttpDownloader::SetStatus(TdvHttpConnectionStatus aStatus) {
    // Central state change: records the new status, moves the working item's state to match,
    // reports to listeners, and on Done ticks at once.
    TStatus status;
    TItemPtr item;
    {
        std::lock_guard lock(FCS);
        // Counted before the checks below, so a repeated connection failure counts each time even
        // when the status stays the same.
        if (aStatus == TStatus::httpConn_ConectionLost || aStatus == TStatus::httpConn_ErrorConnection)
            ++FErrorCount;
        if (FisDestroying || aStatus == FStatus)
            return;
        LastStatus = FRunningTime;
        // With no items left, every status becomes Closed.
        FStatus = FItems->Count() == 0 ? TStatus::httpConn_Closed : aStatus;
        status = FStatus;
        // Any status other than these three clears FisStarting, so Job_Start may send a request
        // again after a failure or disconnect.
        if (status != TStatus::httpConn_Connecting && status != TStatus::httpConn_Ready &&
            status != TStatus::httpConn_Working)
            FisStarting = false;
        // A completed item no longer takes states, so it is left out of the switch below.
        item = FWorkingItem;
        if (item && item->State() == TState::download_Completed)
            item.reset();
        // GUIConnected records that a Ready was seen for a working item since the last DoConnect.
        if (item && status == TStatus::httpConn_Ready)
            GUIConnected = true;
    }
    if (item) {
        // Each status sets the working item's state; e.g. Ready puts it back to Waiting and asks
        // StartNext for a start job, which then sends its request.
        switch (status) {
        case TStatus::httpConn_Ready:
            item->SetState(TState::download_Waiting);
            StartNext();
            break;
        case TStatus::httpConn_Working:
            item->SetState(TState::download_Progress);
            break;
        case TStatus::httpConn_ConectionLost:
        case TStatus::httpConn_Error404:
        case TStatus::httpConn_ErrorCode:
        case TStatus::httpConn_ErrorConnection:
            item->SetState(TState::download_Error);
            break;
        case TStatus::httpConn_Starting:
        case TStatus::httpConn_Done:
            break;
        default:
            // Every other status, such as Closed, Connecting or Disconnected, leaves the item
            // waiting for a connection.
            item->SetState(TState::download_WaitingForConnection);
        }
    }
    if (OnStatusGUI) {
        TStatus reported = status;
        {
            std::lock_guard lock(FCS);
            // Before the first Ready, the GUI sees a disconnect as Connecting. E.g. the disconnect
            // DoConnect makes before connecting never shows as a drop.
            if ((status == TStatus::httpConn_Disconnecting || status == TStatus::httpConn_Disconnected) &&
                !GUIConnected)
                reported = TStatus::httpConn_Connecting;
        }
        PostGUI(std::make_shared<TPosted>(FShared, nullptr),
                [this, reported](bool aWithListeners) { Job_StatusGUI(reported, aWithListeners); });
    }
    // OnStatus runs synchronously on this thread and always receives the real status, unlike
    // OnStatusGUI.
    if (OnStatus) {
        try {
            OnStatus(*this, status);
        } catch (...) {
            // Swallowed like every listener's.
        }
    }
    // A finished response ticks at once instead of waiting for the timer, so the next item is
    // picked up sooner.
    if (status == TStatus::httpConn_Done)
        TimerTick();
}

// Asks the worker to start or continue the queue, unless a start, connect or transfer is already
// under way.
void TdvHttpDownloader::StartNext() {
    bool empty;
    {
        std::lock_guard lock(FCS);
        // These three statuses mean a connection or transfer is in progress.
        if (FisDestroying || FStatus == TStatus::httpConn_Starting ||
            FStatus == TStatus::httpConn_Connecting || FStatus == TStatus::httpConn_Working)
            return;
        empty = FItems->Count() == 0;
    }
    // An empty list moves the status to Closed, and the start job posted below then only
    // disconnects.
    if (empty)
        SetStatus(TStatus::httpConn_Closed);
    bool starting;
    {
        std::lock_guard lock(FCS);
        if (FisStarting)
            return;
        // From Closed or a finished or failed status, the status becomes Starting, which Job_Start
        // takes as the cue to connect. From Ready, Job_Start sends a request on the existing
        // connection instead.
        starting = FStatus == TStatus::httpConn_Closed || AfterWorking(FStatus);
    }
    if (starting)
        SetStatus(TStatus::httpConn_Starting);
    // FWorker runs the job off the calling thread, so connection events and listeners never block
    // on the connect.
    FWorker.Post([this] { Job_Start(); });
}

// Waits for add and change jobs first, then for every posted job. With aUntilDestroying true, both
// waits end as soon as destruction begins.
void TdvHttpDownloader::WaitForPostedJobs(bool aUntilDestroying) {
    const auto stop = [this, aUntilDestroying] { return aUntilDestroying && FisDestroying; };
    dvWaitFor([&] { return (FShared->PostedOnAdd == 0 && FShared->PostedOnChange == 0) || stop(); },
              kRemoveWaitMs, FClock);
    // Removal and status jobs are included here, so their listeners run before the next step.
    dvWaitFor([&] { return FShared->PostedJobCount == 0 || stop(); }, kJobsWaitMs, FClock);
}

// Picks the next item: the first one in list order that is waiting and not being removed.
TdvHttpDownloader::TItemPtr TdvHttpDownloader::TakeNextItem() {
    const auto waiting = [](const TItemPtr& aItem) {
        const TState state = aItem->State();
        return !aItem->isRemoving() &&
               (state == TState::download_Waiting || state == TState::download_WaitingForConnection);
    };
    // Works on a copy, since SetState below reports changes that may reach the list again.
    std::vector<TItemPtr> items = FItems->Snapshot();
    for (const TItemPtr& item : items)
        if (waiting(item))
            return item;
    // Failed items are tried again only after every waiting one, and without limit.
    TItemPtr first;
    for (const TItemPtr& item : items) {
        if (item->State() != TState::download_Error)
            continue;
        // Every failed item goes back to Waiting, which reports a change, even when an earlier one
        // is returned.
        item->SetState(TState::download_Waiting);
        if (!first && waiting(item))
            first = item;
    }
    return first;
}

// Runs on FWorker: chooses the working item, then disconnects, connects or sends the request
// depending on the status.
void TdvHttpDownloader::Job_Start() {
    {
        std::lock_guard lock(FCS);
        // Only Starting and Ready continue; any other status means another path has taken over.
        if (FisDestroying || (FStatus != TStatus::httpConn_Starting && FStatus != TStatus::httpConn_Ready))
            return;
    }
    // GUI reports of earlier adds and changes go out before this start acts on the items.
    WaitForPostedJobs(true);
    if (!OnItemEventGUI)
        FClock.Sleep(kTickMs);
    TItemPtr item;
    {
        std::lock_guard lock(FCS);
        item = FWorkingItem;
        // A failed, completed or deleted item is dropped, and the next one is taken from the list.
        if (item && (item->State() == TState::download_Error || item->State() == TState::download_Completed ||
                     item->FDeleted)) {
            FWorkingItem.reset();
            item.reset();
        }
    }
    if (!item) {
        item = TakeNextItem();
        std::lock_guard lock(FCS);
        FWorkingItem = item;
    }
    TStatus status;
    {
        std::lock_guard lock(FCS);
        status = FStatus;
    }
    // No item left: disconnect. Starting: connect, after which OnConnect sets Ready and StartNext
    // posts this job again. Ready: send the request.
    if (!item) {
        DoDisconnect();
    } else if (status == TStatus::httpConn_Starting) {
        DoConnect();
    } else if (status == TStatus::httpConn_Ready && item->State() != TState::download_Progress) {
        {
            std::lock_guard lock(FCS);
            // A request on its way already (two start jobs in a row) is not sent twice.
            if (FisStarting)
                return;
            FisStarting = true;
        }
        SendRequest(item);
    }
}

// Builds a GET for the item's server path and posts it on the current connection; the callbacks
// work only while this request is DataRq.
void TdvHttpDownloader::SendRequest(const TItemPtr& aItem) {
    auto request = std::make_shared<TdvHttpRequest>();
    request->Head.Method = "GET";
    request->Head.Host = aItem->ServerAddr();
    // The Referer field carries the server address only, the same value as Host.
    request->Head.SetField("Referer", aItem->ServerAddr());
    request->Head.FileName = aItem->ServerFileName();
    // Runs when the client begins the request, so each try, including a retry, starts the item
    // from zero bytes.
    request->OnBeginRequest = [this](TdvHttpRequest& aRequest) {
        if (!IsCurrentRequest(aRequest))
            return;
        TItemPtr item;
        {
            std::lock_guard lock(FCS);
            item = FWorkingItem;
        }
        if (item)
            item->Reset();
    };
    request->OnDataReceived = [this](TdvHttpRequest& aRequest) { DataReceived(aRequest); };
    // A failed response stores the message before the status change, so status listeners can read
    // it through ErrorMsg.
    request->OnResponseAbort = [this](TdvHttpRequest& aRequest, const TdvHttpFailure& aFailure) {
        if (!IsCurrentRequest(aRequest))
            return;
        {
            std::lock_guard lock(FCS);
            FErrorMsg = aFailure.Message();
        }
        SetStatus(TStatus::httpConn_ErrorConnection);
    };
    {
        std::lock_guard lock(FCS);
        // Set before posting, so the request's first callback already passes IsCurrentRequest and
        // events of any older request fail it.
        DataRq = request;
    }
    Conn->Post(request);
}

bool TdvHttpDownloader::IsCurrentRequest(const TdvHttpRequest& aRequest) {
    std::lock_guard lock(FCS);
    return DataRq.get() == &aRequest;
}

// Reconnects for the working item: it disconnects first, then clears the per-connection state and
// connects to the item's server.
void TdvHttpDownloader::DoConnect() {
    {
        std::lock_guard lock(FCS);
        LastConnectionTry = FRunningTime;
        if (FisDestroying)
            return;
    }
    // Any old connection is released first, blocking up to kTimeoutMs in Release.
    DoDisconnect();
    TItemPtr item;
    int errors;
    {
        std::lock_guard lock(FCS);
        FErrorMsg.clear();
        LastDataIn = 0;
        GUIConnected = false;
        item = FWorkingItem;
        // The error count is read before Connect, so this try's failure counts only toward the
        // next try.
        errors = FErrorCount;
    }
    // Without a working item this only disconnects; the next tick starts the queue again.
    if (!item)
        return;
    SetStatus(TStatus::httpConn_Connecting);
    Conn->SetServer(item->ServerAddr(), item->ServerPort());
    // Every second connection error in a row moves on to the next transport the platform offers.
    if (errors > 0 && errors % 2 == 0)
        Conn->SetTransport(dvNextHttpTransport(Conn->Transport()));
    // E.g. with FErrorCount 2 or 4 the transport changes before this connect, and with 1 or 3 it
    // stays; a 200 response resets the count to 0.
    Conn->Connect();
}

// Already disconnecting or disconnected returns at once, so the nested calls from DoConnect and
// Job_Start do not release twice.
void TdvHttpDownloader::DoDisconnect() {
    {
        std::lock_guard lock(FCS);
        if (FStatus == TStatus::httpConn_Disconnecting || FStatus == TStatus::httpConn_Disconnected)
            return;
    }
    SetStatus(TStatus::httpConn_Disconnecting);
    // Closes, drops the queued request and frees the transport, waiting up to the connect time-out.
    Conn->Release(kTimeoutMs);
    SetStatus(TStatus::httpConn_Disconnected);
    // Jobs posted for the two status changes above drain before the caller goes on.
    WaitForPostedJobs(true);
}

// Clears the working item so the next Job_Start picks again from the list.
void TdvHttpDownloader::ForgetWorkingItem() {
    std::lock_guard lock(FCS);
    FWorkingItem.reset();
}

// Runs on each timer tick and after each Done. It advances FRunningTime and runs the watchdogs:
// restart an idle queue, notice a stalled transfer, and retry failed or stuck connections.
void TdvHttpDownloader::TimerTick() {
    TItemPtr item;
    TStatus status;
    uint64_t now;
    uint64_t lastConnectionTry;
    uint64_t lastStatus;
    bool stalled = false;
    {
        std::lock_guard lock(FCS);
        // Advanced even during destruction; 0 in LastConnectionTry or LastStatus therefore means
        // never, since StartTimer starts the count at 1.
        ++FRunningTime;
        if (FisDestroying)
            return;
        now = FRunningTime;
        item = FWorkingItem;
        status = FStatus;
        lastConnectionTry = LastConnectionTry;
        lastStatus = LastStatus;
        // E.g. LastDataIn 100 stalls at tick 131. Resetting LastDataIn makes the stall fire once
        // per window rather than on every later tick.
        if (status == TStatus::httpConn_Working && LastDataIn + kTimeoutTicks < now) {
            LastDataIn = now;
            stalled = true;
        }
    }
    // With no working item, a non-empty list and an idle or finished connection, the queue starts
    // again.
    if (!item && FItems->Count() > 0 && (status == TStatus::httpConn_Closed || AfterWorking(status)))
        StartNext();
    // While data flows, only the stall check applies; the other watchdogs wait until the transfer
    // ends.
    if (status == TStatus::httpConn_Working) {
        if (stalled) {
            SetStatus(TStatus::httpConn_ConectionLost);
            ForgetWorkingItem();
        }
        return;
    }
    if (!item)
        return;
    // After forgetting the item, DoConnect only disconnects, so the next tick's StartNext picks an
    // item and connects afresh.
    if (status == TStatus::httpConn_Connecting && lastConnectionTry != 0 &&
        lastConnectionTry + kTimeoutTicks < now) {
        SetStatus(TStatus::httpConn_ConectionLost);
        ForgetWorkingItem();
        DoConnect();
    } else if (IsErrorStatus(status) && lastConnectionTry != 0 && lastConnectionTry + kRetryTicks < now) {
        ForgetWorkingItem();
        DoConnect();
    } else if (lastStatus != 0 && lastStatus + kTimeoutTicks < now) {
        SetStatus(TStatus::httpConn_ConectionLost);
        ForgetWorkingItem();
        DoConnect();
    }
}

// Creates the timer and its job once and starts ticking every kTickMs; calls while the timer runs
// change nothing.
void TdvHttpDownloader::StartTimer() {
    if (FisDestroying)
        return;
    std::lock_guard lock(FTimerLock);
    if (!FTimer) {
        FTimerJob = std::make_unique<TdvHttpDownloaderTimerJob>(this);
        FTimer = std::make_unique<TdvTimer>(FClock);
        std::lock_guard state(FCS);
        // The count starts at 1 so that 0 in the Last... fields stays the mark for never.
        FRunningTime = 1;
    }
    // Restarts a stopped timer without touching FRunningTime.
    if (!FTimer->IsEnabled())
        FTimer->Start(kTickMs, [job = FTimerJob.get()] { job->Run(); });
}

// ---- TdvHttpDownloader: connection events

void TdvHttpDownloader::BindConnection() {
    // Maps each client event to a downloader status; all of them go through SetStatus.
    Conn->OnConnect = [this](TdvHttpClient&) { SetStatus(TStatus::httpConn_Ready); };
    // The failure message is stored before the status changes, so listeners called by SetStatus
    // can read it through ErrorMsg.
    const auto failed = [this](const TdvHttpFailure& aFailure, TStatus aStatus) {
        {
            std::lock_guard lock(FCS);
            FErrorMsg = aFailure.Message();
        }
        SetStatus(aStatus);
    };
    Conn->OnConnectFail = [failed](TdvHttpClient&, const TdvHttpFailure& aFailure) {
        failed(aFailure, TStatus::httpConn_ErrorConnection);
    };
    Conn->OnConnectLost = [failed](TdvHttpClient&, const TdvHttpFailure& aFailure) {
        failed(aFailure, TStatus::httpConn_ConectionLost);
    };
    Conn->OnDisconnect = [this](TdvHttpClient&) { SetStatus(TStatus::httpConn_Disconnected); };
    // A client exception is reported as httpConn_ErrorCode with its text as the error message.
    Conn->OnException = [this](TdvHttpClient&, const std::string& aMessage) {
        {
            std::lock_guard lock(FCS);
            FErrorMsg = aMessage;
        }
        SetStatus(TStatus::httpConn_ErrorCode);
    };
}

// Called for each piece of a response. Bytes are always read from the request, even when they are
// thrown away.
void TdvHttpDownloader::DataReceived(TdvHttpRequest& aRequest) {
    // A superseded request or a downloader in destruction has its data read and dropped.
    if (FisDestroying || !IsCurrentRequest(aRequest)) {
        aRequest.Read();
        return;
    }
    try {
        TItemPtr item;
        {
            std::lock_guard lock(FCS);
            LastDataIn = FRunningTime;
            item = FWorkingItem;
        }
        const TdvHttpResponseInfo& response = aRequest.Response();
        // Any non-200 body is read and dropped.
        if (response.StatusCode != 200) {
            aRequest.Read();
            // Other statuses leave the wait to the watchdog.
            if (response.StatusCode == 404) {
                {
                    std::lock_guard lock(FCS);
                    FErrorMsg = "HTTP 404 " + response.StatusText;
                }
                SetStatus(TStatus::httpConn_Error404);
            }
            return;
        }
        {
            std::lock_guard lock(FCS);
            // A 200 response ends the run of connection errors, so DoConnect's transport switching
            // starts again from zero.
            FErrorCount = 0;
        }
        SetStatus(TStatus::httpConn_Working);
        const TBytes data = aRequest.Read();
        if (!item)
            return; // cleared meanwhile: the rest of the response is dropped
        // A missing or non-positive Content-Length becomes 0, which means unknown: the item then
        // completes only when the response is done.
        item->FTotalSize = response.ContentLength > 0 ? response.ContentLength : 0;
        // May complete the item and write its file when the received size reaches the total.
        item->AddReceivedData(data);
        if (!response.Done)
            return;
        // A response without a length completes with what arrived.
        if (item->TotalSize() == 0)
            item->SetState(TState::download_Completed);
        // Taken off the list, which reports dia_Remove and may wait up to kRemoveWaitMs for the
        // removal to reach Delete.
        if (item->State() == TState::download_Completed)
            FItems->RemoveItem(item);
        {
            // The working item is cleared only if no other path replaced it meanwhile.
            std::lock_guard lock(FCS);
            if (FWorkingItem == item)
                FWorkingItem.reset();
        }
        // Done makes SetStatus tick at once, which starts the next item.
        SetStatus(TStatus::httpConn_Done);
    } catch (...) {
        // Any exception while handling the data counts as a connection error, so the timer's retry
        // path takes over.
        SetStatus(TStatus::httpConn_ErrorConnection);
    }
}
