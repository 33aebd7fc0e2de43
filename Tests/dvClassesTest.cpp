/*
 * Tests the change-tracked object model: nested update brackets and how changes reach owners,
 * record info fields, record objects read from and written to code, JSON and byte forms, lists
 * that merge, own and free their items, and base objects with lock, update and apply-changes
 * cycles. Small subclasses stand in for real ones. One counts each hook call, one item reads keys
 * "r", "n", "v" and "fail" from a record, and one list logs every hook with the item's name into a
 * TLog. Because tests compare these counters and logs with fixed sequences, the order in which
 * hooks fire is itself under test.
 */
#include "dvClasses.h"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TLog = std::vector<std::string>;

// A key counts only when it is found and not null, so the readers below skip both absent and null
// keys alike.
bool Present(const TRtcRecord& aRec, std::string_view aKey) {
    const TRtcValue* value = aRec.Find(aKey);
    return value && !value->isNull();
}

// A plain change-tracked object that counts its hooks.
class TCountingAbs : public TdvAbsClass {
public:
    using TdvAbsClass::TdvAbsClass;
    // Each counter rises by one per call of its hook, so tests can tell how often and how nested
    // calls collapsed.
    int Changed = 0;
    int Resets = 0;
    int Begins = 0;
    int Ends = 0;

protected:
    ~TCountingAbs() override = default;
    // Counts first, then defers to the base, so what the base DoChanged does further (reaching
    // owners) still happens.
    void DoChanged() override {
        ++Changed;
        TdvAbsClass::DoChanged();
    }
    void DoChangesReset() override { ++Resets; }
    void DoUpdateBegin() override { ++Begins; }
    void DoUpdateEnd() override { ++Ends; }
};

// A record-backed item: "r" record info, "n" name, "v" visible; "fail" makes reading raise after
// the name was taken.
class TTestItem : public TdvBaseClass {
public:
    using TdvBaseClass::TdvBaseClass;
    std::string Name;
    int Changed = 0;
    // Runs first on the way out, while the item is whole.
    std::function<void(TTestItem*)> OnBeforeDestroy;

    // Equal names return early, so only a real difference marks the item changed.
    void SetName(const std::string& aName) {
        if (aName == Name)
            return;
        Name = aName;
        SetIsChanged(true);
    }
    // Name and visible are applied before "fail" is checked, so a failing read leaves a half-read
    // item for tests to inspect.
    bool fromRtcRecord(const TRtcRecord& aRec) override {
        if (const TRtcRecord* info = aRec.asRecord("r"))
            RecInfo().fromRtcRecord(*info);
        if (Present(aRec, "n"))
            SetName(aRec.asWideString("n"));
        if (Present(aRec, "v"))
            SetVisible(aRec.asBoolean("v"));
        if (Present(aRec, "fail"))
            throw std::runtime_error("unreadable item");
        return true;
    }
    // Writes only record info and name; visibility is never part of the written record.
    void toRtcRecord(TRtcRecord& aRec) override {
        RecInfo().toRtcRecord(aRec.NewRecord("r"));
        aRec.setWideString("n", Name);
    }
    uint32_t GetObjId() const override { return RecInfo().Id(); }
    void SetObjId(uint32_t aValue) override { RecInfo().SetId(aValue); }

protected:
    ~TTestItem() override = default;
    // OnBeforeDestroy runs before the base teardown, while the item is still linked into its list.
    void Destroy() override {
        if (OnBeforeDestroy)
            OnBeforeDestroy(this);
        TdvBaseClass::Destroy();
    }
    void DoChanged() override {
        ++Changed;
        TdvBaseClass::DoChanged();
    }
};

// Gives "null" for a null item; any non-null item is assumed to be a TTestItem.
std::string NameOf(TdvBaseClass* aItem) {
    return aItem ? static_cast<TTestItem*>(aItem)->Name : "null";
}

// A list that names items by their record id and logs every hook with the item's name.
class TTestList : public TGatewayBaseListClass {
public:
    explicit TTestList(TdvAbsClass* aOwner, TLog* aLog = nullptr)
        : TGatewayBaseListClass(aOwner), FLog(aLog) {}
    TTestItem* Item(int aIndex) const { return static_cast<TTestItem*>(Items(aIndex)); }
    int ListChanged = 0;
    // Every item this list creates reports here when it is freed.
    TLog* FreedLog = nullptr;

protected:
    ~TTestList() override = default;
    // Items are created without an owner; when FreedLog is set, each gets an OnDestroy that logs
    // its name to the log captured at creation.
    TdvOwned<TdvBaseClass> NewItem() override {
        auto item = dvNew<TTestItem>(nullptr);
        if (FreedLog)
            item->OnDestroy = [log = FreedLog](TdvAbsClass* aSender) {
                log->push_back(NameOf(static_cast<TTestItem*>(aSender)));
            };
        return item;
    }
    // Matches an incoming record to an existing item by the id inside "r"; no "r" or an id of 0
    // gives no match, so the list creates a new item.
    bool FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) override {
        const TRtcRecord* info = aRec.asRecord("r");
        const uint32_t id = info ? info->asCardinal("i") : 0;
        aItem = id ? GetFromObjId(id) : nullptr;
        return aItem != nullptr;
    }
    std::string GetObjImageName() const override { return "GateObjectImg_Test"; }
    std::string GetObjType() const override { return "Deneme"; }
    void ItemAdded(TdvBaseClass* aItem) override { Log("added:" + NameOf(aItem)); }
    void ItemChanged(TdvBaseClass* aItem) override { Log("changed:" + NameOf(aItem)); }
    void ItemRemoved(TdvBaseClass* aItem) override { Log("removed:" + NameOf(aItem)); }
    // The base runs first so the visible count is already updated when the hook is logged.
    void VisibleChanged(TdvBaseClass* aItem) override {
        TGatewayBaseListClass::VisibleChanged(aItem);
        Log("visible:" + NameOf(aItem));
    }
    // Counts list changes without calling the base.
    void DoChanged() override { ++ListChanged; }

