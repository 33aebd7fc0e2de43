/*
 * Unit tests, written with GoogleTest, for the gateway directory objects, the directory lists that
 * hold them, and the membership lists that refer to them. A counting test object checks how the
 * base object handles deletion stamps, update brackets, login and logout handlers and weak
 * references. Device groups and users are then checked for record round trips and for setters that
 * normalise their values. One fixture links the four directory lists through one TGatewayObjects
 * value and writes every event to a log as text, so each test can compare the exact order of
 * events. A second fixture drives a membership list whose lookups go through a test centre that
 * can be made to throw, and checks the added and removed change sets and the record forms.
 */
#include "dvGateObjects.h"
#include "dvGateConnection.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using TLog = std::vector<std::string>;

// A directory object that counts its change notifications.
class TTestObject : public TGatewayBaseObject {
public:
    using TGatewayBaseObject::TGatewayBaseObject;
    // Counts calls to DoChanged, so tests can tell how many change notifications were raised and
    // not only whether the changed flag is set.
    int Changed = 0;

    // Any record is accepted and nothing is written, so the object has no serialised fields beyond
    // those the base class manages.
    bool fromRtcRecord(const TRtcRecord&) override { return true; }
    void toRtcRecord(TRtcRecord&) override {}
    std::string ClassName() const override { return "TTestObject"; }

protected:
    // The destructor is protected, so callers cannot delete the object directly; the tests release
    // it through the owned handle from dvNew or through Free.
    ~TTestObject() override = default;
    // Counts first and then chains to the base, so the base notification still runs after the
    // counter goes up.
    void DoChanged() override {
        ++Changed;
        TGatewayBaseObject::DoChanged();
    }
    std::string GetDisplayText() const override { return "test"; }
    std::string GetObjType() const override { return "Deneme"; }
    std::string GetObjImageName() const override { return GateObjectImageName("Test"); }
};

// The object id and the id in the record info are one value, so setting either one is seen through
// both.
TEST(GatewayAbsObject, ObjIdIsTheRecordId) {
    auto object = dvNew<TTestObject>(nullptr);
    object->SetObjId(42);
    EXPECT_EQ(object->RecInfo().Id(), 42u);
    EXPECT_EQ(object->ObjId(), 42u);
    EXPECT_EQ(object->ObjImageName(), "GateObjectImg_Test");
}

// Deleting sets the changed flag and raises exactly one notification. Deleting an object that is
// already deleted keeps the first timestamp. Undeleting clears the timestamp back to 0.
TEST(GatewayAbsObject, DeletingStampsOnceAndMarksChanged) {
    auto object = dvNew<TTestObject>(nullptr);
    EXPECT_FALSE(object->isDeleted());
    object->SetIsDeleted(true);
    ASSERT_TRUE(object->isDeleted());
    EXPECT_TRUE(object->isChanged());
    EXPECT_EQ(object->Changed, 1);
    const TDateTime stamped = object->RecInfo().dtDelete();
    object->SetIsDeleted(true); // already deleted: the stamp stays
    EXPECT_EQ(object->RecInfo().dtDelete(), stamped);
    object->SetIsDeleted(false);
    EXPECT_FALSE(object->isDeleted());
    EXPECT_EQ(object->RecInfo().dtDelete(), 0);
}

// Inside an UpdateBegin/UpdateEnd bracket the change flag is not set and no notification is
// raised. The test sets the flag by hand, and UpdateEnd then reports it once, so Changed ends at
// 1.
TEST(GatewayAbsObject, DeletingInsideABracketReportsAtItsEnd) {
    auto object = dvNew<TTestObject>(nullptr);
    object->UpdateBegin();
    object->SetIsDeleted(true);
    EXPECT_FALSE(object->isChanged());
    object->SetIsChanged(true);
    object->UpdateEnd();
    EXPECT_EQ(object->Changed, 1);
}

// Two calls to SetOnline(true) raise login only once. Going online also clears the deleted flag.
// An exception thrown by the logout handler does not reach the caller. The repeated online call
// adds no change notification, which is why the count is 3 and not 4.
TEST(GatewayBaseObject, OnlineRaisesLoginAndLogoutOnce) {
    auto object = dvNew<TTestObject>(nullptr);
    TLog log;
    object->OnLogin = [&](TdvAbsClass*) { log.push_back("login"); };
    object->OnLogout = [&](TdvAbsClass*) {
        log.push_back("logout");
        throw std::runtime_error("handler fault"); // swallowed
    };
    object->SetIsDeleted(true);
    object->SetOnline(true);
    object->SetOnline(true);
    EXPECT_FALSE(object->isDeleted()); // going online undeletes
    EXPECT_NO_THROW(object->SetOnline(false));
    EXPECT_EQ(log, (TLog{"login", "logout"}));
    EXPECT_EQ(object->Changed, 3); // deleted, online, offline
}

