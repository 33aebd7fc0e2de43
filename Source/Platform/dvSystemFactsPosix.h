#pragma once
// The facts of a Linux machine:
//   computer name        the host name up to its first "."
//   description          PRETTY_HOSTNAME of /etc/machine-info (what hostnamectl sets)
//   operating system     uname: the system and the processor architecture; version and build from
//                        the kernel release ("6.1.12-amd64": 6.1, build 12)
//   session user         the active logind session of seat0, else the first utmp entry on a
//                        console (tty or local display); the question fails when neither says
//   full name            the passwd entry's GECOS field up to the first ","
//   process session      the kernel's audit session id, 0 when unset
//   battery              /sys/class/power_supply: a supply of type Battery not scoped to a device
//   host address         the first IPv4 address of the host name (getaddrinfo)
// and the management query classes the program asks for, built from getifaddrs, /sys/class/net,
// /proc/net/route and ipv6_route, /etc/resolv.conf, the PCI id database, /sys/class/dmi/id and
// /proc/cpuinfo:
//   Win32_OperatingSystem               Caption (PRETTY_NAME of os-release), Version, BuildNumber, ...
//   Win32_NetworkAdapter                one object per interface, by index, the loopback last;
//                                       AdapterTypeId 0 only for an Ethernet interface on real
//                                       hardware, so that virtual interfaces (whose addresses may be
//                                       new at every boot) stay out of the hardware identifier
//   Win32_NetworkAdapterConfiguration   addresses with subnets, gateways, DNS servers
//   Win32_BIOS, Win32_BaseBoard         the firmware and board facts every user may read (serial
//                                       numbers are readable by root only and stay out)
//   Win32_Processor                     the first processor of /proc/cpuinfo

#include "Platform/dvSystemFacts.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TdvPosixFacts final : public TdvSystemFacts {
public:
    std::optional<std::string> ComputerName() const override;
    std::string ComputerDescription() const override;
    TdvOSPlatform OSPlatform() const override;
    TdvOSVersion OSVersion() const override;
    TdvQueryResult Query(const std::string& aNamespace, const std::string& aQuery) const override;
    bool HasSessionFunctions() const override { return true; }
    uint32_t ActiveConsoleSessionId() const override;
    std::optional<std::string> SessionUserName(uint32_t aSession) const override;
    std::optional<std::string> ProcessUserName() const override;
    std::optional<std::string> AccountFullName(const std::string& aUserName) const override;
    uint32_t ProcessSessionId() const override;
    std::optional<TdvAccountName> ShellOwner(uint32_t aSession) const override;
    std::vector<std::string> CommandLine() const override;
    std::optional<bool> HasSystemBattery() const override;
    TdvHostAddress HostAddress() const override;
};

// ---- The readers behind it, on texts, for the tests

// KEY=value lines (os-release, machine-info, logind session files): values unquoted, comments and
// blank lines skipped.
std::map<std::string, std::string> dvParseShellAssignments(const std::string& aText);
// "6.1.12-amd64" gives 6, 1, 12; missing parts are 0.
TdvOSVersion dvParseKernelRelease(const std::string& aRelease);
TdvCpuArchitecture dvArchitectureOfMachine(const std::string& aMachine);
// The nameserver lines of resolv.conf, in order.
std::vector<std::string> dvParseResolvConf(const std::string& aText);

// Default gateways per interface, in the order of the route tables.
using TdvGateways = std::map<std::string, std::vector<std::string>>;
// /proc/net/route: lines with destination 0 and the gateway flag.
void dvParseIPv4Routes(const std::string& aText, TdvGateways& aGateways);
// /proc/net/ipv6_route: lines with destination ::/0 and the gateway flag.
void dvParseIPv6Routes(const std::string& aText, TdvGateways& aGateways);

// The vendor and device names of the PCI id database for the given ids (lower-case hexadecimal,
// 4 digits); empty texts when not listed.
std::pair<std::string, std::string> dvLookupPciIds(const std::string& aDatabase, const std::string& aVendor,
                                                   const std::string& aDevice);

// The fields of the first processor of /proc/cpuinfo.
std::map<std::string, std::string> dvParseCpuInfo(const std::string& aText);
// "11/21/2019" (the firmware's date) as the query service writes dates: "20191121000000.000000+000".
std::string dvFirmwareDateText(const std::string& aDate);
