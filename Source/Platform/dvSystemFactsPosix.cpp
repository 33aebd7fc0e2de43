/*
 * Gathers system facts on Linux-style systems from procfs, sysfs, logind session files, utmp, the
 * passwd database, uname and getifaddrs, and presents some of them as rows of Windows management
 * classes. The text readers near the end each parse one source's format from plain text, so they
 * need no file access; the builders in the anonymous namespace feed them file contents. Queries go
 * through TdvPosixFacts::Query, which checks the namespace and hands ClassOf to dvRunFactsQuery.
 * ClassOf builds its table afresh from live reads each time it is called. State kept across calls
 * is limited to the PCI name cache and the mutex around the utmp walk.
 */
#include "dvSystemFactsPosix.h"

#include "dvFactsQuery.h"
#include "dvFileRead.h"
#include "dvPlatformPath.h"
#include "dvProcessFacts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmpx.h>

namespace fs = std::filesystem;

namespace {

// ---- Small text and file helpers

std::string Trim(const std::string& aText) {
    // first points at the first non-space character; last is a reverse iterator whose base()
    // points one past the last non-space character.
    const auto first =
        std::find_if_not(aText.begin(), aText.end(), [](unsigned char c) { return std::isspace(c); });
    const auto last =
        std::find_if_not(aText.rbegin(), aText.rend(), [](unsigned char c) { return std::isspace(c); });
    // For an empty or all-space text, first is end() and last.base() is begin(), so the test fails
    // and an empty string is returned.
    return first < last.base() ? std::string(first, last.base()) : std::string();
}

// Case is changed byte by byte through unsigned char, which keeps tolower and toupper defined for
// bytes above 127; multibyte text is not case-mapped.
std::string Lower(std::string aText) {
    for (char& c : aText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return aText;
}

std::string Upper(std::string aText) {
    for (char& c : aText)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return aText;
}

// A one-line sysfs or procfs value, trimmed; none when unreadable.
std::optional<std::string> ReadValue(const std::string& aPath) {
    std::optional<std::string> text = dvTryReadWholeFile(aPath);
    if (!text)
        return std::nullopt;
    return Trim(*text);
}

// A missing or unreadable file gives aDefault, which is empty unless one is passed.
std::string ReadValueOr(const std::string& aPath, const std::string& aDefault = {}) {
    return ReadValue(aPath).value_or(aDefault);
}

// Accepts only text that std::stoll consumes entirely in the given base, so "12abc", an empty file
// or a value beyond long long range (stoll throws) gives none. With base 16 a leading "0x" is
// accepted, e.g. "0x1003" reads as 4099.
std::optional<int64_t> ReadNumber(const std::string& aPath, int aBase = 10) {
    const std::optional<std::string> text = ReadValue(aPath);
    if (!text || text->empty())
        return std::nullopt;
    try {
        size_t used = 0;
        const long long value = std::stoll(*text, &used, aBase);
        if (used != text->size())
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// getline yields an empty part between two adjacent separators but none after a trailing one, so
// "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> Split(const std::string& aText, char aSeparator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(aText);
    while (std::getline(stream, part, aSeparator))
        parts.push_back(part);
    return parts;
}

std::string HostNameText() {
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps the final zero in place, so the name stays
    // terminated even if gethostname truncates it; a failing call gives an empty string.
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return name;
}

// ---- Accounts

struct TPasswdEntry {
    std::string Name;
    std::string Gecos;
};

template <class TLookup>
std::optional<TPasswdEntry> LookUpAccount(TLookup aLookup) {
    // The buffer has a fixed 16 KiB; a record that does not fit makes the reentrant call fail,
    // which is reported as no account, the same as a missing user.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero result is not enough: found stays null when no entry matches.
    if (aLookup(&entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    // Null name or GECOS pointers become empty strings.
    return TPasswdEntry{found->pw_name ? found->pw_name : "", found->pw_gecos ? found->pw_gecos : ""};
}

// ---- Sessions

const char* const kLogindSessions = "/run/systemd/sessions";

struct TLogindSession {
    std::string Id;
    std::map<std::string, std::string> Fields;
};

// Every readable file under the sessions folder except ".ref" files becomes one session, named by
// its file name, with its KEY=value lines parsed. A folder that cannot be opened gives no
// sessions, because the error_code form of the iterator then starts at its end.
std::vector<TLogindSession> LogindSessions() {
    std::vector<TLogindSession> sessions;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kLogindSessions, error)) {
        const std::optional<std::string> text = dvTryReadWholeFile(dvPathText(entry.path()));
        if (text && entry.path().extension() != ".ref")
            sessions.push_back({dvPathText(entry.path().filename()), dvParseShellAssignments(*text)});
    }
    // Sorting by Id keeps the order the same between calls; the comparison is on text, so "10"
    // comes before "2".
    std::sort(sessions.begin(), sessions.end(),
              [](const TLogindSession& a, const TLogindSession& b) { return a.Id < b.Id; });
    return sessions;
}

// Returns the first session in that order whose SEAT is seat0 and whose ACTIVE is 1; absent fields
// compare as empty text.
std::optional<TLogindSession> ActiveSeatSession() {
    for (TLogindSession& session : LogindSessions()) {
        const auto field = [&](const char* aKey) {
            const auto it = session.Fields.find(aKey);
            return it == session.Fields.end() ? std::string() : it->second;
        };
        if (field("SEAT") == "seat0" && field("ACTIVE") == "1")
            return std::move(session);
    }
    return std::nullopt;
}

// Console lines are "console", anything starting with "seat", "tty" followed only by digits, or
// ":" followed only by digits. So "tty2" and ":0" match, while "ttyS0", "pts/3" and ":0.0" do not.
bool IsConsoleLine(const std::string& aLine) {
    if (aLine == "console" || aLine.rfind("seat", 0) == 0)
        return true;
    // digitsAfter also requires at least one character after the prefix, so a bare "tty" or ":"
    // fails.
    const auto digitsAfter = [&](size_t aAt) {
        return aLine.size() > aAt &&
               std::all_of(aLine.begin() + static_cast<std::ptrdiff_t>(aAt), aLine.end(),
                           [](unsigned char c) { return std::isdigit(c); });
    };
    return (aLine.rfind("tty", 0) == 0 && digitsAfter(3)) || (aLine.rfind(":", 0) == 0 && digitsAfter(1));
}

// The first user signed in on a console according to utmp; the walk is not thread-safe in libc.
std::optional<std::string> UtmpConsoleUser() {
    // The static mutex serialises the whole setutxent, getutxent and endutxent walk, because
    // getutxent reads through one cursor shared by the process.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::optional<std::string> user;
    setutxent();
    while (const utmpx* entry = getutxent()) {
        if (entry->ut_type != USER_PROCESS)
            continue;
        // ut_line and ut_user are fixed-size fields that need not be zero-terminated, so strnlen
        // bounds each copy by its field size.
        const std::string line(entry->ut_line, strnlen(entry->ut_line, sizeof(entry->ut_line)));
        if (IsConsoleLine(line)) {
            user = std::string(entry->ut_user, strnlen(entry->ut_user, sizeof(entry->ut_user)));
            break;
        }
    }
    // endutxent runs after both the break and the end of the entries, so every walk closes the
    // database.
    endutxent();
    return user;
}

// ---- Network interfaces

struct TInterface {
    // Name is the key that joins the sysfs folder with the getifaddrs entries of the same
    // interface.
    std::string Name;
    int64_t Index = 0;
    unsigned Flags = 0;
    // HasFlags records that getifaddrs supplied Flags, so the sysfs flags file is only a fallback.
    bool HasFlags = false;
    // Type holds the sysfs numeric type, or -1 when that file is unreadable.
    int64_t Type = -1;
    std::string Mac;
    std::vector<std::pair<std::string, std::string>> IPv4; // address, mask
    std::vector<std::pair<std::string, std::string>> IPv6; // address, prefix length
    // Physical is set only when the interface has a device link in sysfs; Driver, Manufacturer and
    // Product can be filled only then.
    bool Physical = false;
    std::string Manufacturer;
    std::string Product;
    std::string Driver;
    std::string OperState;

    // Either the IFF_LOOPBACK flag or the sysfs type marks a loopback; this test drives the sort
    // order and the DNS column.
    bool IsLoopback() const { return (Flags & IFF_LOOPBACK) != 0 || Type == 772; }
};

const std::string kNetFolder = "/sys/class/net/";

// Counts the set bits across the 16 mask bytes, so a mask of eight 0xff bytes followed by zeros
// gives "64". A null or non-IPv6 mask gives an empty text.
std::string PrefixLength(const sockaddr* aMask) {
    if (!aMask || aMask->sa_family != AF_INET6)
        return {};
    const auto* bytes = reinterpret_cast<const sockaddr_in6*>(aMask)->sin6_addr.s6_addr;
    int bits = 0;
    for (int i = 0; i < 16; ++i)
        bits += __builtin_popcount(bytes[i]);
    return std::to_string(bits);
}

// A null pointer or another family gives an empty string, because the buffer starts zeroed and
// inet_ntop is not called.
std::string AddressText(const sockaddr* aAddress) {
    char text[INET6_ADDRSTRLEN] = {};
    if (aAddress && aAddress->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(aAddress)->sin_addr, text, sizeof(text));
    else if (aAddress && aAddress->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(aAddress)->sin6_addr, text, sizeof(text));
    return text;
}

std::string PciDatabasePath() {
    // The first candidate that exists wins; if none exists the path is empty.
    for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"})
        if (fs::exists(path))
            return path;
    return {};
}

// Looked up once per pair of ids: the database is large.
std::pair<std::string, std::string> PciNames(const std::string& aVendor, const std::string& aDevice) {
    // The cache maps "vendor:device" to the names found, empty pairs included, so a missing
    // database or unknown device is not read again for the same pair. The lock is held while the
    // database is read, so a concurrent lookup waits instead of reading it a second time.
    static std::mutex lock;
    static std::map<std::string, std::pair<std::string, std::string>> known;
    const std::string key = aVendor + ":" + aDevice;
    std::lock_guard<std::mutex> guard(lock);
    const auto it = known.find(key);
    if (it != known.end())
        return it->second;
    const std::string path = PciDatabasePath();
    const std::optional<std::string> database = path.empty() ? std::nullopt : dvTryReadWholeFile(path);
    return known[key] =
               database ? dvLookupPciIds(*database, aVendor, aDevice) : std::pair<std::string, std::string>();
}

// Brings sysfs id text into the form dvLookupPciIds compares against, e.g. " 0x10EC\n" becomes
// "10ec".
std::string HexId(const std::string& aText) {
    std::string id = Lower(Trim(aText));
    if (id.rfind("0x", 0) == 0)
        id = id.substr(2);
    return id;
}

// Maker and product of the hardware behind an interface: the PCI ids from the database, or the
// names a USB device carries itself.
void ReadHardware(TInterface& aInterface) {
    std::error_code error;
    // canonical fails when there is no device link; such an interface returns here, non-physical
    // and with no driver or names.
    fs::path device = fs::canonical(kNetFolder + aInterface.Name + "/device", error);
    if (error)
        return;
    aInterface.Physical = true;
    // The target name of the driver link is the driver; if the link does not resolve, the filename
    // of the empty path gives an empty name.
    aInterface.Driver = dvPathText(fs::canonical(device / "driver", error).filename());
    // Walks from the device up through its parents until a USB device, marked by an idVendor file,
    // or a PCI device is found; reaching the root leaves the names empty.
    for (; !device.empty() && device != device.root_path(); device = device.parent_path()) {
        const std::string folder = dvPathText(device) + "/";
        if (fs::exists(folder + "idVendor")) {
            aInterface.Manufacturer = ReadValueOr(folder + "manufacturer");
            aInterface.Product = ReadValueOr(folder + "product");
            return;
        }
        // Each canonical call resets error, so a missing subsystem link only skips this level and
        // the walk goes on upward.
        const std::string subsystem = dvPathText(fs::canonical(device / "subsystem", error).filename());
        if (!error && subsystem == "pci") {
            const auto names =
                PciNames(HexId(ReadValueOr(folder + "vendor")), HexId(ReadValueOr(folder + "device")));
            aInterface.Manufacturer = names.first;
            aInterface.Product = names.second;
            return;
        }
    }
}

std::vector<TInterface> ReadInterfaces() {
    // A map keyed by name joins both sources, so an interface seen only in sysfs or only in
    // getifaddrs still gets exactly one entry.
    std::map<std::string, TInterface> byName;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kNetFolder, error))
        byName[dvPathText(entry.path().filename())].Name = dvPathText(entry.path().filename());

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        // getifaddrs gives one item per address plus items without one; all items of a name update
        // the same entry, and the flags of the latest item remain.
        for (const ifaddrs* item = list; item; item = item->ifa_next) {
            if (!item->ifa_name)
                continue;
            TInterface& interface = byName[item->ifa_name];
            interface.Name = item->ifa_name;
            interface.Flags = item->ifa_flags;
            interface.HasFlags = true;
            // A null ifa_addr counts as AF_UNSPEC and adds only flags, no address.
            const int family = item->ifa_addr ? item->ifa_addr->sa_family : AF_UNSPEC;
            if (family == AF_INET)
                interface.IPv4.emplace_back(AddressText(item->ifa_addr), AddressText(item->ifa_netmask));
            else if (family == AF_INET6)
                interface.IPv6.emplace_back(AddressText(item->ifa_addr), PrefixLength(item->ifa_netmask));
        }
        freeifaddrs(list);
    }

