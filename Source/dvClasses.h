#pragma once
// Base classes of every record-backed object that travels between this program and the account
// service: a change flag counted and propagated to an owner, nestable update brackets, the
// record-information block, conversion to and from records (code and JSON form), a list base that
// merges arrays of records into its items, and an independent base with lock counting and a snapshot
// of its applied state.
//
// Freeing rule. Objects of these hierarchies are created with new and freed through Free() (or held in
// a TdvOwned<T>, whose deleter calls Free()). Free() runs the destruction steps (Destroy) while the
// object is still whole, so that owner lists and overrides see it intact, and then deletes it. The
// base destructors are protected so that a plain delete of a base pointer does not compile. Derived
// classes put their destruction steps in an override of Destroy() that ends with the inherited
// Destroy(), as a destructor chain would; they keep their own destructors protected too.
//
// List items. A TdvBaseListClass owns the items it holds: AddItem makes the list their owner. An item
// is freed by its list (Clear, merge, the list's own end) or by anyone else through Free(); either way
// it takes itself out of the list on its way out (ItemRemoved is called, CountVisible adjusted), so the
// list never holds a freed item and never frees one twice. Do not free an object from inside a
// handler it raises (OnDestroy excepted: freeing again there does nothing).
//
// A record class and its list:
//
//   class TServer : public TdvBaseClass {
//   public:
//       using TdvBaseClass::TdvBaseClass;
//       std::string Code;
//       bool fromRtcRecord(const TRtcRecord& aRec) override {
//           if (const TRtcRecord* info = aRec.asRecord("r"))
//               RecInfo().fromRtcRecord(*info);
//           if (aRec.Find("c"))
//               SetCode(aRec.asWideString("c"));       // marks changed when different
//           return true;
//       }
//       void toRtcRecord(TRtcRecord& aRec) override {
//           RecInfo().toRtcRecord(aRec.NewRecord("r"));
//           aRec.setWideString("c", Code);
//       }
//       uint32_t GetObjId() const override { return RecInfo().Id(); }
//       void SetObjId(uint32_t aValue) override { RecInfo().SetId(aValue); }
//   protected:
//       ~TServer() override = default;             // freed through Free()
//   };
//
//   class TServers : public TGatewayBaseListClass {
//   public:
//       using TGatewayBaseListClass::TGatewayBaseListClass;
//   protected:
//       ~TServers() override = default;
//       TdvOwned<TdvBaseClass> NewItem() override { return dvNew<TServer>(nullptr); }
//       bool FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) override {
//           const TRtcRecord* info = aRec.asRecord("r");
//           aItem = info && info->asCardinal("i") ? GetFromObjId(info->asCardinal("i")) : nullptr;
//           return aItem != nullptr;
//       }
//       std::string GetObjImageName() const override { return "ServerImage"; }
//       std::string GetObjType() const override { return "Servers"; }
//       void ItemAdded(TdvBaseClass* aItem) override { ... }
//       void ItemChanged(TdvBaseClass* aItem) override { ... }
//       void ItemRemoved(TdvBaseClass* aItem) override { ... }   // the item is still whole here
//   };
//
//   TdvOwned<TServers> servers = dvNew<TServers>(nullptr);
//   servers->SetAsCode(code);   // merge: update what exists, add what is new, free what is gone
//   servers->Items(0)->Free();  // leaves the list by itself (ItemRemoved, CountVisible)
//
// Nothing here locks: one thread at a time.

#include "dvRecord.h"
#include "dvTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Account records carry these as their ordinal numbers.
enum TdvGender : uint8_t { ugMan, ugWoman };
enum TdvUserType : uint8_t { lcutSuperAdmin, lcutAdmin, lcutUser };

// The current local time as days since 30 December 1899.
TDateTime dvNow();

// Root of both hierarchies: the freeing protocol described above.
class TdvObject {
public:
    TdvObject(const TdvObject&) = delete;
    TdvObject& operator=(const TdvObject&) = delete;

    // Runs Destroy, then deletes the object; the object is deleted even when a step raises (the error
    // goes on to the caller). A call while the object is already being freed does nothing.
    void Free();
    bool Freeing() const { return FFreeing; }

protected:
    TdvObject() = default;
    virtual ~TdvObject() = default;
    // The destruction steps that need the whole object. Overrides end with the inherited Destroy.
    virtual void Destroy() {}

private:
    bool FFreeing = false;
};

struct TdvFree {
    void operator()(TdvObject* aObject) const {
        if (aObject)
            aObject->Free();
    }
};

