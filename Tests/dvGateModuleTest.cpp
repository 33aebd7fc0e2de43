// Module items and their id, item connections, the GUI request record.

#include "dvGateModuleFixture.h"
#include "dvTextCodec.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// The expected ids are the CRC-16/ARC of each character's low byte, so an empty name gives 0 and
// "ş" collides with "_".
TEST(ModuleItemIdTest, IsTheCrc16ArcOfTheLowByteOfEachCharacter) {
    struct TCase {
        const char* Name;
        uint16_t Crc;
    };
    const TCase cases[] = {
        {"", 0x0000},  {"abc", 0x9738}, {"123456789", 0xBB3D}, // the CRC-16/ARC check value
        {"A", 0x30C0}, {"_", 0x3840},   {"ş", 0x3840},         // U+015F counts as its low byte 0x5F
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ModuleItemNameCrc16(c.Name), c.Crc) << c.Name;
    // An item takes both its ModuleItemID and its ObjId from its name's CRC; the module owns it
    // and frees it, so it is not deleted here.
    TTestModuleManager manager;
    TTestModule module(&manager, 7);
    auto* item = new TTestModuleItem(&module, "abc");
    EXPECT_EQ(item->ModuleItemID(), 0x9738u);
    EXPECT_EQ(item->ObjId(), 0x9738u);
}

TEST(GUIRequestStatusTest, FinalFromAcceptedOn) {
    // Every status from guiRequestAccepted up to GUI_REQUEST_STATUS_MAX is final and every lower
    // one is not.
    for (int status = 0; status <= GUI_REQUEST_STATUS_MAX; ++status)
        EXPECT_EQ(GUIRequestStatusIsFinal(static_cast<TGateGUIRequestStatus>(status)),
                  status >= guiRequestAccepted)
            << status;
    // Pinning two values makes a reordering of the status numbering fail here.
    EXPECT_EQ(guiRequestAccepted, 7);
    EXPECT_EQ(guiRequestTimedRejected, 12);
}

// ---- item connections --------------------------------------------------------------------------

TEST(ModuleItemConnectionTest, RecordKeysRoundTrip) {
    // No parents; the owning wrapper frees the connection at the end of the test.
    TdvOwned<TGateModuleItemConnection> conn(
        new TGateModuleItemConnection(nullptr, nullptr, 1234, modItemConnTyp_Listener));
    conn->SetPaused(false);
    conn->SetStatus(gcs_Online);
    conn->SetUIStatus(modItemConnUI_Opened);

    TRtcRecord rec;
    conn->SaveToRecord(rec);
    EXPECT_EQ(rec.isType("t"), rtc_Integer);
    EXPECT_EQ(rec.asInteger("t"), modItemConnTyp_Listener);
    EXPECT_EQ(rec.isType("c"), rtc_Cardinal);
    EXPECT_EQ(rec.asCardinal("c"), 1234u);
    EXPECT_EQ(rec.isType("p"), rtc_Boolean);
    EXPECT_FALSE(rec.asBoolean("p"));
    EXPECT_EQ(rec.isType("s"), rtc_Cardinal);
    EXPECT_EQ(rec.asCardinal("s"), unsigned(gcs_Online));
    EXPECT_EQ(rec.isType("u"), rtc_Cardinal);
    EXPECT_EQ(rec.asCardinal("u"), unsigned(modItemConnUI_Opened));
    // The exact code also fixes the key order t, c, p, s, u and that false is written with an
    // empty value.
    EXPECT_EQ(rec.toCode(), "RE=5;t:I=1;c:K=1234;p:B=;s:K=3;u:K=2;");

    // Built with a different UID and type, so each field read below proves the load.
    TdvOwned<TGateModuleItemConnection> back(
        new TGateModuleItemConnection(nullptr, nullptr, 0, modItemConnTyp_Both));
    back->SetAsCode(conn->AsCode());
    EXPECT_EQ(back->ConnType(), modItemConnTyp_Listener);
    EXPECT_EQ(back->ConnUID(), 1234u);
    EXPECT_FALSE(back->Paused());
    EXPECT_EQ(back->Status(), gcs_Online);
    EXPECT_EQ(back->UIStatus(), modItemConnUI_Opened);
    // The image name follows the online status.
    EXPECT_EQ(back->ObjImageName(), "GlobalImg_connected");
}

