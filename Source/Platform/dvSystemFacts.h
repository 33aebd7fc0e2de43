#pragma once
// Facts about this computer and the session the program runs in: name, operating system, signed-in
// user, power, host address, and the management queries (the system's query service over classes of
// objects such as network adapters, firmware and processors). Read-only: nothing here changes the
// system. Every operation may be called from any thread; none raises except Query.
//
// The answers mirror what the Windows functions give, so that the device facts are gathered the same
// way everywhere; each platform maps its own facts onto them.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

enum class TdvOSKind { okUnknown, okWindows, okMacOS, okIOS, okAndroid, okWinRT, okLinux };
enum class TdvCpuArchitecture { caUnknown, caIntel32, caIntel64, caArm32, caArm64 };

struct TdvOSPlatform {
    TdvOSKind Kind = TdvOSKind::okUnknown;
    TdvCpuArchitecture Architecture = TdvCpuArchitecture::caUnknown;
};

struct TdvOSVersion {
    int Major = 0;
    int Minor = 0;
    int Build = 0;
    int ServicePackMajor = 0;
    int ServicePackMinor = 0;
};

// A user account as the system names it.
struct TdvAccountName {
    std::string Domain;
    std::string User;
};

struct TdvHostAddress {
    // False when the sockets library could not be started.
    bool SocketsAvailable = true;
    // The first IPv4 address of the host name in dotted form; none when it does not resolve.
    std::optional<std::string> Address;
};

// ---- Management queries

// One property of one object as the query component gives it: its value as text, or none for a null.
// A list value is given as the component writes lists: {"first", "second"}.
struct TdvQueryProperty {
    std::string Name;
    std::optional<std::string> Value;
};
using TdvQueryObject = std::vector<TdvQueryProperty>;
// The objects found, each with the selected properties (and the class's key properties) in order.
using TdvQueryResult = std::vector<TdvQueryObject>;

// A query that did not run: bad text, an unknown namespace or class, a property the class lacks, or
// the service itself failing.
class EdvQueryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The namespace every query of the program runs against.
inline constexpr const char* kdvQueryNamespace = "root\\cimv2";

class TdvSystemFacts {
public:
    virtual ~TdvSystemFacts() = default;

    // The computer's own (short) name; none when it cannot be read.
    virtual std::optional<std::string> ComputerName() const = 0;
    // The description the administrator gave the computer; empty when none.
    virtual std::string ComputerDescription() const = 0;
    virtual TdvOSPlatform OSPlatform() const = 0;
    virtual TdvOSVersion OSVersion() const = 0;

    // Runs a query in the system's query language against aNamespace. The component does any
    // per-thread set-up it needs itself. Raises EdvQueryError.
    virtual TdvQueryResult Query(const std::string& aNamespace, const std::string& aQuery) const = 0;

    // The session functions (active console session, session user, process session, shell owner)
    // exist on this system.
    virtual bool HasSessionFunctions() const = 0;
    virtual uint32_t ActiveConsoleSessionId() const = 0;
    // The user signed in to the session: empty when nobody is; none when the question fails.
    virtual std::optional<std::string> SessionUserName(uint32_t aSession) const = 0;
    // The account the process runs under; none when it cannot be read.
    virtual std::optional<std::string> ProcessUserName() const = 0;
    // The full name of a local account; none when unknown.
    virtual std::optional<std::string> AccountFullName(const std::string& aUserName) const = 0;
    // The session number of this process.
    virtual uint32_t ProcessSessionId() const = 0;
    // The owner of the desktop shell running in a session; none when there is none or it cannot be
    // read.
    virtual std::optional<TdvAccountName> ShellOwner(uint32_t aSession) const = 0;
    // The process's command line: the program, then each argument.
    virtual std::vector<std::string> CommandLine() const = 0;

    // The system reports a system battery (a laptop); none when the power status cannot be read.
    virtual std::optional<bool> HasSystemBattery() const = 0;
    virtual TdvHostAddress HostAddress() const = 0;
};

// The facts of the system the program runs on (the real machine; the sandbox uses them too).
std::unique_ptr<TdvSystemFacts> dvCreateNativeFacts();
