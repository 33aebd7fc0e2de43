/*
 * Builds the process's settings from the defaults, a settings file, environment variables and
 * command-line options, each applied over the one before. One table of settable entries ties each
 * option name to its environment variable, help text, target string and check. The file reader and
 * CLI11 both use that table, so both accept the same values. Ports and platform are kept as text
 * while parsing and converted once parsing succeeds. Parse then installs the result with
 * dvSetSettings.
 */
#include "dvSettings.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

// Function-local static: default-constructed on first use. dvSetSettings overwrites it by
// assignment.
TdvSettings& CurrentSettings() {
    static TdvSettings settings;
    return settings;
}

// A variable that is set but empty counts as unset and yields aFallback.
std::string EnvOr(const char* aName, const std::string& aFallback) {
    const char* value = std::getenv(aName);
    return value && *value ? std::string(value) : aFallback;
}

// Text that is all whitespace gives an empty string. Otherwise both ends are cut, so "  a b \r\n"
// gives "a b".
std::string Trim(const std::string& aText) {
    const size_t first = aText.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return aText.substr(first, aText.find_last_not_of(" \t\r\n") - first + 1);
}

// The digit-only check rejects signs and spaces. The five-character limit keeps stoul from
// overflowing. The range check then rejects "0" and "65536".
bool ParsePort(const std::string& aText, uint16_t& aPort) {
    if (aText.empty() || aText.size() > 5 || aText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(aText);
    if (value == 0 || value > 65535)
        return false;
    aPort = static_cast<uint16_t>(value);
    return true;
}

// A colon is not among the allowed characters, so a host can never hold one and dvSplitHostPort
// can split at the last colon.
bool IsPlainHost(const std::string& aHost) {
    if (aHost.empty() || aHost.size() > 253)
        return false;
    for (char c : aHost)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

// Exactly 8 characters from '!' to '~', so spaces and control characters are refused.
bool IsKeyText(const std::string& aText) {
    if (aText.size() != 8)
        return false;
    for (char c : aText)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

// Checks follow CLI11's convention: an empty string passes and any other text is the error.
std::string CheckHost(const std::string& aText) {
    std::string host;
    uint16_t port = 0;
    return dvSplitHostPort(aText, host, port) ? std::string() : "expected host or host:port";
}

// "80,443" is checked as "80" then "443". A trailing or doubled comma produces an empty item,
// which ParsePort rejects.
std::string CheckPortList(const std::string& aText) {
    if (aText.empty())
        return "expected a comma-separated list of ports";
    size_t start = 0;
    while (start <= aText.size()) {
        const size_t comma = aText.find(',', start);
        const std::string item =
            aText.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint16_t port = 0;
        if (!ParsePort(item, port))
            return "expected a comma-separated list of ports from 1 to 65535";
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return {};
}

// Nothing is checked here. It relies on CheckPortList having passed, and an item that fails to
// parse would be stored as 0.
std::vector<uint16_t> ParsePortList(const std::string& aText) {
    std::vector<uint16_t> ports;
    size_t start = 0;
    while (true) {
        const size_t comma = aText.find(',', start);
        uint16_t port = 0;
        ParsePort(aText.substr(start, comma == std::string::npos ? std::string::npos : comma - start), port);
        ports.push_back(port);
        if (comma == std::string::npos)
            return ports;
        start = comma + 1;
    }
}

// The inverse of ParsePortList: {80, 443} gives "80,443", the form the port option and the file
// use.
std::string JoinPorts(const std::vector<uint16_t>& aPorts) {
    std::string text;
    for (uint16_t port : aPorts)
        text += (text.empty() ? "" : ",") + std::to_string(port);
    return text;
}

} // namespace

// Follows the XDG convention: XDG_DATA_HOME, else $HOME/.local/share, else /tmp/.local/share.
std::string TdvSettings::DefaultSandboxRoot() {
    const std::string data = EnvOr("XDG_DATA_HOME", EnvOr("HOME", "/tmp") + "/.local/share");
    return data + "/dravelo/sandbox";
}

std::string TdvSettings::DefaultSettingsFile() {
    const std::string config = EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "/tmp") + "/.config");
    return config + "/dravelo/settings.ini";
}

const TdvSettings& dvSettings() {
    return CurrentSettings();
}

void dvSetSettings(const TdvSettings& aSettings) {
    CurrentSettings() = aSettings;
}

// "example.org:8080" splits into host and port 8080. Without a colon, aPort keeps its value, so
// the caller's default port stands.
bool dvSplitHostPort(const std::string& aText, std::string& aHost, uint16_t& aPort) {
    const size_t colon = aText.rfind(':');
    if (colon == std::string::npos) {
        if (!IsPlainHost(aText))
            return false;
        aHost = aText;
        return true;
    }
    uint16_t port = 0;
    const std::string host = aText.substr(0, colon);
    if (!IsPlainHost(host) || !ParsePort(aText.substr(colon + 1), port))
        return false;
    aHost = host;
    aPort = port;
    return true;
}

// Ports and platform are bound as strings so that the command line and the file can both write
// plain text into them.
TdvSettingsCommandLine::TdvSettingsCommandLine(CLI::App& aApp, const TdvSettings& aDefaults)
    : FApp(aApp), FSettings(aDefaults), FPortsText(JoinPorts(aDefaults.AccountPorts)),
      FPlatformText(aDefaults.Platform == TdvPlatformKind::pkPosix ? "posix" : "sandbox") {
    const auto keyCheck = [](const std::string& v) {
        return IsKeyText(v) ? std::string() : std::string("expected 8 printable ASCII characters");
    };
    const auto folderCheck = [](const std::string& v) {
        return v.empty() ? std::string("expected a folder") : std::string();
    };
    const auto platformCheck = [](const std::string& v) {
        return v == "sandbox" || v == "posix" ? std::string() : std::string("expected sandbox or posix");
    };
    FSettable = {
        {"download-host", "DRAVELO_DOWNLOAD_HOST", "Server of the downloads (host or host:port)",
         &FSettings.DownloadHost, CheckHost},
        {"account-host", "DRAVELO_ACCOUNT_HOST", "Account service host", &FSettings.AccountHost, CheckHost},
        {"account-ports", "DRAVELO_ACCOUNT_PORTS", "Account service ports, tried in order", &FPortsText,
         CheckPortList},
        {"file-scramble-key", "DRAVELO_FILE_SCRAMBLE_KEY", "Key of the scrambled files (8 characters)",
         &FSettings.FileScrambleKey, keyCheck},
        {"gate-key-constant", "DRAVELO_GATE_KEY_CONSTANT",
         "Constant the gateway primary key is derived from (8 characters)", &FSettings.GateKeyConstant,
         keyCheck},
        {"platform", "DRAVELO_PLATFORM", "Platform layer: sandbox or posix", &FPlatformText, platformCheck},
        {"sandbox-root", "DRAVELO_SANDBOX_ROOT", "Folder that holds every change of the sandbox platform",
         &FSettings.SandboxRoot, folderCheck},
    };
    // The settings file is chosen by SettingsFileOf before parsing. Binding it here only makes the
    // option known and shows its default in help.
    FApp.add_option("--settings", FSettings.SettingsFile,
                    "Settings file of key = value lines (DRAVELO_SETTINGS)")
        ->capture_default_str();
    for (const auto& setting : FSettable) {
        auto* option = FApp.add_option("--" + setting.Name, *setting.Target, setting.Help)
                           ->envname(setting.Variable)
                           ->check(setting.Check);
        // The two keys' defaults are not captured, so help does not print them.
        if (setting.Name != "file-scramble-key" && setting.Name != "gate-key-constant")
            option->capture_default_str();
    }
    FApp.fallthrough();
}

// Scans argv before CLI11 parses it, because the file must be read first. Precedence:
// DRAVELO_SETTINGS, else the default, overridden by each --settings on the command line, so the
// last one wins.
std::string TdvSettingsCommandLine::SettingsFileOf(int aArgc, const char* const* aArgv) const {
    std::string file = EnvOr("DRAVELO_SETTINGS", FSettings.SettingsFile);
    for (int i = 1; i < aArgc; ++i) {
        const std::string arg = aArgv[i];
        if (arg == "--settings" && i + 1 < aArgc)
            file = aArgv[i + 1];
        else if (arg.rfind("--settings=", 0) == 0)
            file = arg.substr(11);
    }
    return file;
}

// A file that cannot be opened is not an error. Otherwise the first bad line stops the read, with
// its file and line number in the message. Values go through the same checks as options, after one
// pair of enclosing quotes is stripped: account-ports = "80,443" stores 80,443.
std::string TdvSettingsCommandLine::ReadSettingsFile(const std::string& aFile) {
    std::ifstream in(aFile);
    if (!in)
        return {}; // no settings file: the defaults stand
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#' || text[0] == ';' || text[0] == '[')
            continue;
        const size_t equals = text.find('=');
        const std::string where = aFile + " line " + std::to_string(number) + ": ";
        if (equals == std::string::npos)
            return where + "expected key = value";
        const std::string key = Trim(text.substr(0, equals));
        std::string value = Trim(text.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        const auto setting = std::find_if(FSettable.begin(), FSettable.end(),
                                          [&](const TSettable& s) { return s.Name == key; });
        if (setting == FSettable.end())
            return where + "unknown setting '" + key + "'";
        if (const std::string error = setting->Check(value); !error.empty())
            return where + key + ": " + error;
        *setting->Target = value;
    }
    return {};
}

// The file is read first and written into the targets. CLI11 then overwrites those with
// environment values and command-line options.
std::string TdvSettingsCommandLine::TryParse(int aArgc, const char* const* aArgv) {
    FSettings.SettingsFile = SettingsFileOf(aArgc, aArgv);
    if (const std::string error = ReadSettingsFile(FSettings.SettingsFile); !error.empty())
        return error;
    try {
        FApp.parse(aArgc, aArgv);
    } catch (const CLI::CallForHelp& e) {
        FApp.exit(e);
        return "help";
    } catch (const CLI::CallForAllHelp& e) {
        FApp.exit(e);
        return "help";
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    // Safe to parse without checks: the port text came from the defaults or passed CheckPortList,
    // and the platform text passed platformCheck.
    FSettings.AccountPorts = ParsePortList(FPortsText);
    FSettings.Platform = FPlatformText == "posix" ? TdvPlatformKind::pkPosix : TdvPlatformKind::pkSandbox;
    return {};
}

// Help exits with 0 and an error with 2. The settings are installed only when parsing succeeded.
void TdvSettingsCommandLine::Parse(int aArgc, const char* const* aArgv) {
    const std::string error = TryParse(aArgc, aArgv);
    if (error == "help")
        std::exit(0);
    if (!error.empty()) {
        std::cerr << FApp.get_name() << ": " << error << '\n';
        std::exit(2);
    }
    dvSetSettings(FSettings);
}
