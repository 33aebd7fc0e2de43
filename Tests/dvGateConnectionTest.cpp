// The connection and device objects: setters and derived values, record forms, the login record, the
// gateway's answer, and the copy of this computer's facts.

#include "dvGateConnection.h"

#include "Device/dvDeviceFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// ---- device

TEST(GatewayObjectDevice, SettersNormalise) {
    auto device = dvNew<TGatewayObjectDevice>(nullptr);
    device->SetIPRemote("85.1.2.3!x");
    EXPECT_EQ(device->IPRemote(), "85.1.2.3");
    // Only ASCII letters are raised: "ws-01ş" becomes "WS-01ş", and the non-ASCII letter is left
    // as it is.
    device->SetName("ws-01ş");
    EXPECT_EQ(device->Name(), "WS-01ş");
    // The hardware id is trimmed of surrounding spaces and upper-cased, so "  ab12cd34 " becomes
    // "AB12CD34".
    device->SetHardwareID("  ab12cd34 ");
    EXPECT_EQ(device->HardwareID(), "AB12CD34");

    // The flag is cleared first so the next two setters can show that a value which normalises to
    // what is already held counts as no change.
    device->SetIsChanged(false);
    device->SetHardwareID("ab12cd34");
    device->SetIPRemote("85.1.2.3!other");
    EXPECT_FALSE(device->isChanged());
    // A value that really differs sets the changed flag.
    device->SetDescription("Muhasebe");
    EXPECT_TRUE(device->isChanged());
}

// In this table, an unknown type is derived from the OS: Android and iOS give phone, Windows RT
// gives tablet, ARM Linux gives SBC, and the rest give PC. An unknown or PC type becomes server
// when the OS name holds "server" in any case. A laptop or tablet that was set is kept.
TEST(GatewayObjectDevice, TypeFollowsTheSystem) {
    struct TCase {
        const char* What;
        TDeviceType Typ;
        TDeviceOS OS;
        std::string OSName;
        TDeviceType Expected;
    };
    const TCase cases[] = {
        {"64-bit Windows", kzudtUnknown, kzosWin64, "", kzudtPC},
        {"then a server system", kzudtUnknown, kzosWin64, "Microsoft Windows Server 2019", kzudtServer},
        {"a server name on a PC", kzudtPC, kzosUnknown, "Windows SERVER 2022", kzudtServer},
        {"a laptop stays", kzudtLaptop, kzosWin64, "Windows Server", kzudtLaptop},
        {"Android", kzudtUnknown, kzosAndroid64, "", kzudtPhone},
        {"iOS", kzudtUnknown, kzosIOS32, "", kzudtPhone},
        {"Windows RT", kzudtUnknown, kzosWinRT32, "", kzudtTablet},
        {"ARM Linux", kzudtUnknown, kzosArmLinux64, "", kzudtSBC},
        {"macOS", kzudtUnknown, kzosMacOS64, "", kzudtPC},
        {"Linux", kzudtUnknown, kzosLinux32, "", kzudtPC},
        {"unknown system", kzudtUnknown, kzosUnknown, "", kzudtUnknown},
        {"a known type is kept", kzudtTablet, kzosWin64, "", kzudtTablet},
    };
    // Each case gets a fresh device, so no type set by an earlier case carries over.
    for (const TCase& c : cases) {
        auto device = dvNew<TGatewayObjectDevice>(nullptr);
        device->SetTyp(c.Typ);
        device->SetOS(c.OS);
        device->SetOSName(c.OSName);
        EXPECT_EQ(device->Typ(), c.Expected) << c.What;
        // IsServer looks only at the OS name, case-insensitively. The laptop row stays a laptop
        // but still reports IsServer true for "Windows Server".
        EXPECT_EQ(device->IsServer(), LowerAscii(c.OSName).find("server") != std::string::npos) << c.What;
    }
}

