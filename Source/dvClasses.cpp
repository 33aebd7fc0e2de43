/*
 * Implements the freeing protocol, the change counting and update brackets, list merging, and
 * TdvBaseObject's change detection against a snapshot. Data enters objects from records parsed out
 * of code or JSON text, always inside an update bracket, so that the change notifications collapse
 * into one at the outermost end. Items report their changes and visibility to their owning list.
 * The list keeps FItems, each item's FLinked flag and FCountVisible consistent through Unlink,
 * which every removal path reaches. Free runs Destroy on the whole object before deleting it, so a
 * list can call ItemRemoved on an intact item.
 */
#include "dvClasses.h"

#include "dvCallGuards.h"
#include "dvRecordFormat.h"
#include "dvRecordJson.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <unordered_set>

namespace {

// Copies byte for byte; no encoding conversion happens between the text and byte forms.
std::string CodeOfBytes(std::span<const uint8_t> aBytes) {
    return std::string(aBytes.begin(), aBytes.end());
}

TBytes BytesOfCode(const std::string& aCode) {
    return TBytes(aCode.begin(), aCode.end());
}

// A key that is absent or holds null counts as not present, so the caller keeps its current value.
bool Present(const TRtcRecord& aRec, std::string_view aKey) {
    const TRtcValue* value = aRec.Find(aKey);
    return value && !value->isNull();
}

} // namespace

TDateTime dvNow() {
    using namespace std::chrono;
    // The milliseconds are taken once, so the local calendar fields and the sub-second part come
    // from the same instant.
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    const int64_t days = RtcDaysOfDate(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday));
    // For example, 12:00:00.500 gives msOfDay 43200500, which adds a fraction of about 0.5000058
    // to the day count.
    const int64_t msOfDay = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms % 1000;
    return static_cast<double>(days) + static_cast<double>(msOfDay) / 86400000.0;
}

// ---- TdvObject ----

void TdvObject::Free() {
    // A second Free during destruction, such as from an OnDestroy handler or from a list freeing
    // an item already on its way out, returns here instead of deleting twice.
    if (FFreeing)
        return;
    FFreeing = true;
    // The object is deleted on both paths, so a failing Destroy does not leak it. The error is
    // rethrown after the object is gone, so the caller must not touch it.
    try {
        Destroy();
    } catch (...) {
        delete this;
        throw;
    }
    delete this;
}

// ---- TdvRecordInfo ----

void TdvRecordInfo::SetId(uint32_t aValue) {
    // Writing the same value leaves the changed flag as it is.
    if (FId == aValue)
        return;
    FId = aValue;
    FisChanged = true;
}

void TdvRecordInfo::SetIdUpdate(uint32_t aValue) {
    if (FIdUpdate == aValue)
        return;
    FIdUpdate = aValue;
    FisChanged = true;
}

void TdvRecordInfo::SetDtCreate(TDateTime aValue) {
    if (FdtCreate == aValue)
        return;
    FdtCreate = aValue;
    FisChanged = true;
}

void TdvRecordInfo::SetDtUpdate(TDateTime aValue) {
    if (FdtUpdate == aValue)
        return;
    FdtUpdate = aValue;
    FisChanged = true;
}

void TdvRecordInfo::SetDtDelete(TDateTime aValue) {
    FdtDelete = aValue;
    FisChanged = true;
}

void TdvRecordInfo::SetIsDeleted(bool aValue) {
    // 0 stands for not deleted, matching isDeleted.
    SetDtDelete(aValue ? dvNow() : 0);
}

void TdvRecordInfo::Assign(const TdvRecordInfo& aSource) {
    // Each setter marks the info changed only when its value differs, except SetDtDelete, which
    // always marks it.
    SetId(aSource.FId);
    SetDtCreate(aSource.FdtCreate);
    SetDtUpdate(aSource.FdtUpdate);
    SetDtDelete(aSource.FdtDelete);
}

void TdvRecordInfo::toRtcRecord(TRtcRecord& aRec) const {
    aRec.setAutoCreate(true);
    aRec.setCardinal("i", FId);
    aRec.setCardinal("n", FIdUpdate);
    aRec.setDateTime("c", FdtCreate);
    aRec.setDateTime("u", FdtUpdate);
    // "d" is left out for a live record, so a reader keeps whatever dtDelete it already has.
    if (isDeleted())
        aRec.setDateTime("d", FdtDelete);
}