TEST(ModuleItemConnectionTest, StartsPausedOfflineHiddenAndKeepsFieldsForMissingOrBadKeys) {
    TdvOwned<TGateModuleItemConnection> conn(
        new TGateModuleItemConnection(nullptr, nullptr, 5, modItemConnTyp_Host));
    EXPECT_TRUE(conn->Paused());
    EXPECT_EQ(conn->Status(), gcs_Offline);
    EXPECT_EQ(conn->UIStatus(), modItemConnUI_Hidden);
    EXPECT_EQ(conn->ObjImageName(), "GlobalImg_disconnected");

    conn->SetAsCode("RE=3;t:I=9;s:K=77;u:K=4;"); // none of these names a value of its kind
    // Each out-of-range value is ignored and the absent "c" key leaves UID 5 in place.
    EXPECT_EQ(conn->ConnType(), modItemConnTyp_Host);
    EXPECT_EQ(conn->Status(), gcs_Offline);
    EXPECT_EQ(conn->UIStatus(), modItemConnUI_Hidden);
    EXPECT_EQ(conn->ConnUID(), 5u);
}

// The item connection caches the directory connection it was added with and looks one up through
// the manager only when a loaded UID differs.
TEST(ModuleItemConnectionTest, ANewUidDropsTheCachedDirectoryConnection) {
    TTestModuleManager manager;
    TGatewayObjectConnection* first = manager.AddGatewayConnection(11);
    TGatewayObjectConnection* second = manager.AddGatewayConnection(12);
    TTestModule module(&manager, 7);
    auto* item = new TTestModuleItem(&module, "screen");
    TGateModuleItemConnection* conn = item->AddConnection(first);
    EXPECT_EQ(conn->Conn(), first);

    conn->SetAsCode("RE=1;c:K=11;"); // same UID: the cached object stays
    EXPECT_EQ(conn->Conn(), first);
    conn->SetAsCode("RE=1;c:K=12;");
    EXPECT_EQ(conn->ConnUID(), 12u);
    EXPECT_EQ(conn->Conn(), second); // looked up again through the manager
}

// ---- module items ------------------------------------------------------------------------------

struct TItemEvent {
    uint32_t UID;
    TGatewayObjectAction Action;
};

class ModuleItemTest : public ::testing::Test {
protected:
    // Item is made with new and owned by Module; member order builds Manager before Module and
    // Module before Item.
    std::vector<TItemEvent> Events; // outlives the module: its items report on their way out
    TTestModuleManager Manager;
    TTestModule Module{&Manager, 7};
    TTestModuleItem* Item = new TTestModuleItem(&Module, "Desktop");

    void SetUp() override {
        // Each test runs with the manager online, the state in which the status, pause and remove
        // messages below are recorded.
        Manager.SetConnStatus(manager_Online);
        // Records the UID and action of every add or remove the item raises.
        Item->OnItemConnection = [this](TGateBaseModuleItem*, TGateModuleItemConnection* aConn,
                                        TGatewayObjectAction aAction) {
            Events.push_back({aConn->ConnUID(), aAction});
        };
    }
};

