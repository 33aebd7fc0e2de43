/*
 * Checks the network adapter model against fixed inputs and a fake system-facts fixture. Text
 * helpers turn status numbers, maker and product texts and "|"-separated lists into values.
 * TkzNetworkIPList holds address and subnet pairs. TkzNetworkAdapters owns each adapter created
 * with it as owner, merges record forms and answers address questions. ManagementQuery runs
 * queries one at a time against the fixture's fake facts, and Refresh(true) builds the adapter
 * list from an adapter query followed by a configuration query limited to the indexes the first
 * query returned.
 */
#include "Device/dvNetworkAdapters.h"

#include "Device/dvDevice.h"
#include "Device/dvDeviceFixture.h"
#include "Device/dvManagementQuery.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// ---- Texts and normalisers

TEST(NetworkAdapterTexts, StatusTexts) {
    // Each named status has one text; a value outside them, here 12, gives "?".
    const std::pair<TkzNetworkAdapterStatus, const char*> cases[] = {
        {nicDisabled, "Devredışı"},
        {nicConnecting, "Bağlanıyor..."},
        {nicConnected, "Bağlandı"},
        {nicDisconnecting, "Bağlantı kesiliyor..."},
        {nicHandwareUnknow, "Donanım tanınmıyor!"},
        {nicHardwareError, "Donanım hatası!"},
        {nicDisconnected, "Bağlı değil"},
        {nicWaitingConfirmation, "Onay bekliyor"},
        {nicConfirmed, "Onaylandı"},
        {nicRejected, "Reddedildi"},
        {nicInvalidIP, "Geçersiz IP"},
        {nicNeedSecurity, "Güvenlik gerekli"},
        {static_cast<TkzNetworkAdapterStatus>(12), "?"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(StatusAsText(status), text) << int(status);
}

TEST(NetworkAdapterTexts, ConnectionStatusNumbers) {
    // Numbers 0 and 5 both give nicDisabled, so past 4 the numbers no longer line up one to one
    // with the order of the statuses.
    const std::pair<int64_t, TkzNetworkAdapterStatus> cases[] = {
        {0, nicDisabled},      {1, nicConnecting},     {2, nicConnected},
        {3, nicDisconnecting}, {4, nicHandwareUnknow}, {5, nicDisabled},
        {6, nicHardwareError}, {7, nicDisconnected},   {8, nicWaitingConfirmation},
        {9, nicConfirmed},     {10, nicRejected},      {11, nicInvalidIP},
        {12, nicNeedSecurity},
    };
    for (const auto& [number, expected] : cases) {
        // Starting from a value no case expects shows that the out-parameter is really written on
        // success.
        TkzNetworkAdapterStatus status = nicRejected;
        ASSERT_TRUE(StatusOfConnectionNumber(number, status)) << number;
        EXPECT_EQ(status, expected) << number;
    }
    // Numbers outside 0..12 return false and leave the out-parameter as it was, nicConfirmed here.
    TkzNetworkAdapterStatus status = nicConfirmed;
    EXPECT_FALSE(StatusOfConnectionNumber(13, status));
    EXPECT_FALSE(StatusOfConnectionNumber(-1, status));
    EXPECT_EQ(status, nicConfirmed);
}

TEST(NetworkAdapterTexts, Manufacturers) {
    // Matching ignores case and surrounding spaces, which are trimmed from the result. A known
    // long maker name is shortened while a trailing word stays, a generic placeholder maker
    // becomes empty, and an unknown maker passes through trimmed.
    const std::pair<const char*, const char*> cases[] = {
        {"Hewlett-Packard Company", "HP Company"},
        {"  hewlett packard  ", "HP"},
        {"ASUSTeK Computer Inc.", "ASUS"},
        {"asustek computer inc. ", "ASUS"},
        {"Gigabyte Technology Co., Ltd.", "Gigabyte"},
        {"System manufacturer", ""},
        {" Intel Corporation ", "Intel Corporation"},
    };
    for (const auto& [raw, normalised] : cases)
        EXPECT_EQ(NormalizeManufacturer(raw), normalised) << raw;
}

TEST(NetworkAdapterTexts, ProductNames) {
    // The maker name and the word "Model" are removed without closing the gap, which leaves two
    // spaces. A placeholder product becomes empty, the token before the maker name goes with it,
    // and with an empty maker nothing is removed.
    EXPECT_EQ(NormalizeProductName("HP Ethernet Model 100", "HP"), "Ethernet  100");
    EXPECT_EQ(NormalizeProductName(" System Product Name ", "ASUS"), "");
    EXPECT_EQ(NormalizeProductName("AWRDACPI Realtek PCIe GbE", "Realtek"), "PCIe GbE");
    EXPECT_EQ(NormalizeProductName("Intel(R) Ethernet", ""), "Intel(R) Ethernet");
}

TEST(NetworkAdapterTexts, ListTexts) {
    // Items are split at "|" and at spaces, and spaces around items are trimmed. A blank text
    // gives no items, while empty items between or after "|" are kept. Double quotes group text,
    // and a doubled quote inside them stands for one quote.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"192.168.1.5|fe80::1", {"192.168.1.5", "fe80::1"}},
        {"", {}},
        {"  ", {}},
        {"a b|c", {"a", "b", "c"}},
        {"a||b", {"a", "", "b"}},
        {"a|", {"a", ""}},
        {"\"x y\"|z", {"x y", "z"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {" 10.0.0.1 | 10.0.0.2 ", {"10.0.0.1", "10.0.0.2"}},
    };
    for (const auto& [text, items] : cases)
        EXPECT_EQ(SplitListText(text), items) << text;
}

// ---- Addresses and lists

TEST(NetworkIPList, AddressesWithSubnetsAndVersions) {
    auto list = dvNew<TkzNetworkIPList>(nullptr);
    list->Add("192.168.1.5|fe80::1", "255.255.255.0|64");
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Items(0)->Address(), "192.168.1.5");
    EXPECT_EQ(list->Items(0)->SubNet(), "255.255.255.0");
    EXPECT_EQ(list->Items(0)->Version(), netIPv4);
    EXPECT_EQ(list->Items(1)->Address(), "fe80::1");
    EXPECT_EQ(list->Items(1)->SubNet(), "64");
    EXPECT_EQ(list->Items(1)->Version(), netIPv6);

    // Known addresses are skipped; missing subnets are empty.
    list->Add("10.0.0.2|192.168.1.5|10.0.0.3", "255.0.0.0");
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->Items(2)->SubNet(), "255.0.0.0");
    EXPECT_EQ(list->Items(3)->Address(), "10.0.0.3");
    EXPECT_EQ(list->Items(3)->SubNet(), "");
    // Only addresses of the asked version are listed, in insertion order, separated by ", ".
    EXPECT_EQ(list->DelimitedText(";", netIPv4), "192.168.1.5, 10.0.0.2, 10.0.0.3");
    EXPECT_EQ(list->DelimitedText(",", netIPv6), "fe80::1");
    EXPECT_EQ(list->Find("10.0.0.2"), list->Items(2));
    // Find needs the whole address; a prefix finds nothing.
    EXPECT_EQ(list->Find("10.0.0"), nullptr);

    // An address freed by anyone leaves its list.
    list->Items(0)->Free();
    // Freeing an item removes it from its list, so the list never keeps a freed address.
    EXPECT_EQ(list->Count(), 3);
    list->Clear();
    EXPECT_EQ(list->Count(), 0);
}

TEST(NetworkIPList, RecordFormReplacesTheItems) {
    auto list = dvNew<TkzNetworkIPList>(nullptr);
    list->Add("10.0.0.1|10.0.0.2", "255.0.0.0|255.0.0.0");
    // The text form survives a round trip through TRtcRecord unchanged.
    EXPECT_EQ(list->AsCode(), TRtcRecord::FromCode(list->AsCode()).toCode());
    TRtcRecord rec = TRtcRecord::FromCode(list->AsCode());
    // The record keeps the items in an array "l" of records, each with the address as string field
    // "a".
    EXPECT_EQ(rec.asArray("l")->Count(), 2u);
    EXPECT_EQ(rec.asArray("l")->asRecord(1)->asString("a"), "10.0.0.2");
    EXPECT_EQ(rec.asArray("l")->asRecord(1)->isType("s"), rtc_String);

    auto other = dvNew<TkzNetworkIPList>(nullptr);
    other->Add("172.16.0.1", "");
    other->SetAsCode(list->AsCode());
    ASSERT_EQ(other->Count(), 2);
    EXPECT_EQ(other->Items(0)->Address(), "10.0.0.1");
}

// Three adapters: one with two IPv4 addresses and no gateway, one with a gateway whose first
// address is unusable, and one without addresses.
TdvOwned<TkzNetworkAdapters> ThreeAdapters() {
    auto list = dvNew<TkzNetworkAdapters>(nullptr);
    // An adapter built with the list as owner is appended to it and owned by it, so the test never
    // deletes it.
    auto* a = new TkzNetworkAdapter(list.get());
    a->SetConnectionName("Ethernet");
    a->SetIPMAC("00:1A:2B:3C:4D:5E");
    a->IP().Add("10.0.0.5|10.0.0.10|fe80::5", "");
    auto* b = new TkzNetworkAdapter(list.get());
    b->SetConnectionName("Wi-Fi");
    b->SetProductName("Intel Wireless");
    b->SetIPMAC("AA:BB:CC:DD:EE:FF");
    b->IP().Add("0.0.0.0|192.168.1.7|fe80::7", "");
    b->SetGateway("192.168.1.1");
    auto* c = new TkzNetworkAdapter(list.get());
    c->SetConnectionName("Bluetooth");
    return list;
}

TEST(NetworkAdapters, AddressTexts) {
    auto list = ThreeAdapters();
    // Addresses of one adapter are joined by ", " and adapters by "," with no space. The
    // address-less Bluetooth adapter adds nothing, not even a separator.
    EXPECT_EQ(list->IPv4(), "10.0.0.5, 10.0.0.10,0.0.0.0, 192.168.1.7");
    EXPECT_EQ(list->IPv6(), "fe80::5,fe80::7");
    EXPECT_EQ(list->Items(0)->IPv4(), "10.0.0.5");
    EXPECT_EQ(list->Items(2)->IPv4(), "");
    EXPECT_EQ(list->IPv4_Default(), "192.168.1.7");

    // Without any gateway: the first adapter's first IPv4 address.
    list->Items(1)->SetGateway("");
    EXPECT_EQ(list->IPv4_Default(), "10.0.0.5");

    // A gateway adapter whose only IPv4 address is 0.0.0.0 is skipped in the first pass.
    auto only = dvNew<TkzNetworkAdapters>(nullptr);
    auto* zero = new TkzNetworkAdapter(only.get());
    zero->IP().Add("0.0.0.0", "");
    zero->SetGateway("10.1.1.1");
    auto* plain = new TkzNetworkAdapter(only.get());
    plain->IP().Add("172.16.0.4", "");
    // No adapter with a gateway has a usable address, so the fallback takes the first adapter's
    // first IPv4 address even though it is 0.0.0.0.
    EXPECT_EQ(only->IPv4_Default(), "0.0.0.0");
    plain->SetGateway("172.16.0.1");
    // Once plain has a gateway, the first pass finds it, and its address wins over the earlier
    // zero adapter.
    EXPECT_EQ(only->IPv4_Default(), "172.16.0.4");

    auto none = dvNew<TkzNetworkAdapters>(nullptr);
    // An empty list gives empty texts rather than failing.
    EXPECT_EQ(none->IPv4(), "");
    EXPECT_EQ(none->IPv4_Default(), "");
    EXPECT_EQ(none->IPv6(), "");
}

TEST(NetworkAdapters, Finding) {
    auto list = ThreeAdapters();
    // Connection names, hardware addresses and product names match ignoring case and surrounding
    // spaces, but only as whole texts.
    EXPECT_EQ(list->FindFromConectionName(" wi-fi "), list->Items(1));
    EXPECT_EQ(list->FindFromMacIp("aa:bb:cc:dd:ee:ff"), list->Items(1));
    EXPECT_EQ(list->FindFromProductName("INTEL WIRELESS"), list->Items(1));
    EXPECT_EQ(list->FindFromConectionName("Wi"), nullptr);
    // FindIp trims its argument and accepts text contained in an address, not only a whole
    // address.
    EXPECT_TRUE(list->FindIp(" 10.0.0.1 ")); // held by 10.0.0.10
    EXPECT_TRUE(list->FindIp("192.168.1.7"));
    EXPECT_FALSE(list->FindIp("10.0.0.6"));
}

TEST(NetworkAdapters, IPListRecordHoldsEveryAdaptersAddresses) {
    auto list = ThreeAdapters();
    TRtcRecord rec;
    list->IPListToRecord(rec);
    const TRtcArray* items = rec.asArray("l");
    ASSERT_NE(items, nullptr);
    // Ethernet and Wi-Fi each give three addresses and Bluetooth none, in adapter order, so
    // fe80::7 ends at index 5.
    ASSERT_EQ(items->Count(), 6u);
    EXPECT_EQ(items->asRecord(0)->asString("a"), "10.0.0.5");
    EXPECT_EQ(items->asRecord(5)->asString("a"), "fe80::7");
    EXPECT_EQ(list->IPListToCode(), rec.toCode());
}

TEST(NetworkAdapters, EventsOfAddingChangingAndRemoving) {
    auto list = dvNew<TkzNetworkAdapters>(nullptr);
    std::vector<std::string> events;
    list->OnAdd = [&](TdvBaseObject*, TkzNetworkAdapter*) { events.push_back("add"); };
    list->OnChange = [&](TdvBaseObject* aSender, TkzNetworkAdapter* aAdapter) {
        EXPECT_EQ(aSender, list.get());
        events.push_back("list change " + aAdapter->ConnectionName());
    };
    list->OnRemove = [&](TdvBaseObject*, TkzNetworkAdapter* aAdapter) {
        events.push_back("remove " + aAdapter->ConnectionName());
        throw std::runtime_error("ignored");
    };
    // Creating an adapter with the list as owner fires the list's OnAdd before any change.
    auto* first = new TkzNetworkAdapter(list.get());
    first->OnChange = [&](TdvBaseObject*, TkzNetworkAdapter*) { events.push_back("own change"); };
    // A change goes first to the list's OnChange, with the list as sender, and then to the
    // adapter's own OnChange.
    first->SetConnectionName("one");
    auto* second = new TkzNetworkAdapter(list.get());
    // Between UpdateBegin and UpdateEnd(true), setters store at once but notify nothing;
    // UpdateEnd(true) then sends one change.
    second->UpdateBegin();
    second->SetConnectionName("two"); // stored, told at the end of the bracket
    EXPECT_EQ(second->ConnectionName(), "two");
    second->UpdateEnd(true);
    // Clear removes the last adapter first. An exception thrown by OnRemove is swallowed, so every
    // adapter is still removed.
    list->Clear();
    EXPECT_EQ(events, (std::vector<std::string>{"add", "list change one", "own change", "add",
                                                "list change two", "remove two", "remove one"}));
    EXPECT_EQ(list->Count(), 0);
}

TEST(NetworkAdapters, ReadingMergesByConnectionNameThenHardwareAddress) {
    auto source = ThreeAdapters();
    source->Items(0)->SetStatus(nicConnected);
    source->Items(0)->DNS().Add("8.8.8.8", "");
    const std::string code = source->AsCode();

    auto target = dvNew<TkzNetworkAdapters>(nullptr);
    int added = 0;
    target->OnAdd = [&](TdvBaseObject*, TkzNetworkAdapter*) { ++added; };
    auto* sameName = new TkzNetworkAdapter(target.get());
    sameName->SetConnectionName("ETHERNET");
    sameName->IP().Add("1.2.3.4", "");
    auto* sameMac = new TkzNetworkAdapter(target.get());
    sameMac->SetConnectionName("Kablosuz");
    sameMac->SetIPMAC("aa:bb:cc:dd:ee:ff");
    auto* stays = new TkzNetworkAdapter(target.get());
    stays->SetConnectionName("VPN");
    stays->SetIPMAC("11:11:11:11:11:11");
    // Each of the three setups fired OnAdd; counting restarts so that only adds made by SetAsCode
    // are seen.
    added = 0;

    // Each incoming adapter is matched first by connection name and then by hardware address, both
    // ignoring case. A match takes every incoming value, an unmatched adapter is appended, and
    // target adapters absent from the code stay where they were.
    target->SetAsCode(code);
    ASSERT_EQ(target->Count(), 4);
    EXPECT_EQ(added, 1); // Bluetooth
    EXPECT_EQ(sameName->ConnectionName(), "Ethernet");
    EXPECT_EQ(sameName->Status(), nicConnected);
    EXPECT_EQ(sameName->IP().DelimitedText(",", netIPv4), "10.0.0.5, 10.0.0.10"); // replaced
    EXPECT_EQ(sameName->DNS().Count(), 1);
    EXPECT_EQ(sameMac->ConnectionName(), "Wi-Fi");
    EXPECT_EQ(sameMac->Gateway(), "192.168.1.1");
    EXPECT_EQ(target->Items(2), stays);
    EXPECT_EQ(target->Items(3)->ConnectionName(), "Bluetooth");
}

TEST(NetworkAdapters, RecordFormHasEveryKey) {
    auto list = ThreeAdapters();
    const TRtcRecord rec = TRtcRecord::FromCode(list->AsCode());
    const TRtcRecord* adapter = rec.asArray("nal")->asRecord(1);
    ASSERT_NE(adapter, nullptr);
    std::vector<std::string> keys;
    for (size_t i = 0; i < adapter->FieldCount(); ++i)
        keys.push_back(adapter->FieldName(i));
    // Fields appear in this fixed order, and "i" is stored as an integer.
    EXPECT_EQ(keys, (std::vector<std::string>{"i", "m", "pn", "cn", "st", "im", "ip", "d", "g"}));
    EXPECT_EQ(adapter->isType("i"), rtc_Integer);
    EXPECT_EQ(adapter->isType("m"), rtc_String);
    EXPECT_EQ(adapter->isType("ip"), rtc_Record);
    // The address list is nested as a record with its own "l" array, three entries for Wi-Fi.
    EXPECT_EQ(adapter->asRecord("ip")->asArray("l")->Count(), 3u);
    EXPECT_EQ(adapter->asString("g"), "192.168.1.1");
}

// ---- The query helper

class ManagementQueryTest : public DeviceFixture {};

TEST_F(ManagementQueryTest, ListsEachPropertyPerObjectWithListsJoined) {
    TRtcRecord result;
    int count = -1;
    // Each selected property becomes an array in result with one text per object, list values
    // joined by "|". The count gets the number of objects.
    ASSERT_TRUE(ManagementQuery("SELECT * FROM Win32_NetworkAdapterConfiguration", result, count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(result.asArray("IPAddress")->asText(0), "192.168.1.5|fe80::1");
    EXPECT_EQ(result.asArray("IPSubnet")->asText(0), "255.255.255.0|64");
    EXPECT_EQ(result.asArray("IPEnabled")->asText(0), "True");
    EXPECT_TRUE(result.AutoCreate());

    // Two default fake adapters give two objects whose addresses were never set.
    Change([](TFakeFactsValues& aValues) { SetFakeAdapters(aValues, {TFakeAdapter{}, TFakeAdapter{}}); });
    ASSERT_TRUE(
        ManagementQuery("SELECT IPAddress, Index FROM Win32_NetworkAdapterConfiguration", result, count));
    EXPECT_EQ(count, 2);
    // The result is emptied before filling, so only the two selected properties remain after the
    // earlier, wider query.
    ASSERT_EQ(result.FieldCount(), 2u); // emptied first
    EXPECT_EQ(result.asArray("IPAddress")->Count(), 2u);
    // A property without a value is kept as a null entry, so each array still has one entry per
    // object.
    EXPECT_TRUE(result.asArray("IPAddress")->Find(1)->isNull());
}

TEST_F(ManagementQueryTest, FailuresGiveFalseAndNothingFoundGivesTrue) {
    TRtcRecord result;
    // The old field shows that a failing query still empties the result.
    result.setString("old", "x");
    int count = -1;
    // An unknown class is a failure, not an empty answer.
    EXPECT_FALSE(ManagementQuery("SELECT * FROM Win32_Nothing", result, count));
    EXPECT_EQ(result.FieldCount(), 0u);
    Change([](TFakeFactsValues& aValues) { aValues.FailingClasses.insert("win32_bios"); });
    EXPECT_FALSE(ManagementQuery("SELECT * FROM Win32_BIOS", result, count));
    // A valid query that matches nothing returns true with a count of 0 and no fields.
    EXPECT_TRUE(ManagementQuery("SELECT * FROM Win32_NetworkAdapter WHERE Index = 99", result, count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(result.FieldCount(), 0u);
}

TEST_F(ManagementQueryTest, CleansBracesAndQuotes) {
    // A braced list of quoted items becomes a "|"-joined text, and a single item loses its braces
    // and quotes. Text without braces is kept as is, and empty braces stay unchanged.
    EXPECT_EQ(ManagementValueText("{\"a\", \"b\", \"c\"}"), "a|b|c");
    EXPECT_EQ(ManagementValueText("{\"only\"}"), "only");
    EXPECT_EQ(ManagementValueText("plain, text"), "plain, text");
    EXPECT_EQ(ManagementValueText("{}"), "{}");
}

TEST_F(ManagementQueryTest, QueriesRunOneAtATime) {
    // Each query sleeps 2 ms so that the fake facts would catch any queries that overlap.
    Facts().SetOnQuery([](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 5; ++i) {
                TRtcRecord result;
                int count = 0;
                ManagementQuery("SELECT Index FROM Win32_NetworkAdapter", result, count);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Four threads of five queries make 20, and a peak of 1 shows the queries never overlapped.
    EXPECT_EQ(Facts().QueriesRun().size(), 20u);
    EXPECT_EQ(Facts().MostQueriesAtOnce(), 1);
}

// ---- Gathering

class AdapterGathering : public DeviceFixture {
protected:
    TdvOwned<TkzNetworkAdapters> Gathered() {
        auto list = dvNew<TkzNetworkAdapters>(nullptr);
        // Refresh(true) runs the adapter query and then the configuration query for the indexes
        // the first one found.
        list->Refresh(true);
        return list;
    }
};

TEST_F(AdapterGathering, AdaptersFromTheTwoQueries) {
    TFakeAdapter hp;
    hp.Index = 3;
    hp.Manufacturer = "Hewlett-Packard";
    hp.Name = "HP Ethernet Model 100";
    hp.ConnectionId = " Yerel Ağ Bağlantısı ";
    hp.Status = 7;
    hp.Mac = " 00:11:22:33:44:55 ";
    hp.ConfigMac = "00:11:22:33:44:56";
    hp.Addresses = {"192.168.1.5", "fe80::1"};
    hp.Subnets = {"255.255.255.0", "64"};
    hp.Gateways = {"192.168.1.1", "fe80::fe"};
    hp.DnsServers = {"192.168.1.1"};
    TFakeAdapter spare;
    spare.Index = 9;
    spare.Mac = "00:AA:00:AA:00:AA";
    spare.Status = 42; // unknown: the status stays
    Change([&](TFakeFactsValues& aValues) { SetFakeAdapters(aValues, {hp, spare}); });

    auto list = Gathered();
    ASSERT_EQ(list->Count(), 2);
    const TkzNetworkAdapter& adapter = *list->Items(0);
    EXPECT_EQ(adapter.Idx(), 3);
    // The maker comes through NormalizeManufacturer, and the product through NormalizeProductName
    // with the already shortened maker.
    EXPECT_EQ(adapter.Manufacturer(), "HP");
    EXPECT_EQ(adapter.ProductName(), "Ethernet  100");
    // The connection name is trimmed.
    EXPECT_EQ(adapter.ConnectionName(), "Yerel Ağ Bağlantısı");
    // Status 7 maps through StatusOfConnectionNumber to nicDisconnected.
    EXPECT_EQ(adapter.Status(), nicDisconnected);
    EXPECT_EQ(adapter.IPMAC(), "00:11:22:33:44:56"); // the configuration's
    // All gateways, IPv6 included, are joined by ", " into one text.
    EXPECT_EQ(adapter.Gateway(), "192.168.1.1, fe80::fe");
    EXPECT_EQ(adapter.IP().Count(), 2);
    EXPECT_EQ(adapter.IP().Items(1)->SubNet(), "64");
    EXPECT_EQ(adapter.DNS().DelimitedText(",", netIPv4), "192.168.1.1");
    EXPECT_EQ(adapter.DNS().Items(0)->SubNet(), "");
    // The spare adapter has no addresses, so only the first adapter's IPv4 address is listed.
    EXPECT_EQ(list->IPv4(), "192.168.1.5");
    // An unknown number leaves the status at its starting value, nicDisabled.
    EXPECT_EQ(list->Items(1)->Status(), nicDisabled);

    const std::vector<std::string> queries = Facts().QueriesRun();
    ASSERT_EQ(queries.size(), 2u);
    // The second query names every index from the first, each in its own parentheses, joined by
    // "or".
    EXPECT_EQ(queries[1], "SELECT * FROM Win32_NetworkAdapterConfiguration WHERE ((Index=3) or (Index=9))");
}

TEST_F(AdapterGathering, NoAdaptersMeansAnEmptyList) {
    Change([](TFakeFactsValues& aValues) { SetFakeAdapters(aValues, {}); });
    auto list = dvNew<TkzNetworkAdapters>(nullptr);
    new TkzNetworkAdapter(list.get());
    int removed = 0;
    list->OnRemove = [&](TdvBaseObject*, TkzNetworkAdapter*) { ++removed; };
    list->Refresh(true);
    // Refresh removes each adapter the query no longer reports and fires OnRemove for it.
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->IPv4(), "");
    EXPECT_EQ(list->IPv4_Default(), "");
    EXPECT_EQ(list->IPv6(), "");
}

TEST_F(AdapterGathering, AFailingQueryLeavesTheListEmpty) {
    // A failure of either query leaves a fresh list empty rather than half filled.
    for (const char* failing : {"win32_networkadapter", "win32_networkadapterconfiguration"}) {
        Change([&](TFakeFactsValues& aValues) { aValues.FailingClasses = {failing}; });
        EXPECT_EQ(Gathered()->Count(), 0) << failing;
    }
}

TEST_F(AdapterGathering, AdaptersWithTheSameHardwareAddressBecomeOne) {
    TFakeAdapter first, second;
    first.Index = 1;
    first.ConnectionId = "first";
    first.Addresses = {"10.0.0.1"};
    first.DnsServers = {"10.0.0.53"};
    second.Index = 2;
    second.ConnectionId = "second";
    second.Addresses = {"10.0.0.2"};
    second.DnsServers = {"10.0.0.54"};
    Change([&](TFakeFactsValues& aValues) { SetFakeAdapters(aValues, {first, second}); });
    auto list = dvNew<TkzNetworkAdapters>(nullptr);
    int added = 0, changed = 0;
    list->OnAdd = [&](TdvBaseObject*, TkzNetworkAdapter*) { ++added; };
    list->OnChange = [&](TdvBaseObject*, TkzNetworkAdapter*) { ++changed; };
    list->Refresh(true);
    // Neither fake adapter sets a hardware address, so both share the same value and merge into
    // one adapter.
    ASSERT_EQ(list->Count(), 1);
    // The later object's name and addresses replace the earlier ones, while the DNS servers of
    // both are kept.
    EXPECT_EQ(list->Items(0)->ConnectionName(), "second");
    EXPECT_EQ(list->Items(0)->IP().DelimitedText(",", netIPv4), "10.0.0.2");
    EXPECT_EQ(list->Items(0)->DNS().DelimitedText(",", netIPv4), "10.0.0.53, 10.0.0.54");
    EXPECT_EQ(added, 0);   // a gathering appends directly
    EXPECT_EQ(changed, 2); // each object's apply
}

} // namespace