    std::vector<TInterface> interfaces;
    for (auto& [name, interface] : byName) {
        const std::string folder = kNetFolder + name + "/";
        // The sysfs ifindex comes first; if_nametoindex is the fallback and gives 0 for an unknown
        // name.
        interface.Index = ReadNumber(folder + "ifindex").value_or(if_nametoindex(name.c_str()));
        interface.Type = ReadNumber(folder + "type").value_or(-1);
        if (!interface.HasFlags)
            interface.Flags = static_cast<unsigned>(ReadNumber(folder + "flags", 16).value_or(0));
        interface.OperState = ReadValueOr(folder + "operstate");
        // Only a nonzero address length means there is a hardware address; its text is
        // upper-cased.
        if (ReadNumber(folder + "addr_len").value_or(0) > 0)
            interface.Mac = Upper(ReadValueOr(folder + "address"));
        ReadHardware(interface);
        interfaces.push_back(std::move(interface));
    }
    // By index as the system numbers them; the loopback last, as it is no adapter to show first.
    std::sort(interfaces.begin(), interfaces.end(), [](const TInterface& a, const TInterface& b) {
        // Loopbacks sort after every other interface; the rest go by ascending Index, and
        // std::sort leaves equal indexes in no set order.
        if (a.IsLoopback() != b.IsLoopback())
            return b.IsLoopback();
        return a.Index < b.Index;
    });
    return interfaces;
}

