// The downloader against curl: the same large file from the local test server on 127.0.0.1, fetched
// by `curl -o` and by TdvHttpDownloader in the same run, several times, with the downloader's peak
// memory (it keeps each file whole in memory) and the time to write the file out.
//
//   DownloadBench [MiB = 256] [runs = 5]

#include "Download/dvHttpDownloader.h"
#include "Runtime/dvHeadlessMainThread.h"
#include "Support/dvTestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point aStart) {
    return std::chrono::duration<double>(TClock::now() - aStart).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& aField) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(aField + ":", 0) == 0)
            return std::stol(line.substr(aField.size() + 1));
    return -1;
}

// Starts the peak (VmHWM) afresh from the present size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool SameAsPattern(const std::string& aFile, uint64_t aSize) {
    std::ifstream in(aFile, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    uint64_t at = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        for (std::streamsize i = 0; i < in.gcount(); ++i, ++at)
            if (static_cast<uint8_t>(buffer[static_cast<size_t>(i)]) != TdvTestHttpServer::PatternByte(at))
                return false;
    }
    return at == aSize;
}

struct TRun {
    double Seconds = 0;
    long PeakKiB = 0;
};

TRun RunDownloader(TdvHeadlessMainThread& aMain, const std::string& aUrl, const std::string& aFile,
                   TdvHttpTransport aTransport) {
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    const auto start = TClock::now();
    {
        TdvHttpDownloader downloader;
        // As the wizard's pages: a GUI listener, run on the main thread.
        downloader.OnItemEventGUI = [](TdvHttpDownloader&, TdvHttpDownloadItem&, TdvHttpDownloadItemAction) {
        };
        downloader.Connection().SetTransport(aTransport);
        downloader.Download(nullptr, "big.exe", aUrl, aFile);
        aMain.RunUntil([&] { return downloader.Count() == 0; }, 600000);
    }
    TRun run;
    run.Seconds = SecondsSince(start);
    run.PeakKiB = StatusKiB("VmHWM") - before;
    return run;
}

const char* TransportName(TdvHttpTransport aTransport) {
    return aTransport == TdvHttpTransport::htAsync ? "async" : "blocking";
}

double RunCurl(const std::string& aUrl, const std::string& aFile) {
    const auto start = TClock::now();
    const std::string command = "curl -s -o '" + aFile + "' '" + aUrl + "'";
    if (std::system(command.c_str()) != 0)
        return -1;
    return SecondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
    const int runs = std::max(1, argc > 2 ? std::stoi(argv[2]) : 5);
    const uint64_t size = mib << 20;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "dv-download-bench";
    std::filesystem::create_directories(folder);
    const std::string curlFile = (folder / "curl.out").string();
    const std::string ownFile = (folder / "big.exe").string();

    TdvTestHttpServer server;
    server.AddPattern("/tools/big.exe", size);
    const std::string url = server.Url("/tools/big.exe");
    TdvHeadlessMainThread main;
    dvSetMainThread(&main);

    std::printf("%llu MiB from %s, %d runs after a warm-up run\n", static_cast<unsigned long long>(mib),
                url.c_str(), runs);
    std::printf("%-4s %-10s %12s %12s %8s %12s %10s\n", "run", "transport", "curl MB/s", "dv MB/s", "ratio",
                "dv peak MiB", "write ms");
    bool good = true;
    std::map<TdvHttpTransport, std::vector<double>> ratios;
    for (int i = 0; i <= runs; ++i) {
        for (TdvHttpTransport transport : {TdvHttpTransport::htAsync, TdvHttpTransport::htBlocking}) {
            const double curlSeconds = RunCurl(url, curlFile);
            const TRun own = RunDownloader(main, url, ownFile, transport);
            good = good && curlSeconds > 0 && SameAsPattern(ownFile, size) && SameAsPattern(curlFile, size);
            // The write step alone, with the downloader's own routine, on data of the same size.
            double writeSeconds;
            {
                const TBytes data = TdvTestHttpServer::Pattern(size);
                std::string error;
                const auto start = TClock::now();
                good = dvWriteDownloadedFile(ownFile, data, error) && good;
                writeSeconds = SecondsSince(start);
            }
            // The first round only warms the system's memory and file cache up.
            if (i == 0)
                continue;
            const double megabytes = static_cast<double>(size) / 1e6;
            const double ratio = curlSeconds / own.Seconds;
            ratios[transport].push_back(ratio);
            std::printf("%-4d %-10s %12.0f %12.0f %7.0f%% %12.0f %10.0f\n", i, TransportName(transport),
                        megabytes / curlSeconds, megabytes / own.Seconds, 100.0 * ratio,
                        static_cast<double>(own.PeakKiB) / 1024.0, writeSeconds * 1000.0);
            std::fflush(stdout);
        }
    }
    for (auto& [transport, values] : ratios) {
        std::sort(values.begin(), values.end());
        std::printf("median throughput of the downloader (%s) against curl: %.0f%%\n",
                    TransportName(transport), 100.0 * values[values.size() / 2]);
    }
    dvSetMainThread(nullptr);
    std::filesystem::remove_all(folder);
    if (!good)
        std::printf("a transfer failed or a file differs\n");
    return good ? 0 : 1;
}
