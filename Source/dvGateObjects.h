#pragma once
// The gateway directory: the client-side picture of what the gateway knows. Connections, devices,
// device groups and users are record-backed objects (TGatewayAbsObject and descendants); four typed
// lists hold them and can be linked to one another (TGatewayObjects); a membership list
// (TGatewayObjectList) names directory objects by class name and id and tracks added and removed
// members.
//
// Objects follow the freeing rule of dvClasses.h: created with new (dvNew), freed through Free(); a
// list owns its items and an item freed by anyone leaves its list. Whoever must hold on to a
// directory object it does not own keeps a TdvWeakRef: it reads nullptr once the object is on its way
// out, so nothing is left pointing at a freed object.

#include "dvClasses.h"

#include <cstdint>
#include <memory>
#include <string>

// What happened to a directory object; events carry it.
enum TGatewayObjectAction : uint8_t {
    gateObjAct_Add,
    gateObjAct_Change,
    gateObjAct_Status,
    gateObjAct_Select,
    gateObjAct_Unselect,
    gateObjAct_Login,
    gateObjAct_Logout,
    gateObjAct_Remove,
    gateObjAct_SaveToDB,
    gateObjAct_DeleteFromDB,
};

// Image names of the GUI image lists: "GateObjectImg_" + aName, "DeviceTypeImg_" + aName,
// "GlobalImg_" + aName.
std::string GateObjectImageName(const std::string& aName);
std::string DeviceTypeImageName(const std::string& aName);
std::string GlobalImageName(const std::string& aName);

// Tells holders of a TdvWeakRef whether the object is still there. An object ends its liveness on
// the way out, before anything else of its destruction runs.
class TdvLiveness {
public:
    std::weak_ptr<const void> Token() const { return FToken; }
    bool Alive() const { return FToken != nullptr; }
    void End() { FToken.reset(); }

private:
    std::shared_ptr<const void> FToken = std::make_shared<char>();
};

// A pointer to an object this holder does not own; nullptr once the object has started to go.
// T provides Liveness(). One thread at a time, like the objects themselves.
template <class T>
class TdvWeakRef {
public:
    TdvWeakRef() = default;
    TdvWeakRef(T* aObject) : FObject(aObject), FAlive(aObject ? aObject->Liveness().Token() : TToken()) {}

    T* Get() const { return FAlive.expired() ? nullptr : FObject; }
    explicit operator bool() const { return Get() != nullptr; }
    T* operator->() const { return Get(); }
    bool operator==(const TdvWeakRef& aOther) const { return Get() == aOther.Get(); }

private:
    using TToken = std::weak_ptr<const void>;
    T* FObject = nullptr;
    TToken FAlive;
};

// Base of every directory object: its record id is its ObjId; display text, type and image name for
// the screens; the class name by which membership lists name it.
class TGatewayAbsObject : public TdvBaseClass {
public:
    explicit TGatewayAbsObject(TdvAbsClass* aOwner);

    uint32_t GetObjId() const override { return RecInfo().Id(); }
    void SetObjId(uint32_t aValue) override { RecInfo().SetId(aValue); }

    // RecInfo's dtDelete is not 0. Writing false clears it; true stamps the current time unless it is
    // deleted already. Either way, once the record information counts as changed, the object is marked
    // changed (outside update brackets).
    bool isDeleted() const { return RecInfo().isDeleted(); }
    void SetIsDeleted(bool aValue);

    std::string DisplayText() const { return GetDisplayText(); }
    std::string ObjType() const { return GetObjType(); }
    std::string ObjImageName() const { return GetObjImageName(); }
    // The class name membership lists carry ("TGatewayObjectDevice").
    virtual std::string ClassName() const = 0;

    const TdvLiveness& Liveness() const { return FLiveness; }

protected:
    ~TGatewayAbsObject() override = default;
    void Destroy() override;

    virtual std::string GetDisplayText() const = 0;
    virtual std::string GetObjType() const = 0;
    virtual std::string GetObjImageName() const = 0;

private:
    TdvLiveness FLiveness;
};

// Base of the connection, device and user objects: anything that can be a list member or a target.
// They share the online state and its two events, which the directory lists use for their counters.
class TGatewayBaseObject : public TGatewayAbsObject {
public:
    using TGatewayAbsObject::TGatewayAbsObject;

    bool Online() const { return FOnline; }
    // An unchanged value does nothing. Otherwise stored; going online undeletes the record
    // information; the object is marked changed; then OnLogin or OnLogout (errors swallowed).
    virtual void SetOnline(bool aValue);

    // Raised when Online becomes true / false (sender = the object). A directory list sets both on
    // the items it holds.
    TdvNotifyEvent OnLogin;
    TdvNotifyEvent OnLogout;

protected:
    ~TGatewayBaseObject() override = default;

    bool FOnline = false;
};
