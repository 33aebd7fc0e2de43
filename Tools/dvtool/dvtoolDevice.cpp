// dvtool device: this computer's facts and network adapters as the program gathers them, and its
// hardware identifier, as readable JSON; with --code also the gateway login record built from them.

#include "Device/dvDevice.h"
#include "dvGateConnection.h"
#include "dvtoolCommands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using TJson = nlohmann::ordered_json;

// Maps an enum value to its name by position in the table; a value past the end prints as its
// number, e.g. 20 against the 15 entries of kOSNames gives "20".
template <size_t N>
std::string NameOf(const char* const (&aNames)[N], size_t aValue) {
    return aValue < N ? aNames[aValue] : std::to_string(aValue);
}

// An entry's position is the value it names, so inserting or reordering entries shifts every later
// name in the output.
const char* const kOSNames[] = {"kzosUnknown",   "kzosWin32",      "kzosWin64",     "kzosMacOS32",
                                "kzosMacOS64",   "kzosIOS32",      "kzosIOS64",     "kzosAndroid32",
                                "kzosAndroid64", "kzosWinRT32",    "kzosWinRT64",   "kzosLinux32",
                                "kzosLinux64",   "kzosArmLinux32", "kzosArmLinux64"};
const char* const kOSTypeNames[] = {"kzostUnknown", "kzostAndroid", "kzostIOS",      "kzostLinux",
                                    "kzostMac",     "kzostWindows", "kzostWindowsRT"};
const char* const kTypeNames[] = {"kzudtUnknown", "kzudtSBC", "kzudtPhone",  "kzudtTablet",
                                  "kzudtLaptop",  "kzudtPC",  "kzudtServer", "kzudtBrowser"};
const char* const kStatusNames[] = {"nicDisabled",      "nicConnecting",          "nicConnected",
                                    "nicDisconnecting", "nicHandwareUnknow",      "nicHardwareError",
                                    "nicDisconnected",  "nicWaitingConfirmation", "nicConfirmed",
                                    "nicRejected",      "nicInvalidIP",           "nicNeedSecurity"};

// ordered_json keeps insertion order, so the members print in exactly this order.
TJson DeviceJson(const TkzDeviceInfo& aDevice) {
    return TJson{
        {"Name", aDevice.Name()},
        {"Description", aDevice.Description()},
        {"OS", NameOf(kOSNames, aDevice.OS())},
        {"OSType", NameOf(kOSTypeNames, aDevice.OSType())},
        {"OSArchitecture", aDevice.OSArchitecture()},
        {"OSName", aDevice.OSName()},
        {"OSVersion", aDevice.OSVersion()},
        {"OSBuild", aDevice.OSBuild()},
        {"OSServicePack", aDevice.OSServicePack()},
        {"OSSessionID", aDevice.OSSessionID()},
        {"Console", aDevice.Console()},
        {"Typ", NameOf(kTypeNames, aDevice.Typ())},
        {"UserName", aDevice.UserName()},
        {"UserDomain", aDevice.UserDomain()},
        {"UserCaption", aDevice.UserCaption()},
        {"IPLocal", aDevice.IPLocal()},
        {"IPRemote", aDevice.IPRemote()},
    };
}

// One {Address, SubNet} object per list item; an empty list gives an empty array.
TJson AddressesJson(const TkzNetworkIPList& aList) {
    TJson addresses = TJson::array();
    for (int i = 0; i < aList.Count(); ++i)
        addresses.push_back({{"Address", aList.Items(i)->Address()}, {"SubNet", aList.Items(i)->SubNet()}});
    return addresses;
}

TJson AdaptersJson(const TkzNetworkAdapters& aAdapters) {
    TJson adapters = TJson::array();
    for (int i = 0; i < aAdapters.Count(); ++i) {
        // Items(i) is dereferenced without a null test, so each index below Count() is expected to
        // hold an adapter.
        const TkzNetworkAdapter& adapter = *aAdapters.Items(i);
        adapters.push_back({
            {"Idx", adapter.Idx()},
            {"ConnectionName", adapter.ConnectionName()},
            {"Manufacturer", adapter.Manufacturer()},
            {"ProductName", adapter.ProductName()},
            {"Status", NameOf(kStatusNames, adapter.Status())},
            {"StatusText", adapter.StatusAsText()},
            {"IPMAC", adapter.IPMAC()},
            {"IP", AddressesJson(adapter.IP())},
            {"DNS", AddressesJson(adapter.DNS())},
            {"Gateway", adapter.Gateway()},
        });
    }
    return adapters;
}

// Printable ASCII stays; a backslash and every other byte become \xNN.
std::string PrintableCode(const TBytes& aCode) {
    std::string text;
    // Example: the bytes 'A', '\\', 0x0A become the text A\x5C\x0A; bytes at 0x80 and above are
    // escaped too.
    for (const uint8_t byte : aCode) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += static_cast<char>(byte);
            continue;
        }
        // Five bytes hold the four characters of \xNN and the terminating zero.
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
        text += escaped;
    }
    return text;
}

// The login record of the account client's gateway connection, filled from the facts just gathered.
std::string LoginCode() {
    // The connection type is set before Refresh, which fills the record from the facts gathered;
    // toLoginDataEx gives the record as bytes for PrintableCode.
    TdvOwned<TGatewayObjectConnection> info = dvNew<TGatewayObjectConnection>(nullptr);
    info->SetConnType(connTypeManager);
    info->Refresh();
    return PrintableCode(info->toLoginDataEx());
}

// The unit gathers once as the program's start does; its timer ends with the command.
int ShowDevice(bool aWithCode) {
    TkzDeviceUnit unit;
    {
        // The lock lives only in this block, so it is held for the refresh alone and released
        // before the copies below are taken.
        TkzDeviceLock lock;
        lock.Device().Refresh(false);
    }
    // The output is built from these copies, not from the shared device state.
    const TdvOwned<TkzDeviceInfo> device = kzDeviceInfoCopy();
    const TdvOwned<TkzNetworkAdapters> adapters = kzNetworkAdaptersCopy();
    TJson facts{
        {"HardwareID", device->HardwareID()},       {"Device", DeviceJson(*device)},
        {"Adapters", AdaptersJson(*adapters)},      {"IPv4", adapters->IPv4()},
        {"IPv4_Default", adapters->IPv4_Default()}, {"IPv6", adapters->IPv6()},
    };
    // LoginCode is added after the other members, so it prints last.
    if (aWithCode)
        facts["LoginCode"] = LoginCode();
    std::cout << facts.dump(2) << '\n';
    // Status 1 when writing to standard output failed, for instance on a closed pipe.
    return std::cout ? 0 : 1;
}

} // namespace

void dvtoolAddDeviceCommands(CLI::App& aApp, TdvtoolAction& aAction) {
    CLI::App* device =
        aApp.add_subcommand("device", "show this computer's facts, network adapters and hardware identifier");
    // The flag's bool lives in a shared_ptr because CLI11 writes it during parsing, after this
    // function has returned; the action keeps it alive until it runs.
    auto withCode = std::make_shared<bool>(false);
    device->add_flag("--code", *withCode,
                     "also show \"LoginCode\": the code text of the gateway login record built from these "
                     "facts (printable ASCII as is; a backslash and every other byte as \\xNN)");
    // The callback runs only when "device" was chosen, and it stores the work instead of doing it,
    // so main runs it after the settings are in force.
    device->callback([&aAction, withCode] { aAction = [withCode] { return ShowDevice(*withCode); }; });
}