TEST(GatewayObjectDevice, DerivedTexts) {
    auto device = dvNew<TGatewayObjectDevice>(nullptr);
    // ARM Linux gives an empty architecture text, like an unknown system, while the other systems
    // give "32 bit" or "64 bit" by word size.
    const std::pair<TDeviceOS, std::string> architectures[] = {
        {kzosUnknown, ""},         {kzosWin32, "32 bit"},   {kzosWin64, "64 bit"},   {kzosMacOS64, "64 bit"},
        {kzosAndroid32, "32 bit"}, {kzosWinRT64, "64 bit"}, {kzosLinux32, "32 bit"}, {kzosLinux64, "64 bit"},
        {kzosArmLinux32, ""},      {kzosArmLinux64, ""},
    };
    // One device is reused, and each SetOS replaces the last system, so every row is checked on
    // its own.
    for (const auto& [os, text] : architectures) {
        device->SetOS(os);
        EXPECT_EQ(device->OSArchitecture(), text) << int(os);
    }
    const std::pair<TDeviceType, std::string> images[] = {
        {kzudtUnknown, "unknown_outline"}, {kzudtSBC, "sbc_outline"},         {kzudtPhone, "phone_outline"},
        {kzudtTablet, "tablet_outline"},   {kzudtLaptop, "laptop_outline"},   {kzudtPC, "pc_outline"},
        {kzudtServer, "server_outline"},   {kzudtBrowser, "browser_outline"},
    };
    // The image name is the fixed prefix "DeviceTypeImg_" followed by a suffix chosen by type.
    for (const auto& [typ, image] : images) {
        device->SetTyp(typ);
        EXPECT_EQ(device->ObjImageName(), "DeviceTypeImg_" + image);
    }
    // The display text is the normalised name, so "ws-01" shows as "WS-01".
    device->SetName("ws-01");
    EXPECT_EQ(device->DisplayText(), "WS-01");
    EXPECT_EQ(device->ObjType(), "Cihaz");
}

TEST(GatewayObjectDevice, SameDevice) {
    // Each call builds a new device with the same six identity fields, so any two results differ
    // only where a test changes them.
    const auto make = [] {
        auto device = dvNew<TGatewayObjectDevice>(nullptr);
        device->SetHardwareID("AB12CD34");
        device->SetName("WS-01");
        device->SetOSName("Windows 10");
        device->SetOSType(kzostWindows);
        device->SetOSVersion("10.0");
        device->SetTyp(kzudtPC);
        return device;
    };
    auto one = make();
    EXPECT_TRUE(one->IsSameDevice(*make()));
    // Each entry changes exactly one of the six fields. This shows that IsSameDevice needs all of
    // them to match.
    const std::pair<const char*, std::function<void(TGatewayObjectDevice&)>> differences[] = {
        {"hardware", [](TGatewayObjectDevice& d) { d.SetHardwareID("FFFFFFFF"); }},
        {"name", [](TGatewayObjectDevice& d) { d.SetName("WS-02"); }},
        {"system name", [](TGatewayObjectDevice& d) { d.SetOSName("Windows 11"); }},
        {"system type", [](TGatewayObjectDevice& d) { d.SetOSType(kzostLinux); }},
        {"version", [](TGatewayObjectDevice& d) { d.SetOSVersion("6.1"); }},
        {"type", [](TGatewayObjectDevice& d) { d.SetTyp(kzudtLaptop); }},
    };
    for (const auto& [what, change] : differences) {
        // A fresh copy for each entry keeps the changes from piling up.
        auto other = make();
        change(*other);
        EXPECT_FALSE(one->IsSameDevice(*other)) << what;
    }
    // With an empty hardware id, IsSameDevice is false even against an identical device and even
    // against itself, so a device without an id never matches anything.
    auto anonymous = make();
    anonymous->SetHardwareID("");
    EXPECT_FALSE(anonymous->IsSameDevice(*make()));
    EXPECT_FALSE(anonymous->IsSameDevice(*anonymous));
}

