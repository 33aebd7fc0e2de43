/*
 * Runs the gateway daemon as a child process for tests. It uses an in-memory database, a temporary
 * folder for the settings and sandbox paths, and the same gate key constant that PrimaryKey
 * derives from. Start blocks until the daemon prints its "listening" line and takes the ports from
 * it. Restart kills the process and starts it again on those ports, keeping the output of every
 * earlier run so that Log and WaitForLog cover all runs.
 */
#include "Support/dvTestPeer.h"

#include "Settings/dvSettings.h"
#include "Support/dvTestProcess.h"
#include "dvGateKeys.h"
#include "dvTempFolder.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr auto kStartBound = std::chrono::seconds(60);

// For example, {4100, 4101} gives "4100,4101".
std::string JoinPorts(const std::vector<uint16_t>& aPorts) {
    std::string text;
    for (uint16_t port : aPorts)
        text += (text.empty() ? "" : ",") + std::to_string(port);
    return text;
}

// The ports of the line "listening ADDRESS PORT...", once it is complete.
bool ReadPortsLine(const std::string& aOutput, std::vector<uint16_t>& aPorts) {
    const size_t start = aOutput.find("listening ");
    if (start == std::string::npos)
        return false;
    const size_t end = aOutput.find('\n', start);
    if (end == std::string::npos)
        return false;
    std::istringstream line(aOutput.substr(start, end - start));
    std::string word;
    line >> word >> word; // "listening" and the address
    aPorts.clear();
    for (unsigned port; line >> port;)
        aPorts.push_back(static_cast<uint16_t>(port));
    return !aPorts.empty();
}

} // namespace

TdvTestPeer::TdvTestPeer(TdvTestPeerOptions aOptions)
    : FOptions(std::move(aOptions)), FFolder(std::make_unique<TdvTempFolder>()) {
    Start(FOptions.Ports);
}

TdvTestPeer::~TdvTestPeer() = default;

std::string TdvTestPeer::PrimaryKey() const {
    // The key comes from the same constant passed as --gate-key-constant, so it matches the
    // daemon's key.
    return dvGatePrimaryKey(dvSettings().GateKeyConstant);
}

void TdvTestPeer::Start(const std::vector<uint16_t>& aPorts) {
    std::vector<std::string> arguments = {DV_GATEWAYD_PATH,
                                          "--listen",
                                          Host(),
                                          "--ports",
                                          JoinPorts(aPorts),
                                          "--db",
                                          ":memory:",
                                          "--settings",
                                          *FFolder / "none.ini",
                                          "--sandbox-root",
                                          *FFolder / "sandbox",
                                          "--gate-key-constant",
                                          dvSettings().GateKeyConstant};
    arguments.insert(arguments.end(), FOptions.Arguments.begin(), FOptions.Arguments.end());
    FProcess = std::make_unique<TdvTestProcess>(arguments);
    FRunning = true;
    const auto bound = std::chrono::steady_clock::now() + kStartBound;
    std::vector<uint16_t> ports;
    // Output is polled every 5 ms. If the process exits or kStartBound passes first, it is killed
    // and the error carries its output.
    while (!ReadPortsLine(FProcess->Output(), ports)) {
        if (FProcess->Exited() || std::chrono::steady_clock::now() >= bound) {
            FProcess->Signal(SIGKILL);
            FProcess->Wait();
            FRunning = false;
            throw std::runtime_error("dravelo-gatewayd did not start: " + FProcess->Output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPorts = ports;
}

bool TdvTestPeer::Running() const {
    return FRunning;
}

void TdvTestPeer::Kill() {
    if (!FRunning)
        return;
    FProcess->Signal(SIGKILL);
    FProcess->Wait();
    FRunning = false;
}

int TdvTestPeer::Stop() {
    if (!FRunning)
        return -1;
    FProcess->Signal(SIGTERM);
    const int status = FProcess->Wait();
    // A negative status from Wait leaves the peer counted as running.
    FRunning = status < 0;
    return status;
}

void TdvTestPeer::Restart() {
    Kill();
    FEarlierLog += FProcess->Output();
    // The ports reused here are the ones the last run reported.
    Start(FPorts);
}

std::string TdvTestPeer::Log() const {
    return FEarlierLog + FProcess->Output();
}

bool TdvTestPeer::WaitForLog(const std::string& aText, int aOccurrences) const {
    // Process output covers only the current run, so matches in earlier runs are subtracted. For
    // example, 3 wanted with 1 earlier means waiting for 2 now.
    return FProcess->WaitForOutput(aText, aOccurrences - TdvTestProcess::Count(FEarlierLog, aText));
}