// The connection status numbers of the query service: 0 disconnected (switched off), 1 connecting,
// 2 connected, 4 hardware not present, 7 media disconnected, 8 authenticating.
int64_t ConnectionStatus(const TInterface& aInterface) {
    // An interface that is not administratively up reports 0 whatever its operational state.
    if (!(aInterface.Flags & IFF_UP))
        return 0;
    const std::string state = aInterface.OperState;
    if (state == "up")
        return 2;
    if (state == "dormant")
        return 8;
    if (state == "notpresent")
        return 4;
    if (state == "testing")
        return 1;
    // With no clear state, IFF_RUNNING decides: set gives connected (2), clear gives media
    // disconnected (7). Every other state, such as "down" or "lowerlayerdown", also gives 7.
    if (state == "unknown" || state.empty())
        return (aInterface.Flags & IFF_RUNNING) ? 2 : 7;
    return 7;
}

// Firsts and Seconds split address pairs into two lists in the same order, so the lists line up by
// position.
std::vector<std::string> Firsts(const std::vector<std::pair<std::string, std::string>>& aPairs) {
    std::vector<std::string> items;
    for (const auto& pair : aPairs)
        items.push_back(pair.first);
    return items;
}

std::vector<std::string> Seconds(const std::vector<std::pair<std::string, std::string>>& aPairs) {
    std::vector<std::string> items;
    for (const auto& pair : aPairs)
        items.push_back(pair.second);
    return items;
}