private:
    void Log(const std::string& aLine) {
        if (FLog)
            FLog->push_back(aLine);
    }
    TLog* FLog;
};

// Builds the smallest record an item reads: "r" holding id "i", and name "n".
TRtcRecord ItemRecord(uint32_t aId, const std::string& aName) {
    TRtcRecord rec;
    rec.NewRecord("r").setCardinal("i", aId);
    rec.setWideString("n", aName);
    return rec;
}

TBytes Bytes(const std::string& aText) {
    return TBytes(aText.begin(), aText.end());
}

// ---- TdvRecordInfo ----

TEST(RecordInfo, WritesDeleteOnlyWhileDeleted) {
    // While not deleted the written record has exactly four keys and no "d".
    TdvRecordInfo info;
    info.SetId(7);
    info.SetIdUpdate(3);
    info.SetDtCreate(45000.25);

    TRtcRecord plain;
    info.toRtcRecord(plain);
    EXPECT_TRUE(plain.AutoCreate());
    EXPECT_EQ(plain.toCode(), "RE=4;i:K=7;n:K=3;c:D=2023-3-15 6:0:0.0;u:D=;");

    const TDateTime before = dvNow();
    info.SetIsDeleted(true);
    const TDateTime after = dvNow();
    EXPECT_TRUE(info.isDeleted());
    TRtcRecord deleted;
    info.toRtcRecord(deleted);
    ASSERT_EQ(deleted.isType("d"), rtc_DateTime);
    // 1.0 / 86400000 of a day is one millisecond, the slack allowed around the delete time taken
    // between before and after.
    EXPECT_GE(deleted.asDateTime("d"), before - 1.0 / 86400000);
    EXPECT_LE(deleted.asDateTime("d"), after + 1.0 / 86400000);

    // Undeleting zeroes the delete time and drops "d" from the written record again.
    info.SetIsDeleted(false);
    EXPECT_EQ(info.dtDelete(), 0);
    TRtcRecord undeleted;
    info.toRtcRecord(undeleted);
    EXPECT_EQ(undeleted.Find("d"), nullptr);
}

TEST(RecordInfo, ReadsOnlyKeysThatArePresent) {
    TdvRecordInfo info;
    info.SetId(7);
    info.SetDtUpdate(100);

    TRtcRecord rec;
    // A null "i" leaves id 7, and "u" is absent, so dtUpdate keeps 100 while only "n" and "c" are
    // taken.
    rec.setNull("i"); // null counts as absent
    rec.setCardinal("n", 3);
    rec.setDateTime("c", 200);
    info.fromRtcRecord(rec);
    EXPECT_EQ(info.Id(), 7u);
    EXPECT_EQ(info.IdUpdate(), 3u);
    EXPECT_EQ(info.dtCreate(), 200);
    EXPECT_EQ(info.dtUpdate(), 100);
    EXPECT_FALSE(info.isDeleted());

    TRtcRecord zero; // a present 0 is a value
    zero.setCardinal("i", 0);
    info.fromRtcRecord(zero);
    EXPECT_EQ(info.Id(), 0u);
}

TEST(RecordInfo, SettersMarkChangedOnlyOnADifferenceExceptDelete) {
    TdvRecordInfo info;
    info.SetId(0);
    info.SetIdUpdate(0);
    info.SetDtCreate(0);
    info.SetDtUpdate(0);
    // Setting a field to the value it already has does not mark the info changed; SetDtDelete is
    // the exception and marks it even when equal.
    EXPECT_FALSE(info.isChanged());
    info.SetDtDelete(0);
    EXPECT_TRUE(info.isChanged());
    info.SetIsChanged(false);
    info.SetId(1);
    EXPECT_TRUE(info.isChanged());
}

TEST(RecordInfo, AssignCopiesIdAndTimesButNotTheUpdateSerial) {
    TdvRecordInfo source;
    source.SetId(5);
    source.SetIdUpdate(9);
    source.SetDtCreate(1);
    source.SetDtUpdate(2);
    source.SetDtDelete(3);
    TdvRecordInfo dest;
    // Copies id and all three times, leaves the destination's update serial at 0, and marks the
    // destination changed.
    source.AssignTo(dest);
    EXPECT_EQ(dest.Id(), 5u);
    EXPECT_EQ(dest.IdUpdate(), 0u);
    EXPECT_EQ(dest.dtCreate(), 1);
    EXPECT_EQ(dest.dtUpdate(), 2);
    EXPECT_EQ(dest.dtDelete(), 3);
    EXPECT_TRUE(dest.isChanged());
}

