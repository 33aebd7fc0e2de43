/*
 * Tests the license snapshot: record builders turn ids and codes into the keyed records the
 * snapshot reads, and the snapshot merges them into its user, customer, server and link lists. A
 * fixture binds a handler to one snapshot and logs each event it hears as "<kind> <id> <action>".
 * The tests check the written record forms, matching on merge by normalised code, e-mail or record
 * id, and how links lose and regain their targets. They also cover event order, handler lifetime,
 * the sign-in subsets and lookups made from a second thread during merges.
 */
#include "dvGateLicense.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using TLog = std::vector<std::string>;

// ---- snapshot records as the account service sends them

TRtcRecord Info(uint32_t aId) {
    // The id goes under "i" in a nested record that every builder below stores under "lr";
    // IdsUnder reads ids back from the same place.
    TRtcRecord info;
    info.setCardinal("i", aId);
    return info;
}

// No "a" or "ut" key is set here, so tests about a user's active flag or type add those keys to
// the returned record themselves.
TRtcRecord UserRec(uint32_t aId, const std::string& aEMail, const std::string& aName = "Ali") {
    TRtcRecord rec;
    rec.NewRecord("lr") = Info(aId);
    rec.setWideString("e", aEMail);
    rec.setWideString("n", aName);
    return rec;
}

// Callers pass codes in mixed case or with padding to check that the snapshot normalises them
// before matching.
TRtcRecord CustomerRec(uint32_t aId, const std::string& aCode, const std::string& aTitle = "Firma") {
    TRtcRecord rec;
    rec.NewRecord("lr") = Info(aId);
    rec.setWideString("c", aCode);
    rec.setWideString("t", aTitle);
    return rec;
}

// The link type defaults to lcutAdmin; CustomerUsersHandTheirTypeToTheUser expects the link's type
// to show up on the linked user.
TRtcRecord CustomerUserRec(uint32_t aId, uint32_t aCustomer, uint32_t aUser, TdvUserType aType = lcutAdmin) {
    TRtcRecord rec;
    rec.NewRecord("lr") = Info(aId);
    rec.setCardinal("c", aCustomer);
    rec.setCardinal("u", aUser);
    rec.setBoolean("a", true);
    rec.setInteger("t", aType);
    return rec;
}

// The customer id is written as a large integer under "idc", and tests pass 0 where the server has
// no customer. The key is derived from the code, so server "SRV-B" carries "KEY-SRV-B", which
// SnapshotRoundTripsThroughItsCodeForm reads back.
TRtcRecord ServerRec(uint32_t aId, const std::string& aCode, uint32_t aCustomer = 0,
                     const std::string& aCaption = "Merkez") {
    TRtcRecord rec;
    rec.NewRecord("lr") = Info(aId);
    rec.setLargeInt("idc", aCustomer);
    rec.setWideString("ca", aCaption);
    rec.setWideString("c", aCode);
    rec.setWideString("k", "KEY-" + aCode);
    rec.setInteger("p", 27500);
    rec.setInteger("p2", 27501);
    rec.setInteger("o", kzosWin64);
    TRtcRecord& ip = rec.NewRecord("ipl").NewArray("l").NewRecord(0);
    ip.setString("a", "10.0.0." + std::to_string(aId % 250));
    ip.setString("s", "255.0.0.0");
    return rec;
}

// Links a server ("is") to a user ("iu"), both given by record id.
TRtcRecord ServerUserRec(uint32_t aId, uint32_t aServer, uint32_t aUser) {
    TRtcRecord rec;
    rec.NewRecord("lr") = Info(aId);
    rec.setCardinal("is", aServer);
    rec.setCardinal("iu", aUser);
    rec.setBoolean("a", true);
    rec.setInteger("ut", lcutUser);
    return rec;
}

// Each record goes in at index Count(), so list order follows the vector's order, and the event
// sequences the tests expect depend on that order.
void Put(TRtcRecord& aSnapshot, std::string_view aKey, std::vector<TRtcRecord> aRecords) {
    TRtcArray& items = aSnapshot.NewArray(aKey);
    for (TRtcRecord& rec : aRecords)
        items.NewRecord(items.Count()) = std::move(rec);
}

// Two users, one customer, both users linked to it, two servers of it; user 1 on both servers,
// user 2 on server 11.
TRtcRecord SmallSnapshot() {
    TRtcRecord snapshot;
    Put(snapshot, "u", {UserRec(1, "ali@firma.com.tr"), UserRec(2, "ayse@firma.com.tr", "Ayşe")});
    Put(snapshot, "c", {CustomerRec(100, "FIRMA")});
    // User 1 is linked as lcutSuperAdmin and user 2 as the default lcutAdmin; these are the types
    // the users are expected to take on.
    Put(snapshot, "cu", {CustomerUserRec(200, 100, 1, lcutSuperAdmin), CustomerUserRec(201, 100, 2)});
    Put(snapshot, "s", {ServerRec(10, "SRV-A", 100), ServerRec(11, "SRV-B", 100)});
    // Link 300 comes before 301, which is why removal by user 1's e-mail takes 300 first.
    Put(snapshot, "su", {ServerUserRec(300, 10, 1), ServerUserRec(301, 11, 1), ServerUserRec(302, 11, 2)});
    return snapshot;
}

