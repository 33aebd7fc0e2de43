// The stand-in downloaded programs, run for real in a temporary sandbox and driven through the
// installation helpers as the installation threads drive them. Waits of seconds pass on a fake
// clock, once the real programs have done what the wait is for.
#include "Install/dvUtils.h"
#include "Install/dvWin.AppUninstall.h"
#include "Install/dvWin.Services.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformInstalledPrograms.h"
#include "Platform/dvPlatformProcesses.h"
#include "Platform/dvPlatformSandbox.h"
#include "Platform/dvPlatformServices.h"
#include "Platform/dvPlatformShortcuts.h"
#include "Platform/dvPosixProcesses.h"
#include "Platform/dvProcessControl.h"
#include "Runtime/dvFakeClock.h"

#include "Runtime/dvRuntimeTestUtils.h"
#include "dvTempFolder.h"

#include "dvScrambledFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file reads as an empty string.
std::string ReadFile(const std::string& aPath) {
    std::ifstream file(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& aText, const std::string& aPart) {
    return aText.find(aPart) != std::string::npos;
}

// Sets an environment variable for the programs started while it lives.
class TEnvironmentScope {
public:
    // Overwrites any value already set; the destructor unsets the variable rather than restoring
    // an earlier value.
    TEnvironmentScope(const char* aName, const char* aValue) : FName(aName) { setenv(aName, aValue, 1); }
    ~TEnvironmentScope() { unsetenv(FName); }

private:
    // The pointer is kept, not the text, so aName must outlive the scope; string literals do.
    const char* FName;
};

class StandIns : public ::testing::Test {
protected:
    // For the test's duration dvPlatform() answers from a sandbox under the temporary folder;
    // FRoot is that sandbox's root as TdvSandboxFolders reports it, and Place and the path checks
    // build on it.
    void SetUp() override {
        FScope = std::make_unique<TdvPlatformScope>(dvCreateSandboxPlatform(FFolder / "root"));
        FRoot = TdvSandboxFolders(FFolder / "root").Root();
    }

    // Nothing the test started outlives it.
    void TearDown() override {
        // Every process the sandbox platform lists is terminated before its scope is dropped, so
        // no service or program started here runs into the next test.
        TdvProcesses& processes = dvPlatform().Processes();
        for (const TdvProcessEntry& process : processes.List())
            processes.Terminate(process);
        FScope.reset();
    }

    // A built stand-in, as the download would leave it under aName in aFolder of the sandbox.
    std::string Place(const std::string& aProgram, const std::string& aFolder,
                      const std::string& aName) const {
        const fs::path folder = fs::path(FRoot) / aFolder;
        fs::create_directories(folder);
        // Overwriting lets a second Place under the same name, as Install does, replace the
        // program.
        fs::copy_file(fs::path(DV_BIN_DIR) / aProgram, folder / aName, fs::copy_options::overwrite_existing);
        return (folder / aName).string();
    }

    // Each program writes its log under the data root as Logs/<stem>.log, the stem being its file
    // name without extension.
    std::string Log(const std::string& aStem) const {
        return ReadFile(GetDataRoot() + "Logs/" + aStem + ".log");
    }

    // Runs aCall on a worker with a fake clock; each of its sleeps passes once aReady holds (at once
    // without aReady), in steps of 100 ms, so no wait is longer than the programs need.
    bool Driven(const std::function<bool(TdvClock&)>& aCall, const std::function<bool()>& aReady = {}) {
        // With sleep advancing turned off, a sleep on this clock only ends when the loop below
        // advances it.
        TdvFakeClock clock;
        clock.SetSleepAdvances(false);
        auto result = std::async(std::launch::async, [&] { return aCall(clock); });
        bool readyCame = true;
        // Polls the worker without blocking; while no sleeper shows up within the short wait, the
        // loop just checks the result again.
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            if (!clock.WaitForSleepers(1, 20))
                continue;
            // aReady is waited for, bounded, before the clock moves, so the programs act on the
            // real clock first; once a wait for it times out it is no longer asked, and later
            // sleeps pass at once.
            if (aReady && readyCame)
                readyCame = WaitUntilTrue(aReady);
            // Each round moves fake time by 100 ms, so a 2 s sleep needs 20 rounds of sleeper seen
            // and clock advanced.
            clock.Advance(100);
        }
        // The fake time spent, for tests that check how long the helper waited.
        FLastDrivenMs = clock.NowMs();
        return result.get();
    }

    // The start's sleeps pass once the service has left start-pending, whether it is running or
    // has failed.
    bool Start(const std::string& aName) {
        return Driven([&](TdvClock& aClock) { return StartServiceAndWait("", aName, aClock); },
                      [&] { return GetServiceState("", aName) != TdvServiceState::svcStartPending; });
    }

    // The stop's sleeps pass once the service reports stopped.
    bool Stop(const std::string& aName) {
        return Driven([&](TdvClock& aClock) { return StopServiceAndWait("", aName, aClock); },
                      [&] { return GetServiceState("", aName) == TdvServiceState::svcStopped; });
    }

    // 0 when the service has no status.
    int ProcessIdOf(const std::string& aName) {
        const auto status = dvPlatform().Services().Status(aName);
        return status ? status->ProcessId : 0;
    }

    // Each listed executable path is compared with aProgram as dvResolvedPath gives it.
    std::vector<TdvProcessEntry> ProcessesOf(const std::string& aProgram) {
        std::vector<TdvProcessEntry> found;
        for (const TdvProcessEntry& process : dvPlatform().Processes().List())
            if (process.ExePath == dvResolvedPath(aProgram))
                found.push_back(process);
        return found;
    }

    // Unlike RunFile, this waits on the real clock until the -install run has ended.
    bool InstallService(const std::string& aProgram) {
        return RunFileAndWait(aProgram, "-install -silent", dvRealClock());
    }

    // Destroyed after FScope, as members are destroyed in reverse order, so the sandbox outlives
    // the platform built on it.
    TdvTempFolder FFolder;
    std::string FRoot;
    std::unique_ptr<TdvPlatformScope> FScope;
    // Set by each Driven call; zero until the first.
    uint64_t FLastDrivenMs = 0;
};