TEST(RecordInfo, NowIsLocalDaysSince1899) {
    // Local time is within a day of UTC; 25569 is 1970-01-01.
    const double utcDays = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
    EXPECT_NEAR(dvNow(), utcDays, 15.0 / 24.0);
}

// ---- change tracking ----

TEST(ChangeTracking, NestedBracketReportsOnceAtTheOutermostEndAndDoesNotMarkTheOwner) {
    auto owner = dvNew<TCountingAbs>(nullptr);
    auto object = dvNew<TCountingAbs>(owner.get());
    // DoUpdateBegin fires only when the depth leaves 0, and DoChanged and DoUpdateEnd are held
    // until the depth returns to 0, where each fires once.
    object->UpdateBegin();
    object->UpdateBegin();
    EXPECT_EQ(object->Begins, 1);
    for (int i = 0; i < 3; ++i)
        object->SetIsChanged(true);
    object->UpdateEnd();
    EXPECT_EQ(object->Changed, 0);
    EXPECT_EQ(object->Ends, 0);
    object->UpdateEnd();
    EXPECT_EQ(object->Changed, 1);
    EXPECT_EQ(object->Ends, 1);
    // CountChanges counts every SetIsChanged(true) inside the bracket even though only one report
    // came out.
    EXPECT_EQ(object->CountChanges(), 3);
    // Ending a bracket reports to the object itself but does not mark its owner.
    EXPECT_FALSE(owner->isChanged());
    EXPECT_EQ(owner->Changed, 0);

    object->UpdateBegin(); // nothing changed inside: nothing reported, though the flag is still set
    object->UpdateEnd();
    EXPECT_EQ(object->Changed, 1);
}

TEST(ChangeTracking, ChangeOutsideABracketReachesEveryOwner) {
    auto top = dvNew<TCountingAbs>(nullptr);
    auto middle = dvNew<TCountingAbs>(top.get());
    auto object = dvNew<TCountingAbs>(middle.get());
    // Outside a bracket one change reaches every owner up the chain, each exactly once.
    object->SetIsChanged(true);
    EXPECT_EQ(object->Changed, 1);
    EXPECT_TRUE(middle->isChanged());
    EXPECT_EQ(middle->Changed, 1);
    EXPECT_TRUE(top->isChanged());
    EXPECT_EQ(top->Changed, 1);
}

TEST(ChangeTracking, ClearingResetsCountersEvenWhenAlreadyClear) {
    auto object = dvNew<TCountingAbs>(nullptr);
    // Clearing always calls DoChangesReset, even when nothing was set.
    object->SetIsChanged(false);
    EXPECT_EQ(object->Resets, 1);

    object->UpdateBegin();
    object->SetIsChanged(true);
    object->SetIsChanged(true);
    EXPECT_EQ(object->CountChanges(), 2);
    // Clearing inside a bracket zeroes the count, so the closing UpdateEnd has nothing to report.
    object->SetIsChanged(false);
    EXPECT_EQ(object->CountChanges(), 0);
    EXPECT_EQ(object->Resets, 2);
    object->UpdateEnd();
    EXPECT_EQ(object->Changed, 0);
}

TEST(ChangeTracking, UnbalancedUpdateEndLeavesTheObjectUsable) {
    auto owner = dvNew<TCountingAbs>(nullptr);
    auto object = dvNew<TCountingAbs>(owner.get());
    // An UpdateEnd with no matching begin keeps the depth at 0 rather than going negative, and
    // later changes propagate normally.
    object->UpdateEnd();
    EXPECT_EQ(object->UpdateCount(), 0);
    EXPECT_FALSE(object->Updating());
    object->SetIsChanged(true);
    EXPECT_EQ(object->Changed, 1);
    EXPECT_TRUE(owner->isChanged());
}

TEST(ChangeTracking, ChangeWhileDestroyingIsAResetNotAReport) {
    auto owner = dvNew<TCountingAbs>(nullptr);
    // Allocated with new rather than dvNew because Free deletes the object itself.
    auto* object = new TCountingAbs(owner.get());
    bool raised = false;
    object->OnDestroy = [&](TdvAbsClass* aSender) {
        raised = true;
        EXPECT_TRUE(aSender->Destroying());
        // Marking changed while destroying resets instead of reporting, so the owner stays
        // unmarked.
        aSender->SetIsChanged(true);
    };
    object->Free();
    EXPECT_TRUE(raised);
    EXPECT_FALSE(owner->isChanged());
}