// The table is indexed by the action's numeric value, so the words logged are right only while the
// enum's values run 0 to 4 in this order.
std::string ActionName(TdvLicenseEventAction aAction) {
    static const char* const kNames[] = {"add", "change", "remove", "save", "delete"};
    return kNames[aAction];
}

// Field names come back in the order they were written, which lets tests check a record's key
// order as well as its key set.
std::vector<std::string> KeysOf(const TRtcRecord& aRec) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < aRec.FieldCount(); ++i)
        keys.push_back(aRec.FieldName(i));
    return keys;
}

// A snapshot with a handler that logs every event as "<kind> <id> <action>".
class LicenseTest : public ::testing::Test {
protected:
    // The handler is bound before any record exists, so every event raised in a test body reaches
    // the log; the user callback also checks that the sender is the fixture's snapshot.
    void SetUp() override {
        Handler.SetLicense(&License);
        Handler.OnUser = [this](TdvLicense* aSender, TdvLicenseUser* aUser, TdvLicenseEventAction aAction) {
            EXPECT_EQ(aSender, &License);
            Record("user", aUser, aAction);
        };
        Handler.OnCustomer = [this](TdvLicense*, TdvLicenseCustomer* aCustomer,
                                    TdvLicenseEventAction aAction) {
            Record("customer", aCustomer, aAction);
        };
        Handler.OnCustomerUser = [this](TdvLicense*, TdvLicenseCustomerUser* aLink,
                                        TdvLicenseEventAction aAction) { Record("cu", aLink, aAction); };
        Handler.OnServer = [this](TdvLicense*, TdvLicenseServer* aServer, TdvLicenseEventAction aAction) {
            Record("server", aServer, aAction);
        };
        Handler.OnServerUser = [this](TdvLicense*, TdvLicenseServerUser* aLink,
                                      TdvLicenseEventAction aAction) { Record("su", aLink, aAction); };
    }

    // The id comes from the object's record info, so a server built by ServerRec(10, ...) logs as
    // "server 10 add".
    void Record(const std::string& aKind, TdvBaseLicenseObject* aRecord, TdvLicenseEventAction aAction) {
        Log.push_back(aKind + " " + std::to_string(aRecord->RecInfo().Id()) + " " + ActionName(aAction));
    }

    // The log without the save events that precede every other one.
    TLog WithoutSaves() const {
        // A line is dropped only when it ends in " save"; "su 300 save" goes, while "su 300
        // remove" and any line under five characters stay.
        TLog log;
        for (const std::string& line : Log)
            if (line.size() < 5 || line.substr(line.size() - 5) != " save")
                log.push_back(line);
        return log;
    }

    // Members are destroyed in reverse order, so Log is declared first to outlast both the
    // snapshot and the handler that write to it.
    TLog Log;
    TdvLicense License;
    TdvLicenseHandler Handler;
};

// ---- record forms

TEST(LicenseRecords, CustomerWritesTheAddressUnderTheActiveKey) {
    auto customer = dvNew<TdvLicenseCustomer>();
    customer->RecInfo().SetId(7);
    customer->SetIdParent(1);
    customer->SetIdReseller(2);
    customer->SetActive(true);
    customer->SetCustomerCode(" müşteri-1 ");
    customer->SetCustomerType(lcustomerPersonal);
    customer->SetShortTitle("Kısa");
    customer->SetTitle("Uzun Ünvan");
    customer->SetTaxOffice("Kadıköy");
    customer->SetTaxNumber("123");
    customer->SetAddress("Atatürk Cad. 5");
    customer->SetAddrTown("Kadıköy");
    customer->SetAddrProvince("İstanbul");
    customer->SetAddrCountry("Türkiye");
    customer->SetDefaultAddrId(3);
    customer->SetDefaultTaxId(4);
    // The expected code shows the normalisation: the padding is trimmed and the text upper-cased
    // with the Turkish letters folded, so " müşteri-1 " becomes "MUSTERI-1".
    EXPECT_EQ(customer->CustomerCode(), "MUSTERI-1");

    TRtcRecord written;
    customer->toRtcRecord(written);
    // toCode is compared as a whole, so the expected record lists every key in the writer's order
    // and with the writer's types; the unset counters and dates in "lr" appear as zeros, and no
    // key of its own holds the active flag.
    TRtcRecord expected;
    TRtcRecord& info = expected.NewRecord("lr");
    info.setCardinal("i", 7);
    info.setCardinal("n", 0);
    info.setDateTime("c", 0);
    info.setDateTime("u", 0);
    expected.setCardinal("p", 1);
    expected.setCardinal("r", 2);
    expected.setWideString("a", "Atatürk Cad. 5");
    expected.setWideString("c", "MUSTERI-1");
    expected.setInteger("ct", lcustomerPersonal);
    expected.setWideString("st", "Kısa");
    expected.setWideString("t", "Uzun Ünvan");
    expected.setWideString("to", "Kadıköy");
    expected.setWideString("tn", "123");
    expected.setWideString("at", "Kadıköy");
    expected.setWideString("ap", "İstanbul");
    expected.setWideString("ac", "Türkiye");
    expected.setCardinal("da", 3);
    expected.setCardinal("dt", 4);
    EXPECT_EQ(written.toCode(), expected.toCode());

    // Reading takes both fields from the one key: an address reads as active, as any text that is
    // not a word for false does; no address reads as inactive.
    auto back = dvNew<TdvLicenseCustomer>();
    back->fromRtcRecord(written);
    EXPECT_EQ(back->Address(), "Atatürk Cad. 5");
    EXPECT_TRUE(back->Active());
    // The customer is still set active, but once it is written without an address it reads back as
    // inactive, because the reader derives the flag from the "a" key.
    customer->SetAddress("");
    TRtcRecord noAddress;
    customer->toRtcRecord(noAddress);
    back->fromRtcRecord(noAddress);
    EXPECT_FALSE(back->Active());
    EXPECT_EQ(back->Address(), "");
}