TEST_F(ModuleItemTest, ConnectionsAreReusedByUidAndTheFirstOfTypeBothHosts) {
    TGatewayObjectConnection* a = Manager.AddGatewayConnection(21);
    TGatewayObjectConnection* b = Manager.AddGatewayConnection(22);
    TGatewayObjectConnection* c = Manager.AddGatewayConnection(23);

    TGateModuleItemConnection* first = Item->AddConnection(a);
    TGateModuleItemConnection* second = Item->AddConnection(b);
    // Adding a UID already present returns the existing item connection.
    EXPECT_EQ(Item->AddConnection(a), first);
    // The first connection of type Both serves as host until AddHost names another; the second
    // stays a plain Both.
    EXPECT_EQ(Item->HostConnection(), first);
    EXPECT_EQ(second->ConnType(), modItemConnTyp_Both);

    TGateModuleItemConnection* host = Item->AddHost(c);
    EXPECT_EQ(Item->HostConnection(), host);
    EXPECT_EQ(host->ConnType(), modItemConnTyp_Host);
    EXPECT_EQ(Item->AddListener(Manager.AddGatewayConnection(24))->ConnType(), modItemConnTyp_Listener);
    EXPECT_EQ(Item->ConnectionCount(), 4);
    EXPECT_EQ(host->ModuleID(), 7u);
    EXPECT_EQ(host->ModuleItemID(), Item->ModuleItemID());
    EXPECT_EQ(host->ModuleItem(), Item);

    Item->Remove(host);
    EXPECT_EQ(Item->HostConnection(), nullptr);
    EXPECT_EQ(Item->GetFromUID(23), nullptr);
    ASSERT_EQ(Events.size(), 5u);
    EXPECT_EQ(Events.back().UID, 23u);
    EXPECT_EQ(Events.back().Action, gateObjAct_Remove);
}

TEST_F(ModuleItemTest, TheConnectionWithTheOwnUidIsMyConnection) {
    // Without a client the manager reports OwnUID, so UID 31 marks the own connection.
    Manager.OwnUID = 31;
    Item->AddConnection(Manager.AddGatewayConnection(30));
    TGateModuleItemConnection* mine = Item->AddConnection(Manager.AddGatewayConnection(31));
    EXPECT_EQ(Item->MyConnection(), mine);
    mine->Free(); // an item connection freed by anyone leaves its item
    EXPECT_EQ(Item->MyConnection(), nullptr);
    // Only the connection for UID 30 remains.
    EXPECT_EQ(Item->ConnectionCount(), 1);
}

TEST_F(ModuleItemTest, ReceivedRecordsUpdateTheConnectionWithTheirUidOrAddACopy) {
    Item->AddConnection(Manager.AddGatewayConnection(40));
    // The record's "c" matches UID 40, so that connection is updated in place and the count stays
    // 1.
    TGateModuleItemConnection* updated = Item->Add(TRtcRecord::FromCode("RE=3;c:K=40;s:K=3;p:B=0;"));
    EXPECT_EQ(Item->ConnectionCount(), 1);
    EXPECT_EQ(updated->Status(), gcs_Online);
    EXPECT_FALSE(updated->Paused());

    // A new UID adds a connection; "t:I=1" reads as a listener, the value a listener saves.
    TGateModuleItemConnection* added = Item->Add(TRtcRecord::FromCode("RE=2;t:I=1;c:K=41;"));
    EXPECT_EQ(Item->ConnectionCount(), 2);
    EXPECT_EQ(added->ConnType(), modItemConnTyp_Listener);
    EXPECT_EQ(added->ModuleItem(), Item);
}

