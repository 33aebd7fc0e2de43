#include "dvGateObjects.h"
#include "dvGateConnection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TLog = std::vector<std::string>;

// A directory object that counts its change notifications.
class TTestObject : public TGatewayBaseObject {
public:
    using TGatewayBaseObject::TGatewayBaseObject;
    int Changed = 0;

    bool fromRtcRecord(const TRtcRecord&) override { return true; }
    void toRtcRecord(TRtcRecord&) override {}
    std::string ClassName() const override { return "TTestObject"; }

protected:
    ~TTestObject() override = default;
    void DoChanged() override {
        ++Changed;
        TGatewayBaseObject::DoChanged();
    }
    std::string GetDisplayText() const override { return "test"; }
    std::string GetObjType() const override { return "Deneme"; }
    std::string GetObjImageName() const override { return GateObjectImageName("Test"); }
};

TEST(GatewayAbsObject, ObjIdIsTheRecordId) {
    auto object = dvNew<TTestObject>(nullptr);
    object->SetObjId(42);
    EXPECT_EQ(object->RecInfo().Id(), 42u);
    EXPECT_EQ(object->ObjId(), 42u);
    EXPECT_EQ(object->ObjImageName(), "GateObjectImg_Test");
}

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

TEST(GatewayAbsObject, DeletingInsideABracketReportsAtItsEnd) {
    auto object = dvNew<TTestObject>(nullptr);
    object->UpdateBegin();
    object->SetIsDeleted(true);
    EXPECT_FALSE(object->isChanged());
    object->SetIsChanged(true);
    object->UpdateEnd();
    EXPECT_EQ(object->Changed, 1);
}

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

TEST(GatewayWeakRef, ReadsNullOnceTheObjectGoes) {
    auto object = dvNew<TTestObject>(nullptr);
    TdvWeakRef<TGatewayAbsObject> ref(object.get());
    TGatewayAbsObject* seenDuringDestroy = object.get();
    object->OnDestroy = [&](TdvAbsClass*) { seenDuringDestroy = ref.Get(); };
    EXPECT_EQ(ref.Get(), object.get());
    object.reset();
    EXPECT_EQ(seenDuringDestroy, nullptr);
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_FALSE(TdvWeakRef<TGatewayAbsObject>().Get());
}

} // namespace