// ---- The update service

TEST_F(StandIns, UpdateServiceInstallsItselfStartsStopsAndRemovesItself) {
    // The installed copy sits where the installation would put it, and the service records this
    // path.
    const std::string program =
        Place("DraveloUpdateSvc.exe", "Program Files/Dravelo", "DraveloUpdateSvc.exe");
    // The installation runs it without waiting.
    ASSERT_TRUE(RunFile(program, "-install -silent"));
    // RunFile does not wait, so the registration is polled for.
    ASSERT_TRUE(WaitUntilTrue([] { return ServiceExists("", "DraveloUpdateSvc"); }));
    EXPECT_EQ(GetServiceImagePath("DraveloUpdateSvc"), program);
    // The stored configuration quotes the image path, while GetServiceImagePath returns it without
    // quotes.
    EXPECT_EQ(dvPlatform().Services().Config("DraveloUpdateSvc")->ImagePath, "\"" + program + "\"");

    ASSERT_TRUE(Start("DraveloUpdateSvc"));
    EXPECT_TRUE(IsServiceRunning("", "DraveloUpdateSvc"));
    const int id = ProcessIdOf("DraveloUpdateSvc");
    // One process per running service.
    EXPECT_EQ(ProcessesOf(program).size(), 1u);

    ASSERT_TRUE(Stop("DraveloUpdateSvc"));
    EXPECT_EQ(GetServiceState("", "DraveloUpdateSvc"), TdvServiceState::svcStopped);
    // Stopped is what the service reports; its process ends a moment later.
    EXPECT_TRUE(WaitUntilTrue([&] { return ProcessesOf(program).empty(); }));
    // The process id taken while running must no longer name a live process; the start time falls
    // back to 0 when none is known.
    EXPECT_FALSE(dvIsProcessAlive(id, dvProcessStartTime(id).value_or(0)));

    ASSERT_TRUE(RunFileAndWait(program, "-uninstall -silent", dvRealClock()));
    EXPECT_FALSE(ServiceExists("", "DraveloUpdateSvc"));

    // Each expected entry must follow "] ", the end of the log line's prefix, and end its line.
    const std::string log = Log("DraveloUpdateSvc");
    for (const std::string& line :
         std::vector<std::string>{"service DraveloUpdateSvc registered, image path \"" + program + "\"",
                                  "service DraveloUpdateSvc starting", "service DraveloUpdateSvc running",
                                  "service DraveloUpdateSvc stopping (signal 15)",
                                  "service DraveloUpdateSvc stopped", "service DraveloUpdateSvc removed"})
        EXPECT_TRUE(Contains(log, "] " + line + "\n")) << line << "\n" << log;
}

