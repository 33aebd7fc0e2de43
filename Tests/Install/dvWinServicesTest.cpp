/*
 * Tests the service and process helpers against FPlatform and a clock that records every sleep.
 * The state queries map the service manager's run states to TdvServiceState. StartServiceAndWait
 * and StopServiceAndWait poll the scripted statuses with bounded sleeps, and a stop can fall back
 * to KillProcessesOfFile. GetServiceImagePath strips quoting and expands the Windows folder.
 * RunFile and RunFileAndWait start files from a temporary folder. Each test scripts its status
 * answers with Script before making the calls that read them.
 */
#include "Install/dvWin.Services.h"

#include "Install/dvFakePlatform.h"
#include "Runtime/dvFakeClock.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// A fake clock that notes every sleep.
class TRecordingClock final : public TdvFakeClock {
public:
    // Records the duration before handing it to the base class, so NowMs still advances. Tests
    // compare Sleeps with an exact list to prove the whole wait sequence.
    void Sleep(uint64_t aMs) override {
        Sleeps.push_back(aMs);
        TdvFakeClock::Sleep(aMs);
    }
    // Milliseconds in the order they were asked for. A test that reuses the clock clears this by
    // hand between runs.
    std::vector<uint64_t> Sleeps;
};

// Sets only the three fields the wait loops read. CheckPoint and WaitHint default to 0, which the
// running and stopped cases use.
TdvServiceStatus StatusOf(TdvServiceRunState aState, uint32_t aCheckPoint = 0, uint32_t aWaitHint = 0) {
    TdvServiceStatus status;
    status.State = aState;
    status.CheckPoint = aCheckPoint;
    status.WaitHint = aWaitHint;
    return status;
}

constexpr auto kStopped = TdvServiceRunState::srsStopped;
constexpr auto kStartPending = TdvServiceRunState::srsStartPending;
constexpr auto kStopPending = TdvServiceRunState::srsStopPending;
constexpr auto kRunning = TdvServiceRunState::srsRunning;

class ServiceControl : public ::testing::Test {
protected:
    // The Windows folder must be set because image paths with %SystemRoot% or \SystemRoot expand
    // to it. Svc gets a quoted path, so its program file is that path without the quotes.
    void SetUp() override {
        FPlatform.Folders().Windows = "/sandbox/Windows";
        AddService("Svc", "\"/opt/Dravelo/DraveloSrv-ABC.exe\"");
    }
    void AddService(const std::string& aName, const std::string& aImagePath) {
        // Assigning by name replaces any earlier config, which lets ImagePathRules reuse "Img" for
        // every case.
        FPlatform.Services().Configs[aName] = TdvServiceConfig{aName, "", aImagePath, {}};
    }
    // Resets StatusQueries together with the list, so the next query starts again at the first
    // entry and one test can script several runs in turn.
    void Script(std::vector<std::optional<TdvServiceStatus>> aStatuses) {
        FPlatform.Services().Statuses = std::move(aStatuses);
        FPlatform.Services().StatusQueries = 0;
    }
    // The second field is 1000 + id, so id 10 gives 1010 and no two entries share it. The entry
    // joins the list that KillProcessesOfFile searches.
    TdvProcessEntry Running(int aId, const std::string& aExe) {
        TdvProcessEntry entry{aId, 1000u + static_cast<uint64_t>(aId), aExe};
        FPlatform.Processes().Running.push_back(entry);
        return entry;
    }
    // Keeps the order in which processes were ended, so an expectation such as {10, 12} also
    // checks that order.
    std::vector<int> TerminatedIds() {
        std::vector<int> ids;
        for (const TdvProcessEntry& entry : FPlatform.Processes().Terminated)
            ids.push_back(entry.ProcessId);
        return ids;
    }

    TFakePlatform FPlatform;
    TRecordingClock FClock;
};

// ---- Existence and state

