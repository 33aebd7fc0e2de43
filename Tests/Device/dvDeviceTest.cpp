/*
 * Unit tests for the device object, its full gathering over canned facts, the hardware identifier
 * file, the process-wide unit and this Linux machine's real facts. Fixture tests build objects
 * with no owner and gather through the fake facts. Unit tests drive the fake clock by hand: each
 * tick runs on the timer thread, and Step waits until it is asleep again. Only one unit may exist
 * at a time. Its live objects are reached through a TkzDeviceLock, and the copy and record
 * functions give snapshots.
 */
#include "Device/dvDevice.h"

#include "Device/dvDeviceFixture.h"
#include "dvCRC32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// regex_match needs the whole text to match, so this accepts exactly eight upper-case hexadecimal
// digits; lower case, spaces or a ninth character fail.
bool IsHardwareId(const std::string& aText) {
    return std::regex_match(aText, std::regex("[0-9A-F]{8}"));
}

// ---- The object: setters, derived values, record form

class DeviceObject : public DeviceFixture {};

// A fresh object takes its system and console state from the platform, keeps memory at zero, and
// counts these starting values as applied.
TEST_F(DeviceObject, StartsWithThePlatformsSystemAndApplied) {
    auto device = dvNew<TkzDeviceInfo>(nullptr);
    EXPECT_EQ(device->OS(), kzosWin64);
    EXPECT_TRUE(device->Console());
    EXPECT_EQ(device->MemorySize(), 0u);
    EXPECT_FALSE(device->CheckChanged());
}

// Upper-casing raises only the ASCII letters: "şube-pc" becomes "şUBE-PC" with ş kept. The four
// changes come from the name, user name, hardware identifier and caption.
TEST_F(DeviceObject, SettersNormaliseAndReportRealChanges) {
    auto device = dvNew<TkzDeviceInfo>(nullptr);
    int changes = 0;
    device->OnChange = [&](TdvBaseObject*) { ++changes; };
    device->SetName("şube-pc");
    EXPECT_EQ(device->Name(), "şUBE-PC");
    EXPECT_EQ(changes, 1);
    // Both spellings upper-case to the stored "şUBE-PC", so neither call reports a change.
    device->SetName("şUBE-pc"); // the same once upper-cased
    device->SetName("şube-PC");
    EXPECT_EQ(changes, 1);
    device->SetUserName("ayse");
    EXPECT_EQ(device->UserName(), "AYSE");
    device->SetHardwareID("  0a1b2c3d \n");
    EXPECT_EQ(device->HardwareID(), "0A1B2C3D");
    // The caption is trimmed but keeps its letter case, unlike the name and identifier setters.
    device->SetUserCaption("  Ayşe Yılmaz  ");
    EXPECT_EQ(device->UserCaption(), "Ayşe Yılmaz");
    EXPECT_EQ(changes, 4);

    // Inside a bracket the value is kept and told once at its end.
    device->UpdateBegin();
    device->SetDescription("Muhasebe");
    device->SetOSName("Windows");
    EXPECT_EQ(device->Description(), "Muhasebe");
    EXPECT_EQ(changes, 4);
    // The two setters inside the bracket give one report here, taking the count from 4 to 5.
    device->UpdateEnd(true);
    EXPECT_EQ(changes, 5);
}

// Four calls give four reports: the second SetSessionUID reports even with the same value 7. Only
// the first call, which changes the session, resets the record id to -1, so the later 45 survives.
TEST_F(DeviceObject, SessionUidAlwaysReportsAndResetsTheRecordId) {
    auto device = dvNew<TkzDeviceInfo>(nullptr);
    int changes = 0;
    device->OnChange = [&](TdvBaseObject*) { ++changes; };
    device->SetRecId(44);
    device->SetSessionUID(7);
    EXPECT_EQ(device->RecId(), -1);
    device->SetRecId(45);
    device->SetSessionUID(7);
    EXPECT_EQ(device->RecId(), 45);
    EXPECT_EQ(changes, 4);
}

TEST_F(DeviceObject, InternetAddressKeepsTheTextBeforeTheMark) {
    auto device = dvNew<TkzDeviceInfo>(nullptr);
    device->SetIPRemote("85.1.2.3!x!y");
    EXPECT_EQ(device->IPRemote(), "85.1.2.3");
    // Only the process-wide object keeps the file.
    EXPECT_FALSE(fs::exists(LastInternetIPFile()));
}