TEST(GatewayObjectDevice, RecordKeysKindsAndReading) {
    auto device = dvNew<TGatewayObjectDevice>(nullptr);
    device->RecInfo().SetId(3);
    device->SetName("ws-01");
    device->SetOS(kzosWin64);
    device->SetOSName("Windows 10 Pro");
    device->SetMemorySize(16384);
    device->SetIPConnected("85.1.2.3");
    device->SetIPLocal("192.168.1.5");
    // AsCode is parsed back into a record so the keys and value kinds it writes can be checked in
    // order.
    const TRtcRecord rec = TRtcRecord::FromCode(device->AsCode());
    const std::vector<std::pair<const char*, TRtcValueTypes>> kinds = {
        {"r", rtc_Record},      {"d", rtc_WideString},  {"h", rtc_String},      {"n", rtc_WideString},
        {"o", rtc_Integer},     {"ot", rtc_Integer},    {"ob", rtc_WideString}, {"on", rtc_WideString},
        {"os", rtc_WideString}, {"ov", rtc_WideString}, {"msz", rtc_Cardinal},  {"msp", rtc_Cardinal},
        {"ssz", rtc_Cardinal},  {"ssp", rtc_Cardinal},  {"t", rtc_Integer},     {"ic", rtc_Text},
        {"ig", rtc_Text},       {"il", rtc_Text},       {"ir", rtc_Text}};
    // The count is asserted first so the indexed loop below cannot run past the record's fields.
    ASSERT_EQ(rec.FieldCount(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(rec.FieldName(i), kinds[i].first);
        EXPECT_EQ(rec.FieldValue(i).isType(), kinds[i].second) << kinds[i].first;
    }

    // IPRemote is set before reading the code, to show that the empty "ir" in that code leaves it
    // alone.
    auto back = dvNew<TGatewayObjectDevice>(nullptr);
    back->SetIPRemote("1.1.1.1");
    back->SetAsCode(device->AsCode());
    // The result equals the source code except that the empty "ir" entry now carries the kept
    // remote address.
    EXPECT_EQ(back->AsCode(),
              device->AsCode().replace(device->AsCode().find("ir:T=;"), 6, "ir:T=7\"1.1.1.1\";"));
    EXPECT_EQ(back->IPRemote(), "1.1.1.1"); // an empty "ir" is not taken
    // The type is derived again from the Win64 system that was read in, giving PC.
    EXPECT_EQ(back->Typ(), kzudtPC);

    // This partial answer sets "r" as a plain integer, and the record id is still taken from it.
    TRtcRecord answer;
    answer.setLargeInt("r", 77);
    answer.setString("h", "ab12");
    answer.setText("ic", "");
    answer.setText("ig", "");
    // fromRtcRecord applies only the keys it finds. The hardware id goes through the same
    // upper-casing as the setter, "ab12" to "AB12".
    back->fromRtcRecord(answer);
    EXPECT_EQ(back->RecInfo().Id(), 77u);
    EXPECT_EQ(back->HardwareID(), "AB12");
    EXPECT_EQ(back->IPConnected(), "85.1.2.3"); // an empty "ic" is not taken either
    EXPECT_EQ(back->IPGateway(), "");
    EXPECT_EQ(back->Name(), "WS-01"); // absent keys stay
}

TEST(GatewayObjectDevice, ChangeEventErrorsAreSwallowed) {
    auto device = dvNew<TGatewayObjectDevice>(nullptr);
    int told = 0;
    // The handler counts each call and then throws, to show that change notifications cannot break
    // the setters.
    device->OnChange = [&](TdvAbsClass*) {
        ++told;
        throw std::runtime_error("handler");
    };
    EXPECT_NO_THROW(device->SetName("A"));
    // The "s" literal keeps the embedded NUL in the string; a plain C string would end there and
    // cut the code short.
    EXPECT_NO_THROW(device->SetAsCode("RE=1;n:W=2\"B\0\";"s));
    // One notification arrives from SetName and one from SetAsCode.
    EXPECT_EQ(told, 2);
    // The new value stays in place even though the handler threw.
    EXPECT_EQ(device->Name(), "B");
}

// ---- connection

TdvOwned<TGatewayObjectConnection> FilledConnection() {
    // Builds a connection with every part filled (device, adapter, details, logon, session and
    // server code), which the connection tests start from.
    auto conn = dvNew<TGatewayObjectConnection>(nullptr);
    conn->SetAppVersion("1.4.2.17");
    conn->SetIsLocalNetwork(true);
    conn->RecInfo().SetId(11);
    conn->Device()->SetName("ws-01");
    conn->Device()->SetIPConnected("85.1.2.3");
    conn->Device()->SetIPRemote("85.1.2.3");
    // Building the adapter with the list as its owner adds it to that list: the later tests see a
    // count of 1.
    auto* adapter = new TGateInfoNetworkAdapter(conn->NetAdapters());
    adapter->SetConnectionName("Ethernet");
    adapter->IP().Add("192.168.1.5", "255.255.255.0");
    conn->Details()->SetCaption("Ön büro");
    conn->Logon()->SetCountLogin(4);
    conn->Session()->SetUserName("ayse");
    conn->SetConnType(connTypeManager);
    conn->SetUID(42);
    conn->Session()->SetManager_EMail("ayse@firma.com");
    conn->SetRealServerCode("srv-01");
    return conn;
}

TEST(GatewayObjectConnection, RecordRoundTrip) {
    auto conn = FilledConnection();
    conn->SetOnline(true);
    conn->SetIsRemoteHelp(true);
    // Online and remote help are set first, so the code written holds every key, "rh" included.
    const std::string code = conn->AsCode();
    const TRtcRecord rec = TRtcRecord::FromCode(code);
    std::vector<std::string> keys;
    for (size_t i = 0; i < rec.FieldCount(); ++i)
        keys.push_back(rec.FieldName(i));
    // Thirteen keys in this order. "rh" appears only because remote help is set.
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "ci", "n", "ii", "ri", "d", "na", "dt", "l", "s", "r",
                                              "rh", "o"}));
    EXPECT_EQ(rec.isType("r"), rtc_WideString);

    auto back = dvNew<TGatewayObjectConnection>(nullptr);
    back->SetAsCode(code);
    // Reading the code into a new object and writing it out again gives back the same text.
    EXPECT_EQ(back->AsCode(), code);
    EXPECT_EQ(back->UID(), 42u);
    EXPECT_TRUE(back->Online());
    // The server code is stored upper-cased, so "srv-01" reads back as "SRV-01".
    EXPECT_EQ(back->RealServerCode(), "SRV-01");

    // "rh" only when set.
    conn->SetIsRemoteHelp(false);
    // With remote help off, the "rh" key is left out instead of being written as false.
    EXPECT_EQ(TRtcRecord::FromCode(conn->AsCode()).Find("rh"), nullptr);
}