// An empty list or text becomes a default-constructed TdvFactsValue rather than an empty list or
// string.
TdvFactsValue ListOrNull(std::vector<std::string> aItems) {
    if (aItems.empty())
        return {};
    return aItems;
}

TdvFactsValue TextOrNull(const std::string& aText) {
    if (aText.empty())
        return {};
    return aText;
}

TdvFactsClass NetworkAdapterClass() {
    // Each interface becomes one row; its index appears as text in DeviceID and as a number in
    // Index and InterfaceIndex.
    TdvFactsClass table{"Win32_NetworkAdapter",
                        {"AdapterTypeId", "DeviceID", "Index", "InterfaceIndex", "MACAddress", "Manufacturer",
                         "Name", "NetConnectionID", "NetConnectionStatus", "PhysicalAdapter", "ServiceName"},
                        {"DeviceID"},
                        {}};
    for (const TInterface& interface : ReadInterfaces()) {
        // Only physical interfaces whose sysfs type is 1 get an AdapterTypeId; for the rest that
        // column is not assigned.
        TdvFactsObject& object = table.Add();
        // 0 is Ethernet 802.3; Wi-Fi presents itself as Ethernet too.
        if (interface.Type == 1 && interface.Physical)
            table.At(object, "AdapterTypeId") = int64_t(0);
        table.At(object, "DeviceID") = std::to_string(interface.Index);
        table.At(object, "Index") = interface.Index;
        table.At(object, "InterfaceIndex") = interface.Index;
        table.At(object, "MACAddress") = TextOrNull(interface.Mac);
        table.At(object, "Manufacturer") = TextOrNull(interface.Manufacturer);
        // Name carries the hardware product name, while NetConnectionID carries the interface name
        // itself.
        table.At(object, "Name") = TextOrNull(interface.Product);
        table.At(object, "NetConnectionID") = interface.Name;
        table.At(object, "NetConnectionStatus") = ConnectionStatus(interface);
        table.At(object, "PhysicalAdapter") = interface.Physical;
        table.At(object, "ServiceName") = TextOrNull(interface.Driver);
    }
    return table;
}

TdvGateways ReadGateways() {
    TdvGateways gateways;
    // Missing route files read as empty text and add no gateways; both parsers append into one map
    // keyed by interface name.
    dvParseIPv4Routes(dvTryReadWholeFile("/proc/net/route").value_or(""), gateways);
    dvParseIPv6Routes(dvTryReadWholeFile("/proc/net/ipv6_route").value_or(""), gateways);
    return gateways;
}

TdvFactsClass NetworkAdapterConfigurationClass() {
    TdvFactsClass table{"Win32_NetworkAdapterConfiguration",
                        {"DefaultIPGateway", "Description", "DNSServerSearchOrder", "Index", "InterfaceIndex",
                         "IPAddress", "IPEnabled", "IPSubnet", "MACAddress", "ServiceName"},
                        {"Index"},
                        {}};
    // Gateways and name servers are read once per table, not once per interface.
    const TdvGateways gateways = ReadGateways();
    const std::vector<std::string> servers =
        dvParseResolvConf(dvTryReadWholeFile("/etc/resolv.conf").value_or(""));
    for (const TInterface& interface : ReadInterfaces()) {
        TdvFactsObject& object = table.Add();
        // IPv4 pairs come first, then IPv6, so IPAddress and IPSubnet line up by position: an IPv4
        // entry's subnet is its dotted mask, an IPv6 entry's is its prefix length such as "64".
        std::vector<std::pair<std::string, std::string>> addresses = interface.IPv4;
        addresses.insert(addresses.end(), interface.IPv6.begin(), interface.IPv6.end());
        const auto gateway = gateways.find(interface.Name);
        table.At(object, "DefaultIPGateway") =
            gateway == gateways.end() ? TdvFactsValue() : ListOrNull(gateway->second);
        // The interface name stands in for the description when no product name is known.
        table.At(object, "Description") =
            TextOrNull(interface.Product.empty() ? interface.Name : interface.Product);
        // The resolver serves every interface alike.
        if (!interface.IsLoopback() && !addresses.empty())
            table.At(object, "DNSServerSearchOrder") = ListOrNull(servers);
        table.At(object, "Index") = interface.Index;
        table.At(object, "InterfaceIndex") = interface.Index;
        table.At(object, "IPAddress") = ListOrNull(Firsts(addresses));
        // IPEnabled means only that the interface has at least one address of either family.
        table.At(object, "IPEnabled") = !addresses.empty();
        table.At(object, "IPSubnet") = ListOrNull(Seconds(addresses));
        table.At(object, "MACAddress") = TextOrNull(interface.Mac);
        table.At(object, "ServiceName") = TextOrNull(interface.Driver);
    }
    return table;
}