TEST_F(DeviceObject, DerivedValues) {
    // Both Arm Linux values and kzosUnknown give an empty architecture text; every other value
    // gives its bitness.
    const std::pair<TDeviceOS, const char*> architectures[] = {
        {kzosUnknown, ""},       {kzosWin32, "32 bit"},     {kzosWin64, "64 bit"},
        {kzosMacOS32, "32 bit"}, {kzosMacOS64, "64 bit"},   {kzosIOS32, "32 bit"},
        {kzosIOS64, "64 bit"},   {kzosAndroid32, "32 bit"}, {kzosAndroid64, "64 bit"},
        {kzosWinRT32, "32 bit"}, {kzosWinRT64, "64 bit"},   {kzosLinux32, "32 bit"},
        {kzosLinux64, "64 bit"}, {kzosArmLinux32, ""},      {kzosArmLinux64, ""},
    };
    auto device = dvNew<TkzDeviceInfo>(nullptr);
    for (const auto& [os, text] : architectures) {
        device->SetOS(os);
        EXPECT_EQ(device->OSArchitecture(), text) << int(os);
    }
    device->SetOSName("Microsoft Windows Server 2019 Standard");
    EXPECT_TRUE(device->IsServer());
    device->SetOSName("Microsoft Windows 10 Pro");
    EXPECT_FALSE(device->IsServer());
    device->SetUserName("veli");
    // Without a domain the name stands alone; with one it becomes DOMAIN\NAME.
    EXPECT_EQ(device->UserNameWithDomainName(), "VELI");
    device->SetUserDomain("CORP");
    EXPECT_EQ(device->UserNameWithDomainName(), "CORP\\VELI");
}

TEST_F(DeviceObject, SameDevice) {
    auto base = [] {
        auto device = dvNew<TkzDeviceInfo>(nullptr);
        device->SetHardwareID("0A1B2C3D");
        device->SetName("WS-01");
        device->SetOSType(kzostWindows);
        device->SetOSVersion("10.0");
        device->SetTyp(kzudtPC);
        device->SetUserDomain("CORP");
        device->SetUserName("veli");
        return device;
    };
    // Each case changes one value of a copy of the base device and states whether the pair must
    // still count as the same device.
    struct TCase {
        const char* What;
        std::function<void(TkzDeviceInfo&)> Change;
        bool Same;
    };
    const TCase cases[] = {
        {"identical", [](TkzDeviceInfo&) {}, true},
        {"other user on the console", [](TkzDeviceInfo& d) { d.SetUserName("ayse"); }, true},
        {"other hardware", [](TkzDeviceInfo& d) { d.SetHardwareID("FFFFFFFF"); }, false},
        {"other name", [](TkzDeviceInfo& d) { d.SetName("WS-02"); }, false},
        {"other system", [](TkzDeviceInfo& d) { d.SetOSType(kzostLinux); }, false},
        {"other version", [](TkzDeviceInfo& d) { d.SetOSVersion("6.1"); }, false},
        {"other type", [](TkzDeviceInfo& d) { d.SetTyp(kzudtLaptop); }, false},
        {"remote session", [](TkzDeviceInfo& d) { d.SetConsole(false); }, false},
    };
    for (const TCase& c : cases) {
        auto device = base();
        auto other = base();
        c.Change(*other);
        EXPECT_EQ(device->IsSameDevice(*other), c.Same) << c.What;
    }
    // Remote sessions: the same device only for the same user, letter case aside.
    auto remote = base();
    remote->SetConsole(false);
    auto sameUser = base();
    sameUser->SetConsole(false);
    sameUser->SetUserDomain("corp");
    EXPECT_TRUE(remote->IsSameDevice(*sameUser));
    sameUser->SetUserName("ayse");
    EXPECT_FALSE(remote->IsSameDevice(*sameUser));
    // No identifier: never the same.
    auto blank = base();
    // An empty identifier makes even an object compared with itself differ.
    blank->SetHardwareID("");
    EXPECT_FALSE(blank->IsSameDevice(*blank));
}

