// The parts of a connection record: logon, session, details, and the network adapters with their
// address lists.

#include "dvGateInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Counts how often an object's change hook reached the owner chain.
struct TChangeProbe {
    // Only counts calls; the lambda from Handler captures this, so the probe must outlive whatever
    // object holds the handler.
    int Count = 0;
    TdvNotifyEvent Handler() {
        return [this](TdvAbsClass*) { ++Count; };
    }
};

// ---- logon

TEST(GateInfoLogon, RecordFormAndRoundTrip) {
    auto logon = dvNew<TGateInfoLogon>(nullptr);
    logon->SetCountLogin(3);
    logon->SetLoginTime(45000);
    logon->SetIPv4("10.0.0.1");
    logon->SetApprovalStatus(gca_Blocked);
    // Four fields are written: login count, login time, logout time and address; the approval
    // status is not among them, and logout time 0 is written as an empty D value.
    EXPECT_EQ(logon->AsCode(), "RE=4;lc:K=3;li:D=2023-3-15;lo:D=;i:S=8\"10.0.0.1\";");

    auto back = dvNew<TGateInfoLogon>(nullptr);
    // A nonzero logout time set beforehand shows that the empty lo field in the code still
    // overwrites it with 0.
    back->SetLogoutTime(5);
    back->SetAsCode(logon->AsCode());
    EXPECT_EQ(back->CountLogin(), 3u);
    EXPECT_EQ(back->LoginTime(), 45000);
    EXPECT_EQ(back->LogoutTime(), 0); // present, so read
    EXPECT_EQ(back->IPv4(), "10.0.0.1");
    EXPECT_EQ(back->ApprovalStatus(), gca_WaitingForApprove); // not carried

    // Missing and null keys leave the fields alone.
    back->SetAsCode("RE=2;lc:X=;i:S=1\"x\";");
    // lc arrives with type X, a null, so the count keeps 3, while the i field in the same code
    // replaces the address.
    EXPECT_EQ(back->CountLogin(), 3u);
    EXPECT_EQ(back->IPv4(), "x");
}

// ---- session

TEST(GateInfoSession, RecordFormIsExactAndReadsBack) {
    auto session = dvNew<TGateInfoSession>(nullptr);
    session->RecInfo().SetId(7);
    session->SetConnType(connTypeManager);
    session->SetUserCaption("  A ");
    session->SetUserName("ab");
    session->SetUID(5);
    // The s suffix keeps the embedded zero bytes. W values are a byte count, then two bytes per
    // character with the low byte first. The caption "  A " is stored trimmed as "A", the user
    // name "ab" upper-cased as "AB", and unset fields are written with no value; r holds the four
    // RecInfo fields.
    EXPECT_EQ(session->AsCode(), "RE=9;r:RE=4;i:K=7;n:K=;c:D=;u:D=;ct:I=2;c:B=T;uc:W=2\"A\0\";ud:W=;"
                                 "un:W=4\"A\0B\0\";u:K=5;me:W=;mp:W=;"s);

    auto back = dvNew<TGateInfoSession>(nullptr);
    back->SetAsCode(session->AsCode());
    // Encoding the read-back object gives identical text, so no field is lost or reordered in the
    // round trip.
    EXPECT_EQ(back->AsCode(), session->AsCode());
    EXPECT_EQ(back->UID(), 5u);
    EXPECT_EQ(back->ConnType(), connTypeManager);

    // Writing empties the target first.
    TRtcRecord target;
    // Field zz is not written by the session, so its absence afterwards proves the target was
    // cleared.
    target.setString("zz", "left over");
    session->toRtcRecord(target);
    EXPECT_EQ(target.Find("zz"), nullptr);
}

