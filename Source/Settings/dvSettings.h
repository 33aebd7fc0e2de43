#pragma once
// Process-wide settings shared by the wizard, the tools, the stand-in programs and the peer.
// Order of precedence: built-in defaults, the settings file, DRAVELO_* environment variables,
// command-line options.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

enum class TdvPlatformKind { pkSandbox, pkPosix };

struct TdvSettings {
    // host or host:port of the server that serves /tools/
    std::string DownloadHost = "127.0.0.1:27400";
    // the account service's gateway, tried on AccountPorts in order
    std::string AccountHost = "127.0.0.1";
    std::vector<uint16_t> AccountPorts{27400, 8080};
    // key of every scrambled file and of the remembered password
    std::string FileScrambleKey = "qx5203tv";
    // the gateway primary key is derived from this constant; the gateway must use the same one
    std::string GateKeyConstant = "dRv7Gk26";
    TdvPlatformKind Platform = TdvPlatformKind::pkSandbox;
    std::string SandboxRoot = DefaultSandboxRoot();
    std::string SettingsFile = DefaultSettingsFile();

    static std::string DefaultSandboxRoot();
    static std::string DefaultSettingsFile();
};

// The settings in force. Set once at start-up, before any thread starts; read-only afterwards.
const TdvSettings& dvSettings();
void dvSetSettings(const TdvSettings& aSettings);

// Binds the shared options (and the settings file, read before the environment) to a program's command line.
// Programs add their own options and subcommands to App() before parsing.
class TdvSettingsCommandLine {
public:
    explicit TdvSettingsCommandLine(CLI::App& aApp, const TdvSettings& aDefaults = TdvSettings());
    TdvSettingsCommandLine(const TdvSettingsCommandLine&) = delete;
    TdvSettingsCommandLine& operator=(const TdvSettingsCommandLine&) = delete;

    // Parses and checks; returns the one-line error, or an empty text when the settings are good.
    // Help is reported as the error text "help" after it has been printed.
    std::string TryParse(int aArgc, const char* const* aArgv);
    // Parses, checks and puts the settings in force. Help exits 0; an unknown option or a malformed
    // value prints one line to standard error and exits 2.
    void Parse(int aArgc, const char* const* aArgv);

    const TdvSettings& Settings() const { return FSettings; }
    CLI::App& App() { return FApp; }

private:
    // A setting that the file, the environment and the command line can give, as text.
    struct TSettable {
        std::string Name;
        std::string Variable;
        std::string Help;
        std::string* Target;
        std::function<std::string(const std::string&)> Check;
    };

    std::string SettingsFileOf(int aArgc, const char* const* aArgv) const;
    std::string ReadSettingsFile(const std::string& aFile);

    CLI::App& FApp;
    TdvSettings FSettings;
    std::string FPortsText;
    std::string FPlatformText;
    std::vector<TSettable> FSettable;
};

// Splits "host" or "host:port"; returns false for a malformed text. aPort stays as given when the
// text names no port.
bool dvSplitHostPort(const std::string& aText, std::string& aHost, uint16_t& aPort);