TEST(GatewayObjectConnection, LoginDataLeavesOutDetailsConnectedAddressLogonAndOnline) {
    auto conn = FilledConnection();
    conn->SetOnline(true);
    // The login data is built as bytes, and they are parsed as the same code text that SetAsCode
    // reads.
    const TBytes bytes = conn->toLoginDataEx();
    const TRtcRecord login = TRtcRecord::FromCode(std::string(bytes.begin(), bytes.end()));
    // Details, connected address, logon and online are present in the login data but set to null,
    // so the receiver sees their keys without their values.
    for (const char* key : {"dt", "ci", "l", "o"}) {
        ASSERT_NE(login.Find(key), nullptr) << key;
        EXPECT_TRUE(login.Find(key)->isNull()) << key;
    }
    EXPECT_EQ(login.asString("v"), "1.4.2.17");
    EXPECT_TRUE(login.asBoolean("n"));
    EXPECT_EQ(login.asString("ii"), "85.1.2.3");
    EXPECT_EQ(login.asRecord("d")->asWideString("n"), "WS-01");
    EXPECT_EQ(login.asRecord("na")->asArray("nal")->Count(), 1u);
    const TRtcRecord* session = login.asRecord("s");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->asInteger("ct"), connTypeManager);
    EXPECT_EQ(session->asCardinal("u"), 42u);
    // The user name is upper-cased, while the manager e-mail keeps its case.
    EXPECT_EQ(session->asWideString("un"), "AYSE");
    EXPECT_EQ(session->asWideString("me"), "ayse@firma.com");
    EXPECT_EQ(login.asWideString("r"), "SRV-01");
    // The object itself keeps everything.
    EXPECT_TRUE(conn->Online());
    EXPECT_EQ(conn->Details()->Caption(), "Ön büro");

    // Read back, the nulls change nothing.
    conn->SetAsCode(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(conn->Online());
    EXPECT_EQ(conn->Device()->IPConnected(), "85.1.2.3");
    EXPECT_EQ(conn->Logon()->CountLogin(), 4u);
}