TEST(GateInfoSession, ReadingDefaultsAndNormalises) {
    auto session = dvNew<TGateInfoSession>(nullptr);
    session->SetUID(9);
    session->SetConsole(false);
    session->SetConnType(connTypeServer);
    session->RecInfo().SetDtCreate(100);
    session->SetManager_EMail("keep@x.com");

    TRtcRecord rec;
    // When r holds a plain integer, only the record id is taken from it, and create time 100
    // stays.
    rec.setInteger("r", 44); // a number: the record id only
    // The name is normalised on read, with spaces removed and dotless ı folded to capital I,
    // giving "DEPOKULLANICISI".
    rec.setWideString("un", "depo kullanıcısı");
    session->fromRtcRecord(rec);
    EXPECT_EQ(session->UID(), 0u);                   // "u" absent
    EXPECT_TRUE(session->Console());                 // "c" absent
    EXPECT_EQ(session->ConnType(), connTypeUnknown); // "ct" absent
    EXPECT_EQ(session->UserName(), "DEPOKULLANICISI");
    EXPECT_EQ(session->RecInfo().Id(), 44u);
    EXPECT_EQ(session->RecInfo().dtCreate(), 100);
    // An absent me leaves the e-mail alone, unlike u, c and ct, which fall back to their defaults
    // when absent.
    EXPECT_EQ(session->Manager_EMail(), "keep@x.com");

    // The second read gives the same record its optional fields, which now override the defaults.
    rec.setBoolean("c", false);
    rec.setCardinal("u", 12);
    rec.setWideString("me", "a@b.com");
    rec.setWideString("mp", "0A1B2C3D");
    session->fromRtcRecord(rec);
    EXPECT_FALSE(session->Console());
    EXPECT_EQ(session->UID(), 12u);
    EXPECT_EQ(session->Manager_EMail(), "a@b.com");
    EXPECT_EQ(session->Manager_Password(), "0A1B2C3D");
}

TEST(GateInfoSession, SettersMarkOnlyRealChangesAndPlainFieldsNever) {
    auto session = dvNew<TGateInfoSession>(nullptr);
    struct TCase {
        const char* What;
        std::function<void(TGateInfoSession&)> Set;
        bool Changes;
    };
    // The flag is cleared before each row, and each row sets one field. Text fields set it only
    // when the value differs after trimming or normalising; UID, Console and the manager e-mail
    // never set it, even on a real change.
    const TCase cases[] = {
        {"caption", [](TGateInfoSession& s) { s.SetUserCaption(" Ayşe "); }, true},
        {"same caption once trimmed", [](TGateInfoSession& s) { s.SetUserCaption("Ayşe"); }, false},
        {"user name", [](TGateInfoSession& s) { s.SetUserName("veli"); }, true},
        {"same user name once normalised", [](TGateInfoSession& s) { s.SetUserName(" VELİ "); }, false},
        {"domain", [](TGateInfoSession& s) { s.SetUserDomain("CORP"); }, true},
        {"same domain", [](TGateInfoSession& s) { s.SetUserDomain("CORP"); }, false},
        {"type", [](TGateInfoSession& s) { s.SetConnType(connTypeClient); }, true},
        {"uid", [](TGateInfoSession& s) { s.SetUID(3); }, false},
        {"console", [](TGateInfoSession& s) { s.SetConsole(false); }, false},
        {"manager e-mail", [](TGateInfoSession& s) { s.SetManager_EMail("x@y.z"); }, false},
    };
    for (const TCase& c : cases) {
        session->SetIsChanged(false);
        c.Set(*session);
        EXPECT_EQ(session->isChanged(), c.Changes) << c.What;
    }
    EXPECT_EQ(session->UserCaption(), "Ayşe");
    // " VELİ " normalises to "VELI", dotted capital İ folded to I, matching the earlier "veli".
    EXPECT_EQ(session->UserName(), "VELI");
    // The domain is joined to the user name with a backslash, and an empty domain leaves the bare
    // name.
    EXPECT_EQ(session->UserNameWithDomainName(), "CORP\\VELI");
    session->SetUserDomain("");
    EXPECT_EQ(session->UserNameWithDomainName(), "VELI");
}

// ---- details