TEST(ChangeTracking, RecordObjectMarksANonListOwnerTwice) {
    auto owner = dvNew<TCountingAbs>(nullptr);
    auto item = dvNew<TTestItem>(owner.get());
    item->SetName("a");
    EXPECT_EQ(item->Changed, 1);
    // A record object whose owner is not a list marks that owner twice per change: once per report
    // path.
    EXPECT_EQ(owner->CountChanges(), 2);
    EXPECT_EQ(owner->Changed, 2);

    // Inside a bracket the owner hears of it once, from the end of the bracket.
    owner->SetIsChanged(false);
    item->UpdateBegin();
    item->SetName("b");
    item->SetName("c");
    EXPECT_EQ(owner->CountChanges(), 0);
    item->UpdateEnd();
    EXPECT_EQ(owner->CountChanges(), 1);
}

// With a list as owner a change reaches it once, through ItemChanged, instead of twice.
TEST(ChangeTracking, RecordObjectInAListReportsToTheList) {
    TLog log;
    auto list = dvNew<TTestList>(nullptr, &log);
    auto* item = static_cast<TTestItem*>(list->AddFromRecord(ItemRecord(1, "a")));
    list->SetIsChanged(false);
    log.clear();

    item->SetName("b");
    EXPECT_EQ(log, (TLog{"changed:b"}));
    EXPECT_TRUE(list->isChanged());
    EXPECT_EQ(list->CountChanges(), 1);
}

// ---- TdvBaseClass forms ----

TEST(RecordObject, CodeAndJsonFormsRoundTrip) {
    auto item = dvNew<TTestItem>(nullptr);
    item->SetName("Çağrı \"x\";");
    item->RecInfo().SetId(42);
    const std::string code = item->AsCode();
    // rfind at position 0 checks a prefix: a two-key record whose first key "r" holds id 42.
    EXPECT_EQ(code.rfind("RE=2;r:RE=4;i:K=42;", 0), 0u) << code;

    auto copy = dvNew<TTestItem>(nullptr);
    copy->SetAsCode(code);
    EXPECT_EQ(copy->Name, item->Name);
    EXPECT_EQ(copy->ObjId(), 42u);
    // Name and id are both set by the read, but the read runs in one bracket and reports once.
    EXPECT_EQ(copy->Changed, 1); // one report for the whole read

    auto viaJson = dvNew<TTestItem>(nullptr);
    viaJson->SetAsJson(item->AsJson());
    EXPECT_EQ(viaJson->AsCode(), code);

    auto viaBytes = dvNew<TTestItem>(nullptr);
    viaBytes->SetAsCodeEx(item->AsCodeEx());
    EXPECT_EQ(viaBytes->AsCode(), code);
    viaBytes->SetName("other");
    // The name is changed first so the JSON byte read has to overwrite it to match.
    viaBytes->SetAsJsonEx(item->AsJsonEx());
    EXPECT_EQ(viaBytes->AsCode(), code);
}

TEST(RecordObject, EmptyTextDoesNothingAndBadTextRaises) {
    auto item = dvNew<TTestItem>(nullptr);
    item->SetName("kept");
    item->SetIsChanged(false);
    // Empty text and empty bytes are skipped before any read, so the item stays unchanged.
    item->SetAsCode("");
    item->SetAsJson("");
    item->SetAsCodeEx({});
    EXPECT_FALSE(item->isChanged());

    EXPECT_THROW(item->SetAsCode("RE=1;n:W=2\"x"), ERtcCodeError);
    EXPECT_THROW(item->SetAsJson("{"), ERtcCodeError);
    // A malformed text raises before the item is touched, and no bracket is left open.
    EXPECT_EQ(item->Name, "kept");
    EXPECT_EQ(item->UpdateCount(), 0);
}

TEST(RecordObject, ReadErrorReachesTheCallerAndClosesTheBracket) {
    auto item = dvNew<TTestItem>(nullptr);
    TRtcRecord rec = ItemRecord(1, "half");
    rec.setBoolean("fail", true);
    // The exception reaches the caller with the name already taken, the bracket closed and the
    // change reported once.
    EXPECT_THROW(item->LoadFromRecord(rec), std::runtime_error);
    EXPECT_EQ(item->Name, "half");
    EXPECT_EQ(item->UpdateCount(), 0);
    EXPECT_EQ(item->Changed, 1);
}

TEST(RecordObject, VisibleRaisesItsEventSwallowingErrorsAndMarksChanged) {
    auto item = dvNew<TTestItem>(nullptr);
    int raised = 0;
    item->OnVisibleChanged = [&](TdvAbsClass*) {
        ++raised;
        throw std::runtime_error("handler");
    };
    // Visible already starts false, so this is no change: no event and no mark.
    item->SetVisible(false);
    EXPECT_EQ(raised, 0);
    EXPECT_FALSE(item->isChanged());
    // A real toggle raises the event once, swallows the handler's exception and still marks the
    // item changed.
    item->SetVisible(true);
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(item->isChanged());
}

// ---- TdvBaseListClass ----

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FreedLog is set before the three adds so every item logs when freed; Log is cleared so
        // each test sees only its own hooks.
        List.reset(new TTestList(nullptr, &Log));
        List->FreedLog = &Freed;
        for (uint32_t id = 1; id <= 3; ++id)
            List->AddFromRecord(ItemRecord(id, "item" + std::to_string(id)));
        Log.clear();
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < List->Count(); ++i)
            names.push_back(List->Item(i)->Name);
        return names;
    }

    TLog Log;
    TLog Freed;
    TdvOwned<TTestList> List;
};

