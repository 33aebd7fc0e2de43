// dvtool device on this machine: the facts as JSON, and the same hardware identifier every run.

#include "dvTempFolderTest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

class DvtoolDeviceTest : public TempFolderTest {
protected:
    // The JSON dvtool device prints with its sandbox under aRoot; null when it fails.
    nlohmann::json Device(const std::string& aRoot) {
        const std::string command = "DRAVELO_SETTINGS='" + Path("no-settings.ini") + "' '" + DVTOOL_PATH +
                                    "' device --sandbox-root '" + aRoot + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return nullptr;
        std::string out;
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            out.append(buffer, got);
        const int status = pclose(pipe);
        EXPECT_EQ(status, 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }
};

TEST_F(DvtoolDeviceTest, PrintsTheFactsAndAStableIdentifier) {
    const nlohmann::json first = Device(Path("first"));
    ASSERT_TRUE(first.is_object());
    const std::string id = first.value("HardwareID", "");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}"))) << id;
    EXPECT_FALSE(first["Device"].value("Name", "").empty());
    EXPECT_EQ(first["Device"].value("OSType", ""), "kzostLinux");
    bool loopback = false;
    for (const auto& adapter : first["Adapters"])
        loopback = loopback || adapter.value("ConnectionName", "") == "lo";
    EXPECT_TRUE(loopback);

    // Kept in the sandbox's system folder; a second run without the file finds the same.
    std::ifstream file(Path("first/Windows/System32/kzrHardware.id"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), id);
    const nlohmann::json second = Device(Path("second"));
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(second.value("HardwareID", ""), id);
}

} // namespace