// ---- Operating system, firmware, board, processor

std::optional<std::map<std::string, std::string>> OsRelease() {
    // /etc/os-release takes precedence; the first readable file is parsed and returned even if it
    // lacks PRETTY_NAME.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
        if (const std::optional<std::string> text = dvTryReadWholeFile(path))
            return dvParseShellAssignments(*text);
    return std::nullopt;
}

TdvFactsClass OperatingSystemClass() {
    const auto release = OsRelease();
    // Without PRETTY_NAME the class cannot be built, so the query fails with an error instead of
    // giving an empty row.
    if (!release || !release->count("PRETTY_NAME"))
        throw EdvQueryError("the operating system's release file cannot be read");
    utsname names{};
    uname(&names);
    // A release such as "12.3.7-extra" gives Version "12.3.7" and BuildNumber "7".
    const TdvOSVersion version = dvParseKernelRelease(names.release);
    TdvFactsClass table{
        "Win32_OperatingSystem", {"BuildNumber", "Caption", "CSName", "OSArchitecture", "Version"}, {}, {}};
    TdvFactsObject& object = table.Add();
    const TdvCpuArchitecture architecture = dvArchitectureOfMachine(names.machine);
    table.At(object, "BuildNumber") = std::to_string(version.Build);
    table.At(object, "Caption") = release->at("PRETTY_NAME");
    // CSName is the full host name upper-cased, unlike ComputerName, which cuts it at the first
    // dot.
    table.At(object, "CSName") = Upper(HostNameText());
    // Only Intel64 and Arm64 count as 64-bit; every other architecture, unknown included, is
    // reported as 32-bit.
    table.At(object, "OSArchitecture") = std::string(architecture == TdvCpuArchitecture::caIntel64 ||
                                                             architecture == TdvCpuArchitecture::caArm64
                                                         ? "64-bit"
                                                         : "32-bit");
    table.At(object, "Version") = std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." +
                                  std::to_string(version.Build);
    return table;
}

const std::string kDmiFolder = "/sys/class/dmi/id/";

TdvFactsValue DmiValue(const std::string& aName) {
    return TextOrNull(ReadValueOr(kDmiFolder + aName));
}

TdvFactsClass BiosClass() {
    TdvFactsClass table{"Win32_BIOS",
                        {"Manufacturer", "ReleaseDate", "SerialNumber", "SMBIOSBIOSVersion",
                         "SMBIOSMajorVersion", "SMBIOSMinorVersion", "Version"},
                        {},
                        {}};
    // Without the DMI folder the table keeps its columns but has no row.
    if (!fs::exists(kDmiFolder))
        return table;
    TdvFactsObject& object = table.Add();
    table.At(object, "Manufacturer") = DmiValue("bios_vendor");
    // bios_date is rewritten by dvFirmwareDateText; a date it cannot parse becomes a null value.
    table.At(object, "ReleaseDate") = TextOrNull(dvFirmwareDateText(ReadValueOr(kDmiFolder + "bios_date")));
    table.At(object, "SMBIOSBIOSVersion") = DmiValue("bios_version");
    table.At(object, "Version") = DmiValue("bios_release");
    return table;
}

TdvFactsClass BaseBoardClass() {
    TdvFactsClass table{"Win32_BaseBoard", {"Manufacturer", "Product", "SerialNumber", "Version"}, {}, {}};
    if (!fs::exists(kDmiFolder))
        return table;
    TdvFactsObject& object = table.Add();
    table.At(object, "Manufacturer") = DmiValue("board_vendor");
    table.At(object, "Product") = DmiValue("board_name");
    table.At(object, "Version") = DmiValue("board_version");
    return table;
}