TEST_F(ListTest, AddedItemsAreOwnedAndMarkedChanged) {
    ASSERT_EQ(List->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(List->Item(i)->Owner(), List.get());
        EXPECT_TRUE(List->Item(i)->isChanged());
    }
}

// Merge matches records by id: id 2 updates the existing item in place, id 9 is added, and ids 1
// and 3, absent from the array, are removed and freed last first.
TEST_F(ListTest, MergeUpdatesAddsAndFreesWhatIsGone) {
    TTestItem* second = List->Item(1);
    second->SetIsChanged(false);
    List->SetIsChanged(false);
    List->ListChanged = 0;

    TRtcArray arr;
    arr.NewRecord(0) = ItemRecord(2, "renamed");
    arr.NewRecord(1) = ItemRecord(9, "new");
    List->fromRtcArray(arr);

    EXPECT_EQ(Names(), (std::vector<std::string>{"renamed", "new"}));
    EXPECT_EQ(List->Item(0), second);
    EXPECT_TRUE(List->Item(1)->isChanged());
    EXPECT_EQ(List->Item(1)->Owner(), List.get());
    EXPECT_EQ(Log, (TLog{"changed:renamed", "added:new", "removed:item3", "removed:item1"}));
    EXPECT_EQ(Freed, (TLog{"item3", "item1"}));
    EXPECT_EQ(List->UpdateCount(), 0);
    // The merge runs inside one bracket, so the list's DoChanged fires once for all four hooks.
    EXPECT_EQ(List->ListChanged, 1); // the whole merge is one report
}

// Null and integer elements are skipped; only the record for id 2 survives, so the other two items
// are removed.
TEST_F(ListTest, MergeSkipsElementsThatAreNotRecords) {
    TRtcArray arr;
    arr.setNull(0);
    arr.setInteger(1, 2);
    arr.NewRecord(2) = ItemRecord(2, "item2");
    List->fromRtcArray(arr);
    EXPECT_EQ(Names(), (std::vector<std::string>{"item2"}));
}

TEST_F(ListTest, MergeErrorReachesTheCallerAndClosesTheBracket) {
    TRtcArray arr;
    arr.NewRecord(0) = ItemRecord(7, "bad");
    arr.asRecord(0)->setBoolean("fail", true);
    // The new item for id 7 fails while reading; it is freed and the exception leaves before the
    // removal step, so the three existing items stay.
    EXPECT_THROW(List->fromRtcArray(arr), std::runtime_error);
    EXPECT_EQ(List->UpdateCount(), 0);
    EXPECT_EQ(List->Count(), 3); // the new item did not read and was freed
    EXPECT_EQ(Freed, (TLog{"bad"}));
}

TEST_F(ListTest, ArrayFormRoundTripsAndAnEmptyListGivesAnEmptyArray) {
    auto copy = dvNew<TTestList>(nullptr);
    copy->SetAsCode(List->AsCode());
    EXPECT_EQ(copy->AsCode(), List->AsCode());
    auto viaBytes = dvNew<TTestList>(nullptr);
    viaBytes->SetAsCodeEx(List->AsCodeEx());
    EXPECT_EQ(viaBytes->Count(), 3);

    auto empty = dvNew<TTestList>(nullptr);
    EXPECT_EQ(empty->AsCode(), "AR=0;");
    TRtcRecord rec;
    TRtcArray& arr = rec.NewArray("l");
    arr.setInteger(0, 1);
    // Writing an empty list clears what the array held, so the earlier integer element is gone.
    empty->toRtcArray(arr);
    EXPECT_EQ(rec.toCode(), "RE=1;l:AR=0;");

    EXPECT_EQ(List->ObjType(), "Deneme");
    EXPECT_EQ(List->ObjImageName(), "GateObjectImg_Test");
    // A record where an array is expected raises, while empty text is ignored and keeps all three
    // items.
    EXPECT_THROW(List->SetAsCode("RE=0;"), ERtcCodeError);
    List->SetAsCode("");
    EXPECT_EQ(List->Count(), 3);
}

TEST_F(ListTest, ItemFreedElsewhereUnlinksItselfAndIsNotFreedAgain) {
    List->Item(0)->SetVisible(true);
    List->Item(1)->SetVisible(true);
    ASSERT_EQ(List->CountVisible(), 2);
    Log.clear();

    TTestItem* middle = List->Item(1);
    // Freeing an item directly unlinks it: the visible count drops, VisibleChanged is called with
    // a null item, hence "visible:null", and then the removal is logged.
    middle->Free();
    EXPECT_EQ(Names(), (std::vector<std::string>{"item1", "item3"}));
    EXPECT_EQ(List->CountVisible(), 1);
    EXPECT_EQ(Log, (TLog{"visible:null", "removed:item2"}));
    EXPECT_EQ(Freed, (TLog{"item2"}));

    List.reset(); // frees the rest once each, last first; ASan catches a second free
    EXPECT_EQ(Freed, (TLog{"item2", "item3", "item1"}));
    EXPECT_EQ(Log, (TLog{"visible:null", "removed:item2", "removed:item3", "visible:null", "removed:item1"}));
}