TEST(LicenseRecords, UserCarriesNeitherActiveNorUserType) {
    auto user = dvNew<TdvLicenseUser>();
    // A new user defaults to lcutUser before anything is set.
    EXPECT_EQ(user->Info()->UserType(), lcutUser);
    user->RecInfo().SetId(5);
    user->Info()->SetEMail("Ali@Firma.com.tr");
    user->Info()->SetActive(true);
    user->Info()->SetUserType(lcutSuperAdmin);
    TRtcRecord written;
    user->toRtcRecord(written);
    // "a" and "ut" keep their places in the key order but are written as null, even though the
    // flag and type were set just above.
    EXPECT_EQ(KeysOf(written), (std::vector<std::string>{"lr", "r", "a", "av", "g", "n", "s", "tt", "u", "p",
                                                         "e", "cp", "cpv", "ut"}));
    EXPECT_EQ(written.isType("a"), rtc_Null);
    EXPECT_EQ(written.isType("ut"), rtc_Null);
    // The e-mail was given in mixed case and is written in lower case.
    EXPECT_EQ(written.asWideString("e"), "ali@firma.com.tr");
    EXPECT_EQ(written.asRecord("lr")->asCardinal("i"), 5u);

    // Clearing the user's change flag clears the person's too.
    EXPECT_TRUE(user->Info()->isChanged());
    // The person's flag was set by the setters above; clearing the user's flag clears it as well.
    user->SetIsChanged(false);
    EXPECT_FALSE(user->Info()->isChanged());
}

TEST(LicenseRecords, LinksAndServersWriteTheirKeysInOrder) {
    auto customerUser = dvNew<TdvLicenseCustomerUser>();
    auto serverUser = dvNew<TdvLicenseServerUser>();
    auto server = dvNew<TdvLicenseServer>();
    // The defaults checked here are a link type of lcutUser and an active server-user link.
    EXPECT_EQ(customerUser->UserType(), lcutUser);
    EXPECT_TRUE(serverUser->Active());
    TRtcRecord cu, su, s;
    customerUser->toRtcRecord(cu);
    serverUser->toRtcRecord(su);
    // The server is filled from a builder record that has fewer keys than the writer emits, so
    // keys such as "v", "dn" and "ot" are written even though they were never given.
    server->fromRtcRecord(ServerRec(10, "SRV-A", 100));
    server->toRtcRecord(s);
    EXPECT_EQ(KeysOf(cu), (std::vector<std::string>{"lr", "c", "u", "a", "t"}));
    EXPECT_EQ(KeysOf(su), (std::vector<std::string>{"lr", "is", "iu", "a", "ut"}));
    EXPECT_EQ(KeysOf(s), (std::vector<std::string>{"lr", "idc", "ca", "c", "k", "p", "p2", "v", "dn", "o",
                                                   "ot", "on", "ov", "im", "ipl", "4r", "ipc", "ipp"}));
    // The written types follow the builder's: "idc" stays a large integer even though the customer
    // id fits in a cardinal.
    EXPECT_EQ(s.isType("idc"), rtc_LargeInt);
    EXPECT_EQ(s.isType("p"), rtc_Integer);
    EXPECT_EQ(s.isType("k"), rtc_WideString);
    EXPECT_EQ(s.asRecord("ipl")->toCode(), "RE=1;l:AR=1;RE=2;a:S=9\"10.0.0.10\";s:S=9\"255.0.0.0\";");
}