TEST(GatewayObjectConnection, TheGatewaysAnswerSetsTheUidAndLogsIn) {
    auto conn = FilledConnection();
    // The UID starts at zero so the answer's UID can be seen arriving.
    conn->SetUID(0);
    std::vector<std::string> events;
    // The login handler records the UID it sees. "login 31337" shows that the UID from the answer
    // is applied before OnLogin fires.
    conn->OnLogin = [&](TdvAbsClass*) { events.push_back("login " + std::to_string(conn->UID())); };
    conn->OnLogout = [&](TdvAbsClass*) { events.push_back("logout"); };

    TRtcRecord answer;
    answer.setString("ci", "85.9.9.9");
    answer.setString("ii", "85.9.9.9!port");
    answer.NewRecord("s").setCardinal("u", 31337);
    answer.asRecord("s")->setInteger("ct", connTypeManager);
    answer.NewRecord("l").setCardinal("lc", 5);
    answer.setBoolean("o", true);
    conn->SetIsChanged(false);
    conn->fromRtcRecord(answer);
    EXPECT_EQ(conn->UID(), 31337u);
    EXPECT_TRUE(conn->Online());
    // Exactly one event is raised: a login and no logout.
    EXPECT_EQ(events, (std::vector<std::string>{"login 31337"}));
    EXPECT_EQ(conn->Device()->IPConnected(), "85.9.9.9");
    EXPECT_EQ(conn->Device()->IPRemote(), "85.9.9.9");
    EXPECT_EQ(conn->Logon()->CountLogin(), 5u);
    // Keys missing from the answer leave the name and the adapter list as they were.
    EXPECT_EQ(conn->Device()->Name(), "WS-01"); // not in the answer: kept
    EXPECT_EQ(conn->NetAdapters()->Count(), 1);
    EXPECT_TRUE(conn->isChanged());

    // A broken answer raises and leaves the UID.
    EXPECT_THROW(conn->SetAsCode("RE=1;s:RE="), ERtcCodeError);
    EXPECT_EQ(conn->UID(), 31337u);
    EXPECT_FALSE(conn->Updating());
}