TdvFactsClass ProcessorClass() {
    TdvFactsClass table{"Win32_Processor",
                        {"Description", "DeviceID", "Manufacturer", "Name", "ProcessorId", "UniqueId"},
                        {"DeviceID"},
                        {}};
    // Only the first processor block of cpuinfo is parsed, so the single row stands for the whole
    // machine.
    const std::map<std::string, std::string> cpu =
        dvParseCpuInfo(dvTryReadWholeFile("/proc/cpuinfo").value_or(""));
    if (cpu.empty())
        return table;
    const auto field = [&](const char* aKey) {
        const auto it = cpu.find(aKey);
        return it == cpu.end() ? std::string() : it->second;
    };
    TdvFactsObject& object = table.Add();
    const std::string vendor = field("vendor_id");
    // Only cpuinfo text with a "cpu family" field gets a Description; e.g. vendor "AuthenticAMD"
    // with family 25, model 33, stepping 0 on x86_64 gives "AMD64 Family 25 Model 33 Stepping 0".
    if (!field("cpu family").empty()) {
        utsname names{};
        uname(&names);
        // wide is true only on an Intel64 machine, so a 32-bit machine reports "x86" whatever the
        // vendor.
        const bool wide = dvArchitectureOfMachine(names.machine) == TdvCpuArchitecture::caIntel64;
        const std::string family = !wide ? "x86" : vendor == "AuthenticAMD" ? "AMD64" : "Intel64";
        table.At(object, "Description") = family + " Family " + field("cpu family") + " Model " +
                                          field("model") + " Stepping " + field("stepping");
    }
    table.At(object, "DeviceID") = std::string("CPU0");
    table.At(object, "Manufacturer") = TextOrNull(vendor);
    table.At(object, "Name") = TextOrNull(field("model name"));
    return table;
}

// Class names match case-insensitively; an unknown name gives none, and dvRunFactsQuery decides
// what follows.
std::optional<TdvFactsClass> ClassOf(const std::string& aName) {
    const std::string name = Lower(aName);
    if (name == "win32_operatingsystem")
        return OperatingSystemClass();
    if (name == "win32_networkadapter")
        return NetworkAdapterClass();
    if (name == "win32_networkadapterconfiguration")
        return NetworkAdapterConfigurationClass();
    if (name == "win32_bios")
        return BiosClass();
    if (name == "win32_baseboard")
        return BaseBoardClass();
    if (name == "win32_processor")
        return ProcessorClass();
    return std::nullopt;
}

} // namespace

// ---- Readers on texts

std::map<std::string, std::string> dvParseShellAssignments(const std::string& aText) {
    std::map<std::string, std::string> values;
    // Trimmed lines that are empty, start with '#' or have no '=' are skipped; a later assignment
    // to the same key replaces an earlier one.
    for (const std::string& rawLine : Split(aText, '\n')) {
        const std::string line = Trim(rawLine);
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        std::string value = Trim(line.substr(equals + 1));
        // Quotes are stripped only when the value starts and ends with the same quote character.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            const char quote = value.front();
            std::string inner;
            // Inside double quotes a backslash is dropped and the next character kept, so "a
            // \"b\"" becomes a "b"; a backslash right before the closing quote stays.
            // Single-quoted text is copied unchanged.
            for (size_t i = 1; i + 1 < value.size(); ++i) {
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size())
                    ++i;
                inner += value[i];
            }
            value = inner;
        }
        values[Trim(line.substr(0, equals))] = value;
    }
    return values;
}

TdvOSVersion dvParseKernelRelease(const std::string& aRelease) {
    TdvOSVersion version;
    // Fills Major, Minor and Build in turn from runs of digits, stopping at a run that is empty or
    // not followed by a dot; fields not reached keep their TdvOSVersion defaults.
    int* parts[] = {&version.Major, &version.Minor, &version.Build};
    size_t at = 0;
    for (int* part : parts) {
        size_t end = at;
        while (end < aRelease.size() && std::isdigit(static_cast<unsigned char>(aRelease[end])))
            ++end;
        // A run longer than nine digits stops the parse, which keeps std::stoi within int range.
        if (end == at || end - at > 9)
            break;
        *part = std::stoi(aRelease.substr(at, end - at));
        if (end >= aRelease.size() || aRelease[end] != '.')
            break;
        at = end + 1;
    }
    return version;
}

TdvCpuArchitecture dvArchitectureOfMachine(const std::string& aMachine) {
    const std::string machine = Lower(aMachine);
    if (machine == "x86_64" || machine == "amd64")
        return TdvCpuArchitecture::caIntel64;
    // Matches four-letter names of the form i?86, such as "i386" or "i686".
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
        return TdvCpuArchitecture::caIntel32;
    // The 64-bit ARM names are tested before the "arm" prefix, so "arm64" is not taken as 32-bit.
    if (machine == "aarch64" || machine == "arm64" || machine == "aarch64_be")
        return TdvCpuArchitecture::caArm64;
    if (machine.rfind("arm", 0) == 0)
        return TdvCpuArchitecture::caArm32;
    return TdvCpuArchitecture::caUnknown;
}

std::vector<std::string> dvParseResolvConf(const std::string& aText) {
    std::vector<std::string> servers;
    for (const std::string& line : Split(aText, '\n')) {
        std::istringstream words(line);
        std::string keyword, address;
        // Only lines whose first word is exactly "nameserver" and that have a second word count,
        // so "# nameserver" lines and a bare "nameserver" are skipped; servers keep file order.
        if (words >> keyword >> address && keyword == "nameserver")
            servers.push_back(address);
    }
    return servers;
}