// The weak reference is already cleared by the time OnDestroy runs. A default-constructed
// reference reads null.
TEST(GatewayWeakRef, ReadsNullOnceTheObjectGoes) {
    auto object = dvNew<TTestObject>(nullptr);
    TdvWeakRef<TGatewayAbsObject> ref(object.get());
    TGatewayAbsObject* seenDuringDestroy = object.get();
    // seenDuringDestroy starts as the live pointer, so it can only be null afterwards if this
    // handler ran and read the reference as null.
    object->OnDestroy = [&](TdvAbsClass*) { seenDuringDestroy = ref.Get(); };
    EXPECT_EQ(ref.Get(), object.get());
    object.reset();
    EXPECT_EQ(seenDuringDestroy, nullptr);
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_FALSE(TdvWeakRef<TGatewayAbsObject>().Get());
}

// ---- device groups and the person record ----

TEST(GatewayObjectDeviceGroup, RecordRoundTripAndFixedForm) {
    auto group = dvNew<TGatewayObjectDeviceGroup>(nullptr);
    group->SetName("Depo Şubesi");
    group->SetIsSystemGroup(true);
    group->RecInfo().SetId(12);
    EXPECT_EQ(group->DisplayText(), "Depo Şubesi");
    EXPECT_EQ(group->ObjType(), "Cihaz Grubu");
    EXPECT_EQ(group->ObjImageName(), "GateObjectImg_DeviceGroup");

    TRtcRecord rec;
    rec.setString("stale", "x"); // writing empties the record first
    group->toRtcRecord(rec);
    // The whole serialised text is compared, which fixes the key order, the value types and the
    // record info nested under r. The std::string literal suffix keeps the embedded "\0" bytes,
    // which a plain char pointer would cut off at the first one.
    EXPECT_EQ(rec.toCode(),
              "RE=3;r:RE=4;i:K=12;n:K=;c:D=;u:D=;n:W=22\"D\0e\0p\0o\0 \0\x5E\x01u\0b\0e\0s\0i\0\";s:B=T;"s);

    // Reading into a new object restores the name, the system flag and the id taken from the
    // nested record info.
    auto back = dvNew<TGatewayObjectDeviceGroup>(nullptr);
    EXPECT_TRUE(back->fromRtcRecord(rec));
    EXPECT_EQ(back->Name(), "Depo Şubesi");
    EXPECT_TRUE(back->IsSystemGroup());
    EXPECT_EQ(back->ObjId(), 12u);
}

// Each setter keeps a normal form. Names, surname and title are trimmed. The username is trimmed
// and upper-cased with ş written as plain S. The e-mail is trimmed and lower-cased. The phone
// keeps only + and digits. The password is stored exactly as given. The image name follows the
// gender.
TEST(GatewayObjectUser, SettersKeepTheNormalForm) {
    auto user = dvNew<TGatewayObjectUser>(nullptr);
    user->SetName("  Ayşe ");
    user->SetSurename(" Yılmaz\t");
    user->SetTitle(" Müdür ");
    user->SetUsername(" ayşe.y ");
    user->SetEMail("  Ayse.Yilmaz@Example.COM ");
    user->SetCellPhone(" +90 (532) 111 22 33 ");
    user->SetPassword(" as is ");
    EXPECT_EQ(user->Name(), "Ayşe");
    EXPECT_EQ(user->Surename(), "Yılmaz");
    EXPECT_EQ(user->Title(), "Müdür");
    EXPECT_EQ(user->Username(), "AYSE.Y");
    EXPECT_EQ(user->EMail(), "ayse.yilmaz@example.com");
    EXPECT_EQ(user->CellPhone(), "+905321112233");
    EXPECT_EQ(user->Password(), " as is ");
    EXPECT_EQ(user->DisplayText(), "Ayşe Yılmaz");
    EXPECT_EQ(user->UserType(), lcutUser);
    EXPECT_EQ(user->ObjImageName(), "GateObjectImg_Admin_Outline");
    user->SetGender(ugWoman);
    EXPECT_EQ(user->ObjImageName(), "GateObjectImg_userFemale_Outline");
    EXPECT_EQ(user->ObjType(), "Yönetici");

    // Only a value that differs in normal form counts as a change.
    user->SetIsChanged(false);
    // After normalisation these values equal the stored ones. An empty avatar equals the default
    // empty one, so none of these calls counts as a change.
    user->SetEMail("AYSE.YILMAZ@example.com");
    user->SetName("Ayşe   ");
    user->SetAvatar({});
    EXPECT_FALSE(user->isChanged());
    user->SetAvatar({1, 2});
    EXPECT_TRUE(user->isChanged());
}

