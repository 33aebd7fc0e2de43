/*
 * Tests the service manager of each system platform, then rules only the sandbox has, and the text
 * forms of results, states and start types. Tests create services whose ImagePath runs the child
 * program in "service" mode, which reports start-pending and running and, on SIGTERM, stop-pending
 * and stopped, or in "mute-service" mode, which never reports, so the test reports for it. State
 * changes come from another process, so the tests poll Status through WaitUntilTrue instead of
 * reading once. Names are looked up without regard to case, names that could leave the list are
 * refused, and only the process the manager started may report a service's status.
 */
#include "Platform/dvPlatformServices.h"
#include "Platform/dvSandboxServices.h"

#include "Runtime/dvRuntimeTestUtils.h"
#include "dvSystemPartsFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class ServiceManagerContract : public TSystemPartsTest {
protected:
    TdvServiceManager& Services() { return FPlatform->Services(); }

    // A service whose program is the test's child in the given mode.
    void CreateChildService(const std::string& aName, const std::string& aMode,
                            TdvServiceStartType aStartType = TdvServiceStartType::sstDemand) {
        // The program name has a blank, so the image path quotes it; aMode follows the closing
        // quote and becomes the child's first argument, which selects its behaviour.
        const std::string program = InstallChild("svc child.exe");
        TdvServiceConfig config{aName, "Test " + aName, "\"" + program + "\" " + aMode, aStartType};
        ASSERT_EQ(Services().Create(config), TdvServiceResult::svrOk);
    }

    // A missing service counts as stopped here, so waiting for stopped also succeeds once a
    // service is gone.
    TdvServiceRunState State(const std::string& aName) {
        const auto status = Services().Status(aName);
        return status ? status->State : TdvServiceRunState::srsStopped;
    }

    // Returns false if the state is not reached before WaitUntilTrue gives up, which the callers
    // turn into a failed assertion.
    bool WaitForState(const std::string& aName, TdvServiceRunState aState) {
        return WaitUntilTrue([&] { return State(aName) == aState; });
    }
};

TEST_P(ServiceManagerContract, CreatedServiceIsFoundWithoutRegardToCase) {
    // The start type is left value-initialised with {}, and Config reads it back below as sstAuto.
    TdvServiceConfig config{"DraveloServer_AB1", "Dravelo Server", "\"/opt/x y/DraveloSrv-AB1.exe\" -k", {}};
    ASSERT_EQ(Services().Create(config), TdvServiceResult::svrOk);
    EXPECT_TRUE(Services().Exists("DraveloServer_AB1"));
    EXPECT_TRUE(Services().Exists("draveloserver_ab1"));
    // Looked up in a third spelling, yet Config returns the name exactly as it was created.
    const auto read = Services().Config("DRAVELOSERVER_AB1");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Name, "DraveloServer_AB1");
    EXPECT_EQ(read->DisplayName, "Dravelo Server");
    EXPECT_EQ(read->ImagePath, "\"/opt/x y/DraveloSrv-AB1.exe\" -k");
    EXPECT_EQ(read->StartType, TdvServiceStartType::sstAuto);
    const auto status = Services().Status("draveloserver_ab1");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->State, TdvServiceRunState::srsStopped);
    // A service that has never run reports ProcessId 0.
    EXPECT_EQ(status->ProcessId, 0);

    // Creating again, even under a name that differs only in case, gives svrExists, and Names
    // still holds one entry in the first spelling.
    EXPECT_EQ(Services().Create(config), TdvServiceResult::svrExists);
    config.Name = "draveloserver_ab1";
    EXPECT_EQ(Services().Create(config), TdvServiceResult::svrExists);
    EXPECT_EQ(Services().Names(), std::vector<std::string>{"DraveloServer_AB1"});
}

TEST_P(ServiceManagerContract, MissingServiceGivesNothing) {
    EXPECT_FALSE(Services().Exists("Nothing"));
    EXPECT_FALSE(Services().Config("Nothing").has_value());
    EXPECT_FALSE(Services().Status("Nothing").has_value());
    EXPECT_EQ(Services().Start("Nothing"), TdvServiceResult::svrNoSuchService);
    EXPECT_EQ(Services().Stop("Nothing"), TdvServiceResult::svrNoSuchService);
    EXPECT_EQ(Services().Delete("Nothing"), TdvServiceResult::svrNoSuchService);
    EXPECT_EQ(Services().ReportStatus("Nothing", {}), TdvServiceResult::svrNoSuchService);
    // Each test starts with no services, so Names is empty here.
    EXPECT_TRUE(Services().Names().empty());
}