TEST(LicenseRecords, ServerReadsConnectionOnlyWhenGiven) {
    auto server = dvNew<TdvLicenseServer>();
    TRtcRecord rec = ServerRec(10, "SRV-A");
    rec.setWideString("ipc", "10.0.0.9");
    rec.setInteger("ipp", 27500);
    server->fromRtcRecord(rec);
    // The second read carries an empty "ipc" and a zero "ipp". The expectations show these count
    // as not given and leave the connection from the first read in place.
    rec.setWideString("ipc", "");
    rec.setInteger("ipp", 0);
    server->fromRtcRecord(rec);
    EXPECT_EQ(server->Connected_IP(), "10.0.0.9");
    EXPECT_EQ(server->Connected_Port(), 27500);

    // A change of the local addresses marks the server changed; the same addresses again do not.
    TRtcRecord ips;
    TRtcRecord& ip = ips.NewArray("l").NewRecord(0);
    ip.setString("a", "192.168.1.5");
    ip.setString("s", "255.255.255.0");
    rec.NewRecord("ipl") = ips;
    // The change flag is cleared first, so the check that follows sees only what the new local
    // address did.
    server->SetIsChanged(false);
    server->fromRtcRecord(rec);
    EXPECT_TRUE(server->isChanged());
    EXPECT_EQ(server->IP_Local()->DelimitedText(",", netIPv4), "192.168.1.5");
    server->SetIsChanged(false);
    // Reading the same addresses again must not mark the server changed.
    server->fromRtcRecord(rec);
    EXPECT_FALSE(server->isChanged());
    TRtcRecord written;
    server->toRtcRecord(written);
    EXPECT_EQ(written.asRecord("ipl")->toCode(),
              "RE=1;l:AR=1;RE=2;a:S=11\"192.168.1.5\";s:S=13\"255.255.255.0\";");
}

TEST_F(LicenseTest, AnEmptySnapshotWritesAnEmptyRecord) {
    // An empty snapshot writes the same code as an empty record, while an empty code or a
    // truncated array is refused by FromCode.
    EXPECT_EQ(License.ToCode(), TRtcRecord().toCode());
    EXPECT_FALSE(License.FromCode(""));
    EXPECT_FALSE(License.FromCode("RE=1;u:AR="));
}

TEST_F(LicenseTest, SnapshotRoundTripsThroughItsCodeForm) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    const std::string code = License.ToCode();
    TdvLicense copy;
    ASSERT_TRUE(copy.FromCode(code));
    EXPECT_EQ(copy.ToCode(), code);
    // The top-level keys come out in the fixed order users, customers, customer links, servers,
    // server links.
    EXPECT_EQ(KeysOf(TRtcRecord::FromCode(code)), (std::vector<std::string>{"u", "c", "cu", "s", "su"}));
    EXPECT_EQ(copy.Servers()->Count(), 2);
    // Find matches codes regardless of case: "srv-b" finds server SRV-B.
    EXPECT_EQ(copy.Servers()->Find("srv-b")->Key(), "KEY-SRV-B");
}

// ---- merging

TEST_F(LicenseTest, ServerCodesAreNormalisedAndMatched) {
    // The padded, lower-case code is stored as "SRV-01", and the second Add matches it by code, so
    // the caption is updated in place and no second server is added.
    License.Servers()->Add(ServerRec(10, "  srv-01 ", 0, "Birinci"));
    ASSERT_EQ(License.Servers()->Count(), 1);
    EXPECT_EQ(License.Servers()->Items(0)->ServerCode(), "SRV-01");
    License.Servers()->Add(ServerRec(10, "srv-01", 0, "İkinci"));
    ASSERT_EQ(License.Servers()->Count(), 1);
    EXPECT_EQ(License.Servers()->Items(0)->Caption(), "İkinci");

    // A server with an empty code, or with the code key set to null, is refused with nullptr, and
    // nothing is added.
    TRtcRecord noCode = ServerRec(12, "");
    EXPECT_EQ(License.Servers()->Add(noCode), nullptr);
    noCode.setNull("c");
    EXPECT_EQ(License.Servers()->Add(noCode), nullptr);
    EXPECT_EQ(License.Servers()->Count(), 1);
}

TEST_F(LicenseTest, MergingTheSameServerTwiceRaisesOnlyTheAdd) {
    License.Servers()->Add(ServerRec(10, "SRV-A"));
    // Merging an identical record raises nothing; every event that is raised comes right after a
    // save event for the same record.
    License.Servers()->Add(ServerRec(10, "SRV-A"));
    EXPECT_EQ(Log, (TLog{"server 10 save", "server 10 add"}));

    Log.clear();
    // The lower-case code matches the existing server, and the new caption produces a single
    // change.
    License.Servers()->Add(ServerRec(10, "srv-a", 0, "Yeni"));
    EXPECT_EQ(Log, (TLog{"server 10 save", "server 10 change"}));

    // New addresses are a change; the same ones again are not.
    TRtcRecord moved = ServerRec(10, "SRV-A", 0, "Yeni");
    // Only the nested address is altered, so the first Add below is the sole change; the second
    // Add finds the same address and raises nothing.
    moved.asRecord("ipl")->asArray("l")->asRecord(0)->setString("a", "10.9.9.9");
    Log.clear();
    License.Servers()->Add(moved);
    License.Servers()->Add(moved);
    EXPECT_EQ(Log, (TLog{"server 10 save", "server 10 change"}));
    EXPECT_EQ(License.Servers()->Items(0)->IP_Local()->DelimitedText(",", netIPv4), "10.9.9.9");
    EXPECT_EQ(License.Servers()->Items(0)->DeviceOS(), kzosWin64);
}