TEST_F(ServiceControl, StateFollowsTheServiceManager) {
    struct TCase {
        TdvServiceRunState State;
        TdvServiceState Expected;
    };
    // ContinuePending counts as starting, and a value outside the enum (99) maps to svcUnknown.
    const TCase cases[] = {
        {TdvServiceRunState::srsStopped, TdvServiceState::svcStopped},
        {TdvServiceRunState::srsStartPending, TdvServiceState::svcStartPending},
        {TdvServiceRunState::srsContinuePending, TdvServiceState::svcStartPending},
        {TdvServiceRunState::srsStopPending, TdvServiceState::svcStopPending},
        {TdvServiceRunState::srsRunning, TdvServiceState::svcRunning},
        {TdvServiceRunState::srsPausePending, TdvServiceState::svcPausePending},
        {TdvServiceRunState::srsPaused, TdvServiceState::svcPaused},
        {static_cast<TdvServiceRunState>(99), TdvServiceState::svcUnknown},
    };
    // Each case scripts one status and then queries it twice. IsServiceRunning is true only for
    // srsRunning.
    for (const TCase& c : cases) {
        Script({StatusOf(c.State)});
        EXPECT_EQ(GetServiceState("", "Svc"), c.Expected) << static_cast<int>(c.State);
        EXPECT_EQ(IsServiceRunning("", "Svc"), c.State == kRunning) << static_cast<int>(c.State);
    }
    // Pins svcStopPending to 8, so reordering TdvServiceState fails here.
    EXPECT_EQ(static_cast<int>(TdvServiceState::svcStopPending), 8);
}

TEST_F(ServiceControl, MissingServiceOtherMachineFailedQueryAndErrors) {
    Script({StatusOf(kRunning)});
    EXPECT_TRUE(ServiceExists("", "Svc"));
    EXPECT_FALSE(ServiceExists("", "Missing"));
    EXPECT_EQ(GetServiceState("", "Missing"), TdvServiceState::svcUnknown);
    EXPECT_FALSE(IsServiceRunning("", "Missing"));
    // Another machine's service manager is not reached.
    EXPECT_FALSE(ServiceExists("\\\\server", "Svc"));
    // A non-empty machine name gives svcUnknown, not an error.
    EXPECT_EQ(GetServiceState("\\\\server", "Svc"), TdvServiceState::svcUnknown);

    // A query that returns no status (nullopt) gives svcUnknown. Only a throwing query, below,
    // gives svcQueryError.
    Script({std::nullopt});
    EXPECT_EQ(GetServiceState("", "Svc"), TdvServiceState::svcUnknown);
    EXPECT_FALSE(IsServiceRunning("", "Svc"));

    FPlatform.Services().StatusThrows = true;
    EXPECT_EQ(GetServiceState("", "Svc"), TdvServiceState::svcQueryError);
    EXPECT_FALSE(IsServiceRunning("", "Svc"));
    EXPECT_FALSE(StartServiceAndWait("", "Svc", FClock));
}

// ---- Starting

TEST_F(ServiceControl, StartSleepsEachWaitHintUntilTheServiceRuns) {
    // Hints within bounds are slept as given: 500, then 1500. The third query sees Running, so no
    // third sleep is taken.
    Script({StatusOf(kStartPending, 1, 500), StatusOf(kStartPending, 2, 1500), StatusOf(kRunning)});
    EXPECT_TRUE(StartServiceAndWait("", "Svc", FClock));
    EXPECT_EQ(FClock.Sleeps, (std::vector<uint64_t>{500, 1500}));
    // Starts counts start requests. The wait loop polls the status without asking to start again.
    EXPECT_EQ(FPlatform.Services().Starts, 1);
}

TEST_F(ServiceControl, StartThatRunsAtOnceDoesNotWait) {
    Script({StatusOf(kRunning)});
    EXPECT_TRUE(StartServiceAndWait("", "Svc", FClock));
    EXPECT_TRUE(FClock.Sleeps.empty());
}

TEST_F(ServiceControl, CheckpointGoingBackwardsEndsTheWaitAtOnce) {
    // The checkpoint drops from 5 to 4 after one 1000 ms sleep, so the wait ends with false. The
    // Running entry after it is never read.
    Script({StatusOf(kStartPending, 5, 1000), StatusOf(kStartPending, 4, 1000), StatusOf(kRunning)});
    EXPECT_FALSE(StartServiceAndWait("", "Svc", FClock));
    EXPECT_EQ(FClock.Sleeps.size(), 1u);
    // Unless the service runs by then.
    Script({StatusOf(kStartPending, 5, 1000), StatusOf(kRunning, 0)});
    FClock.Sleeps.clear();
    EXPECT_TRUE(StartServiceAndWait("", "Svc", FClock));
    EXPECT_EQ(FClock.Sleeps.size(), 1u);
}