TEST(GateInfoDetails, RecordFormAndChanges) {
    auto details = dvNew<TGateInfoDetails>(nullptr);
    details->SetCaption("Ön büro");
    details->SetEMail("a@b.com");
    auto back = dvNew<TGateInfoDetails>(nullptr);
    // A phone set beforehand shows that the empty p field in the code clears it.
    back->SetPhone("555");
    back->SetIsChanged(false);
    back->SetAsCode(details->AsCode());
    EXPECT_EQ(back->Caption(), "Ön büro");
    EXPECT_EQ(back->EMail(), "a@b.com");
    EXPECT_EQ(back->Phone(), ""); // present, empty
    // Reading a code marks the object changed even though the flag was cleared first.
    EXPECT_TRUE(back->isChanged());

    back->SetIsChanged(false);
    back->SetCaption("Ön büro");
    EXPECT_FALSE(back->isChanged());
    const TRtcRecord rec = TRtcRecord::FromCode(back->AsCode());
    // All five text fields are written as wide strings, empty ones included.
    for (const char* key : {"c", "p", "i", "g", "e"})
        EXPECT_EQ(rec.isType(key), rtc_WideString) << key;
}

// ---- addresses

class IpListTest : public ::testing::Test {
protected:
    // Formats each item as address/subnet, so a missing subnet ends in a bare slash.
    std::vector<std::string> Addresses() const {
        std::vector<std::string> all;
        for (int i = 0; i < List->Count(); ++i)
            all.push_back(List->Items(i)->Address() + "/" + List->Items(i)->SubNet());
        return all;
    }
    // Each test gets its own ownerless list.
    TdvOwned<TGateInfoNetworkIpList> List = dvNew<TGateInfoNetworkIpList>(nullptr);
};

TEST_F(IpListTest, AddsFromListTextsSkippingKnownAddresses) {
    // Both texts are split on '|' and trimmed, with address i paired to subnet i; the third
    // address finds no third subnet and stays without one.
    List->Add(" 10.0.0.1 | fe80::1 |10.0.0.2", "255.0.0.0|64");
    List->Add("10.0.0.2|10.0.0.3", "x|255.255.0.0");
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"10.0.0.1/255.0.0.0", "fe80::1/64", "10.0.0.2/",
                                                     "10.0.0.3/255.255.0.0"}));
    // Find needs the whole address; the prefix "10.0.0" matches nothing.
    EXPECT_EQ(List->Find("fe80::1"), List->Items(1));
    EXPECT_EQ(List->Find("10.0.0"), nullptr);
    EXPECT_EQ(List->Items(1)->Version(), NetworkIPver6);
    EXPECT_EQ(List->Items(0)->Version(), NetworkIPver4);
    // An index past the end gives nullptr rather than throwing.
    EXPECT_EQ(List->Items(4), nullptr);
}

TEST_F(IpListTest, DelimitedTextTakesOneVersionAndIgnoresTheDelimiter) {
    List->Add("10.0.0.1|fe80::1|10.0.0.2", "");
    // The delimiter argument does not reach the output: items are joined with a comma and a space
    // whatever text is passed.
    EXPECT_EQ(List->DelimitedText(",", NetworkIPver4), "10.0.0.1, 10.0.0.2");
    EXPECT_EQ(List->DelimitedText(";", NetworkIPver6), "fe80::1");
}

TEST_F(IpListTest, ReadingReplacesTheItemsKeepingTheOnesNamedAgain) {
    List->Add("10.0.0.1|10.0.0.2", "255.0.0.0|255.0.0.0");
    TGateInfoNetworkIp* kept = List->Items(1);
    TRtcRecord rec;
    TRtcArray& items = rec.NewArray("l");
    for (const char* address : {"10.0.0.2", "10.0.0.2", "10.0.0.9"}) {
        TRtcRecord& item = items.NewRecord(items.Count());
        item.setString("a", address);
        // The s literal makes the comparison one of text, not of pointers.
        item.setString("s", address == "10.0.0.9"s ? "" : "255.0.0.0");
    }
    List->SetIsChanged(false);
    List->fromRtcRecord(rec);
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"10.0.0.2/255.0.0.0", "10.0.0.9/"}));
    // The item named again keeps its object, so pointers held by callers stay valid.
    EXPECT_EQ(List->Items(0), kept);
    EXPECT_TRUE(List->isChanged());

    // Without "l" nothing changes.
    List->fromRtcRecord(TRtcRecord());
    EXPECT_EQ(List->Count(), 2);
    // Adding from a record whose address is already listed returns the existing item instead of a
    // new one.
    EXPECT_EQ(List->Add(*items.asRecord(0)), kept);
}