template <class T>
using TdvOwned = std::unique_ptr<T, TdvFree>;

template <class T, class... TArgs>
TdvOwned<T> dvNew(TArgs&&... aArgs) {
    return TdvOwned<T>(new T(std::forward<TArgs>(aArgs)...));
}

// Record id, update serial and the create/update/delete times of a record. Record form: "i" Id,
// "n" IdUpdate, "c" dtCreate, "u" dtUpdate, "d" dtDelete (written only when deleted).
class TdvRecordInfo {
public:
    uint32_t Id() const { return FId; }
    void SetId(uint32_t aValue);
    uint32_t IdUpdate() const { return FIdUpdate; }
    void SetIdUpdate(uint32_t aValue);
    TDateTime dtCreate() const { return FdtCreate; }
    void SetDtCreate(TDateTime aValue);
    TDateTime dtUpdate() const { return FdtUpdate; }
    void SetDtUpdate(TDateTime aValue);
    TDateTime dtDelete() const { return FdtDelete; }
    // Always stores and marks changed.
    void SetDtDelete(TDateTime aValue);

    // dtDelete is not 0. Writing true stamps the current local time; false clears it.
    bool isDeleted() const { return FdtDelete != 0; }
    void SetIsDeleted(bool aValue);

    bool isChanged() const { return FisChanged; }
    void SetIsChanged(bool aValue) { FisChanged = aValue; }

    // Copies Id and the three times through the setters (not IdUpdate).
    void Assign(const TdvRecordInfo& aSource);
    void AssignTo(TdvRecordInfo& aDest) const { aDest.Assign(*this); }

    // Switches aRec to AutoCreate, then writes the keys.
    void toRtcRecord(TRtcRecord& aRec) const;
    // Reads each key that is present and not null; the others keep their values.
    void fromRtcRecord(const TRtcRecord& aRec);

private:
    uint32_t FId = 0;
    TDateTime FdtCreate = 0;
    TDateTime FdtUpdate = 0;
    TDateTime FdtDelete = 0;
    bool FisChanged = false;
    uint32_t FIdUpdate = 0;
};

class TdvAbsClass;
// Notify events of the TdvAbsClass hierarchy; sender is the object raising the event.
using TdvNotifyEvent = std::function<void(TdvAbsClass* aSender)>;

// Change counting and propagation, nestable update brackets, the record-information block.
class TdvAbsClass : public TdvObject {
public:
    explicit TdvAbsClass(TdvAbsClass* aOwner);

    // Changes are propagated to the owner; the owner is not freed by this object.
    TdvAbsClass* Owner() const { return FOwner; }
    virtual void SetOwner(TdvAbsClass* aOwner) { FOwner = aOwner; }

    // Writing false (or anything while destroying) resets the counters and calls DoChangesReset.
    // Writing true counts a change and, outside a bracket, calls DoChanged and marks the owner.
    bool isChanged() const { return FIsChanged; }
    void SetIsChanged(bool aValue);
    int CountChanges() const { return FCountChanges; }

    // Nestable. The outermost UpdateEnd calls DoChanged once when the flag is set and changes were
    // counted inside the bracket. An UpdateEnd without an open bracket does nothing.
    virtual void UpdateBegin();
    virtual void UpdateEnd();
    bool Updating() const { return FUpdateCount != 0; }
    int UpdateCount() const { return FUpdateCount; }

    TdvRecordInfo& RecInfo() { return FRecInfo; }
    const TdvRecordInfo& RecInfo() const { return FRecInfo; }

    bool Destroying() const { return FDestroying; }

    // Raised from the destruction steps (sender = the object); its errors reach whoever freed it.
    TdvNotifyEvent OnDestroy;

protected:
    ~TdvAbsClass() override = default;
    void Destroy() override;

    virtual void DoChanged() {}
    virtual void DoChangesReset() {}
    virtual void DoUpdateBegin() {}
    virtual void DoUpdateEnd() {}

    int OldCountChanges = 0;
    int FCountChanges = 0;
    bool FIsChanged = false;
    bool FDestroying = false;
    int FUpdateCount = 0;
    TdvRecordInfo FRecInfo;

private:
    // Changed through SetOwner only, so that a list item's bookkeeping follows.
    friend class TdvBaseListClass;
    TdvAbsClass* FOwner;
};

class TdvBaseListClass;

// A record-backed object: visibility, record conversion, code and JSON forms. Its owner may be a list
// (TdvBaseListClass), which then hears of its changes, visibility and destruction.
class TdvBaseClass : public TdvAbsClass {
public:
    explicit TdvBaseClass(TdvAbsClass* aOwner);