TEST_F(ServiceControl, StartGivesUpAfterTenSeconds) {
    std::vector<std::optional<TdvServiceStatus>> statuses;
    // 49 pending statuses with rising checkpoints and a 3000 ms hint, more than the wait reads.
    // Only the time limit can end it.
    for (uint32_t checkPoint = 1; checkPoint < 50; ++checkPoint)
        statuses.push_back(StatusOf(kStartPending, checkPoint, 3000));
    Script(statuses);
    EXPECT_FALSE(StartServiceAndWait("", "Svc", FClock));
    // 3000, 6000, 9000: still within; 12000 is past the limit.
    EXPECT_EQ(FClock.Sleeps, (std::vector<uint64_t>{3000, 3000, 3000, 3000}));
}

TEST_F(ServiceControl, StartStopsWaitingWhenTheServiceStopsOrTheQueryFails) {
    // A service that drops to Stopped while starting ends the wait with false after one 200 ms
    // sleep.
    Script({StatusOf(kStartPending, 1, 200), StatusOf(kStopped)});
    EXPECT_FALSE(StartServiceAndWait("", "Svc", FClock));
    // A failed query ends the wait too, so the Running entry after the nullopt is never reached.
    Script({StatusOf(kStartPending, 1, 200), std::nullopt, StatusOf(kRunning)});
    EXPECT_FALSE(StartServiceAndWait("", "Svc", FClock));
}

TEST_F(ServiceControl, WaitHintsOutsideReasonAreBounded) {
    // No hint at all would ask without pause; a hint of days would hang the installation.
    Script({StatusOf(kStartPending, 1, 0), StatusOf(kStartPending, 2, UINT32_MAX), StatusOf(kRunning)});
    // A hint of 0 is raised to 100 ms and UINT32_MAX is capped at 10000 ms, giving the sleeps
    // {100, 10000}.
    EXPECT_TRUE(StartServiceAndWait("", "Svc", FClock));
    EXPECT_EQ(FClock.Sleeps, (std::vector<uint64_t>{100, 10000}));
}

TEST_F(ServiceControl, StartOfAMissingOrUnstartableServiceFailsWithoutWaiting) {
    Script({StatusOf(kRunning)});
    // A missing service or a remote machine fails before any start request is made, so Starts
    // stays 0.
    EXPECT_FALSE(StartServiceAndWait("", "Missing", FClock));
    EXPECT_FALSE(StartServiceAndWait("remote", "Svc", FClock));
    EXPECT_EQ(FPlatform.Services().Starts, 0);
    // Already running: the start itself fails, so the answer is false, as the system's is.
    FPlatform.Services().StartResult = TdvServiceResult::svrAlreadyRunning;
    EXPECT_FALSE(StartServiceAndWait("", "Svc", FClock));
    EXPECT_TRUE(FClock.Sleeps.empty());
}

// ---- Stopping

TEST_F(ServiceControl, StopChecksEveryTwoSecondsUntilStopped) {
    // The 5000 ms hint is ignored when stopping. Each pending status costs a fixed 2000 ms sleep,
    // so two pending statuses give two sleeps.
    Script({StatusOf(kStopPending, 1, 5000), StatusOf(kStopPending, 2, 5000), StatusOf(kStopped)});
    EXPECT_TRUE(StopServiceAndWait("", "Svc", FClock));
    EXPECT_EQ(FClock.Sleeps, (std::vector<uint64_t>{2000, 2000}));
    // A stop that finishes within the limit leaves the processes alone.
    EXPECT_TRUE(FPlatform.Processes().Terminated.empty());
}

