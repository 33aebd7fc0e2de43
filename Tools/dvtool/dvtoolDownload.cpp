// dvtool download: the wizard's downloader on the command line. Every URL is queued; each file shows a
// line whenever its state text or its percentage changes (or, without a known size, every MiB);
// failing files are retried until they arrive or the user stops the command with Ctrl-C.

#include "Download/dvHttpDownloadTexts.h"
#include "Download/dvHttpDownloader.h"
#include "Runtime/dvHeadlessMainThread.h"
#include "Settings/dvSettings.h"
#include "dvtoolCommands.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>

namespace {

// Set by OnInterrupt from the signal handler and read by the wait loop and its RunUntil predicate.
std::atomic<bool> GInterrupted{false};

extern "C" void OnInterrupt(int) {
    GInterrupted = true;
}

// 128 plus SIGINT's number 2, the shell's usual status for a command ended by Ctrl-C.
constexpr int kExitInterrupted = 130;
// Without a known size, Step is received / 1 MiB, so 3,500,000 bytes give step 3 and a new line
// appears each time another MiB boundary is passed.
constexpr int64_t kUnknownSizeStep = 1 << 20;

struct TDownloadOptions {
    std::vector<std::string> Urls;
    std::string Folder;
};

// A URL that begins with "/" is a path on the download host.
std::string FullUrl(const std::string& aUrl) {
    return !aUrl.empty() && aUrl[0] == '/' ? "http://" + dvSettings().DownloadHost + aUrl : aUrl;
}

// What was last shown for a file, so that only changes make a line.
struct TShown {
    std::string State;
    std::string Percent;
    // -1 never equals a computed step (0 or more), so an item's first event always prints.
    int64_t Step = -1;
    // A completed file's outcome was told.
    bool Written = false;
};

class TDownloadCommand {
public:
    // Only a reference is kept; the options object is owned by the shared_ptr the action captured
    // and outlives Run.
    explicit TDownloadCommand(const TDownloadOptions& aOptions) : FOptions(aOptions) {}

    int Run() {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& url : FOptions.Urls) {
            const std::string full = FullUrl(url);
            // A throwaway item splits the URL; every URL is checked before anything is queued, so
            // one bad URL gives status 2 with nothing fetched.
            const TdvHttpDownloadItem probe(nullptr, nullptr, {}, full, {});
            if (probe.ServerAddr().empty() || probe.FileName().empty()) {
                std::cerr << "dvtool download: not an http:// URL of a file: " << url << "\n";
                return 2;
            }
            // Each file goes to the --to folder under the file name taken from its URL.
            files.emplace_back(full, (std::filesystem::path(FOptions.Folder) / probe.FileName()).string());
        }
        TdvHeadlessMainThread main;
        // The headless main thread is set for the whole download and reset before it goes out of
        // scope.
        dvSetMainThread(&main);
        const int status = Download(main, files);
        dvSetMainThread(nullptr);
        return status;
    }

private:
    int Download(TdvHeadlessMainThread& aMain,
                 const std::vector<std::pair<std::string, std::string>>& aFiles) {
        // Both handlers are installed before the downloader exists and restored only after its
        // block ends and it is destroyed.
        auto previousInt = std::signal(SIGINT, OnInterrupt);
        auto previousTerm = std::signal(SIGTERM, OnInterrupt);
        int status = 0;
        {
            TdvHttpDownloader downloader;
            downloader.OnItemEventGUI = [this](TdvHttpDownloader& aSender, TdvHttpDownloadItem& aItem,
                                               TdvHttpDownloadItemAction aAction) {
                Show(aSender, aItem, aAction);
            };
            for (const auto& [url, file] : aFiles)
                downloader.Download(nullptr, std::filesystem::path(file).filename().string(), url, file);
            while (!GInterrupted && downloader.Count() > 0)
                aMain.RunUntil([&] { return GInterrupted || downloader.Count() == 0; }, 60000);
            // An interrupt takes precedence over write errors, giving 130 even when a file also
            // failed to be written.
            if (GInterrupted) {
                std::cout << "dvtool download: stopped; " << downloader.Count() << " file(s) did not arrive"
                          << std::endl;
                status = kExitInterrupted;
            } else if (FWriteFailed) {
                status = 1;
            }
        }
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
        return status;
    }

    void Show(TdvHttpDownloader& aSender, TdvHttpDownloadItem& aItem, TdvHttpDownloadItemAction aAction) {
        if (aAction == TdvHttpDownloadItemAction::dia_Remove)
            return;
        const TdvHttpDownloadItemState state = aItem.State();
        const int64_t received = aItem.ReceivedSize();
        const int64_t total = aItem.TotalSize();
        // With a known size Step is fixed at 0, so only state or percentage changes make a line.
        const TShown now{dvHttpDownloadStateText(state), dvHttpDownloadProgressText(state, received, total),
                         total > 0 ? 0 : received / kUnknownSizeStep};
        // Keyed by the item's address; the first event creates a default entry with Step -1.
        TShown& shown = FShown[&aItem];
        // A write error is reported once per item and before the change test, so it is told even
        // when nothing shown has changed.
        if (state == TdvHttpDownloadItemState::download_Completed && !shown.Written) {
            shown.Written = true;
            if (!aItem.WriteError().empty()) {
                std::cerr << aItem.TagName() << ": " << aItem.WriteError() << std::endl;
                FWriteFailed = true;
            }
        }
        if (now.State == shown.State && now.Percent == shown.Percent && now.Step == shown.Step)
            return;
        shown.State = now.State;
        shown.Percent = now.Percent;
        shown.Step = now.Step;
        // Example line: "a.zip: 524288 / 1048576 bytes, " then the percentage and state texts;
        // without a known total the " / total" part is left out.
        std::cout << aItem.TagName() << ": " << received << (total > 0 ? " / " + std::to_string(total) : "")
                  << " bytes";
        if (!now.Percent.empty())
            std::cout << ", " << now.Percent;
        std::cout << ", " << now.State;
        // Every failed attempt with its number and, where the connection gave one, the reason.
        if (state == TdvHttpDownloadItemState::download_Error) {
            const std::string reason = aSender.ErrorMsg();
            std::cout << " (attempt " << aItem.ErrorCount() << (reason.empty() ? "" : ": " + reason) << ")";
        }
        std::cout << std::endl;
    }

    const TDownloadOptions& FOptions;
    std::map<const TdvHttpDownloadItem*, TShown> FShown;
    bool FWriteFailed = false;
};

} // namespace

void dvtoolAddDownloadCommands(CLI::App& aApp, TdvtoolAction& aAction) {
    // Options live in a shared_ptr so the fields CLI11 fills during parsing outlive this function
    // and stay valid while the action runs.
    auto options = std::make_shared<TDownloadOptions>();
    CLI::App* command = aApp.add_subcommand(
        "download", "Fetch files over HTTP as the wizard does, retrying failed ones until they arrive "
                    "(Ctrl-C stops); exit 0 when every file has arrived");
    command->add_option("urls", options->Urls, "http:// URLs, or paths on the download host (/tools/...)")
        ->required();
    command->add_option("--to", options->Folder, "the folder the files go to (created when missing)")
        ->required();
    command->callback(
        [options, &aAction] { aAction = [options] { return TDownloadCommand(*options).Run(); }; });
}