TEST_F(StandIns, ServiceThatIgnoresTheStopRequestIsEndedAfterAMinute) {
    const std::string program =
        Place("DraveloUpdateSvc.exe", "Program Files/Dravelo", "DraveloUpdateSvc.exe");
    ASSERT_TRUE(InstallService(program));
    {
        // Set only around the start, so the service process inherits it and the later stop run
        // does not.
        const TEnvironmentScope ignoreStop("DRAVELO_TEST_IGNORE_STOP", "1");
        ASSERT_TRUE(Start("DraveloUpdateSvc"));
    }
    const std::string stopIgnored = "stop request (signal 15) ignored";
    // The stop waits its whole minute, in steps of 2 s, with the service stop-pending throughout.
    EXPECT_TRUE(Driven([](TdvClock& aClock) { return StopServiceAndWait("", "DraveloUpdateSvc", aClock); },
                       [&] { return Contains(Log("DraveloUpdateSvc"), stopIgnored); }));
    // More than 60000 ms of fake time shows the whole minute passed before the service was ended.
    EXPECT_GT(FLastDrivenMs, 60000u);
    EXPECT_EQ(GetServiceState("", "DraveloUpdateSvc"), TdvServiceState::svcStopped);
    EXPECT_TRUE(ProcessesOf(program).empty());
    // The service was ended from outside, so it never logged its own stop.
    EXPECT_FALSE(Contains(Log("DraveloUpdateSvc"), "service DraveloUpdateSvc stopped"));
}

TEST_F(StandIns, SecondInstallOfTheSameServiceIsRefused) {
    const std::string program =
        Place("DraveloUpdateSvc.exe", "Program Files/Dravelo", "DraveloUpdateSvc.exe");
    ASSERT_TRUE(InstallService(program));
    // The second run still ends successfully; the refusal shows only in the log, and one service
    // remains.
    ASSERT_TRUE(InstallService(program));
    EXPECT_TRUE(Contains(Log("DraveloUpdateSvc"),
                         "service DraveloUpdateSvc not registered: a service of that name exists"));
    EXPECT_EQ(dvPlatform().Services().Names(), std::vector<std::string>{"DraveloUpdateSvc"});
}

// ---- The server

TEST_F(StandIns, ServerWithoutParameterFileRefusesToStart) {
    // As the asserts show, the service name takes the part of the file name after the dash, here
    // NOPRM.
    const std::string program = Place("DraveloSrv.exe", "Program Files/Dravelo", "DraveloSrv-NOPRM.exe");
    ASSERT_TRUE(InstallService(program));
    ASSERT_TRUE(ServiceExists("", "DraveloServer_NOPRM"));
    EXPECT_FALSE(Start("DraveloServer_NOPRM"));
    EXPECT_EQ(GetServiceState("", "DraveloServer_NOPRM"), TdvServiceState::svcStopped);
    // Exit code 1 is what the service status keeps after the refused start.
    EXPECT_EQ(dvPlatform().Services().Status("DraveloServer_NOPRM")->ExitCode, 1u);
    const std::string file = GetDataRoot() + "Server/DraveloServer_NOPRM.prm";
    EXPECT_TRUE(
        Contains(Log("DraveloSrv-NOPRM"),
                 "] service DraveloServer_NOPRM not started: parameter file " + file + " is missing\n"))
        << Log("DraveloSrv-NOPRM");
}