// Writing always starts with the record info under r, then every field in a fixed order, even
// fields that were never set.
TEST(GatewayObjectUser, WritesRecordInfoFirstThenEveryKeyInOrder) {
    auto user = dvNew<TGatewayObjectUser>(nullptr);
    user->SetEMail("a@b.c");
    TRtcRecord rec;
    user->toRtcRecord(rec);
    std::vector<std::string> keys;
    for (size_t i = 0; i < rec.FieldCount(); ++i)
        keys.push_back(rec.FieldName(i));
    EXPECT_EQ(keys, (std::vector<std::string>{"r", "a", "av", "g", "n", "s", "tt", "u", "p", "e", "cp", "cpv",
                                              "ut"}));
    EXPECT_EQ(rec.isType("av"), rtc_ByteArray);
    EXPECT_EQ(rec.isType("e"), rtc_WideString);
    EXPECT_EQ(rec.isType("ut"), rtc_Integer);

    // Nulls and missing keys leave the fields alone.
    TRtcRecord partial;
    partial.setNull("e");
    partial.setInteger("ut", lcutAdmin);
    auto other = dvNew<TGatewayObjectUser>(nullptr);
    other->SetEMail("keep@me.tr");
    other->fromRtcRecord(partial);
    EXPECT_EQ(other->EMail(), "keep@me.tr");
    EXPECT_EQ(other->UserType(), lcutAdmin);
}

// ---- directory lists ----

TRtcRecord ConnectionRecord(uint32_t aUID, bool aOnline, uint32_t aDeviceId = 0) {
    TRtcRecord rec;
    rec.NewRecord("s").setCardinal("u", aUID);
    rec.setBoolean("o", aOnline);
    if (aDeviceId) {
        TRtcRecord& device = rec.NewRecord("d");
        device.NewRecord("r").setCardinal("i", aDeviceId);
        device.setWideString("n", "PC" + std::to_string(aDeviceId));
    }
    return rec;
}

TRtcRecord DeviceRecord(uint32_t aId, const std::string& aName) {
    TRtcRecord rec;
    rec.NewRecord("r").setCardinal("i", aId);
    rec.setWideString("n", aName);
    return rec;
}

TRtcRecord UserRecord(const std::string& aEMail, uint32_t aId = 0) {
    TRtcRecord rec;
    rec.NewRecord("r").setCardinal("i", aId);
    rec.setWideString("e", aEMail);
    return rec;
}

// The action value is used as the array index, so the names must stay in the enumerator's declared
// order.
std::string ActionName(TGatewayObjectAction aAction) {
    static const char* const kNames[] = {"add",   "change", "status", "select", "unselect",
                                         "login", "logout", "remove", "save",   "delete"};
    return kNames[aAction];
}

// The four lists linked to one another, logging their events.
class DirectoryListsTest : public ::testing::Test {
protected:
    // Only the connections list is given the links; the first fixture test checks that all four
    // lists end up with them.
    void SetUp() override {
        Connections->SetGatewayObjects(All());
        Connections->OnItemEvent = [this](TGatewayListConnections*, TGatewayObjectConnection* aConn,
                                          TGatewayObjectAction aAction) {
            Log.push_back("conn " + std::to_string(aConn->UID()) + " " + ActionName(aAction));
        };
        Connections->OnCountersChanged = [this](TdvAbsClass*) { Log.push_back("counters"); };
        Devices->OnDeviceEvent = [this](TGatewayListDevices*, TGatewayObjectDevice* aDevice,
                                        TGatewayObjectAction aAction) {
            Log.push_back("device " + aDevice->Name() + " " + ActionName(aAction));
        };
        Users->OnUserEvent = [this](TGatewayListUsers*, TGatewayObjectUser* aUser,
                                    TGatewayObjectAction aAction) {
            Log.push_back("user " + aUser->EMail() + " " + ActionName(aAction));
        };
    }

    TGatewayObjects All() const {
        TGatewayObjects all;
        all.Connections = Connections.get();
        all.Devices = Devices.get();
        all.DeviceGroups = DeviceGroups.get();
        all.Users = Users.get();
        return all;
    }

    // Every counted item is either online or offline, so the two counts must add up to Count.
    template <class TList>
    static void ExpectCountsAddUp(const TList& aList) {
        EXPECT_EQ(aList.CountOnline() + aList.CountOffline(), aList.Count());
    }

