/*
 * Tests how TdvSettingsCommandLine layers settings: defaults, then a settings file, then
 * environment variables, then command-line options, with later sources winning. Every case clears
 * the known variables and points the settings variable at a file that does not exist in a
 * per-process temporary folder. Parse runs the real CLI11 app and returns its error text, which
 * must be empty on success and one line on failure. dvSplitHostPort is checked separately.
 */
#include "Settings/dvSettings.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Every case starts from a clean environment and a settings file that does not exist.
class SettingsTest : public ::testing::Test {
protected:
    // Clearing first keeps values from the outer environment out of every case. The process id
    // keeps concurrent runs apart.
    void SetUp() override {
        for (const char* name : kVariables)
            unsetenv(name);
        FFolder = std::filesystem::temp_directory_path() / ("dvSettingsTest-" + std::to_string(getpid()));
        std::filesystem::create_directories(FFolder);
        // A settings file that does not exist must not be an error, as the defaults case shows.
        setenv("DRAVELO_SETTINGS", (FFolder / "missing.ini").c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : kVariables)
            unsetenv(name);
        std::filesystem::remove_all(FFolder);
    }

    // Parses the arguments; returns the error text, empty on success.
    std::string Parse(std::vector<std::string> aArgs, TdvSettings& aOut) {
        CLI::App app("test", "test");
        TdvSettingsCommandLine commandLine(app);
        // The program name goes first, as in a real argv.
        aArgs.insert(aArgs.begin(), "test");
        // These pointers point into aArgs, which is not changed again before parsing.
        std::vector<const char*> argv;
        for (const auto& arg : aArgs)
            argv.push_back(arg.c_str());
        const std::string error = commandLine.TryParse(static_cast<int>(argv.size()), argv.data());
        // The settings are copied out even when parsing failed.
        aOut = commandLine.Settings();
        return error;
    }

    // Every variable the settings read must be listed here, or a value from outside could leak
    // into a case.
    static constexpr const char* kVariables[] = {"DRAVELO_SETTINGS",          "DRAVELO_DOWNLOAD_HOST",
                                                 "DRAVELO_ACCOUNT_HOST",      "DRAVELO_ACCOUNT_PORTS",
                                                 "DRAVELO_FILE_SCRAMBLE_KEY", "DRAVELO_GATE_KEY_CONSTANT",
                                                 "DRAVELO_PLATFORM",          "DRAVELO_SANDBOX_ROOT"};
    std::filesystem::path FFolder;
};

TEST_F(SettingsTest, DefaultsApplyWhenNothingIsGiven) {
    TdvSettings settings;
    ASSERT_EQ(Parse({}, settings), "");
    EXPECT_EQ(settings.FileScrambleKey, "qx5203tv");
    EXPECT_EQ(settings.AccountPorts, (std::vector<uint16_t>{27400, 8080}));
    EXPECT_EQ(settings.AccountHost, "127.0.0.1");
    EXPECT_EQ(settings.Platform, TdvPlatformKind::pkSandbox);
}

// The file sets the host, ports, download host and platform. The environment overrides the host
// and ports, and the command line overrides the ports again. So the host comes from the
// environment, the ports from the command line, and the rest from the file.
TEST_F(SettingsTest, FileThenEnvironmentThenCommandLine) {
    const auto file = FFolder / "settings.ini";
    // The port list is quoted so the comma-separated value reads as one string.
    std::ofstream(file) << "account-host = file.example\naccount-ports = \"1000,2000\"\n"
                           "download-host = files.example:81\nplatform = posix\n";
    setenv("DRAVELO_SETTINGS", file.c_str(), 1);
    setenv("DRAVELO_ACCOUNT_HOST", "env.example", 1);
    setenv("DRAVELO_ACCOUNT_PORTS", "3000", 1);

    TdvSettings settings;
    ASSERT_EQ(Parse({"--account-ports", "4000,5000"}, settings), "");
    EXPECT_EQ(settings.AccountHost, "env.example");
    EXPECT_EQ(settings.AccountPorts, (std::vector<uint16_t>{4000, 5000}));
    EXPECT_EQ(settings.DownloadHost, "files.example:81");
    EXPECT_EQ(settings.Platform, TdvPlatformKind::pkPosix);
}

TEST_F(SettingsTest, MalformedValuesAreRefusedWithOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--unknown-option"},
        {"--account-ports", "0"},
        {"--account-ports", "80,,81"},
        {"--account-ports", "70000"},
        {"--download-host", "bad host"},
        {"--download-host", "host:port"},
        {"--file-scramble-key", "short"},
        {"--gate-key-constant", "waytoolongkey"},
        {"--platform", "windows"},
        {"--sandbox-root", ""},
    };
    // Each case is parsed on its own, with fresh settings.
    for (const auto& args : cases) {
        TdvSettings settings;
        const std::string error = Parse(args, settings);
        EXPECT_FALSE(error.empty()) << args.front();
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(SettingsTest, MalformedEnvironmentValueIsRefused) {
    // The environment value goes through the same checks, so a semicolon separator is refused.
    setenv("DRAVELO_ACCOUNT_PORTS", "27400;8080", 1);
    TdvSettings settings;
    EXPECT_NE(Parse({}, settings), "");
}

TEST_F(SettingsTest, UnknownKeyInSettingsFileIsRefused) {
    const auto file = FFolder / "settings.ini";
    std::ofstream(file) << "no-such-setting = 1\n";
    TdvSettings settings;
    // The file is named with --settings here rather than through the environment.
    EXPECT_NE(Parse({"--settings", file.string()}, settings), "");
}

// The port starts at 7 and the host empty. A refused text must leave both untouched, and a text
// without a port must keep 7. For example, "host:65536" is over the 16-bit range and is refused,
// while "example.com" keeps port 7.
TEST(HostPort, SplitsHostAndOptionalPort) {
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        uint16_t port;
    };
    const std::vector<Case> cases = {
        {"example.com", true, "example.com", 7},
        {"example.com:8080", true, "example.com", 8080},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"", false, "", 7},
        {":80", false, "", 7},
        {"host:", false, "", 7},
        {"host:65536", false, "", 7},
        {"a/b:80", false, "", 7},
    };
    for (const auto& c : cases) {
        std::string host;
        uint16_t port = 7;
        EXPECT_EQ(dvSplitHostPort(c.text, host, port), c.ok) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

} // namespace