// The record form has 23 fields in a fixed order, each with a fixed value type. The count is
// asserted first so the index loop cannot read past the record.
TEST_F(DeviceObject, RecordFormHasEveryKeyInOrder) {
    auto device = Gathered();
    device->SetIPRemote("85.1.2.3");
    const TRtcRecord rec = TRtcRecord::FromCode(device->AsCode());
    const std::vector<std::pair<std::string, TRtcValueTypes>> expected = {
        {"si", rtc_LargeInt},  {"r", rtc_LargeInt},   {"d", rtc_String},     {"h", rtc_String},
        {"n", rtc_String},     {"o", rtc_Integer},    {"ot", rtc_Integer},   {"ob", rtc_String},
        {"on", rtc_String},    {"os", rtc_String},    {"ov", rtc_String},    {"osid", rtc_LargeInt},
        {"c", rtc_Boolean},    {"msz", rtc_Cardinal}, {"msp", rtc_Cardinal}, {"ssz", rtc_Cardinal},
        {"ssp", rtc_Cardinal}, {"t", rtc_Integer},    {"uc", rtc_String},    {"ud", rtc_String},
        {"un", rtc_String},    {"il", rtc_Text},      {"ir", rtc_Text},
    };
    ASSERT_EQ(rec.FieldCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rec.FieldName(i), expected[i].first);
        EXPECT_EQ(rec.FieldValue(i).isType(), expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(rec.asString("n"), "WS-01");
    EXPECT_EQ(rec.asInteger("o"), kzosWin64);
    EXPECT_EQ(rec.asText("ir"), "85.1.2.3");

    // Read back into a new object: the same code.
    auto copy = dvNew<TkzDeviceInfo>(nullptr);
    // Reading the code back into a new object and writing it again must give identical text.
    copy->SetAsCode(device->AsCode());
    EXPECT_EQ(copy->AsCode(), device->AsCode());
}

// FromRtcRecord takes only keys that are present: "n" is absent, so the name stays KEEP. "h" and
// "un" are upper-cased as the setters do, but "uc" is stored as given, unlike SetUserCaption.
TEST_F(DeviceObject, ReadingTakesWhatIsPresent) {
    auto device = dvNew<TkzDeviceInfo>(nullptr);
    device->SetName("KEEP");
    device->SetIPRemote("85.1.2.3");
    TRtcRecord rec;
    rec.setString("h", "0a1b2c3d");
    rec.setString("un", "veli");
    rec.setText("ir", "");
    rec.setNull("d");
    rec.setLargeInt("si", 99);
    rec.setString("uc", "  spaced  ");
    int changes = 0;
    device->OnChange = [&](TdvBaseObject*) { ++changes; };
    device->FromRtcRecord(rec);
    EXPECT_EQ(device->HardwareID(), "0A1B2C3D");
    EXPECT_EQ(device->UserName(), "VELI");
    EXPECT_EQ(device->IPRemote(), "85.1.2.3"); // an empty "ir" is not taken
    EXPECT_EQ(device->Name(), "KEEP");
    EXPECT_EQ(device->SessionUID(), 99);
    // Setting the session from "si" leaves the record id at its starting 0, unlike SetSessionUID.
    EXPECT_EQ(device->RecId(), 0); // set directly: no reset
    EXPECT_EQ(device->UserCaption(), "  spaced  ");
    EXPECT_EQ(changes, 1); // once, at the end of the reading
}

// ---- A full gathering over canned facts

class DeviceGathering : public DeviceFixture {};

// Over DesktopFacts, the identifier is the CRC of DesktopHardwareFacts() and is written to the
// System32 file under the sandbox. The user domain falls back to the computer name. The caption is
// the session user's full name trimmed, and the remote address stays empty because no address file
// exists.
TEST_F(DeviceGathering, TheFactsOfADesktop) {
    auto device = Gathered();
    EXPECT_EQ(device->Name(), "WS-01");
    EXPECT_EQ(device->Description(), "");
    EXPECT_EQ(device->OS(), kzosWin64);
    EXPECT_EQ(device->OSType(), kzostWindows);
    EXPECT_EQ(device->OSName(), "Microsoft Windows 10 Pro");
    EXPECT_EQ(device->OSBuild(), "19045");
    EXPECT_EQ(device->OSVersion(), "10.0");
    EXPECT_EQ(device->OSServicePack(), "");
    EXPECT_EQ(device->HardwareID(), StringCrc32Hex(DesktopHardwareFacts()));
    EXPECT_EQ(ReadWholeFile(HardwareIdFile()), device->HardwareID());
    EXPECT_EQ(device->UserName(), "AYSE");
    EXPECT_EQ(device->UserCaption(), "Ayşe Yılmaz");
    EXPECT_EQ(device->UserDomain(), "WS-01");
    EXPECT_EQ(device->OSSessionID(), 1u);
    EXPECT_TRUE(device->Console());
    EXPECT_EQ(device->Typ(), kzudtPC);
    EXPECT_EQ(device->IPLocal(), "192.168.1.5");
    EXPECT_EQ(device->IPRemote(), "");
}

// With no computer name, both name and domain become "PC". Version {6,1,7601,1,0} gives "6.1",
// build "7601" and service pack "1.0". A failing operating-system query gives the name "?", and a
// host that does not resolve gives the "No. IP Address" placeholder.
TEST_F(DeviceGathering, VersionsAndPlaceholders) {
    Change([](TFakeFactsValues& aValues) {
        aValues.ComputerName = std::nullopt;
        aValues.Description = "Muhasebe bilgisayarı";
        aValues.Version = {6, 1, 7601, 1, 0};
        aValues.FailingClasses.insert("win32_operatingsystem");
        aValues.Platform = {TdvOSKind::okLinux, TdvCpuArchitecture::caArm64};
        aValues.Host = {false, std::nullopt};
    });
    auto device = Gathered();
    EXPECT_EQ(device->Name(), "PC");
    EXPECT_EQ(device->UserDomain(), "PC");
    EXPECT_EQ(device->Description(), "Muhasebe bilgisayarı");
    EXPECT_EQ(device->OSVersion(), "6.1");
    EXPECT_EQ(device->OSBuild(), "7601");
    EXPECT_EQ(device->OSServicePack(), "1.0");
    EXPECT_EQ(device->OSName(), "?");
    EXPECT_EQ(device->OS(), kzosLinux64);
    EXPECT_EQ(device->OSType(), kzostLinux);
    EXPECT_EQ(device->IPLocal(), "No. IP Address");

    // A host name that does not resolve leaves the address as it was.
    Change([](TFakeFactsValues& aValues) {
        // An empty name also gives "PC". The host now resolves but has no address, so neither
        // refresh overwrites 10.9.9.9.
        aValues.ComputerName = std::string();
        aValues.Host = {true, std::nullopt};
    });
    device->SetIPLocal("10.9.9.9");
    device->Refresh(true);
    EXPECT_EQ(device->Name(), "PC");
    EXPECT_EQ(device->IPLocal(), "10.9.9.9");
    device->RefreshLocalIP();
    EXPECT_EQ(device->IPLocal(), "10.9.9.9");
}

TEST_F(DeviceGathering, OperatingSystemsAndBitness) {
    // The kind decides the OS type and the architecture decides the bitness. An unknown
    // architecture makes the OS kzosUnknown even when the type is known, as for Linux.
    const std::tuple<TdvOSKind, TdvCpuArchitecture, TDeviceOS, TDeviceOSType> cases[] = {
        {TdvOSKind::okWindows, TdvCpuArchitecture::caIntel32, kzosWin32, kzostWindows},
        {TdvOSKind::okWindows, TdvCpuArchitecture::caArm64, kzosWin64, kzostWindows},
        {TdvOSKind::okMacOS, TdvCpuArchitecture::caArm64, kzosMacOS64, kzostMac},
        {TdvOSKind::okIOS, TdvCpuArchitecture::caArm32, kzosIOS32, kzostIOS},
        {TdvOSKind::okAndroid, TdvCpuArchitecture::caArm64, kzosAndroid64, kzostAndroid},
        {TdvOSKind::okWinRT, TdvCpuArchitecture::caArm32, kzosWinRT32, kzostWindowsRT},
        {TdvOSKind::okLinux, TdvCpuArchitecture::caIntel32, kzosLinux32, kzostLinux},
        {TdvOSKind::okLinux, TdvCpuArchitecture::caUnknown, kzosUnknown, kzostLinux},
        {TdvOSKind::okUnknown, TdvCpuArchitecture::caIntel64, kzosUnknown, kzostUnknown},
    };
    for (const auto& [kind, architecture, os, type] : cases) {
        Change([&](TFakeFactsValues& aValues) { aValues.Platform = {kind, architecture}; });
        auto device = Gathered();
        EXPECT_EQ(device->OS(), os) << int(kind) << "/" << int(architecture);
        EXPECT_EQ(device->OSType(), type) << int(kind);
    }
}

// A second command-line argument "-rdp" marks a remote session, as the Console check below shows.
// On a server's console the user becomes "CONSOLE". The system account gives "RDP" in a remote
// session and "SYSTEM" on a client's console. An empty session user gives "SYSTEM". A failing
// session question falls back to the process user, then to "SYSTEM".
TEST_F(DeviceGathering, UsersOfTheSession) {
    struct TCase {
        const char* What;
        std::optional<std::string> SessionUser;
        std::optional<std::string> ProcessUser;
        const char* Caption;
        std::vector<std::string> CommandLine;
        std::string Expected;
    };
    const std::vector<std::string> plain{"DraveloSetup.exe"};
    const std::vector<std::string> remote{"DraveloSetup.exe", "-rdp"};
    const char* client = "Microsoft Windows 10 Pro";
    const char* server = "Microsoft Windows Server 2019 Standard";
    const TCase cases[] = {
        {"system on a client's console", "system", "x", client, plain, "SYSTEM"},
        {"system on a server's console", "SYSTEM", "x", server, plain, "CONSOLE"},
        {"system in a remote session", "system", "x", client, remote, "RDP"},
        {"system in a remote session on a server", "system", "x", server, remote, "RDP"},
        {"a user on a server's console", "ayse", "x", server, plain, "CONSOLE"},
        {"a user in a remote session on a server", "ayse", "x", server, remote, "AYSE"},
        {"nobody signed in", "", "x", client, plain, "SYSTEM"},
        {"the question fails", std::nullopt, "mehmet", client, plain, "MEHMET"},
        {"the question fails, no process user", std::nullopt, std::nullopt, client, plain, "SYSTEM"},
    };
    for (const TCase& c : cases) {
        Change([&](TFakeFactsValues& aValues) {
            aValues.SessionUser = c.SessionUser;
            aValues.ProcessUser = c.ProcessUser;
            aValues.SetClass(FakeOperatingSystem(c.Caption));
            aValues.CommandLine = c.CommandLine;
        });
        auto device = Gathered();
        EXPECT_EQ(device->UserName(), c.Expected) << c.What;
        EXPECT_EQ(device->Console(), c.CommandLine.size() == 1) << c.What;
    }
}

// The shell owner supplies both name and domain, while the caption still comes from the console
// session user's full name.
TEST_F(DeviceGathering, TheShellOwnerNamesUserAndDomain) {
    Change([](TFakeFactsValues& aValues) {
        aValues.ShellOwner = TdvAccountName{"CORP", "veli"};
        aValues.FullNames["ayse"] = "Ayşe";
    });
    auto device = Gathered();
    EXPECT_EQ(device->UserName(), "VELI");
    EXPECT_EQ(device->UserDomain(), "CORP");
    EXPECT_EQ(device->UserCaption(), "Ayşe"); // of the console session's user

    // Without the session functions the shell owner is not asked.
    Change([](TFakeFactsValues& aValues) { aValues.SessionFunctions = false; });
    auto other = Gathered();
    EXPECT_EQ(other->UserName(), "AYSE");
    EXPECT_EQ(other->UserDomain(), "WS-01");
}

TEST_F(DeviceGathering, DeviceTypes) {
    // A battery makes a client a laptop, and no battery or an unknown battery makes it a PC. A
    // server caption gives a server even with a battery.
    const std::tuple<const char*, std::optional<bool>, TDeviceType> cases[] = {
        {"Microsoft Windows 10 Pro", true, kzudtLaptop},
        {"Microsoft Windows 10 Pro", false, kzudtPC},
        {"Microsoft Windows 10 Pro", std::nullopt, kzudtPC},
        {"Microsoft Windows Server 2022", true, kzudtServer},
    };
    for (const auto& [caption, battery, type] : cases) {
        Change([&](TFakeFactsValues& aValues) {
            aValues.SetClass(FakeOperatingSystem(caption));
            aValues.Battery = battery;
        });
        EXPECT_EQ(Gathered()->Typ(), type) << caption;
    }
}

// The address file is read only when the object has no address yet: a set address survives a
// forced refresh.
TEST_F(DeviceGathering, LastInternetAddressIsReadWhenNoneIsKnown) {
    WriteWholeFile(LastInternetIPFile(), "85.1.2.3");
    EXPECT_EQ(Gathered()->IPRemote(), "85.1.2.3");
    auto device = dvNew<TkzDeviceInfo>(nullptr);
    device->SetIPRemote("90.1.1.1");
    device->Refresh(true);
    EXPECT_EQ(device->IPRemote(), "90.1.1.1");
}

// ---- The hardware identifier

class HardwareIdentifier : public DeviceFixture {
protected:
    // A plain substring search over every query run, so a class name or a property name such as
    // AdapterTypeId both count.
    bool Ran(const std::string& aClass) {
        for (const std::string& query : Facts().QueriesRun())
            if (query.find(aClass) != std::string::npos)
                return true;
        return false;
    }
};

// The file's " 0a1b2c3d\r\n" is trimmed and upper-cased, and no hardware query runs once a file
// identifier is found.
TEST_F(HardwareIdentifier, TheFileWins) {
    WriteWholeFile(HardwareIdFile(), " 0a1b2c3d\r\n");
    EXPECT_EQ(Gathered()->HardwareID(), "0A1B2C3D");
    EXPECT_FALSE(Ran("Win32_BIOS"));
}

// An identifier found only in the SysWOW64 copy is written to the System32 path, and the old copy
// is removed.
TEST_F(HardwareIdentifier, ACopyUnderTheOtherFolderMovesToTheFirst) {
    WriteWholeFile(HardwareIdOtherFile(), "0A1B2C3D");
    EXPECT_EQ(Gathered()->HardwareID(), "0A1B2C3D");
    EXPECT_FALSE(fs::exists(HardwareIdOtherFile()));
    EXPECT_EQ(ReadWholeFile(HardwareIdFile()), "0A1B2C3D");
}

TEST_F(HardwareIdentifier, AFailingQueryIsSkipped) {
    Change([](TFakeFactsValues& aValues) {
        aValues.FailingClasses = {"win32_networkadapter", "win32_bios"};
    });
    // The failing adapter and firmware queries add nothing. Empty values add no text, so this is
    // DesktopHardwareFacts() without its first two groups.
    EXPECT_EQ(Gathered()->HardwareID(), StringCrc32Hex(std::string("GenuineIntel") + "BFEBFBFF000906EA" +
                                                       "ASUSTeK COMPUTER INC." + "PRIME B360M-A"));
}

// With no Ethernet adapter, the first query yields nothing. The identifier is then built from the
// name instead, is not the CRC of empty text, and is saved to the file.
TEST_F(HardwareIdentifier, NoEthernetAdapterGivesANameBasedIdentifierKeptOnLaterRuns) {
    TFakeAdapter wireless;
    wireless.AdapterTypeId = 9;
    Change([&](TFakeFactsValues& aValues) { SetFakeAdapters(aValues, {wireless}); });
    std::string first;
    {
        // A start callback returning true gathers at once. The braces end the unit before the
        // checks, so a second unit can start.
        TkzDeviceUnit unit(FClock, [](const std::string&, bool) { return true; });
        first = kzDeviceInfoCopy()->HardwareID();
    }
    EXPECT_TRUE(IsHardwareId(first)) << first;
    EXPECT_FALSE(Ran("Win32_BIOS")); // the first query found nothing: the others are not run
    EXPECT_NE(first, StringCrc32Hex(""));
    EXPECT_EQ(ReadWholeFile(HardwareIdFile()), first);

    // The later unit must take the identifier from the file without running the adapter query
    // again.
    Facts().ClearQueries();
    TkzDeviceUnit later(FClock, [](const std::string&, bool) { return true; });
    EXPECT_EQ(kzDeviceInfoCopy()->HardwareID(), first);
    EXPECT_FALSE(Ran("AdapterTypeId"));
}

TEST_F(HardwareIdentifier, AFileThatCannotBeWrittenIsIgnored) {
    // A folder sitting at the file's path makes the write fail, but the computed identifier is
    // still returned.
    fs::create_directories(HardwareIdFile() + "/blocked");
    EXPECT_EQ(Gathered()->HardwareID(), StringCrc32Hex(DesktopHardwareFacts()));
}

// ---- The unit: timer, caches, handlers, the lock

TkzDeviceUnit::TAppInitNotify Interactive(std::vector<std::string>* aCalls = nullptr) {
    // The start callback records each initialization and finalization call. It returns true, which
    // the unit takes as an interactive start that gathers and starts the timer at once.
    return [aCalls](const std::string& aUnit, bool aStart) {
        if (aCalls)
            aCalls->push_back(aUnit + (aStart ? " -> initialization" : " -> finalization"));
        return true;
    };
}

class DeviceUnit : public DeviceFixture {
protected:
    // Moves the clock; when a tick falls due, waits until it has run and the timer waits again.
    void Step(uint64_t aMs) {
        // WaitForSleepers(1) returns once the timer thread sleeps again, so a tick that fell due
        // has finished before the test reads its results.
        FClock.Advance(aMs);
        ASSERT_TRUE(FClock.WaitForSleepers(1));
    }
    void RenameComputer(const std::string& aName) {
        Change([&](TFakeFactsValues& aValues) { aValues.ComputerName = aName; });
    }
};

TEST_F(DeviceUnit, AnInteractiveStartGathersAtOnceAndStartsTheTimer) {
    std::vector<std::string> calls;
    {
        TkzDeviceUnit unit(FClock, Interactive(&calls));
        EXPECT_TRUE(unit.HasTimer());
        EXPECT_EQ(TkzDeviceUnit::Current(), &unit);
        EXPECT_EQ(kzDeviceInfoCopy()->Name(), "WS-01");
        EXPECT_EQ(kzDeviceInfoRecord().asString("n"), "WS-01");
        EXPECT_EQ(kzNetworkAdaptersCopy()->IPv4(), "192.168.1.5");
        EXPECT_EQ(kzNetworkAdaptersRecord().asArray("nal")->Count(), 1u);
    }
    // After the unit ends, there is no current unit, the snapshots are blank, and taking a lock
    // throws.
    EXPECT_EQ(calls, (std::vector<std::string>{"dvDevice -> initialization", "dvDevice -> finalization"}));
    EXPECT_EQ(TkzDeviceUnit::Current(), nullptr);
    EXPECT_EQ(kzDeviceInfoCode(), "");
    EXPECT_EQ(kzDeviceInfoCopy()->Name(), "");
    EXPECT_THROW(TkzDeviceLock(), std::logic_error);
}

TEST_F(DeviceUnit, OtherwiseTheFirstRefreshStartsIt) {
    // A start callback returning false leaves the snapshots empty and starts no timer until the
    // first refresh made through the lock.
    TkzDeviceUnit unit(FClock, [](const std::string&, bool) { return false; });
    EXPECT_FALSE(unit.HasTimer());
    EXPECT_EQ(kzDeviceInfoCopy()->Name(), "");
    {
        TkzDeviceLock lock;
        lock.Device().Refresh(false);
    }
    EXPECT_TRUE(unit.HasTimer());
    EXPECT_EQ(kzDeviceInfoCopy()->Name(), "WS-01");
    EXPECT_EQ(kzNetworkAdaptersCopy()->Count(), 1);
}

// Handlers are called in the order of their ascending ids. The exception of the failing handler
// does not stop the walk, and the handler with no callback is passed over. One millisecond before
// the interval nothing happens; at the interval the tick gathers WS-02 and tells each handler.
TEST_F(DeviceUnit, TheTimerRefreshesEveryTenSecondsAndTellsTheHandlers) {
    TkzDeviceUnit unit(FClock, Interactive());
    std::mutex lock;
    std::vector<std::string> told;
    TkzDeviceInfoHandler first([&](TkzDeviceInfoHandler* aSender, TkzDeviceInfo* aDevice) {
        std::lock_guard<std::mutex> guard(lock);
        told.push_back("first " + aDevice->Name() + " " + std::to_string(aSender->HandlerID()));
    });
    TkzDeviceInfoHandler failing([&](TkzDeviceInfoHandler*, TkzDeviceInfo*) {
        {
            std::lock_guard<std::mutex> guard(lock);
            told.push_back("failing");
        }
        throw std::runtime_error("skipped");
    });
    TkzDeviceInfoHandler silent;
    TkzDeviceInfoHandler last;
    last.SetOnChange([&](TkzDeviceInfoHandler*, TkzDeviceInfo* aDevice) {
        std::lock_guard<std::mutex> guard(lock);
        told.push_back("last " + aDevice->Name());
    });
    EXPECT_LT(first.HandlerID(), failing.HandlerID());
    EXPECT_LT(failing.HandlerID(), last.HandlerID());

    RenameComputer("ws-02");
    Step(kkzRefreshIntervalMs - 1);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(kzDeviceInfoCopy()->Name(), "WS-01");
    Step(1);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(told, (std::vector<std::string>{"first WS-02 " + std::to_string(first.HandlerID()),
                                                  "failing", "last WS-02"}));
    }
    EXPECT_EQ(kzDeviceInfoCopy()->Name(), "WS-02");
}