TEST_F(ListTest, VisibleItemsAreCountedThroughAddToggleAndRemove) {
    EXPECT_EQ(List->CountVisible(), 0);
    List->Item(0)->SetVisible(true);
    // Setting visible to its current value fires no hook; each real toggle logs visible and then
    // changed.
    EXPECT_EQ(List->CountVisible(), 1);
    List->Item(0)->SetVisible(true);
    EXPECT_EQ(List->CountVisible(), 1);
    List->Item(2)->SetVisible(true);
    List->Item(0)->SetVisible(false);
    EXPECT_EQ(List->CountVisible(), 1);
    EXPECT_EQ(Log, (TLog{"visible:item1", "changed:item1", "visible:item3", "changed:item3", "visible:item1",
                         "changed:item1"}));

    // Read visible from its record: counted once, by AddItem.
    TRtcRecord rec = ItemRecord(4, "item4");
    rec.setBoolean("v", true);
    // An item read with "v" true is counted once, when AddItem links it, not also by the read.
    List->AddFromRecord(rec);
    EXPECT_EQ(List->CountVisible(), 2);

    // Owned by the list but not in it: not counted.
    auto* loose = new TTestItem(List.get());
    loose->SetVisible(true);
    EXPECT_EQ(List->CountVisible(), 2);
    List->AddItem(loose);
    EXPECT_EQ(List->CountVisible(), 3);

    List->Item(2)->Free();
    EXPECT_EQ(List->CountVisible(), 2);
    List->Clear();
    EXPECT_EQ(List->CountVisible(), 0);
    EXPECT_EQ(List->Count(), 0);
}

TEST_F(ListTest, ClearFreesLastFirstAndGoesOnAfterAnError) {
    // The throwing handler replaces item2's logging one, so item2 never reaches Freed.
    List->Item(1)->OnDestroy = [](TdvAbsClass*) { throw std::runtime_error("destroy"); };
    // Clear goes on past the failing item: the list ends empty and every removal is still logged,
    // last first.
    List->Clear();
    EXPECT_EQ(List->Count(), 0);
    EXPECT_EQ(Log, (TLog{"removed:item3", "removed:item2", "removed:item1"}));
    EXPECT_EQ(Freed, (TLog{"item3", "item1"})); // item2's handler was replaced by the throwing one
}

TEST_F(ListTest, AddItemTakesOverAnItemAndLeavesOneAlreadyInTheList) {
    TTestItem* first = List->Item(0);
    // Adding an item the list already holds changes nothing and fires no hook.
    List->AddItem(first);
    EXPECT_EQ(List->Count(), 3);
    EXPECT_TRUE(Log.empty());

    TLog otherLog;
    auto other = dvNew<TTestList>(nullptr, &otherLog);
    // Adding an item owned by another list moves it: removed from the old list, added to the new,
    // owner switched.
    other->AddItem(first);
    EXPECT_EQ(List->Count(), 2);
    EXPECT_EQ(Log, (TLog{"removed:item1"}));
    EXPECT_EQ(other->Count(), 1);
    EXPECT_EQ(first->Owner(), other.get());
    EXPECT_EQ(otherLog, (TLog{"added:item1"}));

    auto* loose = new TTestItem(nullptr);
    loose->Name = "loose";
    // An item with no owner is taken in and gets the list as owner.
    List->AddItem(loose);
    EXPECT_EQ(loose->Owner(), List.get());
    EXPECT_EQ(List->Count(), 3);
}

TEST_F(ListTest, LookupsAndCodeBytes) {
    // With two items sharing id 2, lookup returns the later one.
    List->Item(2)->SetObjId(2); // two items with id 2: the last one wins
    EXPECT_EQ(List->GetFromObjId(2), List->Item(2));
    EXPECT_EQ(List->GetFromObjId(99), nullptr);
    EXPECT_EQ(List->Items(-1), nullptr);
    EXPECT_EQ(List->Items(3), nullptr);

    // Empty bytes, truncated code and a failing read all give nullptr and leave the count at 3.
    EXPECT_EQ(List->AddFromCodeEx({}), nullptr);
    EXPECT_EQ(List->AddFromCodeEx(Bytes("RE=1;n:")), nullptr);
    TRtcRecord bad = ItemRecord(8, "bad");
    bad.setBoolean("fail", true);
    EXPECT_EQ(List->AddFromCodeEx(bad.toCodeEx()), nullptr);
    EXPECT_EQ(List->Count(), 3);

    TdvBaseClass* added = List->AddFromCodeEx(ItemRecord(8, "eight").toCodeEx());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(List->Item(3), added);
    // A second record with an existing id updates that item and returns it instead of adding one.
    EXPECT_EQ(List->AddFromCodeEx(ItemRecord(8, "again").toCodeEx()), added);
    EXPECT_EQ(NameOf(added), "again");
}

