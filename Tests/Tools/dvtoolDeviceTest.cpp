// dvtool device on this machine: the facts as JSON, and the same hardware identifier every run.

#include "dvRecord.h"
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
    nlohmann::json Device(const std::string& aRoot, const std::string& aOptions = "") {
        const std::string command = "DRAVELO_SETTINGS='" + Path("no-settings.ini") + "' '" + DVTOOL_PATH +
                                    "' device " + aOptions + " --sandbox-root '" + aRoot + "' 2>/dev/null";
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

// The printable form back to the code text: \xNN is the byte NN.
std::string Unescape(const std::string& aText) {
    std::string code;
    for (size_t i = 0; i < aText.size(); ++i) {
        if (aText[i] == '\\' && i + 3 < aText.size() && aText[i + 1] == 'x') {
            code += static_cast<char>(std::stoi(aText.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        code += aText[i];
    }
    return code;
}

TEST_F(DvtoolDeviceTest, CodeShowsTheLoginRecordOfTheseFacts) {
    const nlohmann::json facts = Device(Path("code"), "--code");
    ASSERT_TRUE(facts.is_object());
    const std::string printable = facts.value("LoginCode", "");
    for (const char c : printable)
        ASSERT_TRUE(c >= 0x20 && c < 0x7F) << printable;
    const TRtcRecord login = TRtcRecord::FromCode(Unescape(printable));
    for (const char* key : {"dt", "ci", "l", "o"}) {
        ASSERT_NE(login.Find(key), nullptr) << key;
        EXPECT_TRUE(login.Find(key)->isNull()) << key;
    }
    ASSERT_NE(login.asRecord("d"), nullptr);
    EXPECT_EQ(login.asRecord("d")->asWideString("n"), facts["Device"].value("Name", ""));
    EXPECT_EQ(login.asRecord("d")->asString("h"), facts.value("HardwareID", ""));
    ASSERT_NE(login.asRecord("s"), nullptr);
    EXPECT_EQ(login.asRecord("s")->asInteger("ct"), 2); // the account client's manager role
    EXPECT_EQ(login.asRecord("na")->asArray("nal")->Count(), facts["Adapters"].size());

    // Without the option, no login record.
    EXPECT_FALSE(Device(Path("plain")).contains("LoginCode"));
}

} // namespace