TEST_P(ServiceManagerContract, NamesThatCouldLeaveTheListAreRefused) {
    const std::string escapes = "../../escaped";
    // Refused: empty, either kind of slash, "..", a relative path climbing out, a name merely
    // containing "..", a line break, and a name of 201 characters.
    for (const std::string& name :
         {std::string(), std::string("a/b"), std::string("a\\b"), std::string(".."), escapes,
          std::string("x..y"), std::string("line\nbreak"), std::string(201, 'n')}) {
        SCOPED_TRACE(name);
        TdvServiceConfig config{name, "", "\"/bin/true\"", {}};
        EXPECT_EQ(Services().Create(config), TdvServiceResult::svrBadName);
        EXPECT_FALSE(Services().Exists(name));
        EXPECT_EQ(Services().Start(name), TdvServiceResult::svrBadName);
        EXPECT_EQ(Services().Delete(name), TdvServiceResult::svrBadName);
    }
    EXPECT_TRUE(Services().Names().empty());
    // Had "../../escaped" been used as a file name, its service file would appear here; nothing
    // may be written there.
    EXPECT_FALSE(fs::exists(FFolder.Path() / "escaped.service"));
}

TEST_P(ServiceManagerContract, ServiceRunsAsItsOwnProcessAndStopsWhenAsked) {
    CreateChildService("Echo", "service");
    ASSERT_EQ(Services().Start("Echo"), TdvServiceResult::svrOk);
    // Start returns before the child has reported, so the test waits for running.
    ASSERT_TRUE(WaitForState("Echo", TdvServiceRunState::srsRunning));
    const TdvServiceStatus running = *Services().Status("Echo");
    ASSERT_GT(running.ProcessId, 0);
    // Reads the exe link under /proc, which shows the process runs the program file itself.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running.ProcessId) + "/exe").filename(),
              "svc child.exe");
    // Run in its own folder, with the image path's arguments and the service option after them.
    std::ifstream commandLine("/proc/" + std::to_string(running.ProcessId) + "/cmdline");
    // /proc cmdline separates arguments with NUL bytes; turning them into blanks lets one search
    // find the mode, then the run-as-service option, then the name, with the final NUL giving the
    // blank after "Echo".
    std::string all((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    std::replace(all.begin(), all.end(), '\0', ' ');
    EXPECT_NE(all.find(" service " + std::string(kdvRunAsServiceOption) + " Echo "), std::string::npos)
        << all;

    // A second Start while running is refused instead of starting another process.
    EXPECT_EQ(Services().Start("Echo"), TdvServiceResult::svrAlreadyRunning);
    ASSERT_EQ(Services().Stop("Echo"), TdvServiceResult::svrOk);
    ASSERT_TRUE(WaitForState("Echo", TdvServiceRunState::srsStopped));
    // Once stopped, the status no longer carries a process id.
    EXPECT_EQ(Services().Status("Echo")->ProcessId, 0);
    // Handed to the system: once ended it is reaped, not left for us as a zombie.
    EXPECT_TRUE(WaitUntilTrue([&] { return !fs::exists("/proc/" + std::to_string(running.ProcessId)); }));
    EXPECT_EQ(Services().Stop("Echo"), TdvServiceResult::svrNotActive);
    // And it starts again.
    ASSERT_EQ(Services().Start("Echo"), TdvServiceResult::svrOk);
    EXPECT_TRUE(WaitForState("Echo", TdvServiceRunState::srsRunning));
}

TEST_P(ServiceManagerContract, StopMarksTheServiceStopPendingUntilItsProgramReports) {
    CreateChildService("Mute", "mute-service");
    ASSERT_EQ(Services().Start("Mute"), TdvServiceResult::svrOk);
    // Read right after Start, before the mute child could report anything, so this is the state
    // the manager sets itself.
    const auto starting = Services().Status("Mute");
    ASSERT_TRUE(starting.has_value());
    EXPECT_EQ(starting->State, TdvServiceRunState::srsStartPending);
    EXPECT_GT(starting->WaitHint, 0u);
    // A service still starting takes no stop, as on Windows.
    EXPECT_EQ(Services().Stop("Mute"), TdvServiceResult::svrCannotControl);

    // It never reports; the test speaks for it.
    TdvServiceStatus running;
    running.State = TdvServiceRunState::srsRunning;
    // The report carries the id of the process the manager started; any other id is refused as
    // svrWrongProcess.
    running.ProcessId = starting->ProcessId;
    ASSERT_EQ(Services().ReportStatus("Mute", running), TdvServiceResult::svrOk);
    ASSERT_EQ(Services().Stop("Mute"), TdvServiceResult::svrOk);
    // SIGTERM ends the mute program at once, and an ended process is a stopped service.
    EXPECT_TRUE(WaitForState("Mute", TdvServiceRunState::srsStopped));
}

TEST_P(ServiceManagerContract, ProcessThatDiesIsAStoppedService) {
    CreateChildService("Victim", "service");
    ASSERT_EQ(Services().Start("Victim"), TdvServiceResult::svrOk);
    ASSERT_TRUE(WaitForState("Victim", TdvServiceRunState::srsRunning));
    const int id = Services().Status("Victim")->ProcessId;
    // Ends the process directly, not through Stop, so the manager never hears a stopping report.
    ASSERT_TRUE(dvKillProcess(id, *dvProcessStartTime(id), 10000));
    // Checked without waiting: State must notice at once that the recorded process has gone.
    EXPECT_EQ(State("Victim"), TdvServiceRunState::srsStopped);
    EXPECT_EQ(Services().Stop("Victim"), TdvServiceResult::svrNotActive);
}

TEST_P(ServiceManagerContract, OnlyTheServicesOwnProcessReports) {
    CreateChildService("Owned", "mute-service");
    TdvServiceStatus report;
    report.State = TdvServiceRunState::srsRunning;
    report.ProcessId = dvOwnProcessId();
    // Our own id is refused both before the service has a process and after it has one.
    EXPECT_EQ(Services().ReportStatus("Owned", report), TdvServiceResult::svrWrongProcess); // not started
    ASSERT_EQ(Services().Start("Owned"), TdvServiceResult::svrOk);
    EXPECT_EQ(Services().ReportStatus("Owned", report), TdvServiceResult::svrWrongProcess);
    // Still start-pending: the mute child never reports and the refused report changed nothing.
    EXPECT_EQ(State("Owned"), TdvServiceRunState::srsStartPending);
}

TEST_P(ServiceManagerContract, StartFailsForDisabledServicesAndMissingPrograms) {
    CreateChildService("Off", "service", TdvServiceStartType::sstDisabled);
    EXPECT_EQ(Services().Start("Off"), TdvServiceResult::svrDisabled);

    // Create accepts a missing program; only Start finds that it cannot run it.
    ASSERT_EQ(Services().Create({"Gone", "", "\"" + FRoot + "/missing.exe\"", {}}), TdvServiceResult::svrOk);
    EXPECT_EQ(Services().Start("Gone"), TdvServiceResult::svrCannotStart);
    // An unquoted path with a blank is never guessed at.
    const std::string program = InstallChild("two words.exe");
    ASSERT_EQ(Services().Create({"Unquoted", "", program + " service", {}}), TdvServiceResult::svrOk);
    EXPECT_EQ(Services().Start("Unquoted"), TdvServiceResult::svrCannotStart);
    // None of the failed starts leaves a running state behind.
    for (const char* name : {"Off", "Gone", "Unquoted"})
        EXPECT_EQ(State(name), TdvServiceRunState::srsStopped) << name;
}

TEST_P(ServiceManagerContract, DeleteRemovesTheServiceButLeavesItsProcess) {
    CreateChildService("Leaving", "service");
    ASSERT_EQ(Services().Start("Leaving"), TdvServiceResult::svrOk);
    ASSERT_TRUE(WaitForState("Leaving", TdvServiceRunState::srsRunning));
    const int id = Services().Status("Leaving")->ProcessId;
    // Deleted through a name in other case.
    EXPECT_EQ(Services().Delete("leaving"), TdvServiceResult::svrOk);
    EXPECT_FALSE(Services().Exists("Leaving"));
    // Delete does not stop the service: the process with the same id and start time still lives.
    EXPECT_TRUE(dvIsProcessAlive(id, *dvProcessStartTime(id)));
}

TEST_P(ServiceManagerContract, ServiceOutlivesTheProcessThatStartedIt) {
    CreateChildService("Lasting", "service");
    // Another process starts it and ends at once.
    const std::string starter = InstallChild("starter.exe");
    // The two variables make the starter's PlatformOfEnvironment build the same kind of platform
    // on the same root; without them it would build a sandbox with an empty root.
    TdvSpawnRequest request{starter,
                            {"start-service", "Lasting"},
                            FRoot,
                            {{"DRAVELO_SANDBOX_ROOT", FRoot}, {"DRAVELO_PLATFORM", FPlatform->Name()}}};
    std::string error;
    const int id = dvSpawnChild(request, error);
    ASSERT_GT(id, 0) << error;
    // The starter must have ended before the state is checked, so a later running state shows the
    // service does not depend on the process that started it.
    ASSERT_TRUE(WaitUntilTrue([&] { return dvChildHasEnded(id); }));
    EXPECT_TRUE(WaitForState("Lasting", TdvServiceRunState::srsRunning));
}

TEST_P(ServiceManagerContract, ProcessesAndThreadsChangeTheListAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kEach = 20;
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    // The reader runs until all writers have joined; a name listed by Names whose Config is
    // missing or whose ImagePath does not match that name counts as a bad read.
    std::thread reader([&] {
        while (!done) {
            for (const std::string& name : Services().Names()) {
                const auto config = Services().Config(name);
                if (!config || config->ImagePath != "\"/opt/" + name + ".exe\"")
                    ++badReads;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Names such as "S2_13" are unique across threads, so every Create must succeed.
                const std::string name = "S" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(Services().Create({name, "", "\"/opt/" + name + ".exe\"", {}}),
                          TdvServiceResult::svrOk);
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    done = true;
    reader.join();
    // 4 threads times 20 creates gives 80 services, none lost to concurrent writes.
    EXPECT_EQ(Services().Names().size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(badReads, 0);
}

INSTANTIATE_TEST_SUITE_P(Implementations, ServiceManagerContract, ::testing::ValuesIn(kSystemPlatforms),
                         SystemPlatformName);

// ---- The sandbox's own rules

TEST(SandboxServices, ProgramsOutsideTheSandboxAreNotStarted) {
    TdvTempFolder folder;
    const auto platform = dvCreateSandboxPlatform(folder / "root");
    const std::string outside = ChildOutsideTheSandbox(folder);
    // Create accepts a program outside the root; only Start checks where it lies.
    ASSERT_EQ(platform->Services().Create({"Outside", "", "\"" + outside + "\" service", {}}),
              TdvServiceResult::svrOk);
    EXPECT_EQ(platform->Services().Start("Outside"), TdvServiceResult::svrCannotStart);
    // Nor through a link inside the sandbox that points out of it.
    fs::create_directories(folder.Path() / "root/Program Files");
    fs::create_symlink(outside, folder.Path() / "root/Program Files/link.exe");
    ASSERT_EQ(
        platform->Services().Create({"Link", "", "\"" + (folder / "root/Program Files/link.exe") + "\"", {}}),
        TdvServiceResult::svrOk);
    // Start follows the link and refuses, because its target lies outside the root.
    EXPECT_EQ(platform->Services().Start("Link"), TdvServiceResult::svrCannotStart);
}

TEST(SandboxServices, EachServiceIsAReadableFileUnderTheRoot) {
    TdvTempFolder folder;
    const auto platform = dvCreateSandboxPlatform(folder / "root");
    ASSERT_EQ(platform->Services().Create({"Readable", "Shown", "\"/opt/a b/x.exe\" -a\n-b", {}}),
              TdvServiceResult::svrOk);
    // Each service is stored as root/Services/<Name>.service, one key per line.
    std::ifstream file(folder.Path() / "root/Services/Readable.service");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Name=Readable\n"), std::string::npos) << text;
    // A newline in the image path is stored as a backslash and "n", keeping the entry on one line,
    // and Config reads it back as a real newline.
    EXPECT_NE(text.find("ImagePath=\"/opt/a b/x.exe\" -a\\n-b\n"), std::string::npos) << text;
    EXPECT_NE(text.find("State=stopped\n"), std::string::npos) << text;
    EXPECT_EQ(platform->Services().Config("Readable")->ImagePath, "\"/opt/a b/x.exe\" -a\n-b");
}

TEST(ServiceTexts, EveryResultAndStateHasItsText) {
    // Results are taken to run without gaps from 0 to svrStoreFailed, each needing its own text
    // rather than the fallback "unknown result".
    for (int result = 0; result <= static_cast<int>(TdvServiceResult::svrStoreFailed); ++result)
        EXPECT_NE(dvServiceResultText(static_cast<TdvServiceResult>(result)), "unknown result") << result;
    // States 1 to 7 must each survive a round trip from state to text and back.
    for (int state = 1; state <= 7; ++state) {
        const auto runState = static_cast<TdvServiceRunState>(state);
        EXPECT_EQ(dvServiceRunStateOfText(dvServiceRunStateText(runState)), runState);
    }
    // Unknown texts give no value instead of a default state or start type.
    EXPECT_FALSE(dvServiceRunStateOfText("sleeping").has_value());
    EXPECT_EQ(dvServiceStartTypeOfText("disabled"), TdvServiceStartType::sstDisabled);
    EXPECT_FALSE(dvServiceStartTypeOfText("sometimes").has_value());
}

} // namespace
