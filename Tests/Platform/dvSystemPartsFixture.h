#pragma once
// The fixture of the contract suites of the platform's system parts (services, processes,
// installed programs, shortcuts): each suite runs against every platform that has the part.

#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformPath.h"
#include "Platform/dvPosixProcesses.h"
#include "Platform/dvProcessControl.h"

#include "dvTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

struct TSystemPlatformMaker {
    std::string Name;
    std::function<std::unique_ptr<TdvPlatform>(const std::string& aRoot)> Make;
    // Whether the platform sees and starts only programs inside its root.
    bool Confined;
};

inline std::ostream& operator<<(std::ostream& aStream, const TSystemPlatformMaker& aMaker) {
    return aStream << aMaker.Name;
}

inline const TSystemPlatformMaker kSystemPlatforms[] = {
    {"Sandbox", [](const std::string& aRoot) { return dvCreateSandboxPlatform(aRoot); }, true},
    {"Posix", [](const std::string& aRoot) { return dvCreateNativePlatform(aRoot); }, false},
};

inline std::string SystemPlatformName(const ::testing::TestParamInfo<TSystemPlatformMaker>& aInfo) {
    return aInfo.param.Name;
}

class TSystemPartsTest : public ::testing::TestWithParam<TSystemPlatformMaker> {
protected:
    void SetUp() override {
        FRoot = FFolder / "root";
        FPlatform = GetParam().Make(FRoot);
        FRoot = dvResolvedPath(FRoot);
    }

    // Nothing a test started outlives it.
    void TearDown() override {
        for (const TdvProcessEntry& process : dvListProcesses())
            if (dvIsInsideFolder(process.ExePath, FRoot))
                dvKillProcess(process.ProcessId, process.StartTime, 10000);
    }

    // The test's child program (Tests/Platform/dvPlatformTestChild.cpp), copied into the sandbox's
    // program files under aName.
    std::string InstallChild(const std::string& aName,
                             const std::string& aFolder = "Program Files/Test") const {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(FRoot) / aFolder;
        fs::create_directories(folder);
        const fs::path program = folder / aName;
        fs::copy_file(DV_TEST_CHILD, program, fs::copy_options::overwrite_existing);
        return program.string();
    }

    TdvTempFolder FFolder;
    std::string FRoot;
    std::unique_ptr<TdvPlatform> FPlatform;
};

// The test's child program copied outside the sandbox at aFolder / "root".
inline std::string ChildOutsideTheSandbox(const TdvTempFolder& aFolder) {
    std::filesystem::create_directories(aFolder.Path() / "outside");
    std::filesystem::copy_file(DV_TEST_CHILD, aFolder.Path() / "outside/child.exe");
    return aFolder / "outside/child.exe";
}