TEST_F(LicenseTest, AListWithoutItsKeyStaysAndAnArrayIsTheWholeTruth) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    TRtcRecord withoutServers;
    Put(withoutServers, "u", {UserRec(1, "ali@firma.com.tr"), UserRec(2, "ayse@firma.com.tr", "Ayşe")});
    // The server list on its own reports false when the record has no "s" key and keeps its
    // contents. The snapshot as a whole still accepts the partial record and keeps the lists that
    // were not sent.
    EXPECT_FALSE(License.Servers()->fromRtcRecord(withoutServers));
    ASSERT_TRUE(License.fromRtcRecord(withoutServers));
    EXPECT_EQ(License.Servers()->Count(), 2);
    EXPECT_EQ(License.ServerUsers()->Count(), 3);

    TRtcRecord oneServer;
    // A present "s" array is taken as the complete server list: server 10 is removed, and server
    // 11 stays with no event because it is unchanged.
    Put(oneServer, "s", {ServerRec(11, "SRV-B", 100)});
    Log.clear();
    ASSERT_TRUE(License.fromRtcRecord(oneServer));
    ASSERT_EQ(License.Servers()->Count(), 1);
    EXPECT_EQ(License.Servers()->Items(0)->ServerCode(), "SRV-B");
    EXPECT_EQ(WithoutSaves(), (TLog{"server 10 remove"}));
}

TEST_F(LicenseTest, CustomersMergeWithoutChangeEvents) {
    License.Customers()->Add(CustomerRec(100, "firma"));
    // The padded, upper-case code matches the first customer and its title is replaced, yet the
    // log shows only the add, with no change event.
    License.Customers()->Add(CustomerRec(100, " FIRMA ", "Yeni Ünvan"));
    ASSERT_EQ(License.Customers()->Count(), 1);
    EXPECT_EQ(License.Customers()->Find("Firma")->Title(), "Yeni Ünvan");
    EXPECT_EQ(Log, (TLog{"customer 100 save", "customer 100 add"}));
    // A code of spaces normalises to empty, and the customer is refused.
    EXPECT_EQ(License.Customers()->Add(CustomerRec(101, "  ")), nullptr);
}

TEST_F(LicenseTest, UsersMatchByEMailElseRecordIdAndKeepTheirTypeAndActiveFlag) {
    TdvLicenseUser* user = License.Users()->Add(UserRec(1, "Ali@Firma.com.tr"));
    ASSERT_NE(user, nullptr);
    user->Info()->SetActive(true);
    user->Info()->SetUserType(lcutAdmin);

    // The incoming record carries inactive and lcutUser; the expectations below show the user
    // keeps the flag and type set locally.
    TRtcRecord renamed = UserRec(1, "ali.yeni@firma.com.tr");
    renamed.setBoolean("a", false);
    renamed.setInteger("ut", lcutUser);
    // The e-mail differs, so the match falls back to record id 1, and the user takes the new
    // e-mail.
    EXPECT_EQ(License.Users()->Add(renamed), user); // by record id
    EXPECT_EQ(user->Info()->EMail(), "ali.yeni@firma.com.tr");
    EXPECT_TRUE(user->Info()->Active());
    EXPECT_EQ(user->Info()->UserType(), lcutAdmin);
    // Look-up by e-mail trims and ignores case, and the old e-mail no longer finds the user.
    EXPECT_EQ(License.Users()->FindFromEMail(" ALI.YENI@firma.com.tr "), user);
    EXPECT_EQ(License.Users()->FindFromEMail("ali@firma.com.tr"), nullptr);

    // E-mail is tried before the record id, so record 9 merges into the same user, whose record id
    // becomes 9; id 1 and id 0 then find nothing.
    EXPECT_EQ(License.Users()->Add(UserRec(9, "ali.yeni@firma.com.tr")), user); // by e-mail first
    EXPECT_EQ(License.Users()->FindFromRecordId(9), user);
    EXPECT_EQ(License.Users()->FindFromRecordId(1), nullptr);
    EXPECT_EQ(License.Users()->FindFromRecordId(0), nullptr);
    EXPECT_EQ(License.Users()->Count(), 1);
}

TEST_F(LicenseTest, CustomerUsersHandTheirTypeToTheUser) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    EXPECT_EQ(License.Users()->FindFromRecordId(1)->Info()->UserType(), lcutSuperAdmin);
    EXPECT_EQ(License.Users()->FindFromRecordId(2)->Info()->UserType(), lcutAdmin);
    TdvLicenseCustomerUser* link = License.CustomerUsers()->FindFromId(100, 2);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Customer(), License.Customers()->Find("FIRMA"));
    EXPECT_EQ(link->User(), License.Users()->FindFromRecordId(2));
    // A customer id of 0 matches no link, and adding a link with customer 0 is refused.
    EXPECT_EQ(License.CustomerUsers()->FindFromId(0, 2), nullptr);
    EXPECT_EQ(License.CustomerUsers()->Add(CustomerUserRec(205, 0, 2)), nullptr);

    Log.clear();
    // Lowering link 201 to lcutUser carries the type over to user 2, and the log shows the link's
    // change followed by the user's.
    License.CustomerUsers()->Add(CustomerUserRec(201, 100, 2, lcutUser));
    EXPECT_EQ(License.Users()->FindFromRecordId(2)->Info()->UserType(), lcutUser);
    EXPECT_EQ(WithoutSaves(), (TLog{"cu 201 change", "user 2 change"}));
}