// An unforced refresh within the interval returns the cached gathering. The rename is not seen,
// and the local description change is replaced by the cached empty text. Only a forced refresh
// gathers again.
TEST_F(DeviceUnit, UnforcedRefreshesWithinTenSecondsGatherOnce) {
    TkzDeviceUnit unit(FClock, Interactive());
    RenameComputer("ws-02");
    TkzDeviceLock lock;
    lock.Device().Refresh(false);
    EXPECT_EQ(lock.Device().Name(), "WS-01");
    // Something changed the object meanwhile: the cached state comes back.
    lock.Device().SetDescription("elle");
    lock.Device().Refresh(false);
    EXPECT_EQ(lock.Device().Description(), "");
    lock.Device().Refresh(true);
    EXPECT_EQ(lock.Device().Name(), "WS-02");
}

// Five seconds after the tick, an unforced refresh is still cached. ApplyChanges ends the cache,
// so the next unforced refresh gathers WS-02.
TEST_F(DeviceUnit, AppliedChangesEndTheCacheAfterTheFirstTenSeconds) {
    TkzDeviceUnit unit(FClock, Interactive());
    Step(kkzRefreshIntervalMs); // the tick gathers at 10 s
    Step(5000);
    RenameComputer("ws-02");
    TkzDeviceLock lock;
    lock.Device().Refresh(false);
    EXPECT_EQ(lock.Device().Name(), "WS-01"); // 5 s after the last gathering
    lock.Device().SetDescription("changed");
    lock.Device().ApplyChanges(false);
    lock.Device().Refresh(false);
    EXPECT_EQ(lock.Device().Name(), "WS-02");
}