    // Members are destroyed in reverse order, so the four lists go before Log, and any handler
    // that writes to the log while a list is torn down still finds Log alive.
    TLog Log;
    TdvOwned<TGatewayListConnections> Connections = dvNew<TGatewayListConnections>(nullptr);
    TdvOwned<TGatewayListDevices> Devices = dvNew<TGatewayListDevices>(nullptr);
    TdvOwned<TGatewayListDeviceGroups> DeviceGroups = dvNew<TGatewayListDeviceGroups>(nullptr);
    TdvOwned<TGatewayListUsers> Users = dvNew<TGatewayListUsers>(nullptr);
};

TEST_F(DirectoryListsTest, SettingTheLinksOnOneListLinksAllFour) {
    for (const TGatewayDirectoryList* list : std::initializer_list<const TGatewayDirectoryList*>{
             Connections.get(), Devices.get(), DeviceGroups.get(), Users.get()})
        EXPECT_EQ(list->GatewayObjects(), All());
    EXPECT_EQ(Connections->ObjType(), "Terminaller");
    EXPECT_EQ(Devices->ObjImageName(), "DeviceTypeImg_laptop_outline");
    EXPECT_EQ(DeviceGroups->ObjType(), "Cihaz Grupları");
    EXPECT_EQ(Users->ObjImageName(), "GateObjectImg_Admin_Outline");

    // A list that goes reads as none in the others, which keep working.
    Devices.reset();
    EXPECT_EQ(Connections->GatewayObjects().Devices.Get(), nullptr);
    EXPECT_EQ(Users->GatewayObjects().Devices.Get(), nullptr);
    EXPECT_NE(Connections->Add(ConnectionRecord(1, true, 5)), nullptr);
}

TEST_F(DirectoryListsTest, ConnectionsCountOnlineAndOfflineAndCopyTheirDevices) {
    Connections->Add(ConnectionRecord(1, false, 5));
    Connections->Add(ConnectionRecord(2, true, 6));
    // An offline connection logs only its add, while an online one also logs login. Each
    // connection's device is added to the devices list after the connection's own events.
    EXPECT_EQ(Log, (TLog{"conn 1 add", "device PC5 add", "conn 2 add", "conn 2 login", "device PC6 add"}));
    EXPECT_EQ(Connections->CountOnline(), 1);
    EXPECT_EQ(Connections->CountOffline(), 1);
    EXPECT_EQ(Devices->Count(), 2);
    // The devices list holds offline copies, so a connection coming online does not make its
    // device copy online.
    EXPECT_EQ(Devices->CountOffline(), 2); // copies, not the connections' own devices

    Log.clear();
    // The same UID merges into the existing item. A login that arrives through a merge logs
    // counters and then change, but raises no login event.
    Connections->Add(ConnectionRecord(1, true, 5));      // a login through a merge
    EXPECT_EQ(Log, (TLog{"counters", "conn 1 change"})); // its device copy did not change
    EXPECT_EQ(Connections->CountOnline(), 2);
    EXPECT_EQ(Devices->Count(), 2);

    Log.clear();
    Connections->Items(1)->SetOnline(false);
    // Going offline directly logs change before counters, the reverse of the merge order above.
    EXPECT_EQ(Log, (TLog{"conn 2 change", "counters"}));
    EXPECT_EQ(Connections->CountOnline(), 1);
    ExpectCountsAddUp(*Connections);

    Log.clear();
    EXPECT_TRUE(Connections->RemoveFromUID(2));
    EXPECT_FALSE(Connections->RemoveFromUID(2));
    // Removing an online item logs only the removal, with no counters event, and a second removal
    // of the same UID returns false.
    EXPECT_EQ(Log, (TLog{"conn 2 remove"}));
    EXPECT_EQ(Connections->Count(), 1);
    EXPECT_EQ(Connections->CountOffline(), 0);
    ExpectCountsAddUp(*Connections);
}

TEST_F(DirectoryListsTest, ALoginInsideAnUpdateBracketRaisesNoLoginEvent) {
    TRtcArray arr;
    arr.NewRecord(0) = ConnectionRecord(1, true);
    // Loading an array runs inside an update bracket, so the online item logs only its add, yet it
    // is still counted as online.
    Connections->fromRtcArray(arr);
    EXPECT_EQ(Log, (TLog{"conn 1 add"}));
    EXPECT_EQ(Connections->CountOnline(), 1);
}