TEST_F(IpListTest, ItemsJoinAndLeaveTheirListAndReportChanges) {
    TChangeProbe listChanges;
    List->OnChange = listChanges.Handler();
    // Creating an item with the list as owner adds it to the list and fires the list's change hook
    // once.
    auto* ip = new TGateInfoNetworkIp(List.get());
    EXPECT_EQ(List->Count(), 1);
    EXPECT_EQ(listChanges.Count, 1);

    TChangeProbe ipChanges;
    ip->OnChange = ipChanges.Handler();
    // The setter trims its value, fires the item's hook, and the change also reaches the list.
    ip->SetAddress(" 10.1.1.1 ");
    EXPECT_EQ(ip->Address(), "10.1.1.1");
    EXPECT_EQ(ipChanges.Count, 1);
    EXPECT_GE(listChanges.Count, 2);
    const int before = listChanges.Count;
    // Setting the same address again fires neither hook.
    ip->SetAddress("10.1.1.1");
    EXPECT_EQ(listChanges.Count, before);

    // Writing an item copies the other IP's code form into it.
    auto other = dvNew<TGateInfoNetworkIp>(nullptr);
    other->SetAddress("fe80::2");
    other->SetSubNet("64");
    // The target keeps its object identity and only its content is replaced.
    List->SetItems(0, other.get());
    EXPECT_EQ(List->Items(0), ip);
    EXPECT_EQ(ip->Address(), "fe80::2");
    EXPECT_EQ(ip->SubNet(), "64");

    // Freeing an item takes it out of its owning list.
    ip->Free();
    EXPECT_EQ(List->Count(), 0);
}

// ---- adapters

struct TAdapterFacts {
    std::string ConnectionName;
    std::string Mac;
    std::string Addresses;
    std::string Gateway;
};

// Each adapter joins the list by being created with it as owner; addresses are added without
// subnets.
TdvOwned<TGateInfoNetworkAdapters> AdaptersOf(const std::vector<TAdapterFacts>& aSpecs) {
    auto adapters = dvNew<TGateInfoNetworkAdapters>(nullptr);
    for (const TAdapterFacts& facts : aSpecs) {
        auto* adapter = new TGateInfoNetworkAdapter(adapters.get());
        adapter->SetConnectionName(facts.ConnectionName);
        adapter->SetIPMAC(facts.Mac);
        adapter->IP().Add(facts.Addresses, "");
        adapter->SetGateway(facts.Gateway);
    }
    return adapters;
}