// Within the cache time, an unforced adapter refresh keeps the old address and restores the cached
// gateway. The timer tick forces a fresh gathering and shows the Wi-Fi address.
TEST_F(DeviceUnit, AdaptersAreCachedForAMinuteButTheTimerForcesThem) {
    TkzDeviceUnit unit(FClock, Interactive());
    TFakeAdapter wifi;
    wifi.Index = 12;
    wifi.Mac = "AA:BB:CC:DD:EE:FF";
    wifi.Addresses = {"10.0.0.2"};
    Change([&](TFakeFactsValues& aValues) { SetFakeAdapters(aValues, {wifi}); });
    {
        TkzDeviceLock lock;
        lock.Adapters().Refresh(false);
        EXPECT_EQ(lock.Adapters().IPv4(), "192.168.1.5");
        lock.Adapters().Items(0)->SetGateway("elle");
        lock.Adapters().Refresh(false);
        EXPECT_EQ(lock.Adapters().Items(0)->Gateway(), "192.168.1.1");
    }
    Step(kkzRefreshIntervalMs);
    EXPECT_EQ(kzNetworkAdaptersCopy()->IPv4(), "10.0.0.2");
}

TEST_F(DeviceUnit, TheInternetAddressOfTheProcessDeviceIsKeptInItsFile) {
    {
        TkzDeviceUnit unit(FClock, Interactive());
        TkzDeviceLock lock;
        // On the process-wide object the address, cut at the mark, is written to the file, and a
        // later unit reads it back.
        lock.Device().SetIPRemote("85.1.2.3!via gateway");
        EXPECT_EQ(ReadWholeFile(LastInternetIPFile()), "85.1.2.3");
    }
    TkzDeviceUnit later(FClock, Interactive());
    EXPECT_EQ(kzDeviceInfoCopy()->IPRemote(), "85.1.2.3");
}