TEST_F(StandIns, ServerWithUnreadableParameterFileRefusesToStart) {
    const std::string program = Place("DraveloSrv.exe", "Program Files/Dravelo", "DraveloSrv-BAD.exe");
    ASSERT_TRUE(InstallService(program));
    ASSERT_TRUE(ForceDirectories(GetDataRoot() + "Server"));
    // Plain text where a scrambled record is expected; the reason after "cannot be read: " is left
    // unchecked.
    std::ofstream(GetDataRoot() + "Server/DraveloServer_BAD.prm") << "not a scrambled record";
    EXPECT_FALSE(Start("DraveloServer_BAD"));
    EXPECT_TRUE(Contains(Log("DraveloSrv-BAD"), "not started: parameter file " + GetDataRoot() +
                                                    "Server/DraveloServer_BAD.prm cannot be read: "))
        << Log("DraveloSrv-BAD");
}

class Server : public StandIns {
protected:
    // The record lists the server code under c, the key under k and the two ports under p and p2,
    // and goes to Server/DraveloServer_<code>.prm, the file the server of that code reads.
    void WriteParams(const std::string& aCode, const std::string& aKey, int aPort, int aPort2) {
        TRtcRecord record;
        // Lets the setters below add fields the record does not have yet.
        record.setAutoCreate(true);
        record.setString("c", aCode);
        record.setString("k", aKey);
        record.setInteger("p", aPort);
        record.setInteger("p2", aPort2);
        ASSERT_TRUE(ForceDirectories(GetDataRoot() + "Server"));
        ASSERT_TRUE(WriteScrambledFile(GetDataRoot() + "Server/DraveloServer_" + aCode + ".prm", record));
    }

    // The steps of the server installation up to the start, for the server code ABC in aFolder.
    std::string Install(const std::string& aFolder) {
        const std::string name = "DraveloServer_ABC";
        const std::string target = FRoot + "/" + aFolder + "/DraveloSrv-ABC.exe";
        // A present service is stopped and its program's processes killed so the file can be
        // replaced; only when the program sits elsewhere is the old service uninstalled and its
        // file deleted.
        if (ServiceExists("", name)) {
            const std::string old = GetServiceImagePath(name);
            EXPECT_TRUE(Stop(name));
            KillProcessesOfFile(old);
            EXPECT_FALSE(IsServiceRunning("", name));
            if (old != target) {
                EXPECT_TRUE(RunFileAndWait(old, "-uninstall -silent", dvRealClock()));
                EXPECT_FALSE(ServiceExists("", name));
                DeleteFileOrFolder(old);
            }
        }
        // The download lands in the sandbox's Temp folder and is copied to the target, replacing
        // any program already there.
        const std::string download = Place("DraveloSrv.exe", "Temp/DraveloSetup", "DraveloSrv-ABC.exe");
        EXPECT_TRUE(CopyFileWithRetries(download, target, 120));
        // An in-place reinstall keeps the registration and only starts the service again.
        if (!ServiceExists("", name)) {
            EXPECT_TRUE(InstallService(target));
        }
        EXPECT_TRUE(ServiceExists("", name));
        EXPECT_TRUE(Start(name));
        return target;
    }
};

TEST_F(Server, ReadsItsParametersAndLogsThemWithoutTheKey) {
    // The key is given so the log can be checked for its absence.
    WriteParams("ABC", "SecretKey123", 80, 8080);
    const std::string program = Install("Program Files/Dravelo");
    EXPECT_TRUE(IsServiceRunning("", "DraveloServer_ABC"));
    EXPECT_EQ(GetServiceImagePath("DraveloServer_ABC"), program);
    const std::string log = Log("DraveloSrv-ABC");
    EXPECT_TRUE(Contains(log, "] parameters read from " + GetDataRoot() +
                                  "Server/DraveloServer_ABC.prm: code ABC, port 80, alternative port 8080\n"))
        << log;
    EXPECT_FALSE(Contains(log, "SecretKey123"));
    EXPECT_TRUE(Stop("DraveloServer_ABC"));
}