TEST(GatewayObjectConnection, DerivedValues) {
    const std::pair<std::string, int64_t> versions[] = {
        {"1.4.2.17", 14217}, {"", 0}, {"2.0", 20}, {"1.x", 0}, {"1. 2", 0}, {"10", 10},
    };
    auto conn = dvNew<TGatewayObjectConnection>(nullptr);
    for (const auto& [version, number] : versions) {
        conn->SetAppVersion(version);
        EXPECT_EQ(conn->AppVersionAsInteger(), number) << version;
    }

    conn->SetIsChanged(false);
    // Unlike the device name, the server code is trimmed and its non-ASCII letter is mapped to
    // ASCII, so " srv-ç1 " becomes "SRV-C1".
    conn->SetRealServerCode(" srv-ç1 ");
    EXPECT_EQ(conn->RealServerCode(), "SRV-C1");
    EXPECT_TRUE(conn->isChanged());
    conn->SetIsChanged(false);
    // Setting the already-normalised value again leaves the flag clear.
    conn->SetRealServerCode("SRV-C1");
    EXPECT_FALSE(conn->isChanged());

    EXPECT_EQ(conn->ObjType(), "Terminal");
    // The image follows the state: offline is disconnected and online is connected. Remote help on
    // an online connection overrides both.
    EXPECT_EQ(conn->ObjImageName(), "GlobalImg_disconnected");
    conn->SetOnline(true);
    EXPECT_EQ(conn->ObjImageName(), "GlobalImg_connected");
    conn->SetIsRemoteHelp(true);
    EXPECT_EQ(conn->ObjImageName(), "GlobalImg_RequestHelp");
}

TEST(GatewayObjectConnection, DisplayText) {
    struct TCase {
        const char* What;
        std::string Caption, UserCaption, UserName, Domain, Device;
        std::string Expected;
    };
    // The main text is the details caption, then the user caption, then the user name. The bracket
    // shows "DOMAIN\USER" when the domain differs from the device name, and just the domain when
    // it equals it. With an empty domain, the bracket shows the user name. The user "system", or
    // no user at all, gives only the device name.
    const TCase cases[] = {
        {"details caption, domain differs", "Ön büro", "Ayşe", "ayse", "CORP", "ws-01",
         "Ön büro (CORP\\AYSE)"},
        {"user caption, local account", "", "Ayşe", "ayse", "WS-01", "ws-01", "Ayşe (WS-01)"},
        {"user name", "", "", "veli", "", "ws-01", "VELI (VELI)"},
        {"system is no name", "", "", "system", "WS-01", "ws-01", "WS-01"},
        {"nothing at all", "", "", "", "", "ws-01", "WS-01"},
    };
    for (const TCase& c : cases) {
        // Each case uses a fresh connection, so empty fields really are empty.
        auto conn = dvNew<TGatewayObjectConnection>(nullptr);
        conn->Details()->SetCaption(c.Caption);
        conn->Session()->SetUserCaption(c.UserCaption);
        conn->Session()->SetUserName(c.UserName);
        conn->Session()->SetUserDomain(c.Domain);
        conn->Device()->SetName(c.Device);
        EXPECT_EQ(conn->DisplayText(), c.Expected) << c.What;
    }
}

TEST(GatewayObjectConnection, ChangesOfThePartsReachTheConnectionAndResetTogether) {
    auto conn = FilledConnection();
    // Each entry changes one part, to show that a change in any part raises the connection's flag.
    const std::vector<std::pair<const char*, std::function<void(TGatewayObjectConnection&)>>> parts = {
        {"device", [](TGatewayObjectConnection& c) { c.Device()->SetDescription("x"); }},
        {"adapter address",
         [](TGatewayObjectConnection& c) {
             // The change here sits two levels down, in an address of an adapter, and still
             // reaches the connection.
             c.NetAdapters()->Items(0)->IP().Items(0)->SetSubNet("255.0.0.0");
         }},
        {"session", [](TGatewayObjectConnection& c) { c.Session()->SetUserDomain("X"); }},
        {"details", [](TGatewayObjectConnection& c) { c.Details()->SetPhone("1"); }},
        {"logon", [](TGatewayObjectConnection& c) { c.Logon()->SetIPv4("1.1.1.1"); }},
    };
    for (const auto& [what, change] : parts) {
        conn->SetIsChanged(false);
        change(*conn);
        EXPECT_TRUE(conn->isChanged()) << what;
    }
    // Clearing the connection's flag also clears the flag of each of its five parts.
    conn->SetIsChanged(false);
    for (TdvAbsClass* part : std::initializer_list<TdvAbsClass*>{
             conn->Logon(), conn->Device(), conn->NetAdapters(), conn->Details(), conn->Session()})
        EXPECT_FALSE(part->isChanged());
}