// A second unit, a nested lock, and use of a live object after its lock has ended all throw
// logic_error.
TEST_F(DeviceUnit, TheLiveObjectsNeedTheLock) {
    TkzDeviceUnit unit(FClock, Interactive());
    EXPECT_THROW(TkzDeviceUnit(FClock, Interactive()), std::logic_error);
    TkzDeviceInfo* device = nullptr;
    {
        TkzDeviceLock lock;
        device = &lock.Device();
        EXPECT_THROW(TkzDeviceLock(), std::logic_error);
    }
    EXPECT_THROW(device->Refresh(false), std::logic_error);
}

// The first handler blocks inside its call until released. Meanwhile "later" is freed, so the walk
// must skip it. The freeing thread resets the running handler, and that reset must wait for the
// call to return: the call therefore still reads freed as false.
TEST_F(DeviceUnit, AHandlerFreedDuringItsCallWaitsForIt) {
    TkzDeviceUnit unit(FClock, Interactive());
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, release = false;
    std::atomic<bool> freed{false};
    bool freedDuringCall = true;
    auto handler = std::make_unique<TkzDeviceInfoHandler>([&](TkzDeviceInfoHandler*, TkzDeviceInfo*) {
        std::unique_lock<std::mutex> guard(lock);
        inside = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        freedDuringCall = freed;
    });
    std::atomic<bool> laterCalled{false};
    auto later = std::make_unique<TkzDeviceInfoHandler>(
        [&](TkzDeviceInfoHandler*, TkzDeviceInfo*) { laterCalled = true; });

    // Advance alone is used here, since the tick stays blocked inside the handler and the timer
    // cannot sleep again until release.
    FClock.Advance(kkzRefreshIntervalMs);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return inside; }));
    }
    // Freed while the walk is in an earlier handler: never called.
    later.reset();
    std::thread freeing([&] {
        handler.reset();
        freed = true;
    });
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    freeing.join();
    // Waiting for the timer to sleep makes sure the walk has finished before laterCalled is read.
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    EXPECT_FALSE(freedDuringCall);
    EXPECT_FALSE(laterCalled);
}