void TdvRecordInfo::fromRtcRecord(const TRtcRecord& aRec) {
    if (Present(aRec, "i"))
        SetId(aRec.asCardinal("i"));
    if (Present(aRec, "n"))
        SetIdUpdate(aRec.asCardinal("n"));
    if (Present(aRec, "c"))
        SetDtCreate(aRec.asDateTime("c"));
    if (Present(aRec, "u"))
        SetDtUpdate(aRec.asDateTime("u"));
    if (Present(aRec, "d"))
        SetDtDelete(aRec.asDateTime("d"));
}

// ---- TdvAbsClass ----

TdvAbsClass::TdvAbsClass(TdvAbsClass* aOwner) : FOwner(aOwner) {}

void TdvAbsClass::Destroy() {
    // Set before OnDestroy, so that handlers and SetIsChanged see the object as destroying.
    FDestroying = true;
    if (OnDestroy)
        OnDestroy(this);
    TdvObject::Destroy();
}

void TdvAbsClass::SetIsChanged(bool aValue) {
    FIsChanged = aValue;
    // While destroying, even writing true resets the counters, so no change propagates from a
    // dying object.
    if (!aValue || FDestroying) {
        OldCountChanges = 0;
        FCountChanges = 0;
        DoChangesReset();
        return;
    }
    // Counted even inside a bracket. UpdateEnd compares this count with OldCountChanges to decide
    // whether one DoChanged is owed.
    ++FCountChanges;
    // Inside a bracket, nothing is raised and the owner is not marked yet.
    if (FUpdateCount != 0)
        return;
    // Taken first: a handler reached from DoChanged may free this object.
    TdvAbsClass* owner = FOwner;
    DoChanged();
    // The owner counts a change in turn, so the change climbs the owner chain.
    if (owner)
        owner->SetIsChanged(true);
}

void TdvAbsClass::UpdateBegin() {
    // Only the outermost begin resets the counters and calls DoUpdateBegin. For example, begin,
    // begin, end, end gives one DoUpdateBegin and at most one DoChanged.
    if (++FUpdateCount != 1)
        return;
    OldCountChanges = 0;
    FCountChanges = 0;
    DoUpdateBegin();
}

void TdvAbsClass::UpdateEnd() {
    // An unbalanced end must not leave the object updating for good.
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount != 0)
        return;
    // For example, three SetIsChanged(true) calls inside the bracket leave FCountChanges at 3
    // against OldCountChanges 0, so DoChanged runs once. A bracket with no counted change skips
    // it. The owner is not marked by this step.
    if (FIsChanged && OldCountChanges != FCountChanges)
        DoChanged();
    OldCountChanges = FCountChanges;
    DoUpdateEnd();
}

// ---- TdvBaseClass ----

TdvBaseClass::TdvBaseClass(TdvAbsClass* aOwner)
    : TdvAbsClass(aOwner), FOwnerList(dynamic_cast<TdvBaseListClass*>(aOwner)) {
    FDestroying = false;
}

TdvBaseClass::~TdvBaseClass() {
    // Reached without Free (or after a failed Destroy): still never leave the list pointing here.
    if (FLinked && FOwnerList)
        FOwnerList->Unlink(this);
}

void TdvBaseClass::Destroy() {
    FDestroying = true;
    // Removal goes through RemoveItem, so the list runs ItemRemoved while this object is still
    // whole. Its errors are dropped so that destruction goes on.
    if (FLinked && FOwnerList) {
        try {
            FOwnerList->RemoveItem(this);
        } catch (...) {
        }
    }
    TdvAbsClass::Destroy();
}

void TdvBaseClass::SetOwner(TdvAbsClass* aOwner) {
    if (aOwner == Owner())
        return;
    // The item leaves its old list through RemoveItem while FOwnerList still points at that list.
    if (FLinked && FOwnerList)
        FOwnerList->RemoveItem(this);
    TdvAbsClass::SetOwner(aOwner);
    // An owner that is not a list gives a null FOwnerList.
    FOwnerList = dynamic_cast<TdvBaseListClass*>(aOwner);
}