    // Taking an item away from its list's ownership takes it out of that list first.
    void SetOwner(TdvAbsClass* aOwner) override;
    // The owner when it is a list.
    TdvBaseListClass* OwnerList() const { return FOwnerList; }

    bool Visible() const { return FVisible; }
    void SetVisible(bool aValue);
    // Errors raised by the handler are swallowed.
    TdvNotifyEvent OnVisibleChanged;

    virtual bool fromRtcRecord(const TRtcRecord& aRec) = 0;
    virtual void toRtcRecord(TRtcRecord& aRec) = 0;
    virtual uint32_t GetObjId() const = 0;
    virtual void SetObjId(uint32_t aValue) = 0;
    uint32_t ObjId() const { return GetObjId(); }

    // fromRtcRecord inside an update bracket.
    void LoadFromRecord(const TRtcRecord& aRec);
    // Switches aRec to AutoCreate, then toRtcRecord.
    void SaveToRecord(TRtcRecord& aRec);

    // Code and JSON forms. Writing an empty text or byte array does nothing; a text that does not
    // parse raises ERtcCodeError and leaves the object as it was.
    std::string AsCode();
    void SetAsCode(std::string_view aCode);
    TBytes AsCodeEx();
    void SetAsCodeEx(std::span<const uint8_t> aBytes);
    std::string AsJson();
    void SetAsJson(std::string_view aJson);
    TBytes AsJsonEx();
    void SetAsJsonEx(std::span<const uint8_t> aBytes);

protected:
    ~TdvBaseClass() override;
    void Destroy() override;
    void DoChanged() override;

    bool FVisible = false;

private:
    friend class TdvBaseListClass;
    TdvBaseListClass* FOwnerList = nullptr;
    bool FLinked = false; // held in FOwnerList's items
};

// An ordered list of TdvBaseClass items that it owns and frees itself. Merges arrays of records into
// its items and counts the visible ones.
class TdvBaseListClass : public TdvAbsClass {
public:
    explicit TdvBaseListClass(TdvAbsClass* aOwner);

    int Count() const { return static_cast<int>(FItems.size()); }
    // nullptr outside 0..Count-1.
    TdvBaseClass* Items(int aIndex) const;
    bool Contains(const TdvBaseClass* aItem) const;
    int CountVisible() const { return FCountVisible; }

    // Frees every item from the last to the first (errors swallowed), then CountVisible := 0.
    virtual void Clear();
    // Inside one update bracket: every record of the array goes through AddFromRecord, then every
    // item not named by the array is freed (last to first). Elements that are not records name no
    // item.
    virtual void fromRtcArray(const TRtcArray& aArr);
    // Empties the array, then one record per item in list order.
    virtual void toRtcArray(TRtcArray& aArr);

    // Appends an item not yet in the list and makes the list its owner; ItemAdded follows.
    void AddItem(TdvBaseClass* aItem);
    // Updates the item FindItem finds, or adds a new one (marked changed, owned by the list).
    TdvBaseClass* AddFromRecord(const TRtcRecord& aRec);
    // AddFromRecord of a record code form; nullptr for empty bytes or any error.
    TdvBaseClass* AddFromCodeEx(std::span<const uint8_t> aBytes);
    // The last item whose ObjId equals aObjId, or nullptr.
    TdvBaseClass* GetFromObjId(uint32_t aObjId) const;

    // Calls ItemChanged when aItem is one of the items.
    void NotifyItemChanged(TdvBaseClass* aItem);

protected:
    ~TdvBaseListClass() override;
    void Destroy() override;

    virtual TdvOwned<TdvBaseClass> NewItem() = 0;
    // The existing item that aRec stands for.
    virtual bool FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) = 0;
    // aItem's visibility changed: counts it (nullptr: the count was adjusted already; only for
    // overrides to react).
    virtual void VisibleChanged(TdvBaseClass* aItem);
    virtual std::string GetObjImageName() const = 0;
    virtual std::string GetObjType() const = 0;
    virtual void ItemAdded(TdvBaseClass* aItem) = 0;
    virtual void ItemChanged(TdvBaseClass* aItem) = 0;
    virtual void ItemRemoved(TdvBaseClass* aItem) = 0;

    // Takes aItem out (not freeing it): CountVisible, VisibleChanged(nullptr), ItemRemoved.
    void RemoveItem(TdvBaseClass* aItem);

    int FCountVisible = 0;

