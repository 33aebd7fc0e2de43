#pragma once
// The HTTP downloader: a queue of files fetched one at a time over plain HTTP, each into memory and
// then into its target file, with per-item states and events, retries without limit, and a rotation
// of the HTTP transport after repeated connection errors.
//
// Threads: the caller adds and clears; a worker thread of the downloader starts the transfers; a
// 100 ms tick (a TdvTimer on the downloader's clock) drives it and watches for stalls; the HTTP
// connection's strand delivers data; the main thread (dvMainThread()) runs the GUI listeners' jobs one
// at a time in posting order. FCS guards the queue position, the working item and the status, and is
// never held while a listener is called, a job is posted or a wait runs.

#include "Runtime/dvClock.h"
#include "Runtime/dvHttpClient.h"
#include "Runtime/dvJobThread.h"
#include "Runtime/dvTimer.h"
#include "dvTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TdvThreadPool;
class TdvHttpDownloader;
class TdvHttpDownloadItems;

enum class TdvHttpDownloadItemState {
    download_Waiting,
    download_WaitingForConnection,
    download_Progress,
    download_Paused, // nothing sets it; the pages still give it a text
    download_Error,
    download_Completed,
};

// What an item event reports.
enum class TdvHttpDownloadItemAction {
    dia_Add,
    dia_Changed,
    dia_Downloading,
    dia_Error,
    dia_Completed,
    dia_Remove,
};

enum class TdvHttpConnectionStatus {
    httpConn_Closed,
    httpConn_Starting,
    httpConn_Connecting,
    httpConn_Ready,
    httpConn_Working,
    httpConn_ConectionLost,
    httpConn_Disconnecting,
    httpConn_Disconnected,
    httpConn_Done,
    httpConn_Error404,
    httpConn_ErrorCode,
    httpConn_ErrorConnection,
};

class TdvHttpDownloadItem;

using TdvHttpDownloadItemEvent = std::function<void(TdvHttpDownloader& aSender, TdvHttpDownloadItem& aItem,
                                                    TdvHttpDownloadItemAction aAction)>;
using TdvHttpConnectionStatusEvent =
    std::function<void(TdvHttpDownloader& aSender, TdvHttpConnectionStatus aStatus)>;

// The action a change notification reports for an item in aState.
TdvHttpDownloadItemAction dvHttpDownloadActionOf(TdvHttpDownloadItemState aState);

// Writes aData as aFileName: its folder is created, an existing file of that name is deleted, and the
// bytes go to a temporary file beside it that is then renamed to the name, so that a failed write
// never leaves a partial file under the name. True on success; otherwise aError says why.
bool dvWriteDownloadedFile(const std::string& aFileName, const TBytes& aData, std::string& aError);

class TdvHttpDownloadItem : public std::enable_shared_from_this<TdvHttpDownloadItem> {
public:
    // aOwner may be nullptr (an item outside any list); an empty aFileName takes the last path segment
    // of the URL.
    TdvHttpDownloadItem(TdvHttpDownloadItems* aOwner, TdvHttpDownloadItemEvent aEventProcedure,
                        const std::string& aTagName, const std::string& aURL, const std::string& aFileName);
    TdvHttpDownloadItem(const TdvHttpDownloadItem&) = delete;
    TdvHttpDownloadItem& operator=(const TdvHttpDownloadItem&) = delete;

    TdvHttpDownloadItems* Owner() const { return FOwner; }
    // Position in the list; -1 before it is added and after it left.
    int Index() const { return FIndex; }
    bool isRemoving() const { return FisRemoving; }
    int ErrorCount() const { return FErrorCount; }
    // A copy of the body received so far.
    TBytes ReceivedData() const;
    int64_t ReceivedSize() const { return FReceivedSize; }
    int64_t TotalSize() const { return FTotalSize; }
    const std::string& URL() const { return FURL; }
    TdvHttpDownloadItemState State() const { return FState; }
    TdvHttpDownloadItemEvent EventProcedure() const;
    void SetEventProcedure(TdvHttpDownloadItemEvent aEventProcedure);
    std::string FileName() const;
    // A different name notifies a change.
    void SetFileName(const std::string& aFileName);
    const std::string& TagName() const { return FTagName; }
    // Why writing the completed file failed; empty when it was written. Set before the completion is
    // reported, so that the listeners of dia_Completed can show it.
    std::string WriteError() const;

    // Appends aData; completes the item when the announced total has arrived, else notifies a change.
    void AddReceivedData(const TBytes& aData);
    // Empties the data and both sizes.
    void Reset();
    // A completed item never changes again; completing writes the file.
    void SetState(TdvHttpDownloadItemState aState);