void TdvBaseClass::DoChanged() {
    TdvAbsClass::DoChanged();
    // Errors from the list's ItemChanged or from the owner's propagation are dropped, so they do
    // not interrupt the change that raised them.
    try {
        if (FOwnerList)
            FOwnerList->NotifyItemChanged(this);
        else if (Owner())
            Owner()->SetIsChanged(true);
    } catch (...) {
    }
}

void TdvBaseClass::SetVisible(bool aValue) {
    if (aValue == FVisible)
        return;
    FVisible = aValue;
    // The list adjusts FCountVisible before OnVisibleChanged runs, so the handler sees the new
    // count.
    if (FOwnerList)
        FOwnerList->VisibleChanged(this);
    if (OnVisibleChanged) {
        try {
            OnVisibleChanged(this);
        } catch (...) {
        }
    }
    // A change of visibility also counts as a change of the object.
    SetIsChanged(true);
}

void TdvBaseClass::LoadFromRecord(const TRtcRecord& aRec) {
    UpdateBegin();
    // UpdateEnd runs even when fromRtcRecord raises, so a failed load never leaves the bracket
    // open. Changes made by the load collapse into one DoChanged.
    dvRunThenAlways([&] { fromRtcRecord(aRec); }, [&] { UpdateEnd(); });
}

void TdvBaseClass::SaveToRecord(TRtcRecord& aRec) {
    aRec.setAutoCreate(true);
    toRtcRecord(aRec);
}

std::string TdvBaseClass::AsCode() {
    TRtcRecord rec;
    SaveToRecord(rec);
    return rec.toCode();
}

void TdvBaseClass::SetAsCode(std::string_view aCode) {
    // Empty text is ignored before parsing. A FromCode error escapes before LoadFromRecord touches
    // the object.
    if (aCode.empty())
        return;
    LoadFromRecord(TRtcRecord::FromCode(aCode));
}

TBytes TdvBaseClass::AsCodeEx() {
    return BytesOfCode(AsCode());
}

void TdvBaseClass::SetAsCodeEx(std::span<const uint8_t> aBytes) {
    SetAsCode(CodeOfBytes(aBytes));
}

std::string TdvBaseClass::AsJson() {
    TRtcRecord rec;
    SaveToRecord(rec);
    return dvRecordToJsonText(rec);
}

void TdvBaseClass::SetAsJson(std::string_view aJson) {
    if (aJson.empty())
        return;
    LoadFromRecord(dvRecordFromJsonText(aJson));
}

TBytes TdvBaseClass::AsJsonEx() {
    return BytesOfCode(AsJson());
}

void TdvBaseClass::SetAsJsonEx(std::span<const uint8_t> aBytes) {
    SetAsJson(CodeOfBytes(aBytes));
}

// ---- TdvBaseListClass ----

TdvBaseListClass::TdvBaseListClass(TdvAbsClass* aOwner) : TdvAbsClass(aOwner) {}

TdvBaseListClass::~TdvBaseListClass() {
    // Items left over (Destroy did not run or a hook added some): free them without this list.
    while (!FItems.empty()) {
        // Items are taken from the back. Their owner and list pointers are cleared before Free, so
        // their Destroy and destructor do not call back into this half-destroyed list.
        TdvBaseClass* item = FItems.back();
        Unlink(item);
        item->FOwner = nullptr;
        item->FOwnerList = nullptr;
        try {
            item->Free();
        } catch (...) {
        }
    }
}

void TdvBaseListClass::Destroy() {
    // Items are freed while the list is still whole, so their removal hooks reach a complete list.
    Clear();
    TdvAbsClass::Destroy();
}

TdvBaseClass* TdvBaseListClass::Items(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        return nullptr;
    return FItems[static_cast<size_t>(aIndex)];
}

bool TdvBaseListClass::Contains(const TdvBaseClass* aItem) const {
    return std::find(FItems.begin(), FItems.end(), aItem) != FItems.end();
}

void TdvBaseListClass::Clear() {
    // Each FreeItem takes the last item out of FItems, through the item's Destroy or its
    // destructor, so the loop ends. Errors are swallowed so that one failing item does not stop
    // the clear.
    while (!FItems.empty()) {
        try {
            FreeItem(FItems.back());
        } catch (...) {
        }
    }
    // Reset after the loop, so the count is zero whatever the hooks did.
    FCountVisible = 0;
}