private:
    friend class TdvBaseClass;
    bool Holds(const TdvBaseClass* aItem) const { return aItem->FLinked && aItem->FOwnerList == this; }
    void Unlink(TdvBaseClass* aItem);
    void FreeItem(TdvBaseClass* aItem);
    void FreeItemsNotIn(const std::vector<TdvBaseClass*>& aKeep);

    std::vector<TdvBaseClass*> FItems;
};

// A list with an array code form; the gateway object lists derive from it.
class TGatewayBaseListClass : public TdvBaseListClass {
public:
    using TdvBaseListClass::TdvBaseListClass;

    // Writing an empty text or byte array does nothing; a text that does not parse raises
    // ERtcCodeError.
    std::string AsCode();
    void SetAsCode(std::string_view aCode);
    TBytes AsCodeEx();
    void SetAsCodeEx(std::span<const uint8_t> aBytes);

    std::string ObjImageName() const { return GetObjImageName(); }
    std::string ObjType() const { return GetObjType(); }

protected:
    ~TGatewayBaseListClass() override = default;
};

class TdvBaseObject;
// Notify events of the TdvBaseObject hierarchy.
using TdvObjectNotifyEvent = std::function<void(TdvBaseObject* aSender)>;

// Lock and update depths, and a snapshot (OldValues, code form) of the state last applied.
class TdvBaseObject : public TdvObject {
public:
    explicit TdvBaseObject(TdvBaseObject* aOwner);

    // Code form of the object as last applied by ApplyChanges.
    std::string OldValues;
    // Free slot for the user interface; never touched by the object.
    void* UI_Data = nullptr;
    // Raised by NotifyChange (sender = the object), without protection.
    TdvObjectNotifyEvent OnChange;
    // Raised once on the way out; errors raised by the handler are swallowed.
    TdvObjectNotifyEvent OnDestroy;

    TdvBaseObject* Owner() const { return FOwner; }
    void SetOwner(TdvBaseObject* aOwner) { FOwner = aOwner; }
    bool isDestroying() const { return FisDestroying; }
    bool isChanged() const { return FisChanged; }
    void SetIsChanged(bool aValue) { FisChanged = aValue; }
    bool isNew() const { return FisNew; }
    void SetIsNew(bool aValue) { FisNew = aValue; }

    // Own depth above 0, else the owner's answer.
    bool isLocked() const;
    bool isUpdating() const;
    int CountLock() const { return FCountLock; }
    int CountUpdate() const { return FCountUpdate; }

    // Reading: WriteRecord into a new record. Writing: an empty text does nothing; otherwise the text
    // is read inside an update bracket, any error swallowed (what was read stays), then DoCheckChanged.
    // AsCodeEx write reads an empty record for empty bytes.
    std::string AsCode();
    void SetAsCode(std::string_view aCode);
    TBytes AsCodeEx();
    void SetAsCodeEx(std::span<const uint8_t> aBytes);
    std::string AsJSON();
    void SetAsJSON(std::string_view aJson);

    // Takes the current code form as the applied state; see the source for the steps.
    virtual void ApplyChanges(bool triggerChange);
    virtual void Lock();
    // Never below 0.
    virtual void Unlock();
    virtual void UpdateBegin();
    // At depth 0: DoCheckChanged when aCheckChanged, else only CheckChanged.
    virtual void UpdateEnd(bool aCheckChanged);
    // Sets isChanged when the code form differs from OldValues; returns isChanged.
    virtual bool CheckChanged();
    // ReadRecord inside an update bracket that ends with DoCheckChanged.
    virtual void FromRtcRecord(const TRtcRecord& aRec);
    // Switches aRec to AutoCreate, then WriteRecord.
    virtual void ToRtcRecord(TRtcRecord& aRec);

    // Nothing while updating; else DoNotifyChange, then OnChange.
    void NotifyChange();

protected:
    ~TdvBaseObject() override = default;
    void Destroy() override;

    virtual void DoCheckChanged();
    virtual void DoDestroy();
    virtual void ReadRecord(const TRtcRecord& aRec) = 0;
    virtual void WriteRecord(TRtcRecord& aRec) = 0;
    virtual void DoApplyChanges(bool /*triggerChange*/) {}
    virtual void DoNotifyChange() {}

private:
    void ReadQuietly(const TRtcRecord& aRec);

    bool FisChanged = false;
    TdvBaseObject* FOwner;
    bool FisNew = false;
    bool FisDestroying = false;
    int FCountLock = 0;
    int FCountUpdate = 0;
};