TEST_F(Server, ParameterFileOfAnotherServerIsRefused) {
    WriteParams("ABC", "k", 80, 8080);
    // The renamed file makes the XYZ server read a record naming the code ABC.
    fs::rename(GetDataRoot() + "Server/DraveloServer_ABC.prm",
               GetDataRoot() + "Server/DraveloServer_XYZ.prm");
    const std::string program = Place("DraveloSrv.exe", "Program Files/Dravelo", "DraveloSrv-XYZ.exe");
    ASSERT_TRUE(InstallService(program));
    EXPECT_FALSE(Start("DraveloServer_XYZ"));
    EXPECT_TRUE(Contains(Log("DraveloSrv-XYZ"), "names the server code \"ABC\", expected \"XYZ\""));
}

TEST_F(Server, ReinstallInPlaceKeepsTheServiceAndReplacesTheProgram) {
    WriteParams("ABC", "k", 80, 8080);
    const std::string first = Install("Program Files/Dravelo");
    const int firstId = ProcessIdOf("DraveloServer_ABC");
    WriteParams("ABC", "k", 81, 8081);
    const std::string second = Install("Program Files/Dravelo");
    EXPECT_EQ(first, second);
    EXPECT_TRUE(IsServiceRunning("", "DraveloServer_ABC"));
    // A new process id shows the replaced program runs, not the first one.
    EXPECT_NE(ProcessIdOf("DraveloServer_ABC"), firstId);
    EXPECT_EQ(ProcessesOf(second).size(), 1u);
    const std::string log = Log("DraveloSrv-ABC");
    // The service was kept, so its removal is never logged.
    EXPECT_EQ(log.find("service DraveloServer_ABC removed"), std::string::npos);
    EXPECT_TRUE(Contains(log, "code ABC, port 81, alternative port 8081"));
}

TEST_F(Server, InstallInAnotherFolderRemovesTheOldService) {
    WriteParams("ABC", "k", 80, 8080);
    const std::string old = Install("Program Files/Dravelo");
    // The second folder differs, and its name holds non-ASCII characters, so the old service must
    // go and the new path be registered.
    const std::string moved = Install("Sunucu Klasörü");
    EXPECT_NE(old, moved);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(GetServiceImagePath("DraveloServer_ABC"), moved);
    EXPECT_TRUE(IsServiceRunning("", "DraveloServer_ABC"));
    EXPECT_EQ(ProcessesOf(moved).size(), 1u);
    EXPECT_TRUE(Contains(Log("DraveloSrv-ABC"), "] service DraveloServer_ABC removed\n"));
}

// ---- The console

TEST_F(StandIns, ConsoleStaysUpUntilClosed) {
    // The console is no service; it runs until signalled.
    const std::string program = Place("DraveloMgr.exe", "Program Files/Dravelo Console", "DraveloMgr.exe");
    ASSERT_TRUE(RunFile(program, ""));
    ASSERT_TRUE(WaitUntilTrue([&] { return Contains(Log("DraveloMgr"), "] console started\n"); }));
    const auto running = ProcessesOf(program);
    ASSERT_EQ(running.size(), 1u);
    // SIGTERM by process id and start time; the console logs the signal as it closes.
    ASSERT_TRUE(dvSignalProcess(running[0].ProcessId, running[0].StartTime, SIGTERM));
    EXPECT_TRUE(WaitUntilTrue([&] { return Contains(Log("DraveloMgr"), "] console closed (signal 15)\n"); }));

    ASSERT_TRUE(RunFile(program, ""));
    ASSERT_TRUE(WaitUntilTrue([&] { return ProcessesOf(program).size() == 1; }));
    // The second run is ended by KillProcessesOfFile, which must leave no process by the time it
    // returns.
    EXPECT_TRUE(KillProcessesOfFile(program));
    EXPECT_TRUE(ProcessesOf(program).empty());
}