void TdvBaseListClass::fromRtcArray(const TRtcArray& aArr) {
    UpdateBegin();
    dvRunThenAlways(
        [&] {
            // Collects every item the array names, whether updated or new. A nullptr from a failed
            // NewItem is collected too and matches no item.
            std::vector<TdvBaseClass*> named;
            named.reserve(aArr.Count());
            for (size_t i = 0; i < aArr.Count(); ++i) {
                if (const TRtcRecord* rec = aArr.asRecord(i))
                    named.push_back(AddFromRecord(*rec));
            }
            // Freeing after every record is merged lets an item named anywhere in the array
            // survive. For example, a list {A,B,C} merged with the array {B,D} updates B, adds D,
            // then frees C and then A.
            FreeItemsNotIn(named);
        },
        [&] { UpdateEnd(); });
}

void TdvBaseListClass::toRtcArray(TRtcArray& aArr) {
    // Each record is appended at index Count(), which keeps list order.
    aArr.Clear();
    for (size_t i = 0; i < FItems.size(); ++i)
        FItems[i]->toRtcRecord(aArr.NewRecord(aArr.Count()));
}

void TdvBaseListClass::AddItem(TdvBaseClass* aItem) {
    // A null item or one already held is ignored, so adding an item twice does not duplicate it.
    if (!aItem || Holds(aItem))
        return;
    // A list frees its items, so it is their owner.
    aItem->SetOwner(this);
    FItems.push_back(aItem);
    aItem->FLinked = true;
    // A visible item is counted at once; VisibleChanged(nullptr) only lets overrides react.
    if (aItem->FVisible) {
        ++FCountVisible;
        VisibleChanged(nullptr);
    }
    ItemAdded(aItem);
}

TdvBaseClass* TdvBaseListClass::AddFromRecord(const TRtcRecord& aRec) {
    TdvBaseClass* found = nullptr;
    if (FindItem(found, aRec) && found) {
        // The found item is updated in place with no extra SetIsChanged; its own setters decide
        // whether it changed.
        found->fromRtcRecord(aRec);
        return found;
    }
    // Held in a TdvOwned, so a raising fromRtcRecord frees the new item instead of leaking it.
    TdvOwned<TdvBaseClass> item = NewItem();
    if (!item)
        return nullptr;
    item->fromRtcRecord(aRec);
    // A newly added item always counts as changed.
    item->SetIsChanged(true);
    item->SetOwner(this);
    // Released just before AddItem, which makes the list its owner.
    TdvBaseClass* added = item.release();
    AddItem(added);
    return added;
}

TdvBaseClass* TdvBaseListClass::AddFromCodeEx(std::span<const uint8_t> aBytes) {
    if (aBytes.empty())
        return nullptr;
    // Parse and merge errors both turn into nullptr.
    try {
        const TRtcRecord rec = TRtcRecord::FromCode(CodeOfBytes(aBytes));
        return AddFromRecord(rec);
    } catch (...) {
        return nullptr;
    }
}

TdvBaseClass* TdvBaseListClass::GetFromObjId(uint32_t aObjId) const {
    // Scans from the end, so when ids are duplicated the last matching item is returned.
    for (size_t i = FItems.size(); i > 0; --i) {
        if (FItems[i - 1]->ObjId() == aObjId)
            return FItems[i - 1];
    }
    return nullptr;
}

void TdvBaseListClass::NotifyItemChanged(TdvBaseClass* aItem) {
    // An item that is owned but not linked, or linked to another list, is ignored.
    if (aItem && Holds(aItem))
        ItemChanged(aItem);
}

void TdvBaseListClass::VisibleChanged(TdvBaseClass* aItem) {
    // Only items in the list count; an item that is owned but not yet added is counted by AddItem.
    if (!aItem || !Holds(aItem))
        return;
    // Adds or removes one according to the new state; for example, visible true to false lowers
    // the count by one.
    FCountVisible += aItem->FVisible ? 1 : -1;
}