TEST(GateInfoNetworkAdapters, DefaultIPv4) {
    struct TCase {
        const char* What;
        std::vector<TAdapterFacts> Adapters;
        std::string Expected;
    };
    const TCase cases[] = {
        {"the adapter with a gateway wins, skipping 0.0.0.0",
         {{"A", "", "10.0.0.5", ""}, {"B", "", "0.0.0.0|192.168.1.7", "192.168.1.1"}},
         "192.168.1.7"},
        {"no gateway anywhere: the first IPv4 address",
         {{"A", "", "fe80::1|10.0.0.5|10.0.0.6", ""}, {"B", "", "192.168.1.7", ""}},
         "10.0.0.5"},
        {"a gateway on an adapter without IPv4 does not count",
         {{"A", "", "fe80::1", "fe80::fe"}, {"B", "", "10.0.0.8", ""}},
         "10.0.0.8"},
        {"only IPv6", {{"A", "", "fe80::1", ""}}, ""},
        {"no adapters", {}, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AdaptersOf(c.Adapters)->IPv4_Default(), c.Expected) << c.What;
}

TEST(GateInfoNetworkAdapters, SearchesAndJoinedAddresses) {
    auto adapters = AdaptersOf({{"Ethernet", "00:1A:2B:3C:4D:5E", "192.168.1.5|fe80::1", "192.168.1.1"},
                                {"Wi-Fi", "AA:BB:CC:DD:EE:FF", "fe80::2", ""},
                                {"VPN", "", "10.8.0.2|10.8.0.3", ""}});
    adapters->Items(1)->SetProductName("Intel Wireless");
    // Connection names are trimmed and compared without case but in full, so "Wi" finds nothing;
    // MAC and product name lookups also ignore case.
    EXPECT_EQ(adapters->FindFromConectionName("  wi-fi "), adapters->Items(1));
    EXPECT_EQ(adapters->FindFromMacIp("00:1a:2b:3c:4d:5e"), adapters->Items(0));
    EXPECT_EQ(adapters->FindFromProductName("INTEL WIRELESS"), adapters->Items(1));
    EXPECT_EQ(adapters->FindFromConectionName("Wi"), nullptr);

    struct TIpCase {
        std::string Value;
        bool Found;
    };
    // FindIp trims its input and matches by prefix, so "10.8.0" is found, unlike the exact Find of
    // an address list; gateway addresses are not searched.
    for (const TIpCase& c :
         {TIpCase{" 192.168.1.5 ", true}, TIpCase{"10.8.0", true}, TIpCase{"fe80::2", true},
          TIpCase{"192.168.1.1", false}, TIpCase{"172.16.0.1", false}})
        EXPECT_EQ(adapters->FindIp(c.Value), c.Found) << c.Value;

    // Adapters are joined with a bare comma, while the addresses within one adapter keep their
    // list's ", " form.
    EXPECT_EQ(adapters->IPv4(), "192.168.1.5,10.8.0.2, 10.8.0.3");
    EXPECT_EQ(adapters->IPv6(), "fe80::1,fe80::2");
    // An adapter's own IPv4 is just its first IPv4 address, and empty when it has none.
    EXPECT_EQ(adapters->Items(2)->IPv4(), "10.8.0.2");
    EXPECT_EQ(adapters->Items(1)->IPv4(), "");

    TRtcRecord ips;
    // All five addresses are flattened into one "l" array in adapter order, so fe80::2 of the
    // second adapter lands at index 2; IPListToCode is the code form of the same record.
    adapters->IPListToRecord(ips);
    ASSERT_NE(ips.asArray("l"), nullptr);
    EXPECT_EQ(ips.asArray("l")->Count(), 5u);
    EXPECT_EQ(ips.asArray("l")->asRecord(2)->asString("a"), "fe80::2");
    EXPECT_EQ(adapters->IPListToCode(), ips.toCode());
}

// The texts themselves are the device unit's; the adapter gives the one of its status.
TEST(GateInfoNetworkAdapters, StatusTextsAreTheDeviceUnits) {
    auto adapter = dvNew<TGateInfoNetworkAdapter>(nullptr);
    // The loop runs one past nicNeedSecurity, so after it the status is out of range and must read
    // "?".
    for (int status = nicDisabled; status <= nicNeedSecurity + 1; ++status) {
        adapter->SetStatus(static_cast<TGateInfoNetworkAdapterStatus>(status));
        EXPECT_EQ(adapter->StatusAsText(), StatusAsText(static_cast<TkzNetworkAdapterStatus>(status)));
    }
    EXPECT_EQ(adapter->StatusAsText(), "?");
    // nicRejected is checked separately against its fixed text.
    adapter->SetStatus(nicRejected);
    EXPECT_EQ(adapter->StatusAsText(), "Reddedildi");
}

TEST(GateInfoNetworkAdapters, AdapterRecordRoundTrip) {
    auto adapters = AdaptersOf({{"Ethernet", "00:1A", "192.168.1.5|fe80::1", "192.168.1.1"}});
    TGateInfoNetworkAdapter* adapter = adapters->Items(0);
    adapter->SetIdx(7);
    adapter->SetManufacturer("Intel");
    adapter->SetProductName("I219-V");
    adapter->SetStatus(nicConnected);
    adapter->DNS().Add("8.8.8.8", "");

    auto back = dvNew<TGateInfoNetworkAdapters>(nullptr);
    back->SetAsCode(adapters->AsCode());
    ASSERT_EQ(back->Count(), 1);
    // Re-encoding the read-back list gives identical text.
    EXPECT_EQ(back->AsCode(), adapters->AsCode());
    EXPECT_EQ(back->Items(0)->Status(), nicConnected);
    EXPECT_EQ(back->Items(0)->DNS().DelimitedText(",", NetworkIPver4), "8.8.8.8");

    // The adapter record has nine fields in a fixed order: text fields are wide strings, the MAC
    // and gateway are plain strings, and the address and DNS lists are nested records.
    const TRtcRecord rec = TRtcRecord::FromCode(adapters->AsCode());
    const TRtcRecord* first = rec.asArray("nal")->asRecord(0);
    ASSERT_NE(first, nullptr);
    const std::vector<std::pair<const char*, TRtcValueTypes>> kinds = {
        {"i", rtc_Integer},     {"m", rtc_WideString}, {"pn", rtc_WideString},
        {"cn", rtc_WideString}, {"st", rtc_Integer},   {"im", rtc_String},
        {"ip", rtc_Record},     {"d", rtc_Record},     {"g", rtc_String}};
    ASSERT_EQ(first->FieldCount(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(first->FieldName(i), kinds[i].first);
        EXPECT_EQ(first->FieldValue(i).isType(), kinds[i].second) << kinds[i].first;
    }
}

class AdapterMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks are installed after the fixture built its Ethernet adapter, so that creation
        // is not logged.
        Adapters->OnAdd = [this](TGateInfoNetworkAdapters*, TGateInfoNetworkAdapter* aAdapter) {
            Log.push_back("add " + aAdapter->ConnectionName());
        };
        Adapters->OnRemove = [this](TGateInfoNetworkAdapters*, TGateInfoNetworkAdapter* aAdapter) {
            Log.push_back("remove " + aAdapter->ConnectionName());
        };
    }
    // Each adapter gets at most one address, written whole into a single a field, and an empty
    // address gives an empty "l" array.
    static TRtcRecord ListRecord(const std::vector<TAdapterFacts>& aSpecs) {
        TRtcRecord rec;
        TRtcArray& list = rec.NewArray("nal");
        for (const TAdapterFacts& facts : aSpecs) {
            TRtcRecord& adapter = list.NewRecord(list.Count());
            adapter.setWideString("cn", facts.ConnectionName);
            adapter.setString("im", facts.Mac);
            TRtcArray& ips = adapter.NewRecord("ip").NewArray("l");
            if (!facts.Addresses.empty())
                ips.NewRecord(0).setString("a", facts.Addresses);
            adapter.setString("g", facts.Gateway);
        }
        return rec;
    }
    // Before the list, which reports to it while it goes.
    std::vector<std::string> Log;
    TdvOwned<TGateInfoNetworkAdapters> Adapters =
        AdaptersOf({{"Ethernet", "00:1A", "10.0.0.1|10.0.0.2", ""}});
};