// Readers on this thread while the timer thread gathers: every copy is one whole gathering.
TEST_F(DeviceUnit, ReadersSeeWholeStatesWhileTheTimerRefreshes) {
    // Every value of round n agrees with n: the name "ws-n" upper-cases to "WS-n", so substr(3)
    // gives n. Round 7, for example, gives adapter index 7, connection "round 7" and address
    // 10.0.0.8.
    const auto facts = [](int aRound) {
        return [aRound](TFakeFactsValues& aValues) {
            aValues.ComputerName = "ws-" + std::to_string(aRound);
            aValues.Description = "round " + std::to_string(aRound);
            TFakeAdapter adapter;
            adapter.Index = aRound;
            adapter.ConnectionId = "round " + std::to_string(aRound);
            adapter.Addresses = {"10.0.0." + std::to_string(aRound % 250 + 1)};
            SetFakeAdapters(aValues, {adapter});
        };
    };
    Change(facts(0));
    TkzDeviceUnit unit(FClock, Interactive());
    std::atomic<int> told{0};
    TkzDeviceInfoHandler handler([&](TkzDeviceInfoHandler*, TkzDeviceInfo* aDevice) {
        EXPECT_EQ("round " + aDevice->Name().substr(3), aDevice->Description());
        ++told;
    });
    std::atomic<bool> done{false};
    std::thread ticking([&] {
        for (int round = 1; round <= 30; ++round) {
            Change(facts(round));
            FClock.Advance(kkzRefreshIntervalMs);
            FClock.WaitForSleepers(1);
        }
        done = true;
    });
    // A second writer keeps refreshing and changing the live object under the lock, which must not
    // tear the snapshots readers take.
    std::thread writer([&] {
        while (!done) {
            TkzDeviceLock lock;
            lock.Device().Refresh(false);
            lock.Device().SetIPRemote("85.1.2.3");
        }
    });
    int reads = 0;
    // Reads run at least once even if all 30 rounds finish before this loop starts.
    while (!done || reads == 0) {
        auto device = kzDeviceInfoCopy();
        EXPECT_EQ("round " + device->Name().substr(3), device->Description());
        auto adapters = kzNetworkAdaptersCopy();
        ++reads;
        EXPECT_EQ(adapters->Count(), 1);
        // With a wrong count, Items(0) is not read.
        if (adapters->Count() != 1)
            continue;
        const int round = adapters->Items(0)->Idx();
        EXPECT_EQ(adapters->Items(0)->ConnectionName(), "round " + std::to_string(round));
        EXPECT_EQ(adapters->IPv4(), "10.0.0." + std::to_string(round % 250 + 1));
    }
    ticking.join();
    writer.join();
    // One report per tick: 30 rounds give 30 calls, and the last gathering is round 30.
    EXPECT_EQ(told, 30);
    EXPECT_EQ(kzDeviceInfoCopy()->Name(), "WS-30");
}