TEST_F(DirectoryListsTest, ItemsFreedAnywhereLeaveTheCountersRight) {
    Users->Add(UserRecord("a@x.tr", 1))->SetOnline(true);
    Users->Add(UserRecord("b@x.tr", 2));
    EXPECT_EQ(Users->CountOnline(), 1);
    // An item freed from outside leaves the list, and the online counter drops with it.
    Users->Items(0)->Free(); // freed by someone else
    EXPECT_EQ(Users->Count(), 1);
    EXPECT_EQ(Users->CountOnline(), 0);
    ExpectCountsAddUp(*Users);

    // An item taken over by another owner keeps no handler of the list.
    TGatewayObjectUser* user = Users->Items(0);
    auto keeper = dvNew<TGatewayListUsers>(nullptr);
    // Moving the item to another owner removes it from this list and clears the list's handlers on
    // it, so its later login changes none of this list's counts.
    user->SetOwner(keeper.get());
    EXPECT_EQ(Users->Count(), 0);
    EXPECT_FALSE(user->OnLogin);
    user->SetOnline(true);
    EXPECT_EQ(Users->CountOnline(), 0);
    user->Free();

    Users->Add(UserRecord("c@x.tr", 3))->SetOnline(true);
    // Clear resets both counters as well as the items.
    Users->Clear();
    EXPECT_EQ(Users->CountOnline() + Users->CountOffline(), 0);
}

// An id or UID of 0 is never found, and a record with id 0 always adds a new item instead of
// merging.
TEST_F(DirectoryListsTest, ZeroNamesNothing) {
    Connections->Add(ConnectionRecord(0, false));
    Devices->Add(DeviceRecord(0, "zero"));
    TGatewayObjectConnection* conn = nullptr;
    TGatewayObjectDevice* device = nullptr;
    EXPECT_FALSE(Connections->FindFromUID(conn, 0));
    EXPECT_FALSE(Connections->FindFromRecId(conn, 0));
    EXPECT_FALSE(Devices->FindFromRecId(device, 0));
    EXPECT_EQ(conn, nullptr);

    // A record without the key adds a new item every time.
    const int devices = Devices->Count();
    Devices->Add(DeviceRecord(0, "zero"));
    EXPECT_EQ(Devices->Count(), devices + 1);
}

// E-mail lookups normalise the search text the same way the setter does, so case and surrounding
// blanks do not matter; a blank address finds nothing.
TEST_F(DirectoryListsTest, UsersAreFoundByTheirNormalisedEMail) {
    Users->Add(UserRecord("Ayse@Example.com", 4));
    TGatewayObjectUser* user = nullptr;
    EXPECT_TRUE(Users->FindFromEMail(user, "  AYSE@example.COM\t"));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->ObjId(), 4u);
    EXPECT_FALSE(Users->FindFromEMail(user, "   "));
    EXPECT_EQ(Users->GetFromEMail("other@example.com"), nullptr);

    // This address normalises to the stored one, so the record merges into the existing user and
    // the new id 9 replaces 4.
    Users->Add(UserRecord("AYSE@example.com ", 9)); // the same user, merged
    EXPECT_EQ(Users->Count(), 1);
    EXPECT_EQ(Users->Items(0)->ObjId(), 9u);
    EXPECT_TRUE(Users->RemoveFromEMail("ayse@example.com"));
    EXPECT_EQ(Users->Count(), 0);
}

// Devices with the same record id merge. The second name wins and is logged as a change.
TEST_F(DirectoryListsTest, DevicesWithTheSameRecordIdMergeIntoOne) {
    Devices->Add(DeviceRecord(7, "first"));
    Devices->Add(DeviceRecord(7, "second"));
    ASSERT_EQ(Devices->Count(), 1);
    EXPECT_EQ(Devices->Items(0)->Name(), "second");
    EXPECT_EQ(Log, (TLog{"device first add", "device second change"}));

    // A copy, not the object itself.
    auto outside = dvNew<TGatewayObjectDevice>(nullptr);
    outside->SetObjId(8);
    // Adding an object stores a new copy owned by the list; the outside object keeps no owner.
    TGatewayObjectDevice* copy = Devices->Add(outside.get());
    EXPECT_NE(copy, outside.get());
    EXPECT_EQ(copy->ObjId(), 8u);
    EXPECT_EQ(outside->Owner(), nullptr);
}