TEST_F(AdapterMergeTest, MatchesByConnectionNameInAnyCaseThenByAddress) {
    TGateInfoNetworkAdapter* ethernet = Adapters->Items(0);
    // The adapter is matched by name without case and keeps its object, but takes the record's
    // spelling of the name and its gateway.
    Adapters->fromRtcRecord(ListRecord({{"ETHERNET", "00:1A", "10.0.0.2", "10.0.0.254"}}));
    ASSERT_EQ(Adapters->Count(), 1);
    EXPECT_EQ(Adapters->Items(0), ethernet);
    EXPECT_EQ(ethernet->ConnectionName(), "ETHERNET");
    EXPECT_EQ(ethernet->Gateway(), "10.0.0.254");
    EXPECT_EQ(ethernet->DelimitedText(",", NetworkIPver4), "10.0.0.2"); // the address list is replaced

    // Renamed, same hardware address: still the same adapter; a new one is added; none is dropped.
    Adapters->fromRtcRecord(ListRecord({{"LAN", "00:1a", "10.0.0.3", ""}, {"Wi-Fi", "FF:01", "", ""}}));
    ASSERT_EQ(Adapters->Count(), 2);
    EXPECT_EQ(Adapters->Items(0), ethernet);
    EXPECT_EQ(ethernet->ConnectionName(), "LAN");
    EXPECT_EQ(Adapters->Items(1)->ConnectionName(), "Wi-Fi");
    EXPECT_EQ(Log, (std::vector<std::string>{"add "})); // told on creation, before reading

    // A record without "nal" changes nothing.
    Adapters->fromRtcRecord(TRtcRecord());
    EXPECT_EQ(Adapters->Count(), 2);
}