// ---- The uninstaller

class Uninstaller : public StandIns {
protected:
    // The console installation's steps: files, shortcut, uninstall entry.
    std::string InstallConsole(const std::string& aFolder) {
        // The trailing slash matches the folder as the uninstaller writes it in its log.
        const std::string folder = FRoot + "/" + aFolder + "/";
        Place("DraveloMgr.exe", aFolder, "DraveloMgr.exe");
        Place("Uninstall.exe", aFolder, "Uninstall.exe");
        EXPECT_TRUE(CreateDesktopShortcut("Dravelo Console", folder + "DraveloMgr.exe", "Dravelo", false));
        // The uninstall command names the program by its display name, the same arguments
        // RunUninstaller passes.
        RegisterUninstall("Dravelo Console", folder + "DraveloMgr.exe", "",
                          folder + "Uninstall.exe /Console \"Dravelo Console\"");
        return folder;
    }

    void RunUninstaller(const std::string& aProgram) {
        ASSERT_TRUE(RunFileAndWait(aProgram, "/Console \"Dravelo Console\"", dvRealClock()));
    }
};

TEST_F(Uninstaller, RemovesTheEntryTheShortcutAndTheFiles) {
    const std::string folder = InstallConsole("Program Files/Dravelo Console");
    RunUninstaller(folder + "Uninstall.exe");
    EXPECT_FALSE(dvPlatform().InstalledPrograms().Read("Dravelo Console").has_value());
    EXPECT_FALSE(dvPlatform().Shortcuts().Read(TdvDesktop::dtUser, "Dravelo Console").has_value());
    EXPECT_FALSE(fs::exists(folder));
    // Only the console's folder goes; its parent stays.
    EXPECT_TRUE(fs::exists(FRoot + "/Program Files"));
    const std::string shortcut = dvPlatform().Shortcuts().PathOf(TdvDesktop::dtUser, "Dravelo Console");
    const std::string log = Log("Uninstall");
    for (const std::string& line : std::vector<std::string>{
             "removing \"Dravelo Console\" from " + folder, "shortcut " + shortcut + " removed",
             "folder " + folder + " removed", "uninstall entry \"Dravelo Console\" removed"})
        EXPECT_TRUE(Contains(log, "] " + line + "\n")) << line << "\n" << log;
}

TEST_F(Uninstaller, LeavesAShortcutThatPointsElsewhere) {
    const std::string folder = InstallConsole("Program Files/Dravelo Console");
    ASSERT_TRUE(dvPlatform().Shortcuts().Remove(TdvDesktop::dtUser, "Dravelo Console"));
    // Same name, other target: the uninstaller must leave it.
    ASSERT_TRUE(CreateDesktopShortcut("Dravelo Console", FRoot + "/Other/DraveloMgr.exe", "Dravelo", false));
    RunUninstaller(folder + "Uninstall.exe");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(dvPlatform().Shortcuts().Read(TdvDesktop::dtUser, "Dravelo Console").has_value());
    EXPECT_TRUE(Contains(Log("Uninstall"), "left: it points to " + FRoot + "/Other/DraveloMgr.exe"));
}