TEST_F(DirectoryListsTest, DeviceGroupsAreCopiedAndNotCounted) {
    auto group = dvNew<TGatewayObjectDeviceGroup>(nullptr);
    group->SetObjId(3);
    group->SetName("Merkez");
    TGatewayObjectDeviceGroup* copy = DeviceGroups->Add(group.get());
    ASSERT_NE(copy, group.get());
    EXPECT_EQ(copy->Name(), "Merkez");
    TGatewayObjectDeviceGroup* found = nullptr;
    EXPECT_TRUE(DeviceGroups->FindFromRecId(found, 3));
    EXPECT_EQ(found, copy);
    // Device groups have no online state, so neither counter counts them.
    EXPECT_EQ(DeviceGroups->CountOnline() + DeviceGroups->CountOffline(), 0);
    EXPECT_TRUE(DeviceGroups->RemoveFromRecId(3));
    EXPECT_EQ(DeviceGroups->Count(), 0);
}

TEST_F(DirectoryListsTest, VisibleItemsMoveTheCountersEvent) {
    TGatewayObjectConnection* conn = Connections->Add(ConnectionRecord(1, false));
    Log.clear();
    // Making an item visible logs counters first and then the change.
    conn->SetVisible(true);
    EXPECT_EQ(Connections->CountVisible(), 1);
    EXPECT_EQ(Log, (TLog{"counters", "conn 1 change"}));
}

// ---- membership lists ----

// A centre that knows a few objects by class name and id, and can be told to fail.
class TTestCenter : public TGatewayObjectCenter {
public:
    // Keys match the exact class name as passed in, so a lookup here is case-sensitive. Asked
    // counts every call, including the ones that throw.
    std::map<std::pair<std::string, uint32_t>, TGatewayBaseObject*> Objects;
    bool Fail = false;
    int Asked = 0;

    void Get(TGatewayBaseObject*& aObj, const std::string& aObjClassName, uint32_t aObjId) override {
        ++Asked;
        if (Fail)
            throw std::runtime_error("centre fault");
        const auto found = Objects.find({aObjClassName, aObjId});
        aObj = found == Objects.end() ? nullptr : found->second;
    }
};

// Joins members as class:id, separated by commas. The member pointer selects Items, ItemsNew or
// ItemsRemoved, and aCount must be the matching count.
std::string MemberNames(const TGatewayObjectList& aList, int aCount,
                        TGatewayObjectListItem* (TGatewayObjectList::*aItems)(int) const) {
    std::string names;
    for (int i = 0; i < aCount; ++i) {
        const TGatewayObjectListItem* item = (aList.*aItems)(i);
        names += (names.empty() ? "" : ",") + item->ObjClassName() + ":" + std::to_string(item->ObjId());
    }
    return names;
}

class MembershipListTest : public ::testing::Test {
protected:
    std::string Members() const { return MemberNames(*List, List->Count(), &TGatewayObjectList::Items); }
    std::string Added() const { return MemberNames(*List, List->CountNew(), &TGatewayObjectList::ItemsNew); }
    std::string Removed() const {
        return MemberNames(*List, List->CountRemoved(), &TGatewayObjectList::ItemsRemoved);
    }

    TTestCenter Center;
    // Declared after Center, so the list is destroyed before the centre it uses.
    TdvOwned<TGatewayObjectList> List = dvNew<TGatewayObjectList>(&Center);
};

TEST_F(MembershipListTest, AddingThenRemovingLeavesNoChange) {
    auto device = dvNew<TGatewayObjectDevice>(nullptr);
    device->SetObjId(5);
    TLog log;
    List->OnObjectEvent = [&](TGatewayObjectList*, TGatewayObjectListItem* aItem,
                              TGatewayObjectAction aAction) {
        log.push_back(ActionName(aAction) + " " + std::to_string(aItem->ObjId()));
    };
    // Adding by object records the object's class name and keeps the object pointer.
    TGatewayObjectListItem* item = List->Add(device.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ObjClassName(), "TGatewayObjectDevice");
    EXPECT_EQ(item->Obj(), device.get());
    EXPECT_TRUE(List->isChanged());
    // The same class name in a different case and the same id find the existing item; naming it
    // again logs change rather than a second add.
    EXPECT_EQ(List->Add("tgatewayobjectdevice", 5, nullptr), item); // any case names the member
    // Removing a member added since the last reset cancels the addition, so neither change set
    // holds it and the list reads as unchanged.
    List->Remove(device.get());
    EXPECT_EQ(List->Count(), 0);
    EXPECT_EQ(List->CountNew() + List->CountRemoved(), 0);
    EXPECT_FALSE(List->isChanged());
    EXPECT_EQ(log, (TLog{"add 5", "change 5", "remove 5"}));
    EXPECT_EQ(List->Add(nullptr), nullptr);
}