TEST_F(LicenseTest, ServerUsersLinkServersAndUsers) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    TdvLicenseUser* ali = License.Users()->FindFromEMail("ali@firma.com.tr");
    TdvLicenseServer* a = License.Servers()->Find("SRV-A");
    TdvLicenseServer* b = License.Servers()->Find("SRV-B");
    // Each side of a server link lists the other in server-link order: user 1 on servers 10 and
    // 11, server 11 with users 1 and 2. The server's customer comes from its "idc" id.
    EXPECT_EQ(ali->Servers(), (std::vector<TdvLicenseServer*>{a, b}));
    EXPECT_EQ(b->Users(), (std::vector<TdvLicenseUser*>{ali, License.Users()->FindFromRecordId(2)}));
    EXPECT_EQ(a->Customer(), License.Customers()->Find("FIRMA"));
    EXPECT_EQ(License.ServerUsers()->FindFromId(11, 2)->Server(), b);
    // A link with user id 0 is refused.
    EXPECT_EQ(License.ServerUsers()->Add(ServerUserRec(399, 11, 0)), nullptr);
}

TEST_F(LicenseTest, RemovingByUserEMailTakesTheFirstLinkInListOrder) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    // The e-mail is matched without regard to case, and only the first matching link is removed,
    // 300 ahead of 301; an unknown e-mail gives false.
    EXPECT_TRUE(License.ServerUsers()->Remove("ALI@firma.com.tr"));
    EXPECT_EQ(License.ServerUsers()->FindFromRecordId(300), nullptr);
    EXPECT_NE(License.ServerUsers()->FindFromRecordId(301), nullptr);
    EXPECT_FALSE(License.ServerUsers()->Remove("nobody@firma.com.tr"));
}

// ---- links never outlive their records

TEST_F(LicenseTest, MergesThatRemoveLinkedRecordsLeaveNothingDangling) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    TdvLicenseServerUser* link = License.ServerUsers()->FindFromId(11, 2);
    TdvLicenseCustomerUser* customerLink = License.CustomerUsers()->FindFromId(100, 2);
    TdvLicenseServer* b = License.Servers()->Find("SRV-B");

    // User 2 and the customer go; the links stay (their own lists were not sent).
    TRtcRecord next;
    Put(next, "u", {UserRec(1, "ali@firma.com.tr")});
    Put(next, "c", {CustomerRec(101, "BASKA")});
    ASSERT_TRUE(License.fromRtcRecord(next));
    EXPECT_EQ(link->User(), nullptr);
    EXPECT_EQ(customerLink->Customer(), nullptr);
    // Server 11 keeps user 1 only, and its customer reads null because customer 100 is gone.
    EXPECT_EQ(b->Users(), (std::vector<TdvLicenseUser*>{License.Users()->FindFromRecordId(1)}));
    EXPECT_EQ(b->Customer(), nullptr);

    // The server goes: its links read none, users no longer list it.
    TRtcRecord serversOnly;
    // Only server 10 is sent, now under customer 101, so server 11 is removed. Link (11, 2) loses
    // its server, and server 10 resolves to the new customer.
    Put(serversOnly, "s", {ServerRec(10, "SRV-A", 101)});
    ASSERT_TRUE(License.fromRtcRecord(serversOnly));
    EXPECT_EQ(link->Server(), nullptr);
    EXPECT_EQ(License.Users()->FindFromRecordId(1)->Servers(),
              (std::vector<TdvLicenseServer*>{License.Servers()->Find("SRV-A")}));
    EXPECT_EQ(License.Servers()->Find("SRV-A")->Customer(), License.Customers()->Find("BASKA"));

    // A user coming back is linked again by id.
    License.Users()->Add(UserRec(2, "ayse@firma.com.tr"));
    EXPECT_EQ(link->User(), License.Users()->FindFromRecordId(2));

    License.ClearAll();
    EXPECT_EQ(License.ToCode(), TRtcRecord().toCode());
}

TEST_F(LicenseTest, ARecordFreedDirectlyLeavesItsList) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    Log.clear();
    // Freeing the object directly also takes it out of its list, clears the server on its links
    // and raises a save and a remove.
    License.Servers()->Find("SRV-A")->Free();
    EXPECT_EQ(License.Servers()->Count(), 1);
    EXPECT_EQ(License.Servers()->Find("SRV-A"), nullptr);
    EXPECT_EQ(License.ServerUsers()->FindFromId(10, 1)->Server(), nullptr);
    EXPECT_EQ(Log, (TLog{"server 10 save", "server 10 remove"}));
}

// ---- events

TEST_F(LicenseTest, RemovingAUserTellsItsLinksToo) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    Log.clear();
    ASSERT_TRUE(License.Users()->Remove("ali@firma.com.tr"));
    // The user's removal is followed by one for each of its links: server links 300 and 301, then
    // customer link 200, each preceded by a save.
    EXPECT_EQ(Log, (TLog{"user 1 save", "user 1 remove", "su 300 save", "su 300 remove", "su 301 save",
                         "su 301 remove", "cu 200 save", "cu 200 remove"}));
    // The links stay in their lists, without a user.
    EXPECT_EQ(License.ServerUsers()->Count(), 3);
    EXPECT_EQ(License.ServerUsers()->FindFromRecordId(300)->User(), nullptr);
    EXPECT_EQ(License.CustomerUsers()->FindFromRecordId(200)->User(), nullptr);
}