void dvParseIPv4Routes(const std::string& aText, TdvGateways& aGateways) {
    const unsigned kGatewayFlag = 0x2;
    for (const std::string& line : Split(aText, '\n')) {
        std::istringstream words(line);
        std::string name, destination, gateway, flags;
        // Only default routes, with an all-zero destination, are kept; the header line and short
        // lines are dropped here too.
        if (!(words >> name >> destination >> gateway >> flags) || destination != "00000000")
            continue;
        try {
            // Malformed hex makes stoul throw, and the empty catch skips just that line.
            if (!(std::stoul(flags, nullptr, 16) & kGatewayFlag))
                continue;
            in_addr address{};
            // The gateway field holds the raw 32-bit address word, which goes into s_addr
            // unchanged, with no byte-order conversion.
            address.s_addr = static_cast<in_addr_t>(std::stoul(gateway, nullptr, 16));
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &address, text, sizeof(text));
            // An interface with several default gateways gets each in file order.
            aGateways[name].push_back(text);
        } catch (const std::exception&) {
        }
    }
}

void dvParseIPv6Routes(const std::string& aText, TdvGateways& aGateways) {
    const unsigned kGatewayFlag = 0x2;
    for (const std::string& line : Split(aText, '\n')) {
        std::istringstream words(line);
        std::string destination, length, source, sourceLength, nextHop, metric, references, use, flags, name;
        if (!(words >> destination >> length >> source >> sourceLength >> nextHop >> metric >> references >>
              use >> flags >> name))
            continue;
        // The default route has an all-zero destination with prefix length "00"; the next hop must
        // have 32 hex digits, two per address byte.
        if (destination != std::string(32, '0') || length != "00" || nextHop.size() != 32)
            continue;
        try {
            if (!(std::stoul(flags, nullptr, 16) & kGatewayFlag))
                continue;
            in6_addr address{};
            // Each pair of hex digits becomes one byte in order, e.g. a next hop starting "fe80"
            // sets the first two bytes to 0xfe and 0x80.
            for (int i = 0; i < 16; ++i)
                address.s6_addr[i] =
                    static_cast<uint8_t>(std::stoul(nextHop.substr(size_t(i) * 2, 2), nullptr, 16));
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &address, text, sizeof(text));
            aGateways[name].push_back(text);
        } catch (const std::exception&) {
        }
    }
}

// Scans the pci.ids layout: vendor lines start with four hex digits at column 0, device lines with
// one tab and four hex digits, subsystem lines with two tabs. aVendor and aDevice match only when
// lowercase and without "0x".
std::pair<std::string, std::string> dvLookupPciIds(const std::string& aDatabase, const std::string& aVendor,
                                                   const std::string& aDevice) {
    std::pair<std::string, std::string> names;
    bool inVendor = false;
    std::istringstream lines(aDatabase);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            // The next unindented line after the matched vendor ends its device list, so the scan
            // stops there.
            if (inVendor)
                break;
            // The device classes follow the vendors and start with "C ".
            inVendor = line.size() > 6 && Lower(line.substr(0, 4)) == aVendor && line[4] == ' ';
            // The vendor name is the trimmed text after the id; a vendor found without a matching
            // device still returns its name with an empty product.
            if (inVendor)
                names.first = Trim(line.substr(4));
            continue;
        }
        // Lines with a second tab are subsystem entries and never match a device.
        if (inVendor && line.size() > 7 && line[1] != '\t' && Lower(line.substr(1, 4)) == aDevice &&
            line[5] == ' ') {
            names.second = Trim(line.substr(5));
            break;
        }
    }
    return names;
}

// Collects "key : value" pairs from the first non-blank block only, stopping at the blank line
// after it; within the block the first value of a key wins.
std::map<std::string, std::string> dvParseCpuInfo(const std::string& aText) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : Split(aText, '\n')) {
        if (Trim(line).empty()) {
            if (!fields.empty())
                break;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, colon));
        if (!fields.count(key))
            fields[key] = Trim(line.substr(colon + 1));
    }
    return fields;
}