// Two adapters with neither name nor hardware address are not taken as the same adapter, so both
// are added, giving 1 + 2 = 3.
TEST_F(AdapterMergeTest, AdaptersWithoutNameAndAddressAreNotMergedIntoOne) {
    Adapters->fromRtcRecord(ListRecord({{"", "", "10.0.0.7", ""}, {"", "", "10.0.0.8", ""}}));
    ASSERT_EQ(Adapters->Count(), 3);
    EXPECT_EQ(Adapters->Items(1)->IPv4(), "10.0.0.7");
    EXPECT_EQ(Adapters->Items(2)->IPv4(), "10.0.0.8");
}

TEST_F(AdapterMergeTest, ChangesReachTheListAndFreedAdaptersLeaveIt) {
    std::vector<TGateInfoNetworkAdapter*> changed;
    Adapters->OnChange = [&](TGateInfoNetworkAdapters*, TGateInfoNetworkAdapter* aAdapter) {
        changed.push_back(aAdapter);
    };
    TGateInfoNetworkAdapter* ethernet = Adapters->Items(0);
    Adapters->SetIsChanged(false);
    // A subnet change two levels down, in an address item, reaches the list's OnChange with the
    // owning adapter and sets the list's changed flag.
    ethernet->IP().Items(0)->SetSubNet("255.0.0.0");
    EXPECT_FALSE(changed.empty());
    EXPECT_EQ(changed.back(), ethernet);
    EXPECT_TRUE(Adapters->isChanged());

    // Freeing an adapter takes it out of the list and fires OnRemove while its name can still be
    // read.
    ethernet->Free();
    EXPECT_EQ(Adapters->Count(), 0);
    EXPECT_EQ(Log, (std::vector<std::string>{"remove Ethernet"}));
}

TEST(GateInfoNetworkAdapters, AssignFromTheDeviceUnitsListKeepsTheRecordInfo) {
    auto source = dvNew<TkzNetworkAdapters>(nullptr);
    TRtcRecord rec;
    TRtcRecord& ethernet = rec.NewArray("nal").NewRecord(0);
    ethernet.setString("cn", "Ethernet");
    ethernet.setString("im", "AB");
    TRtcRecord& ip = ethernet.NewRecord("ip").NewArray("l").NewRecord(0);
    ip.setString("a", "10.0.0.1");
    ip.setString("s", "255.0.0.0");
    // The device unit's list is filled from the same record form, using a string for cn here.
    source->FromRtcRecord(rec);
    ASSERT_EQ(source->Count(), 1);
    auto adapters = dvNew<TGateInfoNetworkAdapters>(nullptr);
    adapters->RecInfo().SetId(4);
    adapters->RecInfo().SetIdUpdate(6);
    // Assigning replaces the adapters but leaves the list's own id and update id alone.
    adapters->AssignFromNetworkAdapters(*source);
    ASSERT_EQ(adapters->Count(), 1);
    EXPECT_EQ(adapters->Items(0)->ConnectionName(), "Ethernet");
    EXPECT_EQ(adapters->IPv4(), "10.0.0.1");
    EXPECT_EQ(adapters->RecInfo().Id(), 4u);
    EXPECT_EQ(adapters->RecInfo().IdUpdate(), 6u);
}

} // namespace