TEST_F(ModuleItemTest, RecordHoldsIdNameAndTheConnections) {
    Item->AddConnection(Manager.AddGatewayConnection(50));
    Item->AddListener(Manager.AddGatewayConnection(51));
    TRtcRecord rec;
    // "i" holds the name's CRC, "n" the name and "c" one array entry per connection.
    Item->SaveToRecord(rec);
    EXPECT_EQ(rec.isType("i"), rtc_Cardinal);
    EXPECT_EQ(rec.asCardinal("i"), ModuleItemNameCrc16("Desktop"));
    EXPECT_EQ(rec.isType("n"), rtc_String);
    EXPECT_EQ(rec.asString("n"), "Desktop");
    ASSERT_NE(rec.asArray("c"), nullptr);
    EXPECT_EQ(rec.asArray("c")->Count(), 2u);

    auto* copy = new TTestModuleItem(&Module, "other");
    // Loading replaces the name and id given at construction and rebuilds both connections with
    // their types.
    copy->SetAsCode(Item->AsCode());
    EXPECT_EQ(copy->ModuleItemName(), "Desktop");
    EXPECT_EQ(copy->ModuleItemID(), Item->ModuleItemID());
    ASSERT_EQ(copy->ConnectionCount(), 2);
    EXPECT_EQ(copy->GetFromUID(51)->ConnType(), modItemConnTyp_Listener);
}

TEST_F(ModuleItemTest, StartRaisesEachConnectionOnceThenReportsTheItemStatus) {
    Manager.OwnUID = 61;
    Item->AddConnection(Manager.AddGatewayConnection(60));
    // Cleared so that only the events Start raises are counted.
    Events.clear();
    Item->Start();
    // The second Start runs no DoStart, raises no event and sends no report.
    Item->Start();
    EXPECT_EQ(Item->Starts, 1);
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].Action, gateObjAct_Add);
    ASSERT_EQ(Manager.Sent.size(), 1u);
    const TSentPackage& report = Manager.Sent[0];
    EXPECT_EQ(report.Kind, TGatePackageType::gatePackageServerData);
    EXPECT_EQ(report.Command, GATE_CMD_MODULE_ITEM_CONN_STATUS);
    // The report is module id 7, item id and own UID 61 as integers, then the fresh status and UI
    // values as single bytes.
    TBytes expected;
    AppendInt(expected, 7);
    AppendInt(expected, Item->ModuleItemID());
    AppendInt(expected, 61);
    AppendByte(expected, gcs_Offline);
    AppendByte(expected, modItemConnUI_Hidden);
    EXPECT_EQ(report.Data, expected);
}

TEST_F(ModuleItemTest, UIStatusIsReportedOutsideUpdateBracketsOnly) {
    // The UI value is the report's last byte.
    Item->SetUIStatus(modItemConnUI_Focused);
    ASSERT_EQ(Manager.Sent.size(), 1u);
    EXPECT_EQ(Manager.Sent[0].Data.back(), modItemConnUI_Focused);
    // Changes inside the bracket send nothing, UpdateEnd sends nothing either, and setting the
    // same value again afterwards sends nothing, so one message remains.
    Item->UpdateBegin();
    Item->SetUIStatus(modItemConnUI_Opened);
    Item->UpdateEnd();
    Item->SetUIStatus(modItemConnUI_Opened); // unchanged
    EXPECT_EQ(Manager.Sent.size(), 1u);
}

TEST_F(ModuleItemTest, RemoveAndPausedMessagesCarryTheItemAddress) {
    TGateModuleItemConnection* conn = Item->AddConnection(Manager.AddGatewayConnection(70));
    ASSERT_TRUE(conn->Paused());
    // Sends the paused flag as false and clears it on the item connection too.
    EXPECT_TRUE(Item->SendConnectionPaused(70));
    EXPECT_FALSE(conn->Paused());
    EXPECT_TRUE(Item->SendConnectionRemove(70));
    ASSERT_EQ(Manager.Sent.size(), 2u);
    // Both messages start with module id, item id and connection UID; the paused message adds one
    // byte for the flag, 0 here.
    TBytes address;
    AppendInt(address, 7);
    AppendInt(address, Item->ModuleItemID());
    AppendInt(address, 70);
    TBytes paused = address;
    AppendByte(paused, 0);
    EXPECT_EQ(Manager.Sent[0].Command, GATE_CMD_MODULE_ITEM_CONN_PAUSED);
    EXPECT_EQ(Manager.Sent[0].Data, paused);
    EXPECT_EQ(Manager.Sent[1].Command, GATE_CMD_MODULE_ITEM_CONN_REMOVE);
    EXPECT_EQ(Manager.Sent[1].Data, address);
}