TEST_F(Uninstaller, RefusesFoldersOutsideTheSandboxAndTheSystemsOwn) {
    const std::string program = Place("Uninstall.exe", "Program Files/Dravelo Console", "Uninstall.exe");
    fs::create_directories(FFolder.Path() / "outside");
    std::ofstream(FFolder.Path() / "outside/keep.txt") << "keep";
    // Beside the sandbox root within the temporary folder, so the sandbox does not contain it.
    const std::string outside = FFolder / "outside/";
    const std::string programFiles = FRoot + "/Program Files/";
    struct TCase {
        std::string Location;
        std::string Why;
    };
    // Each case writes only an InstallLocation; "Program Files/../.." climbs above the root, and
    // the empty and relative ones are refused before any other check.
    const TCase cases[] = {
        {outside, "it is outside the sandbox"},
        {programFiles, "it holds the system folder"},
        {FRoot + "/", "it is the sandbox itself"},
        {FRoot + "/Program Files/../..", "it is outside the sandbox"},
        {"relative/folder", "it is no full path"},
        {"", "it is no full path"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Location);
        ASSERT_TRUE(dvPlatform().InstalledPrograms().WriteValues(
            "Dravelo Console", {TdvEntryValue::OfText("InstallLocation", c.Location)}));
        RunUninstaller(program);
        // The entry stays after each refused run, and the file outside is checked after all of
        // them.
        EXPECT_TRUE(dvPlatform().InstalledPrograms().Read("Dravelo Console").has_value());
        // The log accumulates across runs, so each case's line is still found after earlier cases
        // wrote theirs.
        EXPECT_TRUE(Contains(Log("Uninstall"), "its folder \"" + c.Location + "\" is refused, " + c.Why));
    }
    EXPECT_TRUE(fs::exists(FFolder.Path() / "outside/keep.txt"));
    EXPECT_TRUE(fs::exists(program));
}

// Without an entry nothing is removed, not even the uninstaller itself.
TEST_F(Uninstaller, MissingEntryChangesNothing) {
    const std::string program = Place("Uninstall.exe", "Program Files/Dravelo Console", "Uninstall.exe");
    RunUninstaller(program);
    EXPECT_TRUE(Contains(Log("Uninstall"), "] no uninstall entry \"Dravelo Console\"\n"));
    EXPECT_TRUE(fs::exists(program));
}

// ---- dvtool

// Runs dvtool on the sandbox; its exit status and what it printed.
std::pair<int, std::string> RunTool(const std::string& aRoot, std::vector<std::string> aArgs) {
    // The sandbox options go before the given arguments, so every run works on the test's sandbox.
    aArgs.insert(aArgs.begin(), {DV_DVTOOL, "--sandbox-root", aRoot, "--platform", "sandbox"});
    std::vector<char*> argv;
    for (std::string& arg : aArgs)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int output[2];
    if (pipe(output) != 0)
        return {-1, ""};
    const pid_t child = fork();
    if (child == 0) {
        // Only standard output is captured; standard error stays the test's own.
        dup2(output[1], 1);
        close(output[0]);
        close(output[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(output[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    // Reading to the end before waiting keeps a large output from blocking the child on a full
    // pipe.
    while ((got = read(output[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal gives -1 here, not 128 plus the signal as TdvTestProcess reports it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST_F(StandIns, ToolListsAndShowsServices) {
    // An empty sandbox prints a fixed line and exits 0.
    EXPECT_EQ(RunTool(FRoot, {"services"}), std::make_pair(0, std::string("no services\n")));
    const std::string program =
        Place("DraveloUpdateSvc.exe", "Program Files/Dravelo", "DraveloUpdateSvc.exe");
    ASSERT_TRUE(InstallService(program));
    ASSERT_TRUE(Start("DraveloUpdateSvc"));
    EXPECT_EQ(RunTool(FRoot, {"services"}),
              std::make_pair(0, "DraveloUpdateSvc  running  \"" + program + "\"\n"));
    // The name is given in lower case and still found, so the lookup ignores case.
    const auto [status, text] = RunTool(FRoot, {"service", "draveloupdatesvc"});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Contains(text, "Name: DraveloUpdateSvc\n")) << text;
    EXPECT_TRUE(Contains(text, "State: running\n")) << text;
    EXPECT_TRUE(Contains(text, "Process: " + std::to_string(ProcessIdOf("DraveloUpdateSvc")) + "\n")) << text;
    // An unknown service makes dvtool exit with 1.
    EXPECT_EQ(RunTool(FRoot, {"service", "Missing"}).first, 1);
}

} // namespace