TEST_F(ListTest, ItemWhoseDestructionFreesItsListStaysSafe) {
    // The item's own steps free the list before it reaches its unlinking step.
    TTestItem* last = List->Item(2);
    // Released so the fixture does not free the list again after the item's own steps freed it.
    TTestList* list = List.release();
    last->OnBeforeDestroy = [list](TTestItem*) { list->Free(); };
    last->Free();
    // item3 is taken out first; its own OnDestroy comes last, at the end of its steps.
    EXPECT_EQ(Log, (TLog{"removed:item3", "removed:item2", "removed:item1"}));
    EXPECT_EQ(Freed, (TLog{"item2", "item1", "item3"}));
}

TEST_F(ListTest, ItemWhoseStepsFailIsStillTakenOutOfTheList) {
    // Its own step raises before it reaches its unlinking step: it is deleted all the same, and the
    // list forgets it without hooks.
    TTestItem* middle = List->Item(1);
    middle->SetVisible(true);
    Log.clear();
    middle->OnBeforeDestroy = [](TTestItem*) { throw std::runtime_error("step"); };
    EXPECT_THROW(middle->Free(), std::runtime_error);
    EXPECT_EQ(Names(), (std::vector<std::string>{"item1", "item3"}));
    // The visible count drops to 0 even though no hook ran for the removed item.
    EXPECT_EQ(List->CountVisible(), 0);
    EXPECT_TRUE(Log.empty());
    EXPECT_TRUE(Freed.empty());
}

// ---- TdvBaseObject ----

// "n" name, "c" count; "fail" makes reading raise after the name was taken.
class TTestObject : public TdvBaseObject {
public:
    using TdvBaseObject::TdvBaseObject;
    std::string Name;
    int Number = 0;
    int Reads = 0;
    int Notified = 0;
    std::vector<bool> Applied;

    // Exposes the protected change check so tests can call it directly.
    void Check() { DoCheckChanged(); }

protected:
    ~TTestObject() override = default;
    // "fail" is checked after "n" but before "c", so a failing read keeps the name and never sets
    // the number.
    void ReadRecord(const TRtcRecord& aRec) override {
        ++Reads;
        if (Present(aRec, "n"))
            Name = aRec.asText("n");
        if (Present(aRec, "fail"))
            throw std::runtime_error("unreadable");
        if (Present(aRec, "c"))
            Number = aRec.asInteger("c");
    }
    void WriteRecord(TRtcRecord& aRec) override {
        aRec.setText("n", Name);
        aRec.setInteger("c", Number);
    }
    // Records the argument of each call, so tests can see both how often and with which flag it
    // ran.
    void DoApplyChanges(bool triggerChange) override { Applied.push_back(triggerChange); }
    void DoNotifyChange() override { ++Notified; }
};

class BaseObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        Object = dvNew<TTestObject>(nullptr);
        // Every OnChange must come from the fixture's own object; Changes counts them.
        Object->OnChange = [this](TdvBaseObject* aSender) {
            EXPECT_EQ(aSender, Object.get());
            ++Changes;
        };
    }
    // Applied state equal to the current one, nothing pending.
    void Settle() {
        // Zeroing Changes afterwards means tests count only events they cause themselves.
        Object->ApplyChanges(false);
        Changes = 0;
    }

    TdvOwned<TTestObject> Object;
    int Changes = 0;
};

TEST_F(BaseObjectTest, LockAndUpdateDepthsAndTheOwnerChain) {
    // Unlocking at depth 0 stays at 0.
    Object->Unlock();
    EXPECT_EQ(Object->CountLock(), 0);
    EXPECT_FALSE(Object->isLocked());

    auto child = dvNew<TTestObject>(Object.get());
    Object->Lock();
    // A child reports locked and updating through its owner while its own counts stay 0.
    EXPECT_TRUE(child->isLocked());
    EXPECT_EQ(child->CountLock(), 0);
    Object->Unlock();
    EXPECT_FALSE(child->isLocked());

    Object->UpdateBegin();
    EXPECT_TRUE(child->isUpdating());
    Object->UpdateEnd(false);
    EXPECT_FALSE(child->isUpdating());
    Object->UpdateEnd(false); // below 0 is stored as 0
    EXPECT_EQ(Object->CountUpdate(), 0);
}

TEST_F(BaseObjectTest, EmptyTextDoesNothingButEmptyBytesReadAnEmptyRecord) {
    Object->SetAsCode("");
    Object->SetAsJSON("");
    EXPECT_EQ(Object->Reads, 0);
    EXPECT_EQ(Changes, 0);
    EXPECT_FALSE(Object->isChanged());

    // Unlike empty text, empty bytes are read as an empty record, which counts as one read and one
    // change.
    Object->SetAsCodeEx({});
    EXPECT_EQ(Object->Reads, 1);
    EXPECT_TRUE(Object->isChanged()); // the code form differs from the empty OldValues
    EXPECT_EQ(Changes, 1);
}