TEST_F(ModuleItemTest, SessionLoginAndLogoutReachTheItemConnectionOfThatUid) {
    TGatewayObjectConnection* gate = Manager.AddGatewayConnection(80);
    TGateModuleItemConnection* conn = Item->AddConnection(gate);
    // The module forwards the session change to the item connection for the same UID: login moves
    // it to connecting, logout back to offline.
    Module.Session_Login(gate);
    EXPECT_EQ(conn->Status(), gcs_Connecting);
    Module.Session_Logout(gate);
    EXPECT_EQ(conn->Status(), gcs_Offline);
}

TEST(ModuleItemLifetimeTest, ItemsLeaveTheirModuleAndGoWithIt) {
    TTestModuleManager manager;
    // Creating the module registers it with the manager under its id, and deleting it unregisters
    // it.
    auto* module = new TTestModule(&manager, 9);
    EXPECT_EQ(manager.FindModuleFromID(9), module);
    auto* a = new TTestModuleItem(module, "a");
    new TTestModuleItem(module, "b");
    EXPECT_EQ(module->ItemCount(), 2);
    EXPECT_EQ(module->GetItemFromID(ModuleItemNameCrc16("b"))->ModuleItemName(), "b");
    // A freed item leaves its module.
    a->Free();
    EXPECT_EQ(module->ItemCount(), 1);
    manager.ClearModuleItems();
    EXPECT_EQ(module->ItemCount(), 0);
    new TTestModuleItem(module, "c");
    delete module; // frees its items (ASan would see one left behind)
    EXPECT_EQ(manager.ModuleCount(), 0);
    EXPECT_EQ(manager.FindModuleFromID(9), nullptr);
}

TEST(ModuleItemLifetimeTest, ModuleIdWithoutAModuleIsAnError) {
    // With no module assigned, asking for the module id raises EGateModuleError; the wrapper frees
    // the item.
    TdvOwned<TTestModuleItem> item(new TTestModuleItem(nullptr, "lonely"));
    try {
        item->GetModuleID();
        FAIL() << "nothing raised";
    } catch (const EGateModuleError& e) {
        EXPECT_STREQ(e.what(), "ModuleItem.GetModuleID: Module not assigned");
    }
}

// ---- the GUI request record --------------------------------------------------------------------

TEST(GUIRequestRecordTest, ExactCodeTextOfASmallRequest) {
    TTestModuleManager manager;
    // The nine fields appear in a fixed order, and the name "Check" is written in lower case.
    TGateCli_ModuleGUIRequest* request = manager.GUIRequestCreate("Check", 600);
    request->SetId(3);
    request->Data().setString("a", "b");
    // Zero numbers, false and empty texts are written with an empty value; "d" carries the data
    // record's code form as UTF-16LE.
    EXPECT_EQ(request->AsCode(), "RE=9;i:K=3;m:K=;mi:K=;g:B=;n:S=5\"check\";tc:S=;ti:K=;c:I=600;"
                                 "d:W=28\"R\0E\0=\0001\0;\0a\0:\0S\0=\0001\0\"\0b\0\"\0;\0\";"s);
    request->SetIdGateway(77);
    std::string code = request->AsCode();
    // Setting a gateway id adds a tenth field, "ig", written first; rfind at position 0 tests only
    // the prefix.
    EXPECT_EQ(code.rfind("RE=10;ig:K=77;i:K=3;", 0), 0u) << code;
}