// ---- This machine

class DeviceOnThisMachine : public ::testing::Test {
protected:
    // The machine's own facts, with the unit's files under a temporary folder.
    TdvOwned<TkzDeviceInfo> GatherHere() {
        TdvTempFolder folder;
        // The sandbox platform roots the unit's files in a fresh folder, so each call starts with
        // no identifier or address file.
        TdvPlatformScope scope(dvCreateSandboxPlatform(folder.Text()));
        auto device = dvNew<TkzDeviceInfo>(nullptr);
        device->Refresh(true);
        return device;
    }
};

TEST_F(DeviceOnThisMachine, SensibleFactsAndAStableIdentifier) {
    auto device = GatherHere();
    EXPECT_FALSE(device->Name().empty());
    EXPECT_NE(device->Name(), "PC");
    // These expectations assume a Linux host; the OS name is checked only where an os-release file
    // exists.
    EXPECT_EQ(device->OSType(), kzostLinux);
    EXPECT_TRUE(std::regex_match(device->OSVersion(), std::regex("[0-9]+\\.[0-9]+"))) << device->OSVersion();
    if (fs::exists("/etc/os-release") || fs::exists("/usr/lib/os-release")) {
        EXPECT_NE(device->OSName(), "?");
    }
    EXPECT_FALSE(device->UserName().empty());
    // A server system name must come with the server device type.
    EXPECT_FALSE(device->IsServer() && device->Typ() != kzudtServer);
    EXPECT_TRUE(IsHardwareId(device->HardwareID())) << device->HardwareID();
    // The same facts give the same identifier, with no file to remember it.
    EXPECT_EQ(GatherHere()->HardwareID(), device->HardwareID());
}

TEST_F(DeviceOnThisMachine, TheLoopbackAdapter) {
    TdvTempFolder folder;
    TdvPlatformScope scope(dvCreateSandboxPlatform(folder.Text()));
    auto adapters = dvNew<TkzNetworkAdapters>(nullptr);
    adapters->Refresh(true);
    ASSERT_GT(adapters->Count(), 0);
    const TkzNetworkAdapter* loopback = adapters->FindFromConectionName("lo");
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(loopback, adapters->Items(adapters->Count() - 1));
    EXPECT_EQ(loopback->IPv4(), "127.0.0.1");
    EXPECT_EQ(loopback->IP().Items(0)->SubNet(), "255.0.0.0");
    EXPECT_EQ(loopback->Status(), nicConnected);
    EXPECT_TRUE(adapters->FindIp("127.0.0.1"));
    EXPECT_NE(adapters->IPv4().find("127.0.0.1"), std::string::npos);
}

} // namespace