void TdvBaseListClass::RemoveItem(TdvBaseClass* aItem) {
    if (!aItem || !Holds(aItem))
        return;
    // Read before Unlink, so the nullptr notification fires only when the count actually dropped.
    const bool visible = aItem->FVisible;
    // Unlinked before ItemRemoved, so the hook sees an item that is no longer in FItems but is
    // still whole.
    Unlink(aItem);
    if (visible)
        VisibleChanged(nullptr);
    ItemRemoved(aItem);
}

void TdvBaseListClass::Unlink(TdvBaseClass* aItem) {
    const auto at = std::find(FItems.rbegin(), FItems.rend(), aItem);
    if (at != FItems.rend())
        FItems.erase(std::next(at).base());
    // The flag and the visible count are adjusted even when the item was not found in FItems.
    aItem->FLinked = false;
    if (aItem->FVisible)
        --FCountVisible;
}

void TdvBaseListClass::FreeItem(TdvBaseClass* aItem) {
    if (!aItem->Freeing()) {
        // The normal path: the item's Destroy calls RemoveItem on this list.
        aItem->Free(); // its destruction takes it out of this list
        return;
    }
    // Its destruction is running further up and has not reached its unlinking step: take it out
    // now, and let it forget this list, which may be gone by the time it gets there.
    dvRunThenAlways([&] { RemoveItem(aItem); },
                    [&] {
                        // Runs even when RemoveItem raised, so the item never stays in FItems.
                        if (Holds(aItem))
                            Unlink(aItem);
                        // With both pointers cleared, the item's later Destroy and destructor no
                        // longer reach this list.
                        aItem->FOwner = nullptr;
                        aItem->FOwnerList = nullptr;
                    });
}

void TdvBaseListClass::FreeItemsNotIn(const std::vector<TdvBaseClass*>& aKeep) {
    // A hash set gives constant-time membership checks per item.
    const std::unordered_set<const TdvBaseClass*> keep(aKeep.begin(), aKeep.end());
    for (size_t i = FItems.size(); i > 0;) {
        --i;
        if (i >= FItems.size()) { // hooks took other items out as well
            // Restarting at the new size rescans the shorter tail; kept items are skipped again,
            // so the loop still ends.
            i = FItems.size();
            continue;
        }
        if (!keep.contains(FItems[i]))
            FreeItem(FItems[i]);
    }
}

// ---- TGatewayBaseListClass ----

std::string TGatewayBaseListClass::AsCode() {
    TRtcArray arr;
    toRtcArray(arr);
    return arr.toCode();
}

void TGatewayBaseListClass::SetAsCode(std::string_view aCode) {
    if (aCode.empty())
        return;
    // Empty text is ignored, and a parse error raises before the list is touched.
    fromRtcArray(TRtcArray::FromCode(aCode));
}

TBytes TGatewayBaseListClass::AsCodeEx() {
    return BytesOfCode(AsCode());
}

void TGatewayBaseListClass::SetAsCodeEx(std::span<const uint8_t> aBytes) {
    SetAsCode(CodeOfBytes(aBytes));
}

// ---- TdvBaseObject ----

TdvBaseObject::TdvBaseObject(TdvBaseObject* aOwner) : FOwner(aOwner) {}

void TdvBaseObject::Destroy() {
    // Set before DoDestroy, so handlers see isDestroying as true.
    FisDestroying = true;
    DoDestroy();
    TdvObject::Destroy();
}

void TdvBaseObject::DoDestroy() {
    if (!OnDestroy)
        return;
    // Cleared before the call, so that it is raised once whatever the handler does.
    TdvObjectNotifyEvent handler = std::move(OnDestroy);
    // A moved-from std::function has an unspecified state, so it is cleared explicitly.
    OnDestroy = nullptr;
    try {
        handler(this);
    } catch (...) {
    }
}

bool TdvBaseObject::isLocked() const {
    // A lock on any ancestor locks this object too; for example, an owner with CountLock 1 and an
    // own CountLock of 0 gives true.
    if (FCountLock > 0)
        return true;
    return FOwner && FOwner->isLocked();
}

bool TdvBaseObject::isUpdating() const {
    if (FCountUpdate > 0)
        return true;
    return FOwner && FOwner->isUpdating();
}

std::string TdvBaseObject::AsCode() {
    TRtcRecord rec;
    WriteRecord(rec);
    return rec.toCode();
}