    std::string ServerAddr() const;
    std::string ServerPort() const;
    std::string ServerFileName() const;

private:
    friend class TdvHttpDownloader;
    friend class TdvHttpDownloadItems;

    void NotifyChanged();
    // The text of the URL after "http://", or nothing when it does not start so.
    bool Rest(std::string& aRest) const;

    TdvHttpDownloadItems* const FOwner;
    const std::string FURL;
    const std::string FTagName;
    std::atomic<bool> FisRemoving{false};
    // The item has left the list: events about it end.
    std::atomic<bool> FDeleted{false};
    std::atomic<int> FErrorCount{0};
    std::atomic<int64_t> FReceivedSize{0};
    std::atomic<int64_t> FTotalSize{0};
    std::atomic<TdvHttpDownloadItemState> FState{TdvHttpDownloadItemState::download_Waiting};
    std::atomic<int> FIndex{-1};
    // Guards the data, the file name, the write error, the event procedure and state changes.
    mutable std::mutex FLock;
    // Being completed: the file is being written.
    bool FCompleting = false;
    TBytes FReceivedData;
    std::string FFileName;
    std::string FWriteError;
    TdvHttpDownloadItemEvent FEventProcedure;
};

// The queue: owns its items, in queue order.
class TdvHttpDownloadItems {
public:
    using TItemEvent =
        std::function<void(const std::shared_ptr<TdvHttpDownloadItem>&, TdvHttpDownloadItemAction)>;

    explicit TdvHttpDownloadItems(TdvClock& aClock = dvClock());
    ~TdvHttpDownloadItems();
    TdvHttpDownloadItems(const TdvHttpDownloadItems&) = delete;
    TdvHttpDownloadItems& operator=(const TdvHttpDownloadItems&) = delete;

    std::shared_ptr<TdvHttpDownloadItem> Add(TdvHttpDownloadItemEvent aEventProcedure,
                                             const std::string& aTagName, const std::string& aURL,
                                             const std::string& aFileName);
    // Raises dia_Remove for the item at aIndex (once), then waits up to 10 s until no removal is pending.
    void Remove(int aIndex);
    // Waits up to 10 s for pending removals, then removes every item from the last to the first.
    void Clear();
    int Count() const;
    // Throws std::out_of_range for an index outside the list.
    std::shared_ptr<TdvHttpDownloadItem> pItems(int aIndex) const;

    // Set by the downloader to its own handler: dia_Add, dia_Changed (the downloader works out the
    // action) and dia_Remove.
    TItemEvent FOnItemEvent;
    // Removals raised and not yet done.
    std::atomic<int> PostedRemoveCount{0};

private:
    friend class TdvHttpDownloader;
    friend class TdvHttpDownloadItem;

    // Removes aItem if it is still listed.
    void RemoveItem(const std::shared_ptr<TdvHttpDownloadItem>& aItem);
    // Takes the item out of the list, renumbers the rest and ends its pending removal.
    void Delete(const std::shared_ptr<TdvHttpDownloadItem>& aItem);
    std::vector<std::shared_ptr<TdvHttpDownloadItem>> Snapshot() const;
    void Raise(const std::shared_ptr<TdvHttpDownloadItem>& aItem, TdvHttpDownloadItemAction aAction);

    TdvClock& FClock;
    mutable std::mutex FCS;
    std::atomic<bool> FisDestroying{false};
    std::vector<std::shared_ptr<TdvHttpDownloadItem>> FItems;
};

class TdvHttpDownloaderTimerJob {
public:
    explicit TdvHttpDownloaderTimerJob(TdvHttpDownloader* aCli) : Cli(aCli) {}
    // Runs the downloader's tick unless it is being destroyed; false: the job stays for the next tick.
    bool Run();
    bool SingleUse() const { return false; }

    TdvHttpDownloader* Cli;
};

class TdvHttpDownloader {
public:
    // Time (the tick, the watchdogs, the bounded waits, the connection's time-outs) runs on aClock; the
    // connection does its work on aPool.
    explicit TdvHttpDownloader(TdvClock& aClock = dvClock());
    TdvHttpDownloader(TdvClock& aClock, TdvThreadPool& aPool);
    // Stops the tick and the worker, waits (bounded) for the posted jobs, releases the connection and
    // frees the items without removal events. Not from inside one of its own listeners.
    ~TdvHttpDownloader();
    TdvHttpDownloader(const TdvHttpDownloader&) = delete;
    TdvHttpDownloader& operator=(const TdvHttpDownloader&) = delete;