TEST(GatewayObjectConnection, ManagerConnectionsInAListFindTheirUser) {
    auto users = dvNew<TGatewayListUsers>(nullptr);
    auto connections = dvNew<TGatewayListConnections>(nullptr);
    // The user list and the connection list are linked through this shared set, so a connection
    // can reach the users.
    TGatewayObjects all;
    all.Users = users.get();
    all.Connections = connections.get();
    connections->SetGatewayObjects(all);
    TRtcRecord person;
    person.NewRecord("r").setCardinal("i", 5);
    person.setWideString("n", "Ayşe");
    person.setWideString("s", "Yılmaz");
    person.setWideString("e", "ayse@firma.com");
    person.setWideString("p", "0A1B2C3D");
    TGatewayObjectUser* user = users->Add(person);
    ASSERT_NE(user, nullptr);

    TRtcRecord rec;
    TRtcRecord& session = rec.NewRecord("s");
    session.setCardinal("u", 8);
    session.setInteger("ct", connTypeManager);
    // The e-mail differs from the user's in case and has a trailing space, yet the user is still
    // found. The match ignores both.
    session.setWideString("me", "AYSE@firma.com ");
    TGatewayObjectConnection* manager = connections->Add(rec);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->User(), user);
    // The manager connection takes the password from the matched user's "p" value.
    EXPECT_EQ(manager->Session()->Manager_Password(), "0A1B2C3D");
    // The manager's display text starts with the user's display text.
    EXPECT_EQ(manager->DisplayText().rfind(user->DisplayText(), 0), 0u);

    session.setCardinal("u", 9);
    // A client connection with the same e-mail gets no user. Only manager connections are matched.
    session.setInteger("ct", connTypeClient);
    TGatewayObjectConnection* client = connections->Add(rec);
    EXPECT_EQ(client->User(), nullptr);

    // A freed user reads as none.
    users->Clear();
    EXPECT_EQ(manager->User(), nullptr);
}

TEST(GatewayObjectConnection, FreeingSwallowsOnDestroyAndShowsTheListAWholeObject) {
    auto connections = dvNew<TGatewayListConnections>(nullptr);
    TRtcRecord rec;
    rec.NewRecord("s").setCardinal("u", 3);
    rec.NewRecord("d").setWideString("n", "ws-09");
    TGatewayObjectConnection* conn = connections->Add(rec);
    ASSERT_NE(conn, nullptr);
    std::vector<std::string> seen;
    // The handler reads the name and UID during the remove event, so it needs the object to be
    // whole at that point.
    connections->OnItemEvent = [&](TGatewayListConnections*, TGatewayObjectConnection* aConn,
                                   TGatewayObjectAction aAction) {
        if (aAction == gateObjAct_Remove)
            seen.push_back(aConn->Device()->Name() + " " + std::to_string(aConn->UID()));
    };
    // The destroy handler throws, but RemoveFromUID still completes and the list ends up empty.
    conn->OnDestroy = [](TdvAbsClass*) { throw std::runtime_error("handler"); };
    EXPECT_NO_THROW(connections->RemoveFromUID(3));
    EXPECT_EQ(connections->Count(), 0);
    // The remove event saw the normalised name "WS-09" and UID 3, so it is raised before the
    // object is taken apart.
    EXPECT_EQ(seen, (std::vector<std::string>{"WS-09 3"}));
}

// ---- this computer's facts

class ConnectionRefresh : public DeviceFixture {};

