/*
 * Tests the process part of each system platform: starting a program detached or kept, listing
 * processes, and ending them with Terminate. TSystemPartsTest supplies FPlatform, FRoot, FFolder
 * and InstallChild, whose programs write a record file or wait depending on their first argument,
 * so a test sees their effect either as a file or as an entry in List. Terminate is checked to end
 * a process only when its id, start time and program path all match, and never the test's own
 * process. Two tests outside the contract contrast the sandbox platform, which confines starting
 * and listing, with the native one, which sees the whole machine.
 */
#include "Platform/dvPlatformProcesses.h"

#include "Runtime/dvRuntimeTestUtils.h"
#include "dvSystemPartsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty vector, because the stream simply fails on the first getline.
std::vector<std::string> ReadLines(const fs::path& aFile) {
    std::ifstream in(aFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ProcessesContract : public TSystemPartsTest {
protected:
    TdvProcesses& Processes() { return FPlatform->Processes(); }

    // Compares with dvResolvedPath(aProgram) rather than the raw path, so the program is matched
    // in the form List reports.
    std::vector<TdvProcessEntry> ProcessesOf(const std::string& aProgram) {
        std::vector<TdvProcessEntry> found;
        for (const TdvProcessEntry& process : Processes().List())
            if (process.ExePath == dvResolvedPath(aProgram))
                found.push_back(process);
        return found;
    }
};

TEST_P(ProcessesContract, StartedProgramRunsInTheGivenFolderWithItsArgumentsAndTheSandboxVariables) {
    // The install folder has a blank in its name, so this also checks that the program path and
    // working folder are passed whole.
    const std::string program = InstallChild("recorder.exe", "Program Files/With Blank");
    const std::string record = FFolder / "record.txt";
    const std::string folder = fs::path(program).parent_path().string();
    // Each argument must arrive as exactly one argument, which the record shows as one "arg:" line
    // each; the empty one becomes the bare line "arg:".
    ASSERT_TRUE(Processes().Start(program, {"record", record, "two words", "", "\"quoted\""}, folder));
    // The child writes to a ".part" file and renames it, so once the record exists its content is
    // complete.
    ASSERT_TRUE(WaitUntilTrue([&] { return fs::exists(record); }));
    const std::vector<std::string> expected = {
        folder, "arg:two words", "arg:", "arg:\"quoted\"", "root:" + FRoot, "platform:" + FPlatform->Name()};
    EXPECT_EQ(ReadLines(record), expected);
}

TEST_P(ProcessesContract, KeptProcessTellsWhenItHasEnded) {
    const std::string program = InstallChild("recorder.exe");
    const std::string record = FFolder / "kept.txt";
    const auto child = Processes().StartAndKeep(program, {"record", record}, FRoot);
    ASSERT_NE(child, nullptr);
    EXPECT_GT(child->ProcessId(), 0);
    ASSERT_TRUE(WaitUntilTrue([&] { return child->HasEnded(); }));
    EXPECT_TRUE(child->HasEnded()); // stays ended
    EXPECT_TRUE(fs::exists(record));
}

// A path that does not exist, a plain text file and a folder (the root itself) must each be
// refused by both Start and StartAndKeep.
TEST_P(ProcessesContract, ProgramsThatCannotRunAreNotStarted) {
    const fs::path plain = fs::path(FRoot) / "Program Files/plain.txt";
    fs::create_directories(plain.parent_path());
    std::ofstream(plain) << "not a program";
    for (const std::string& file : {std::string(FRoot + "/missing.exe"), plain.string(), FRoot}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(Processes().Start(file, {}, FRoot));
        EXPECT_EQ(Processes().StartAndKeep(file, {}, FRoot), nullptr);
    }
}

TEST_P(ProcessesContract, ListedProcessIsEndedByTerminate) {
    const std::string program = InstallChild("waiter.exe");
    ASSERT_TRUE(Processes().Start(program, {"wait"}, FRoot));
    // Start returns before the child is necessarily listed, so the test waits until exactly one
    // process runs the program.
    ASSERT_TRUE(WaitUntilTrue([&] { return ProcessesOf(program).size() == 1; }));
    const TdvProcessEntry process = ProcessesOf(program)[0];
    EXPECT_GT(process.StartTime, 0u);
    EXPECT_TRUE(Processes().Terminate(process));
    // Checked without waiting, so Terminate returns only once the process has left the list.
    EXPECT_TRUE(ProcessesOf(program).empty());
    // Ended already: nothing more to end, and an id whose start time differs is another process.
    EXPECT_FALSE(Processes().Terminate(process));
}

TEST_P(ProcessesContract, ProcessThatNowRunsAnotherProgramIsNotEnded) {
    const std::string program = InstallChild("waiter.exe");
    ASSERT_TRUE(Processes().Start(program, {"wait"}, FRoot));
    ASSERT_TRUE(WaitUntilTrue([&] { return ProcessesOf(program).size() == 1; }));
    TdvProcessEntry process = ProcessesOf(program)[0];
    TdvProcessEntry otherStart = process;
    // Same id but a start time one higher stands for a different process that reused the id.
    otherStart.StartTime += 1;
    EXPECT_FALSE(Processes().Terminate(otherStart));
    TdvProcessEntry otherProgram = process;
    // Same id and start time but another program path must not be ended either.
    otherProgram.ExePath = FRoot + "/Program Files/Test/other.exe";
    EXPECT_FALSE(Processes().Terminate(otherProgram));
    EXPECT_EQ(ProcessesOf(program).size(), 1u);
}

TEST_P(ProcessesContract, OurOwnProcessIsNeverEnded) {
    TdvProcessEntry own;
    own.ProcessId = dvOwnProcessId();
    // Dereferenced without a check: the start time of the running test process must be known.
    own.StartTime = *dvProcessStartTime(own.ProcessId);
    own.ExePath = dvProcessExePath(own.ProcessId);
    EXPECT_FALSE(Processes().Terminate(own));
}

// Runs every contract test once for each entry of kSystemPlatforms, named by SystemPlatformName.
INSTANTIATE_TEST_SUITE_P(Implementations, ProcessesContract, ::testing::ValuesIn(kSystemPlatforms),
                         SystemPlatformName);

// ---- Confined to the sandbox, or the whole machine

TEST(SandboxProcesses, OnlyProgramsInsideTheRootAreStartedAndSeen) {
    TdvTempFolder folder;
    const auto platform = dvCreateSandboxPlatform(folder / "root");
    const std::string outside = ChildOutsideTheSandbox(folder);
    EXPECT_FALSE(platform->Processes().Start(outside, {"wait"}, folder.Text()));
    EXPECT_EQ(platform->Processes().StartAndKeep(outside, {"wait"}, folder.Text()), nullptr);

    const std::vector<TdvProcessEntry> seen = platform->Processes().List();
    // The sandbox List must not show the test's own process.
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(),
                             [](const TdvProcessEntry& p) { return p.ProcessId == dvOwnProcessId(); }));
}

TEST(PosixProcesses, TheWholeMachineIsSeenOurOwnProcessIncluded) {
    TdvTempFolder folder;
    const auto platform = dvCreateNativePlatform(folder / "root");
    const std::vector<TdvProcessEntry> seen = platform->Processes().List();
    const auto own = std::find_if(seen.begin(), seen.end(),
                                  [](const TdvProcessEntry& p) { return p.ProcessId == dvOwnProcessId(); });
    ASSERT_NE(own, seen.end());
    // The native List includes the test's own process, whose executable is the test binary.
    EXPECT_EQ(fs::path(own->ExePath).filename(), "PlatformTests");
}

} // namespace