TEST_F(LicenseTest, ClearingRaisesRemovalsLinksFirst) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    Log.clear();
    License.ClearAll();
    // Links go before the records they point at: server links, servers, customer links, customers,
    // then users, each list from its last item to its first.
    EXPECT_EQ(WithoutSaves(), (TLog{"su 302 remove", "su 301 remove", "su 300 remove", "server 11 remove",
                                    "server 10 remove", "cu 201 remove", "cu 200 remove",
                                    "customer 100 remove", "user 2 remove", "user 1 remove"}));
}

TEST_F(LicenseTest, EventsStopAndStartWithAReplayOfEveryRecord) {
    // With events stopped the merge logs nothing. Starting them again replays an add for all ten
    // records, lists in snapshot order, and each add follows a save, which gives 20 lines.
    License.Events_Stop();
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    EXPECT_TRUE(Log.empty());
    License.Events_Start();
    EXPECT_EQ(WithoutSaves(),
              (TLog{"user 1 add", "user 2 add", "customer 100 add", "cu 200 add", "cu 201 add",
                    "server 10 add", "server 11 add", "su 300 add", "su 301 add", "su 302 add"}));
    EXPECT_EQ(Log.size(), 20u); // each add after its save
}

TEST_F(LicenseTest, HandlersHearOnlyTheirSnapshot) {
    TdvLicense other;
    TdvLicenseHandler otherHandler;
    TLog otherLog;
    otherHandler.SetLicense(&other);
    otherHandler.OnServer = [&](TdvLicense*, TdvLicenseServer*, TdvLicenseEventAction aAction) {
        otherLog.push_back(ActionName(aAction));
    };
    License.Servers()->Add(ServerRec(10, "SRV-A"));
    // Both snapshots receive the same server, yet each handler hears only the snapshot it is bound
    // to.
    other.Servers()->Add(ServerRec(10, "SRV-A"));
    EXPECT_EQ(Log, (TLog{"server 10 save", "server 10 add"}));
    EXPECT_EQ(otherLog, (TLog{"save", "add"}));
}

TEST_F(LicenseTest, ErrorsOfUserHandlersReachTheCallerOthersAreSwallowed) {
    TdvLicenseHandler second;
    second.SetLicense(&License);
    int secondCalls = 0;
    second.OnServer = [&](TdvLicense*, TdvLicenseServer*, TdvLicenseEventAction) { ++secondCalls; };
    // This handler throws on every server event, yet the Add still returns the server, and the
    // second handler still hears both the save and the add.
    Handler.OnServer = [](TdvLicense*, TdvLicenseServer*, TdvLicenseEventAction) {
        throw std::runtime_error("server handler fault");
    };
    EXPECT_NE(License.Servers()->Add(ServerRec(10, "SRV-A")), nullptr);
    EXPECT_EQ(secondCalls, 2); // save and add, despite the first handler

    // An exception from a user handler does reach the caller: the read returns false after the
    // first user has been added and before any customer is read. Remove throws, yet the user is
    // still removed.
    Handler.OnUser = [](TdvLicense*, TdvLicenseUser*, TdvLicenseEventAction) {
        throw std::runtime_error("user handler fault");
    };
    EXPECT_FALSE(License.fromRtcRecord(SmallSnapshot()));
    EXPECT_EQ(License.Users()->Count(), 1); // added before the error reached the read
    EXPECT_EQ(License.Customers()->Count(), 0);
    EXPECT_THROW(License.Users()->Remove(0), std::runtime_error);
    EXPECT_EQ(License.Users()->Count(), 0); // removed and freed all the same
}