// After ResetChanges, a removal goes into the removed set; removing it again does nothing. Adding
// it back cancels the removal and leaves both sets empty. The member rejoins at the end, after 9.
TEST_F(MembershipListTest, RemovalAfterResetIsRecordedAndCancelledByAddingAgain) {
    List->Add("TGatewayObjectDevice", 5, nullptr);
    List->Add("TGatewayObjectDevice", 9, nullptr);
    List->ResetChanges();
    EXPECT_FALSE(List->isChanged());

    TGatewayObjectListItem* item = nullptr;
    ASSERT_TRUE(List->Get(item, "TGatewayObjectDevice", 5));
    List->Remove(item);
    List->Remove(item); // no longer a member: nothing
    EXPECT_EQ(Removed(), "TGatewayObjectDevice:5");
    EXPECT_TRUE(List->isChanged());

    List->Add("TGatewayObjectDevice", 5, nullptr);
    EXPECT_EQ(Removed(), "");
    EXPECT_EQ(Added(), "");
    EXPECT_FALSE(List->isChanged());
    EXPECT_EQ(Members(), "TGatewayObjectDevice:9,TGatewayObjectDevice:5");
}

TEST_F(MembershipListTest, RecordFormsNameMembersByClass) {
    List->Add("TGatewayObjectDevice", 5, nullptr);
    List->Add("TGatewayObjectDevice", 9, nullptr);
    List->Add("TGatewayObjectConnection", 1001, nullptr);
    // The code groups ids under each class name in order of first appearance, with the ids in
    // insertion order.
    EXPECT_EQ(List->AsCode(),
              "RE=1;l:RE=2;TGatewayObjectDevice:AR=2;K=5;K=9;TGatewayObjectConnection:AR=1;K=1001;");

    List->ResetChanges();
    TGatewayObjectListItem* item = nullptr;
    List->Get(item, "TGatewayObjectConnection", 1001);
    List->Remove(item);
    List->Add("TGatewayObjectUser", 3, nullptr);
    TRtcRecord changes;
    // The change record writes the added set under n and the removed set under r.
    List->toRtcRecord_Changes(changes);
    EXPECT_EQ(changes.toCode(),
              "RE=2;n:RE=1;TGatewayObjectUser:AR=1;K=3;r:RE=1;TGatewayObjectConnection:AR=1;K=1001;");

    // Read back: the members, all counting as added.
    auto copy = dvNew<TGatewayObjectList>(&Center);
    // Reading a full list back makes every member count as added.
    copy->SetAsCode(List->AsCode());
    EXPECT_EQ(MemberNames(*copy, copy->Count(), &TGatewayObjectList::Items),
              "TGatewayObjectDevice:5,TGatewayObjectDevice:9,TGatewayObjectUser:3");
    EXPECT_EQ(copy->CountNew(), 3);
}

TEST_F(MembershipListTest, ChangesWithoutAnAddedSetChangeNothing) {
    List->Add("TGatewayObjectDevice", 5, nullptr);
    List->Add("TGatewayObjectDevice", 9, nullptr);
    List->ResetChanges();
    TRtcRecord rec;
    rec.NewRecord("r").NewArray("TGatewayObjectDevice").Add().setCardinal(5);
    // A change record without an n set is refused and returns false, even though it names
    // removals.
    EXPECT_FALSE(List->fromRtcRecord_Changes(rec));
    EXPECT_EQ(Members(), "TGatewayObjectDevice:5,TGatewayObjectDevice:9");
    EXPECT_FALSE(List->isChanged());

    rec.NewRecord("n")
        .NewArray("TGatewayObjectDevice")
        .Add()
        .setCardinal(5); // an existing member counts as added
    TRtcArray& removed = rec.NewRecord("r").NewArray("TGatewayObjectDevice");
    removed.Add().setCardinal(9);
    removed.Add().setCardinal(12); // named and removed at once: no trace
    // n names the members that remain after the change; an existing member listed there still
    // counts as added. Id 9 is removed. Id 12 is not a member, so it leaves no trace in any set.
    EXPECT_TRUE(List->fromRtcRecord_Changes(rec));
    EXPECT_EQ(Added(), "TGatewayObjectDevice:5");
    EXPECT_EQ(Removed(), "TGatewayObjectDevice:9");
    EXPECT_EQ(Members(), "TGatewayObjectDevice:5");
}