TEST(GUIRequestRecordTest, EveryKeyReadsBackAndTheTargetIsLookedUp) {
    TTestModuleManager manager;
    TGatewayObjectConnection* target = manager.AddGatewayConnection(500);
    TGatewayObjectConnection* sender = manager.AddGatewayConnection(501);
    // The arguments come back below as InternalRequest, module id, item id, name, target and
    // command.
    TGateCli_ModuleGUIRequest* request =
        manager.RequestsSended().Add(true, 4, 5, "Password_Reset", target, 301);
    request->SetIdGateway(900);
    request->Data().setText("mail", "çağrı@example.com");
    request->Data().NewRecord("nested").setInteger("x", -5);

    TRtcRecord rec;
    request->SaveToRecord(rec);
    const std::pair<const char*, TRtcValueTypes> kinds[] = {
        {"ig", rtc_Cardinal}, {"i", rtc_Cardinal},  {"m", rtc_Cardinal}, {"mi", rtc_Cardinal},
        {"g", rtc_Boolean},   {"n", rtc_String},    {"tc", rtc_String},  {"ti", rtc_Cardinal},
        {"c", rtc_Integer},   {"d", rtc_WideString}};
    for (auto [key, kind] : kinds)
        EXPECT_EQ(rec.isType(key), kind) << key;
    // The target is stored as its class name and object id, 5000 for UID 500.
    EXPECT_EQ(rec.asString("tc"), "TGatewayObjectConnection");
    EXPECT_EQ(rec.asCardinal("ti"), target->ObjId());
    // The error, response and sender keys are not written by the sending side.
    EXPECT_FALSE(rec.Find("e"));
    EXPECT_FALSE(rec.Find("r"));
    EXPECT_FALSE(rec.Find("si"));

    // What the service adds when it hands the request on.
    rec.setCardinal("e", 1004);
    TRtcRecord response;
    response.setString("k", "v");
    // The response travels as the wide-string form of the response record's code.
    rec.setWideString("r", dvByteCharsToText(response.toCode()));
    rec.setCardinal("si", 501);

    // The placeholder values are all overwritten by the load.
    TGateCli_ModuleGUIRequest* back = manager.RequestsReceived().Add(false, 0, 0, "x", nullptr, 1);
    back->LoadFromRecord(rec);
    EXPECT_EQ(back->IdGateway(), 900u);
    EXPECT_EQ(back->Id(), request->Id());
    EXPECT_EQ(back->ModuleId(), 4u);
    EXPECT_EQ(back->ModuleItemId(), 5u);
    EXPECT_TRUE(back->InternalRequest());
    EXPECT_EQ(back->RequestName(), request->RequestName());
    // Resolved through FindGatewayObject from "tc" and "ti".
    EXPECT_EQ(back->Target(), target);
    EXPECT_EQ(back->Cmd(), 301);
    EXPECT_EQ(back->Data(), request->Data());
    EXPECT_EQ(back->Data().asText("mail"), "çağrı@example.com");
    EXPECT_EQ(back->ErrorCode(), 1004);
    EXPECT_EQ(back->ResponseData().asString("k"), "v");
    EXPECT_EQ(back->SenderConnUID(), 501u);
    // Resolved through FindGatewayConnection from "si".
    EXPECT_EQ(back->SenderConn(), sender);
}

TEST(GUIRequestRecordTest, AMissingGatewayNumberKeepsTheKnownOneAndBadDataReadsEmpty) {
    TTestModuleManager manager;
    TGateCli_ModuleGUIRequest* request = manager.GUIRequestCreate("r", 1);
    request->SetIdGateway(12);
    request->Data().setInteger("old", 1);
    // No "ig" key, so the known 12 stays; the "d" value does not parse as a record, so the data
    // reads empty.
    request->SetAsCode("RE=2;i:K=99;d:W=2\"x\0\";"s);
    EXPECT_EQ(request->IdGateway(), 12u);
    EXPECT_EQ(request->Id(), 99u);
    EXPECT_EQ(request->Data().FieldCount(), 0u);
    // The empty data record keeps auto-create on.
    EXPECT_TRUE(request->Data().AutoCreate());
}

} // namespace