TEST_F(LicenseTest, AHandlerMayGoFromInsideAnEvent) {
    auto* second = new TdvLicenseHandler;
    second->SetLicense(&License);
    int calls = 0;
    // The handler deletes itself during the first event it hears, the save, so it is not called
    // for the add, while the fixture's handler still logs both.
    second->OnServer = [&](TdvLicense*, TdvLicenseServer*, TdvLicenseEventAction) {
        ++calls;
        delete second;
    };
    License.Servers()->Add(ServerRec(10, "SRV-A"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Log, (TLog{"server 10 save", "server 10 add"}));
}

TEST(LicenseHandlers, ASnapshotThatGoesLetsGoOfItsHandlers) {
    TdvLicenseHandler handler;
    TLog log;
    {
        TdvLicense license;
        handler.SetLicense(&license);
        // The lambda captures log by reference, and log outlives the snapshot. Destroying the
        // snapshot at the closing brace raises a save and a remove for its server and leaves the
        // handler with no snapshot.
        handler.OnServer = [&](TdvLicense*, TdvLicenseServer*, TdvLicenseEventAction aAction) {
            log.push_back(ActionName(aAction));
        };
        license.Servers()->Add(ServerRec(10, "SRV-A"));
    }
    EXPECT_EQ(log, (TLog{"save", "add", "save", "remove"}));
    EXPECT_EQ(handler.License(), nullptr);
}

TEST_F(LicenseTest, HandlerChangesInsideAnEventAreReportedOnceAfterIt) {
    // The caption set inside the add event is not reported during that event; it comes after it as
    // one further save and change.
    Handler.OnServer = [this](TdvLicense*, TdvLicenseServer* aServer, TdvLicenseEventAction aAction) {
        Record("server", aServer, aAction);
        if (aAction == leaAdd)
            aServer->SetCaption("set by the handler");
    };
    License.Servers()->Add(ServerRec(10, "SRV-A"));
    EXPECT_EQ(Log, (TLog{"server 10 save", "server 10 add", "server 10 save", "server 10 change"}));
}

// ---- the sign-in subset

std::vector<uint32_t> IdsUnder(const TRtcRecord& aRec, std::string_view aKey) {
    // A missing key yields an empty list, because the loop stops when items is null. Each id is
    // read from the item's "lr"/"i".
    std::vector<uint32_t> ids;
    const TRtcArray* items = aRec.asArray(aKey);
    for (size_t i = 0; items && i < items->Count(); ++i)
        ids.push_back(items->asRecord(i)->asRecord("lr")->asCardinal("i"));
    return ids;
}

TEST_F(LicenseTest, SignInSubsetOfAUser) {
    TRtcRecord snapshot = SmallSnapshot();
    // A second customer that only user 3 belongs to, with a server of its own.
    snapshot.asArray("u")->NewRecord(2) = UserRec(3, "veli@baska.com.tr");
    snapshot.asArray("c")->NewRecord(1) = CustomerRec(101, "BASKA");
    snapshot.asArray("cu")->NewRecord(2) = CustomerUserRec(202, 101, 3);
    snapshot.asArray("s")->NewRecord(2) = ServerRec(12, "SRV-C", 101);
    snapshot.asArray("su")->NewRecord(3) = ServerUserRec(303, 12, 3);
    ASSERT_TRUE(License.fromRtcRecord(snapshot));

    TRtcRecord subset;
    // The subset for user 2 begins with user 2 itself and then user 1. It holds only server 11 and
    // both of its links, customer 100 with both of its links, and nothing of customer 101.
    License.ProcessSignIn(License.Users()->FindFromRecordId(2), subset);
    EXPECT_EQ(IdsUnder(subset, "u"), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(IdsUnder(subset, "c"), (std::vector<uint32_t>{100}));
    EXPECT_EQ(IdsUnder(subset, "cu"),
              (std::vector<uint32_t>{200, 201})); // found through the server users first
    EXPECT_EQ(IdsUnder(subset, "s"), (std::vector<uint32_t>{11}));
    EXPECT_EQ(IdsUnder(subset, "su"), (std::vector<uint32_t>{301, 302}));

    TRtcRecord none;
    // A null record and a customer both leave the subset empty.
    License.ProcessSignIn(nullptr, none);
    License.ProcessSignIn(License.Customers()->Items(0), none);
    EXPECT_EQ(none.FieldCount(), 0u);
}

TEST_F(LicenseTest, SignInSubsetOfAServer) {
    ASSERT_TRUE(License.fromRtcRecord(SmallSnapshot()));
    TRtcRecord subset;
    // For server 10 the subset holds its customer and its one link, 300, with that link's user, 1.
    // Customer link 201 for user 2 is left out.
    License.ProcessSignIn(License.Servers()->Find("SRV-A"), subset);
    EXPECT_EQ(IdsUnder(subset, "s"), (std::vector<uint32_t>{10}));
    EXPECT_EQ(IdsUnder(subset, "c"), (std::vector<uint32_t>{100}));
    EXPECT_EQ(IdsUnder(subset, "su"), (std::vector<uint32_t>{300}));
    EXPECT_EQ(IdsUnder(subset, "cu"), (std::vector<uint32_t>{200})); // not every link of the customer
    EXPECT_EQ(IdsUnder(subset, "u"), (std::vector<uint32_t>{1}));
}

// ---- threads

TEST(LicenseServers, LookupsFromAnotherThreadWhileTheMainThreadMerges) {
    // A reader thread repeats lookups while this thread merges five server lists. Round r uses
    // codes SRV-r to SRV-(r+199), so each merge removes one code and adds another, and "SRV-5"
    // lies in every round's range. The final check is the count of 200 after the last round.
    TdvLicense license;
    std::atomic<bool> done = false;
    std::atomic<int> found = 0;
    std::thread reader([&] {
        while (!done) {
            if (license.Servers()->Find("SRV-5"))
                ++found;
            (void)license.Servers()->Count();
            (void)license.Servers()->FindFromRecordId(7);
        }
    });
    for (int round = 0; round < 5; ++round) {
        TRtcRecord snapshot;
        std::vector<TRtcRecord> servers;
        for (uint32_t i = 0; i < 200; ++i)
            servers.push_back(ServerRec(i + 1, "SRV-" + std::to_string(i + round)));
        Put(snapshot, "s", std::move(servers));
        license.fromRtcRecord(snapshot);
    }
    done = true;
    reader.join();
    EXPECT_EQ(license.Servers()->Count(), 200);
}

} // namespace