// Accepts only MM/DD/YYYY with exactly two, two and four digits and rewrites it as YYYYMMDD
// followed by a zero time and offset; any other text gives an empty string.
std::string dvFirmwareDateText(const std::string& aDate) {
    const std::vector<std::string> parts = Split(Trim(aDate), '/');
    if (parts.size() != 3 || parts[0].size() != 2 || parts[1].size() != 2 || parts[2].size() != 4)
        return {};
    for (const std::string& part : parts)
        if (!std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
            return {};
    return parts[2] + parts[0] + parts[1] + "000000.000000+000";
}

// ---- The facts

std::optional<std::string> TdvPosixFacts::ComputerName() const {
    const std::string host = HostNameText();
    // Cuts the host name at its first dot, so "build.lan" gives "build"; a name with no dot is
    // kept whole and an empty one gives none.
    const std::string name = host.substr(0, host.find('.'));
    if (name.empty())
        return std::nullopt;
    return name;
}

std::string TdvPosixFacts::ComputerDescription() const {
    // A missing machine-info file or a missing key gives an empty description.
    const auto values = dvParseShellAssignments(dvTryReadWholeFile("/etc/machine-info").value_or(""));
    const auto it = values.find("PRETTY_HOSTNAME");
    return it == values.end() ? std::string() : it->second;
}

TdvOSPlatform TdvPosixFacts::OSPlatform() const {
    utsname names{};
    // A failing uname gives a default-constructed platform.
    if (uname(&names) != 0)
        return {};
    TdvOSPlatform platform;
    const std::string system = names.sysname;
    platform.Kind = system == "Linux"    ? TdvOSKind::okLinux
                    : system == "Darwin" ? TdvOSKind::okMacOS
                                         : TdvOSKind::okUnknown;
    platform.Architecture = dvArchitectureOfMachine(names.machine);
    return platform;
}

TdvOSVersion TdvPosixFacts::OSVersion() const {
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return dvParseKernelRelease(names.release);
}

TdvQueryResult TdvPosixFacts::Query(const std::string& aNamespace, const std::string& aQuery) const {
    // The namespace compares case-insensitively; any other namespace is an error, not an empty
    // result.
    if (Lower(aNamespace) != Lower(kdvQueryNamespace))
        throw EdvQueryError("invalid namespace " + aNamespace);
    return dvRunFactsQuery(aQuery, ClassOf);
}

uint32_t TdvPosixFacts::ActiveConsoleSessionId() const {
    // logind session ids are file names; only a wholly decimal id that fits 32 bits is returned,
    // so an id like "c2" or no active session gives 0.
    const std::optional<TLogindSession> session = ActiveSeatSession();
    if (!session)
        return 0;
    try {
        size_t used = 0;
        const unsigned long id = std::stoul(session->Id, &used);
        return used == session->Id.size() && id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<std::string> TdvPosixFacts::SessionUserName(uint32_t aSession) const {
    // A nonzero id is read from its own session file; if that file exists but has no USER, an
    // empty name is returned without trying the fallbacks.
    if (aSession != 0) {
        const std::optional<std::string> text =
            dvTryReadWholeFile(std::string(kLogindSessions) + "/" + std::to_string(aSession));
        if (text) {
            const auto values = dvParseShellAssignments(*text);
            const auto it = values.find("USER");
            return it == values.end() ? std::string() : it->second;
        }
    }
    // Otherwise the active seat0 session is used, and failing that the first console user in utmp.
    if (const std::optional<TLogindSession> session = ActiveSeatSession()) {
        const auto it = session->Fields.find("USER");
        return it == session->Fields.end() ? std::string() : it->second;
    }
    return UtmpConsoleUser();
}

std::optional<std::string> TdvPosixFacts::ProcessUserName() const {
    // Uses the effective user id, so a setuid process reports the account it runs as.
    const uid_t user = geteuid();
    const auto entry = LookUpAccount(
        [user](passwd* e, char* b, size_t n, passwd** r) { return getpwuid_r(user, e, b, n, r); });
    if (!entry || entry->Name.empty())
        return std::nullopt;
    return entry->Name;
}

std::optional<std::string> TdvPosixFacts::AccountFullName(const std::string& aUserName) const {
    const auto entry = LookUpAccount([&aUserName](passwd* e, char* b, size_t n, passwd** r) {
        return getpwnam_r(aUserName.c_str(), e, b, n, r);
    });
    if (!entry)
        return std::nullopt;
    // Only the first comma-separated GECOS field is taken, so "Full Name,Room,Phone" gives "Full
    // Name"; an account with empty GECOS gives an empty string, not none.
    return Trim(entry->Gecos.substr(0, entry->Gecos.find(',')));
}

uint32_t TdvPosixFacts::ProcessSessionId() const {
    const std::optional<int64_t> id = ReadNumber("/proc/self/sessionid");
    // Only values strictly between 0 and UINT32_MAX are returned; an unreadable file, zero or the
    // top value give 0.
    return id && *id > 0 && *id < int64_t(UINT32_MAX) ? static_cast<uint32_t>(*id) : 0;
}

// A Linux session has no one shell process to ask, so the caller's fall-back (the computer as the
// domain) applies.
std::optional<TdvAccountName> TdvPosixFacts::ShellOwner(uint32_t) const {
    return std::nullopt;
}

std::vector<std::string> TdvPosixFacts::CommandLine() const {
    return dvProcessArguments();
}

std::optional<bool> TdvPosixFacts::HasSystemBattery() const {
    const std::string folder = "/sys/class/power_supply";
    std::error_code error;
    // A missing power_supply folder gives unknown rather than false.
    if (!fs::is_directory(folder, error))
        return std::nullopt;
    // The first supply of type Battery whose scope is not "Device" settles the answer as true.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string supply = dvPathText(entry.path()) + "/";
        // A battery of a mouse or a keyboard says so with scope "Device".
        if (ReadValueOr(supply + "type") == "Battery" && ReadValueOr(supply + "scope") != "Device")
            return true;
    }
    return false;
}

TdvHostAddress TdvPosixFacts::HostAddress() const {
    TdvHostAddress address;
    const std::string host = HostNameText();
    if (host.empty())
        return address;
    addrinfo hints{};
    // Asks only for IPv4 and takes the first result; an empty host name or a failed lookup leaves
    // the address empty.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return address;
    address.Address = AddressText(found->ai_addr);
    freeaddrinfo(found);
    return address;
}

std::unique_ptr<TdvSystemFacts> dvCreateNativeFacts() {
    // The native facts on this platform are the POSIX implementation.
    return std::make_unique<TdvPosixFacts>();
}