void TdvBaseObject::ReadQuietly(const TRtcRecord& aRec) {
    UpdateBegin();
    try {
        // Errors are swallowed; the fields read before the failure keep their new values.
        ReadRecord(aRec);
    } catch (...) {
    }
    // Closed even when reading failed, so that later changes are still reported.
    UpdateEnd(false);
}

void TdvBaseObject::SetAsCode(std::string_view aCode) {
    if (aCode.empty())
        return;
    // Parse errors are swallowed too; DoCheckChanged runs after both success and failure.
    try {
        ReadQuietly(TRtcRecord::FromCode(aCode));
    } catch (...) {
    }
    DoCheckChanged();
}

TBytes TdvBaseObject::AsCodeEx() {
    return BytesOfCode(AsCode());
}

void TdvBaseObject::SetAsCodeEx(std::span<const uint8_t> aBytes) {
    if (!aBytes.empty()) {
        SetAsCode(CodeOfBytes(aBytes));
        return;
    }
    // Empty bytes read an empty record, unlike empty text, which is ignored; what that does to the
    // fields depends on ReadRecord.
    try {
        ReadQuietly(TRtcRecord());
    } catch (...) {
    }
    DoCheckChanged();
}

std::string TdvBaseObject::AsJSON() {
    TRtcRecord rec;
    WriteRecord(rec);
    return dvRecordToJsonText(rec);
}

void TdvBaseObject::SetAsJSON(std::string_view aJson) {
    if (aJson.empty())
        return;
    try {
        ReadQuietly(dvRecordFromJsonText(aJson));
    } catch (...) {
    }
    DoCheckChanged();
}

void TdvBaseObject::ApplyChanges(bool triggerChange) {
    // There is nothing to apply when the code form equals the snapshot and the flag is down.
    if (AsCode() == OldValues && !FisChanged)
        return;
    // The flag is down while DoApplyChanges runs. It is raised only around NotifyChange, so
    // OnChange handlers see isChanged true, and it ends false.
    FisChanged = false;
    DoApplyChanges(triggerChange);
    // The snapshot is taken after DoApplyChanges, so changes made by the override become part of
    // the applied state.
    OldValues = AsCode();
    FisChanged = true;
    if (triggerChange)
        NotifyChange();
    FisChanged = false;
}

void TdvBaseObject::Lock() {
    ++FCountLock;
}

void TdvBaseObject::Unlock() {
    // Clamped at zero, so an extra Unlock cannot cancel a later Lock; Lock after it gives a count
    // of 1, which is locked.
    if (--FCountLock < 1)
        FCountLock = 0;
}

void TdvBaseObject::UpdateBegin() {
    ++FCountUpdate;
}

void TdvBaseObject::UpdateEnd(bool aCheckChanged) {
    // Only the outermost end goes on. An extra end at depth 0 also reaches the check, since the
    // count drops to -1 and is reset to 0.
    if (--FCountUpdate > 0)
        return;
    FCountUpdate = 0;
    // true may raise OnChange; false only updates the flag.
    if (aCheckChanged)
        DoCheckChanged();
    else
        CheckChanged();
}

bool TdvBaseObject::CheckChanged() {
    // A raised flag stays raised even when the code form matches again; only ApplyChanges or
    // SetIsChanged(false) lowers it.
    if (!FisChanged)
        FisChanged = AsCode() != OldValues;
    return FisChanged;
}

void TdvBaseObject::DoCheckChanged() {
    if (CheckChanged())
        NotifyChange();
}

void TdvBaseObject::NotifyChange() {
    // Suppressed inside a bracket; UpdateEnd(true) at depth 0 reissues it through DoCheckChanged.
    if (FCountUpdate > 0)
        return;
    DoNotifyChange();
    if (OnChange)
        OnChange(this);
}

void TdvBaseObject::FromRtcRecord(const TRtcRecord& aRec) {
    UpdateBegin();
    // UpdateEnd(true) runs even when ReadRecord raises, and the error propagates after the check.
    dvRunThenAlways([&] { ReadRecord(aRec); }, [&] { UpdateEnd(true); });
}

void TdvBaseObject::ToRtcRecord(TRtcRecord& aRec) {
    aRec.setAutoCreate(true);
    WriteRecord(aRec);
}