TEST_F(BaseObjectTest, TextWritesSwallowErrorsKeepWhatWasReadAndStillCheck) {
    Settle();
    // A parse failure in text form is swallowed, and with nothing read the check finds no change.
    Object->SetAsCode("garbage");
    EXPECT_EQ(Changes, 0);
    EXPECT_FALSE(Object->isChanged());

    TRtcRecord rec;
    rec.setText("n", "half");
    rec.setBoolean("fail", true);
    rec.setInteger("c", 5);
    Object->SetAsCode(rec.toCode());
    EXPECT_EQ(Object->Name, "half");
    // "fail" stops the read before "c", so Number keeps 0 while the name is taken.
    EXPECT_EQ(Object->Number, 0);
    EXPECT_EQ(Object->CountUpdate(), 0);
    EXPECT_EQ(Changes, 1);

    Object->SetAsJSON("{");
    // The swallowed JSON error is still followed by a check, which reports the difference from
    // OldValues again.
    EXPECT_EQ(Changes, 2); // still changed against OldValues: reported again
}

TEST_F(BaseObjectTest, ApplyChangesOnlyWhenSomethingChanged) {
    Settle();
    // With nothing changed, DoApplyChanges gets false even though true was passed, and no event
    // fires.
    Object->ApplyChanges(true);
    EXPECT_EQ(Changes, 0);
    EXPECT_EQ(Object->Applied, (std::vector<bool>{false}));

    Object->Number = 3;
    bool changedDuringEvent = false;
    Object->OnChange = [&](TdvBaseObject* aSender) {
        changedDuringEvent = aSender->isChanged();
        ++Changes;
    };
    Object->ApplyChanges(true);
    EXPECT_EQ(Changes, 1);
    // OnChange runs before the flag is cleared, so handlers still see the object as changed.
    EXPECT_TRUE(changedDuringEvent);
    EXPECT_FALSE(Object->isChanged());
    EXPECT_EQ(Object->OldValues, Object->AsCode());
    EXPECT_EQ(Object->Applied, (std::vector<bool>{false, true}));

    Object->SetIsChanged(true); // a pending flag alone is enough
    // A pending flag alone triggers the apply, but with false passed no event fires, so Changes
    // stays 1.
    Object->ApplyChanges(false);
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Object->Applied.size(), 3u);
}

TEST_F(BaseObjectTest, UpdateBracketsHoldBackNotification) {
    Settle();
    Object->UpdateBegin();
    Object->UpdateBegin();
    Object->Number = 1;
    Object->NotifyChange();
    // Closing the inner level raises nothing even with true; only the outermost end may notify.
    Object->UpdateEnd(true);
    EXPECT_EQ(Changes, 0);
    Object->UpdateEnd(false); // flag brought up to date, nothing raised
    EXPECT_TRUE(Object->isChanged());
    EXPECT_EQ(Changes, 0);

    Object->UpdateBegin();
    // An empty bracket ended with true raises the held change once; NotifyChange inside the
    // earlier bracket had not reached DoNotifyChange.
    Object->UpdateEnd(true);
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Object->Notified, 1);

    TRtcRecord rec;
    rec.setInteger("c", 2);
    Object->FromRtcRecord(rec);
    EXPECT_EQ(Changes, 2);
    TRtcRecord out;
    Object->ToRtcRecord(out);
    EXPECT_TRUE(out.AutoCreate());
    EXPECT_EQ(out.asInteger("c"), 2);
}

TEST_F(BaseObjectTest, FromRtcRecordErrorReachesTheCallerAndClosesTheBracket) {
    TRtcRecord rec;
    rec.setText("n", "x");
    rec.setBoolean("fail", true);
    // The read fails after the name; the exception reaches the caller with the bracket closed and
    // one change reported.
    EXPECT_THROW(Object->FromRtcRecord(rec), std::runtime_error);
    EXPECT_EQ(Object->CountUpdate(), 0);
    EXPECT_EQ(Changes, 1);
}

TEST_F(BaseObjectTest, JsonFormRoundTrips) {
    Object->Name = "Şule";
    Object->Number = -4;
    auto copy = dvNew<TTestObject>(nullptr);
    copy->SetAsJSON(Object->AsJSON());
    EXPECT_EQ(copy->Name, "Şule");
    EXPECT_EQ(copy->Number, -4);
    auto viaBytes = dvNew<TTestObject>(nullptr);
    viaBytes->SetAsCodeEx(Object->AsCodeEx());
    EXPECT_EQ(viaBytes->AsCode(), Object->AsCode());
}

TEST_F(BaseObjectTest, OnDestroyIsTakenBeforeItRunsAndItsErrorsAreSwallowed) {
    int raised = 0;
    // Released so the fixture does not free the object a second time.
    TTestObject* object = Object.release();
    object->UI_Data = &raised;
    object->OnDestroy = [&](TdvBaseObject* aSender) {
        ++raised;
        EXPECT_TRUE(aSender->isDestroying());
        // OnDestroy is cleared before it runs, so it cannot fire twice, while UI_Data is kept for
        // the handler to read.
        EXPECT_FALSE(aSender->OnDestroy);
        EXPECT_EQ(aSender->UI_Data, &raised);
        aSender->Free(); // already on its way out: nothing
        throw std::runtime_error("handler");
    };
    // Free inside the handler does nothing, and the handler's exception does not leave Free.
    EXPECT_NO_THROW(object->Free());
    EXPECT_EQ(raised, 1);
}

} // namespace