TEST_F(ServiceControl, StopLongerThanAMinuteEndsTheProcessesOfTheProgramFile) {
    // Processes 10 and 12 match the service's program file by name, ignoring case. Process 11's
    // name differs and has ".old" added, so it is kept.
    Running(10, "/opt/Dravelo/DraveloSrv-ABC.exe");
    Running(11, "/other/place/draverlosrv-abc.exe.old");
    Running(12, "/elsewhere/DRAVELOSRV-ABC.EXE");
    // 31 sleeps of 2000 ms reach 62000 ms, the first total past 60000 ms (30 sleeps give exactly
    // 60000). The processes are ended then, and the 33rd entry reports Stopped.
    std::vector<std::optional<TdvServiceStatus>> statuses(32, StatusOf(kStopPending, 1, 2000));
    statuses.push_back(StatusOf(kStopped)); // after the processes are gone
    Script(statuses);
    EXPECT_TRUE(StopServiceAndWait("", "Svc", FClock));
    // 31 steps of 2 s: past 60 s since the stop was asked.
    EXPECT_EQ(FClock.Sleeps.size(), 31u);
    EXPECT_GT(FClock.NowMs(), 60000u);
    EXPECT_EQ(TerminatedIds(), (std::vector<int>{10, 12}));
}

TEST_F(ServiceControl, StopThatStillRunsAfterTheKillFails) {
    Running(10, "/opt/Dravelo/DraveloSrv-ABC.exe");
    // The checkpoint drops from 3 to 2 after one sleep, which ends the wait. The processes are
    // ended, and the final Running status makes the stop false.
    Script({StatusOf(kStopPending, 3), StatusOf(kStopPending, 2), StatusOf(kRunning)});
    EXPECT_FALSE(StopServiceAndWait("", "Svc", FClock));
    // The checkpoint went backwards: no more waiting, straight to the processes.
    EXPECT_EQ(FClock.Sleeps.size(), 1u);
    EXPECT_EQ(TerminatedIds(), std::vector<int>{10});
}

TEST_F(ServiceControl, StopOfAServiceThatDoesNotRunLooksAtItsProcesses) {
    // svrNotActive from the stop request is not treated as a failure. The status is still read,
    // and Stopped gives true with no sleep.
    FPlatform.Services().StopResult = TdvServiceResult::svrNotActive;
    Script({StatusOf(kStopped)});
    EXPECT_TRUE(StopServiceAndWait("", "Svc", FClock));
    EXPECT_TRUE(FClock.Sleeps.empty());
    // No such service: nothing to end and nothing stopped.
    EXPECT_FALSE(StopServiceAndWait("", "Missing", FClock));
    EXPECT_TRUE(FPlatform.Processes().Terminated.empty());
}

// ---- The program file of a service