TEST_F(MembershipListTest, UnreadableTextOrAFailingCentreLeaveTheListAsItWas) {
    List->Add("TGatewayObjectDevice", 5, nullptr);
    // Text that cannot be read leaves the members as they were.
    List->SetAsCode("RE=1;l:RE=");
    EXPECT_EQ(Members(), "TGatewayObjectDevice:5");
    Center.Fail = true;
    // With the centre throwing, reading from code does not pass the exception on and keeps the old
    // members. Reading from a record does pass it on, but still keeps the old members. An empty
    // record returns false.
    List->SetAsCode("RE=1;l:RE=1;TGatewayObjectUser:AR=1;K=3;");
    EXPECT_EQ(Members(), "TGatewayObjectDevice:5");
    TRtcRecord rec;
    rec.NewRecord("l").NewArray("TGatewayObjectUser").Add().setCardinal(3);
    EXPECT_THROW(List->fromRtcRecord(rec), std::runtime_error);
    EXPECT_EQ(Members(), "TGatewayObjectDevice:5");
    EXPECT_FALSE(List->fromRtcRecord(TRtcRecord()));

    // Without a centre, members added without an object have none.
    auto lone = dvNew<TGatewayObjectList>(nullptr);
    // With no centre to ask, a member added by name and id has a null object.
    EXPECT_EQ(lone->Add("TGatewayObjectUser", 3, nullptr)->Obj(), nullptr);
}

TEST_F(MembershipListTest, MembersForgetObjectsThatAreFreed) {
    auto user = dvNew<TGatewayObjectUser>(nullptr);
    user->SetObjId(3);
    TGatewayObjectListItem* item = List->Add(user.get());
    user.reset();
    // When the object is freed, the member's object pointer reads null.
    EXPECT_EQ(item->Obj(), nullptr);
    // The centre fills it in again when the member is named once more.
    auto again = dvNew<TGatewayObjectUser>(nullptr);
    Center.Objects[{"TGatewayObjectUser", 3}] = again.get();
    // Naming the member again asks the centre, which supplies the new object.
    EXPECT_EQ(List->Add("TGatewayObjectUser", 3, nullptr)->Obj(), again.get());
}

TEST_F(MembershipListTest, AssignCopiesMembersAndChangeSets) {
    List->Add("TGatewayObjectDevice", 5, nullptr);
    List->Add("TGatewayObjectDevice", 9, nullptr);
    List->ResetChanges();
    List->Add("TGatewayObjectUser", 3, nullptr);
    TGatewayObjectListItem* item = nullptr;
    List->Get(item, "TGatewayObjectDevice", 5);
    List->Remove(item);

    auto copy = dvNew<TGatewayObjectList>(&Center);
    copy->Add("TGatewayObjectConnection", 77, nullptr);
    // Assign replaces the target's members, so id 77 goes, and copies both change sets into it.
    List->Assign(*copy);
    EXPECT_EQ(MemberNames(*copy, copy->Count(), &TGatewayObjectList::Items),
              "TGatewayObjectDevice:9,TGatewayObjectUser:3");
    ASSERT_EQ(copy->CountNew(), 1);
    // Entries in the copied added set point at the target's own items, not at the source's.
    EXPECT_EQ(copy->ItemsNew(0), copy->Items(1)); // its own member
    EXPECT_EQ(MemberNames(*copy, copy->CountRemoved(), &TGatewayObjectList::ItemsRemoved),
              "TGatewayObjectDevice:5");
    EXPECT_TRUE(copy->isChanged());
}

// The directory centre maps a class name, matched without regard to case, to the matching list.
// Device 5 is found as the copy made from the connection's device, and an unknown id gives null.
TEST_F(DirectoryListsTest, TheDirectoryCentreResolvesThroughTheLists) {
    TGatewayDirectoryCenter center(All());
    Connections->Add(ConnectionRecord(1001, false, 5));
    Users->Add(UserRecord("a@x.tr", 3));
    TGatewayBaseObject* object = nullptr;
    center.Get(object, "TGatewayObjectConnection", 1001);
    EXPECT_EQ(object, Connections->Items(0));
    center.Get(object, "tgatewayobjectdevice", 5);
    EXPECT_EQ(object, Devices->Items(0));
    center.Get(object, "TGatewayObjectUser", 3);
    EXPECT_EQ(object, Users->Items(0));
    center.Get(object, "TGatewayObjectUser", 4);
    EXPECT_EQ(object, nullptr);

    auto group = dvNew<TGatewayObjectDeviceGroup>(nullptr);
    group->SetItems(dvNew<TGatewayObjectList>(&center));
    // Group members read from code are resolved through the centre, so the group's item points at
    // the device in the devices list.
    group->Items()->SetAsCode("RE=1;l:RE=1;TGatewayObjectDevice:AR=1;K=5;");
    EXPECT_EQ(group->ItemCount(), 1);
    EXPECT_EQ(group->Items()->Items(0)->Obj(), Devices->Items(0));
}

} // namespace