TEST_F(ConnectionRefresh, CopiesTheDeviceAdaptersAndSessionUser) {
    // The unit is built on the fixture's clock with a callback that returns true. The connection's
    // Refresh reads its facts through this unit.
    TkzDeviceUnit unit(FClock, [](const std::string&, bool) { return true; });
    auto conn = dvNew<TGatewayObjectConnection>(nullptr);
    conn->Device()->RecInfo().SetId(12);
    // Console is set false first, to show that Refresh takes it from the facts.
    conn->Session()->SetConsole(false);
    conn->Refresh();

    TGatewayObjectDevice* device = conn->Device();
    EXPECT_EQ(device->Name(), "WS-01");
    EXPECT_EQ(device->OS(), kzosWin64);
    EXPECT_EQ(device->OSName(), "Microsoft Windows 10 Pro");
    EXPECT_EQ(device->Typ(), kzudtPC);
    EXPECT_EQ(device->IPLocal(), "192.168.1.5");
    EXPECT_EQ(device->HardwareID(), kzDeviceInfoCopy()->HardwareID());
    // The device's own record id stays 12 after the refresh.
    EXPECT_EQ(device->RecInfo().Id(), 12u); // the device unit's record id is not taken

    ASSERT_EQ(conn->NetAdapters()->Count(), 1);
    TGateInfoNetworkAdapter* ethernet = conn->NetAdapters()->FindFromConectionName("ethernet");
    ASSERT_NE(ethernet, nullptr);
    EXPECT_EQ(ethernet->IPMAC(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(ethernet->Gateway(), "192.168.1.1");
    // The adapter's DNS addresses are joined with the "," delimiter followed by a space.
    EXPECT_EQ(ethernet->DNS().DelimitedText(",", NetworkIPver4), "192.168.1.1, 8.8.8.8");
    EXPECT_TRUE(conn->NetAdapters()->FindIp("192.168.1.5"));
    EXPECT_FALSE(conn->NetAdapters()->FindIp("192.168.1.50"));
    EXPECT_EQ(conn->NetAdapters()->IPv4_Default(), "192.168.1.5");

    EXPECT_TRUE(conn->Session()->Console());
    EXPECT_EQ(conn->Session()->UserName(), "AYSE");
    EXPECT_EQ(conn->Session()->UserCaption(), "Ayşe Yılmaz");
    EXPECT_EQ(conn->Session()->UserDomain(), "WS-01");

    // Refreshing again with nothing new changes nothing.
    conn->SetIsChanged(false);
    conn->Refresh();
    EXPECT_FALSE(conn->isChanged());
    EXPECT_EQ(conn->NetAdapters()->Count(), 1);
}

TEST_F(ConnectionRefresh, TheFirstRefreshStartsTheGatheringAndLaterOnesFollowTheFacts) {
    // With the callback returning false, the first Refresh leaves a timer running in the unit.
    TkzDeviceUnit unit(FClock, [](const std::string&, bool) { return false; });
    auto conn = dvNew<TGatewayObjectConnection>(nullptr);
    conn->Refresh();
    EXPECT_TRUE(unit.HasTimer());
    EXPECT_EQ(conn->Device()->Name(), "WS-01");

    Change([](TFakeFactsValues& aValues) { aValues.ComputerName = "ws-02"; });
    // The clock is moved on by the cache period before refreshing, and the changed computer name
    // is then read back and marks the connection as changed.
    FClock.Advance(kkzDeviceCacheMs);
    conn->SetIsChanged(false);
    conn->Refresh();
    EXPECT_EQ(conn->Device()->Name(), "WS-02");
    EXPECT_TRUE(conn->isChanged());
}

TEST_F(ConnectionRefresh, WithoutTheUnitGathersItself) {
    // With no unit constructed, Refresh still fills the device, adapters and session from the
    // facts.
    auto conn = dvNew<TGatewayObjectConnection>(nullptr);
    conn->Refresh();
    EXPECT_EQ(conn->Device()->Name(), "WS-01");
    EXPECT_EQ(conn->NetAdapters()->IPv4(), "192.168.1.5");
    EXPECT_EQ(conn->Session()->UserName(), "AYSE");
}

} // namespace