    // Queues a file; nothing while destroying. aEventProcedure may be empty.
    std::shared_ptr<TdvHttpDownloadItem> Download(TdvHttpDownloadItemEvent aEventProcedure,
                                                  const std::string& aTagName, const std::string& aURL,
                                                  const std::string& aFileName);
    // Forgets the working item (the rest of its response is dropped) and removes every item.
    void Clear();
    int Count() const;
    // Nothing while destroying; std::out_of_range for an index outside the list.
    std::shared_ptr<TdvHttpDownloadItem> pItems(int aIndex) const;
    int ErrorCount() const;
    std::string ErrorMsg() const;
    TdvHttpConnectionStatus Status() const;
    // The connection (its transport, and a fault injector in tests).
    TdvHttpClient& Connection() { return *Conn; }

    // Listeners, set before the first Download. OnItemEvent and OnStatus are called on the thread that
    // caused the change; OnItemEventGUI and OnStatusGUI on the main thread, one at a time in order.
    // Their exceptions are swallowed.
    TdvHttpDownloadItemEvent OnItemEvent;
    TdvHttpDownloadItemEvent OnItemEventGUI;
    TdvHttpConnectionStatusEvent OnStatus;
    TdvHttpConnectionStatusEvent OnStatusGUI;

private:
    friend class TdvHttpDownloaderTimerJob;
    struct TShared;
    struct TPosted;
    using TItemPtr = std::shared_ptr<TdvHttpDownloadItem>;

    // -- Item events
    void ItemEvent(const TItemPtr& aItem, TdvHttpDownloadItemAction aAction);
    void ItemAdded(const TItemPtr& aItem);
    void ItemChanged(const TItemPtr& aItem);
    void ItemRemoved(const TItemPtr& aItem);
    void Job_OnAddGUI(const TItemPtr& aItem, bool aWithListeners);
    void Job_OnChangeGUI(const TItemPtr& aItem, bool aWithListeners);
    void Job_OnRemoveGUI(const TItemPtr& aItem, bool aWithListeners);
    void Job_StatusGUI(TdvHttpConnectionStatus aStatus, bool aWithListeners);
    // Runs aJob on the main thread; at once when there is no main-thread loop, and without the listeners
    // (aJob(false)) once its loop has ended.
    void PostGUI(std::shared_ptr<TPosted> aCount, std::function<void(bool)> aJob);
    void CallItemListener(const TdvHttpDownloadItemEvent& aListener, TdvHttpDownloadItem& aItem,
                          TdvHttpDownloadItemAction aAction);

    // -- The queue
    void SetStatus(TdvHttpConnectionStatus aStatus);
    void StartNext();
    void Job_Start();
    // Up to 10 s until no add or change job is pending, then up to 30 s until no job is; aUntilDestroying:
    // ends early once the downloader is being destroyed.
    void WaitForPostedJobs(bool aUntilDestroying);
    TItemPtr TakeNextItem();
    void SendRequest(const TItemPtr& aItem);
    void DoConnect();
    void DoDisconnect();
    void ForgetWorkingItem();
    void TimerTick();
    void StartTimer();

    // -- Connection events
    void BindConnection();
    void DataReceived(TdvHttpRequest& aRequest);
    bool IsCurrentRequest(const TdvHttpRequest& aRequest);

    TdvClock& FClock;
    std::shared_ptr<TShared> FShared;
    mutable std::mutex FCS;
    std::atomic<bool> FisDestroying{false};
    bool FisStarting = false;
    std::unique_ptr<TdvHttpDownloadItems> FItems;
    uint64_t FRunningTime = 1;
    std::unique_ptr<TdvHttpClient> Conn;
    std::shared_ptr<TdvHttpRequest> DataRq;
    uint64_t LastConnectionTry = 0;
    uint64_t LastDataIn = 0;
    uint64_t LastStatus = 0;
    std::mutex FTimerLock;
    std::unique_ptr<TdvTimer> FTimer;
    std::unique_ptr<TdvHttpDownloaderTimerJob> FTimerJob;
    TdvJobThread FWorker;
    std::atomic<bool> FChangeJobRunning{false};
    bool GUIConnected = false;
    int FErrorCount = 0;
    std::string FErrorMsg;
    TdvHttpConnectionStatus FStatus = TdvHttpConnectionStatus::httpConn_Closed;
    TItemPtr FWorkingItem;
};
