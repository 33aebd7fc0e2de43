/*
 * Tests the POSIX system-facts readers in two layers. The first layer feeds fixed texts to the
 * pure parsers: shell-style assignments, kernel releases, machine names, the resolver
 * configuration, the IPv4 and IPv6 route tables, the PCI ID database, cpuinfo and firmware dates.
 * The second layer runs TdvPosixFacts on the machine running the tests and checks only properties
 * that hold on any Linux host. This includes answering WMI-style queries on the root\cimv2
 * namespace and throwing EdvQueryError for other namespaces or classes.
 */
#include "Platform/dvSystemFactsPosix.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>

namespace {

// ---- Readers on texts

TEST(PosixFactsReaders, ShellAssignments) {
    // The comment line, the blank line and the line without '=' are dropped. Quotes of either kind
    // are removed, escaped quotes inside double quotes are resolved, and whitespace around the key
    // and the value is trimmed, which leaves five entries.
    const auto values = dvParseShellAssignments("# comment\n"
                                                "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                                "\n"
                                                "ID=debian\n"
                                                "PRETTY_HOSTNAME='Ayşe dizüstü'\n"
                                                "QUOTED=\"a \\\"b\\\" c\"\n"
                                                "  SPACED = value  \n"
                                                "no equals sign\n");
    EXPECT_EQ(values.at("PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(values.at("ID"), "debian");
    EXPECT_EQ(values.at("PRETTY_HOSTNAME"), "Ayşe dizüstü");
    EXPECT_EQ(values.at("QUOTED"), "a \"b\" c");
    EXPECT_EQ(values.at("SPACED"), "value");
    EXPECT_EQ(values.size(), 5u);
}

TEST(PosixFactsReaders, KernelRelease) {
    struct TCase {
        const char* Release;
        int Major, Minor, Build;
    };
    for (const TCase& c : {TCase{"6.1.0-18-amd64", 6, 1, 0}, TCase{"6.18.44-fc-v1782", 6, 18, 44},
                           TCase{"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133}, TCase{"4.9", 4, 9, 0},
                           TCase{"", 0, 0, 0}, TCase{"abc", 0, 0, 0}, TCase{"3.99999999999.1", 3, 0, 0}}) {
        SCOPED_TRACE(c.Release);
        const TdvOSVersion version = dvParseKernelRelease(c.Release);
        EXPECT_EQ(version.Major, c.Major);
        EXPECT_EQ(version.Minor, c.Minor);
        EXPECT_EQ(version.Build, c.Build);
        EXPECT_EQ(version.ServicePackMajor, 0);
    }
}

TEST(PosixFactsReaders, Architectures) {
    EXPECT_EQ(dvArchitectureOfMachine("x86_64"), TdvCpuArchitecture::caIntel64);
    EXPECT_EQ(dvArchitectureOfMachine("i686"), TdvCpuArchitecture::caIntel32);
    EXPECT_EQ(dvArchitectureOfMachine("i386"), TdvCpuArchitecture::caIntel32);
    EXPECT_EQ(dvArchitectureOfMachine("aarch64"), TdvCpuArchitecture::caArm64);
    EXPECT_EQ(dvArchitectureOfMachine("armv7l"), TdvCpuArchitecture::caArm32);
    // A machine name with no mapping gives caUnknown rather than a guess.
    EXPECT_EQ(dvArchitectureOfMachine("riscv64"), TdvCpuArchitecture::caUnknown);
}

TEST(PosixFactsReaders, ResolverServers) {
    // Only nameserver lines with a value are taken, with surrounding spaces trimmed and in file
    // order. The search and options lines and the bare "nameserver" line are ignored.
    EXPECT_EQ(dvParseResolvConf("# generated\nsearch lan\nnameserver 10.0.0.1\nnameserver  fd00::53 \n"
                                "options edns0\nnameserver\n"),
              (std::vector<std::string>{"10.0.0.1", "fd00::53"}));
}

TEST(PosixFactsReaders, DefaultGatewaysFromTheRouteTables) {
    TdvGateways gateways;
    // The header line and the eth0 route to a local network are ignored. The tun0 default route
    // has an all-zero gateway and yields no gateway, so tun0 gets no entry.
    dvParseIPv4Routes("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n"
                      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\n"
                      "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\n",
                      gateways);
    // The IPv6 rows are appended to the same map, so eth0 ends with its IPv4 gateway first and
    // then its IPv6 gateway. The lo row and the on-link fd00 route contribute nothing.
    dvParseIPv6Routes("00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                      "fd000000000000000000000000000001 "
                      "00000400 00000002 00000000 00000003     eth0\n"
                      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                      "00000000000000000000000000000000 "
                      "ffffffff 00000001 00000000 00200200       lo\n"
                      "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
                      "00000000000000000000000000000000 "
                      "00000100 00000001 00000000 00000001     eth0\n",
                      gateways);
    // The gateways are compared as text in each family's usual notation.
    EXPECT_EQ(gateways["eth0"], (std::vector<std::string>{"192.0.2.1", "fd00::1"}));
    EXPECT_EQ(gateways["wlan0"], (std::vector<std::string>{"192.168.1.1"}));
    EXPECT_EQ(gateways.count("tun0"), 0u);
    EXPECT_EQ(gateways.count("lo"), 0u);
}

TEST(PosixFactsReaders, PciIdDatabase) {
    const std::string database = "# comment\n"
                                 "1969  Qualcomm Atheros\n"
                                 "\t1041  Not this one\n"
                                 "1af4  Red Hat, Inc.\n"
                                 "\t1000  Virtio network device\n"
                                 "\t\t1af4 0001  Virtio network device\n"
                                 "\t1041  Virtio 1.0 network device\n"
                                 "8086  Intel Corporation\n"
                                 "\t10d3  82574L Gigabit Network Connection\n"
                                 "C 02  Network controller\n"
                                 "\t00  Ethernet controller\n";
    // The device "1041" under vendor 1969 must not be taken: the device lookup is bounded to the
    // matched vendor's block.
    EXPECT_EQ(dvLookupPciIds(database, "1af4", "1041"),
              std::make_pair(std::string("Red Hat, Inc."), std::string("Virtio 1.0 network device")));
    EXPECT_EQ(dvLookupPciIds(database, "8086", "10d3").second, "82574L Gigabit Network Connection");
    EXPECT_EQ(dvLookupPciIds(database, "8086", "ffff"),
              std::make_pair(std::string("Intel Corporation"), std::string()));
    EXPECT_EQ(dvLookupPciIds(database, "dead", "0001"), std::make_pair(std::string(), std::string()));
    // "0001" appears only on a subsystem line (two tabs) under vendor 1af4, and that is not a
    // device line, so the device name is empty.
    EXPECT_EQ(dvLookupPciIds(database, "1af4", "0001").second, "");
}

TEST(PosixFactsReaders, FirstProcessorAndFirmwareDate) {
    // Only the block before the first blank line counts, so the second processor's vendor_id
    // "Other" is not seen.
    const auto cpu =
        dvParseCpuInfo("processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
                       "model name\t: Intel(R) Core(TM) i5\n\nprocessor\t: 1\nvendor_id\t: Other\n");
    EXPECT_EQ(cpu.at("vendor_id"), "GenuineIntel");
    EXPECT_EQ(cpu.at("model name"), "Intel(R) Core(TM) i5");
    EXPECT_EQ(cpu.count("processor"), 1u);

    // MM/DD/YYYY becomes the CIM datetime text with zero time and a +000 offset. Any other layout,
    // or empty input, gives an empty string.
    EXPECT_EQ(dvFirmwareDateText("11/21/2019"), "20191121000000.000000+000");
    EXPECT_EQ(dvFirmwareDateText("2019-11-21"), "");
    EXPECT_EQ(dvFirmwareDateText(""), "");
}

// ---- This machine: sensible facts, whatever they are

class PosixFactsHere : public ::testing::Test {
protected:
    // Returns the named property's value. A missing property is recorded as a test failure and
    // yields nullopt. So a later comparison with nullopt passes cleanly only when the property is
    // listed but carries no value.
    static std::optional<std::string> Value(const TdvQueryObject& aObject, const std::string& aName) {
        for (const TdvQueryProperty& property : aObject)
            if (property.Name == aName)
                return property.Value;
        ADD_FAILURE() << "no property " << aName;
        return std::nullopt;
    }

    TdvPosixFacts FFacts;
};

TEST_F(PosixFactsHere, ComputerAndSystem) {
    const std::optional<std::string> name = FFacts.ComputerName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
    // The computer name is the short host name, without any domain part.
    EXPECT_EQ(name->find('.'), std::string::npos);
    EXPECT_EQ(FFacts.OSPlatform().Kind, TdvOSKind::okLinux);
    EXPECT_GT(FFacts.OSVersion().Major, 0);
    EXPECT_FALSE(FFacts.CommandLine().empty());
    EXPECT_TRUE(FFacts.HasSessionFunctions());
}

TEST_F(PosixFactsHere, OperatingSystemCaption) {
    // The Caption comes from os-release, so the test is skipped on hosts that have neither
    // standard copy of the file.
    if (!std::filesystem::exists("/etc/os-release") && !std::filesystem::exists("/usr/lib/os-release"))
        GTEST_SKIP() << "this system has no os-release";
    const TdvQueryResult result = FFacts.Query("root\\cimv2", "SELECT * FROM Win32_OperatingSystem");
    ASSERT_EQ(result.size(), 1u);
    const std::optional<std::string> caption = Value(result[0], "Caption");
    ASSERT_TRUE(caption);
    EXPECT_FALSE(caption->empty());
    // BuildNumber must agree with the build that OSVersion parsed from the kernel release.
    EXPECT_EQ(Value(result[0], "BuildNumber"), std::to_string(FFacts.OSVersion().Build));
}

TEST_F(PosixFactsHere, UserAndAccount) {
    const std::optional<std::string> user = FFacts.ProcessUserName();
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->empty());
    EXPECT_TRUE(FFacts.AccountFullName(*user));
    EXPECT_FALSE(FFacts.AccountFullName("no-such-user-dv"));
    // ShellOwner gives no owner for the active console session id here.
    EXPECT_FALSE(FFacts.ShellOwner(FFacts.ActiveConsoleSessionId()));
}

TEST_F(PosixFactsHere, HostAddressIsDottedWhenTheNameResolves) {
    const TdvHostAddress address = FFacts.HostAddress();
    EXPECT_TRUE(address.SocketsAvailable);
    if (!address.Address)
        GTEST_SKIP() << "the host name does not resolve here";
    in_addr parsed{};
    // inet_pton with AF_INET returns 1 only for a well-formed dotted IPv4 address, so this also
    // rejects an IPv6 form.
    EXPECT_EQ(inet_pton(AF_INET, address.Address->c_str(), &parsed), 1) << *address.Address;
}

TEST_F(PosixFactsHere, TheLoopbackIsListedLastAndConfigured) {
    // The WHERE clause keeps adapters with any connection status, and the loopback must come last
    // among them.
    const TdvQueryResult adapters = FFacts.Query(
        "root\\cimv2", "SELECT Index, Manufacturer,Name,NetConnectionID,NetConnectionStatus,MACAddress FROM "
                       "Win32_NetworkAdapter "
                       "WHERE NetConnectionStatus>=0");
    ASSERT_FALSE(adapters.empty());
    const TdvQueryObject& last = adapters.back();
    ASSERT_EQ(Value(last, "NetConnectionID"), "lo");
    EXPECT_EQ(Value(last, "NetConnectionStatus"), "2");

    // The loopback's Index links the adapter to its configuration row in the next query.
    const std::string index = Value(last, "Index").value_or("");
    const TdvQueryResult configuration = FFacts.Query(
        "root\\cimv2", "SELECT * FROM Win32_NetworkAdapterConfiguration WHERE (Index=" + index + ")");
    ASSERT_EQ(configuration.size(), 1u);
    const std::string addresses = Value(configuration[0], "IPAddress").value_or("");
    EXPECT_EQ(addresses.rfind("{\"127.0.0.1\"", 0), 0u) << addresses;
    EXPECT_EQ(Value(configuration[0], "IPSubnet").value_or("").rfind("{\"255.0.0.0\"", 0), 0u);
    // The loopback has no gateway and no DNS servers, but both properties must still be listed.
    EXPECT_EQ(Value(configuration[0], "DefaultIPGateway"), std::nullopt);
    EXPECT_EQ(Value(configuration[0], "DNSServerSearchOrder"), std::nullopt);

    // Ethernet adapters on real hardware only: never the loopback.
    for (const TdvQueryObject& object :
         FFacts.Query("root\\cimv2",
                      "SELECT MACAddress, Manufacturer FROM Win32_NetworkAdapter WHERE AdapterTypeId = 0"))
        EXPECT_NE(Value(object, "DeviceID"), index);
}

TEST_F(PosixFactsHere, HardwareQueriesGiveTheSameFactsEveryTime) {
    for (const char* query : {
             "SELECT MACAddress, Manufacturer FROM Win32_NetworkAdapter WHERE AdapterTypeId = 0",
             "SELECT Manufacturer,Version,SerialNumber,ReleaseDate,SMBIOSBIOSVersion,SMBIOSMajorVersion,"
             "SMBIOSMinorVersion FROM Win32_BIOS",
             "SELECT Description,Manufacturer,Name,ProcessorId,UniqueId FROM Win32_Processor",
             "SELECT Manufacturer,Version,SerialNumber,Product FROM Win32_BaseBoard",
         }) {
        SCOPED_TRACE(query);
        const TdvQueryResult first = FFacts.Query("root\\cimv2", query);
        // The namespace differs only in case, so it is matched case-insensitively. The two runs
        // must give the same rows, the same property order and the same values.
        const TdvQueryResult second = FFacts.Query("ROOT\\CIMV2", query);
        ASSERT_EQ(first.size(), second.size());
        for (size_t i = 0; i < first.size(); ++i) {
            ASSERT_EQ(first[i].size(), second[i].size());
            for (size_t j = 0; j < first[i].size(); ++j) {
                EXPECT_EQ(first[i][j].Name, second[i][j].Name);
                EXPECT_EQ(first[i][j].Value, second[i][j].Value);
            }
        }
    }
}

TEST_F(PosixFactsHere, OtherNamespacesAndClassesRaise) {
    // An unknown namespace and an unsupported class in the known namespace both throw rather than
    // returning an empty result.
    EXPECT_THROW(FFacts.Query("root\\wmi", "SELECT * FROM Win32_BIOS"), EdvQueryError);
    EXPECT_THROW(FFacts.Query("root\\cimv2", "SELECT * FROM Win32_Service"), EdvQueryError);
}

} // namespace