TEST_F(ServiceControl, ImagePathRules) {
    struct TCase {
        std::string ImagePath;
        std::string Expected;
    };
    // Quoted paths lose their quotes and arguments, while unquoted ones keep their arguments.
    // Outer spaces are trimmed, and an unclosed quote keeps the rest of the text. %SystemRoot% in
    // any case and a leading \SystemRoot expand to the Windows folder, but a second %SYSTEMROOT%
    // is left as it is.
    const TCase cases[] = {
        {"\"/opt/Dravelo Srv/DraveloSrv-ABC.exe\" -k \"a b\"", "/opt/Dravelo Srv/DraveloSrv-ABC.exe"},
        {"  \"/opt/x.exe\"  ", "/opt/x.exe"},
        {"/opt/x.exe -k netsvcs", "/opt/x.exe -k netsvcs"},
        {"\"/opt/unclosed.exe -a", "/opt/unclosed.exe -a"},
        {"%SystemRoot%\\System32\\svchost.exe -k x", "/sandbox/Windows\\System32\\svchost.exe -k x"},
        {"%systemroot%\\a %SYSTEMROOT%\\b", "/sandbox/Windows\\a %SYSTEMROOT%\\b"},
        {"\\SystemRoot\\System32\\drivers\\x.sys", "/sandbox/Windows\\System32\\drivers\\x.sys"},
        {"\"%SystemRoot%\\x.exe\" arg", "/sandbox/Windows\\x.exe"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        AddService("Img", c.ImagePath);
        EXPECT_EQ(GetServiceImagePath("Img"), c.Expected) << c.ImagePath;
    }
    // A missing service gives an empty path, just as an empty image path does.
    EXPECT_EQ(GetServiceImagePath("Missing"), "");
}

TEST_F(ServiceControl, WindowsFolderHasNoTrailingSeparator) {
    // A trailing separator is removed, but "/" stays as it is rather than becoming empty.
    FPlatform.Folders().Windows = "/sandbox/Windows/";
    EXPECT_EQ(WindowsFolder(), "/sandbox/Windows");
    FPlatform.Folders().Windows = "/";
    EXPECT_EQ(WindowsFolder(), "/");
}

// ---- Ending the processes of a file

TEST_F(ServiceControl, ProcessesMatchByFileNameOrWholePathWithoutRegardToCase) {
    Running(1, "/opt/a/Prog.exe");
    Running(2, "/opt/b/PROG.EXE");
    Running(3, "/opt/a/Prog.exe.bak");
    Running(4, "/opt/a/Other.exe");
    // No running process shares this folder, so processes 1 and 2 match on file name alone,
    // ignoring case. Process 3 has an extra extension and process 4 has another name.
    EXPECT_TRUE(KillProcessesOfFile("/somewhere/else/prog.exe"));
    EXPECT_EQ(TerminatedIds(), (std::vector<int>{1, 2}));
    // Returns false when no process was ended.
    EXPECT_FALSE(KillProcessesOfFile("/opt/a/Missing.exe"));
    EXPECT_FALSE(KillProcessesOfFile("C:\\Apps\\missing.exe"));
}

TEST_F(ServiceControl, EmptyPathOrFolderEndsNothing) {
    Running(1, "/opt/a/Prog.exe");
    // An empty path, or one that ends in a separator, has no file name, so nothing matches.
    EXPECT_FALSE(KillProcessesOfFile(""));
    EXPECT_FALSE(KillProcessesOfFile("/opt/a/"));
    EXPECT_TRUE(FPlatform.Processes().Terminated.empty());
}

// ---- Running programs

TEST_F(ServiceControl, RunFileStartsAnExistingFileInItsFolderWithWindowsStyleParameters) {
    TdvTempFolder folder;
    fs::create_directories(folder.Path() / "Dravelo Console");
    const std::string program = folder / "Dravelo Console/Uninstall.exe";
    std::ofstream(program) << "program";
    // The parameters are split Windows style: the quoted two-word value becomes one argument
    // without its quotes.
    EXPECT_TRUE(RunFile(program, "/Console \"Dravelo Console\""));
    ASSERT_EQ(FPlatform.Processes().Started.size(), 1u);
    const auto& started = FPlatform.Processes().Started[0];
    EXPECT_EQ(started.File, program);
    EXPECT_EQ(started.Args, (std::vector<std::string>{"/Console", "Dravelo Console"}));
    // The working folder is the program's own folder.
    EXPECT_EQ(started.Folder, folder / "Dravelo Console");
    // RunFile does not keep the process, unlike RunFileAndWait.
    EXPECT_FALSE(started.Kept);

    FPlatform.Processes().StartSucceeds = false;
    EXPECT_FALSE(RunFile(program, ""));
}

TEST_F(ServiceControl, MissingFileIsNeverStarted) {
    TdvTempFolder folder;
    // A missing file, a folder or an empty path is refused before any start, so Started stays
    // empty.
    EXPECT_FALSE(RunFile(folder / "missing.exe", "-install -silent"));
    EXPECT_FALSE(RunFileAndWait(folder / "missing.exe", "-install -silent", FClock));
    EXPECT_FALSE(RunFile(folder.Text(), ""));
    EXPECT_FALSE(RunFile("", ""));
    EXPECT_TRUE(FPlatform.Processes().Started.empty());
}

TEST_F(ServiceControl, RunFileAndWaitChecksEveryTenthOfASecond) {
    TdvTempFolder folder;
    const std::string program = folder / "DraveloSrv-ABC.exe";
    std::ofstream(program) << "program";
    // The process reports itself ended after four checks, so four 100 ms sleeps come before the
    // wait returns.
    FPlatform.Processes().ChecksUntilEnded = 4;
    EXPECT_TRUE(RunFileAndWait(program, "-install -silent", FClock));
    EXPECT_EQ(FClock.Sleeps, (std::vector<uint64_t>{100, 100, 100, 100}));
    ASSERT_EQ(FPlatform.Processes().Started.size(), 1u);
    // The process is kept so the wait can keep checking whether it has ended.
    EXPECT_TRUE(FPlatform.Processes().Started[0].Kept);
    EXPECT_EQ(FPlatform.Processes().Started[0].Args, (std::vector<std::string>{"-install", "-silent"}));

    FPlatform.Processes().StartSucceeds = false;
    EXPECT_FALSE(RunFileAndWait(program, "", FClock));
}

} // namespace
