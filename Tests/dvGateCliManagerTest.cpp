// The client-side module manager: connection status, send operations, GUI requests sent, answered
// and received, package routing, the module-item commands from the service.

#include "dvGateModuleFixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// ---- connection status -------------------------------------------------------------------------

struct TStatusCase {
    // Label streamed after each failed expectation, so the failing row of the table can be found.
    const char* Name;
    // Statuses passed to SetConnStatus one after another on a fresh manager; an empty list checks
    // the starting state.
    std::vector<TGateModuleManagerCliStatus> Calls;
    // Expected ConnStatus after the last call.
    TGateModuleManagerCliStatus Final;
    // Expected ConnectionTry. The rows show it counts repeats of an error status: three
    // manager_ConnectionError calls give 2, because the first is a change and only the two repeats
    // count. Going online sets it back to 0.
    int ConnectionTry;
    // Expected size of StatusChanges, that is, how many calls got through. A repeated error status
    // still counts; a repeated manager_Connecting does not.
    size_t Notifications;
    // Expected Online(); only the rows that end in manager_Online expect true.
    bool Online;
};

// Each row runs on its own manager, so no count or status leaks between cases. Worked through the
// row "going online resets the tries": ConnectionError is a change (1 notification), the repeat
// adds a try (tries 1, 2 notifications), Login is a change (3), and Online is a change that resets
// the tries (4 notifications, tries 0).
TEST(ManagerConnStatusTest, Transitions) {
    const TStatusCase cases[] = {
        {"starts not ready", {}, manager_NotReady, 0, 0, false},
        {"repeated error counts tries",
         {manager_ConnectionError, manager_ConnectionError, manager_ConnectionError},
         manager_ConnectionError,
         2,
         3,
         false},
        {"repeated error state counts tries", {manager_Error, manager_Error}, manager_Error, 1, 2, false},
        {"same status below error is ignored",
         {manager_Connecting, manager_Connecting},
         manager_Connecting,
         0,
         1,
         false},
        {"login while online is ignored",
         {manager_Login, manager_Starting, manager_Online, manager_Login},
         manager_Online,
         0,
         3,
         true},
        {"login while starting is ignored",
         {manager_Login, manager_Starting, manager_Login},
         manager_Starting,
         0,
         2,
         false},
        {"going online resets the tries",
         {manager_ConnectionError, manager_ConnectionError, manager_Login, manager_Online},
         manager_Online,
         0,
         4,
         true},
        {"going offline leaves online",
         {manager_Online, manager_Disconnected},
         manager_Disconnected,
         0,
         2,
         false},
        {"error keeps counting from a changed status",
         {manager_Online, manager_ConnectionError, manager_ConnectionError},
         manager_ConnectionError,
         1,
         3,
         false},
    };
    for (const TStatusCase& c : cases) {
        // A new manager for each row; its StatusChanges list holds every status change that was
        // not ignored.
        TTestModuleManager manager;
        for (TGateModuleManagerCliStatus status : c.Calls)
            manager.SetConnStatus(status);
        EXPECT_EQ(manager.ConnStatus(), c.Final) << c.Name;
        EXPECT_EQ(manager.ConnectionTry(), c.ConnectionTry) << c.Name;
        // Shows which calls are dropped: a same-status call below the error statuses and a Login
        // while Starting or Online add no entry.
        EXPECT_EQ(manager.StatusChanges.size(), c.Notifications) << c.Name;
        EXPECT_EQ(manager.Online(), c.Online) << c.Name;
    }
}

// ---- send operations ---------------------------------------------------------------------------

TEST(ManagerSendTest, OnlyWithAClientWhileLoggingInStartingOrOnline) {
    // Walks the integer range manager_NotReady..manager_Error and casts each value back to a
    // status. Each status is crossed with a client attached or not.
    for (int status = manager_NotReady; status <= manager_Error; ++status) {
        for (bool attached : {false, true}) {
            TTestModuleManager manager;
            // FakeAttached decides whether the manager has a client; with false every send must
            // fail, whatever the status.
            manager.FakeAttached = attached;
            manager.SetConnStatus(static_cast<TGateModuleManagerCliStatus>(status));
            // The rule under test: a send goes through only with a client and in Login, Starting
            // or Online. Connecting, the error states and the rest refuse it.
            bool allowed = attached && (status == manager_Login || status == manager_Starting ||
                                        status == manager_Online);
            // Command 8 with no data. A refused send returns false and leaves Sent empty, so the
            // refusal happens before anything is recorded.
            EXPECT_EQ(manager.SendDataToServer(8), allowed) << status << attached;
            EXPECT_EQ(manager.Sent.size(), allowed ? 1u : 0u) << status << attached;
        }
    }
}

// Each of the six send forms is called once, and the recorded packages are compared position by
// position with the table below.
TEST(ManagerSendTest, EachOperationPassesItsPackageOn) {
    TTestModuleManager manager;
    // Online, the state in which all the sends below are expected to succeed.
    manager.SetConnStatus(manager_Online);
    const TBytes data{1, 2, 3};
    EXPECT_TRUE(manager.SendDataToServer(8));
    EXPECT_TRUE(manager.SendDataToServer(9, data));
    EXPECT_TRUE(manager.SendModuleData(4, 100, 200));
    EXPECT_TRUE(manager.SendModuleData(4, 100, 201, data));
    EXPECT_TRUE(manager.SendModuleItemData(4, 5, 100, 300));
    EXPECT_TRUE(manager.SendModuleItemData(4, 5, 100, 301, data));
    // What each recorded package should carry: the kind chosen by the overload, module and item
    // ids (0 where the overload takes none), the target UID, the command and whether a data part
    // was given.
    struct TExpect {
        TGatePackageType Kind;
        uint32_t Module, Item, Target;
        uint16_t Command;
        bool HasData;
    };
    // Server forms leave module, item and target at 0, and module forms leave the item at 0. The
    // overloads with data give the *Data kind; the others give the *Command kind.
    const TExpect expected[] = {
        {TGatePackageType::gatePackageServerCommand, 0, 0, 0, 8, false},
        {TGatePackageType::gatePackageServerData, 0, 0, 0, 9, true},
        {TGatePackageType::gatePackageModuleCommand, 4, 0, 100, 200, false},
        {TGatePackageType::gatePackageModuleData, 4, 0, 100, 201, true},
        {TGatePackageType::gatePackageModuleItemCommand, 4, 5, 100, 300, false},
        {TGatePackageType::gatePackageModuleItemData, 4, 5, 100, 301, true},
    };
    ASSERT_EQ(manager.Sent.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const TSentPackage& sent = manager.Sent[i];
        EXPECT_EQ(sent.Kind, expected[i].Kind) << i;
        EXPECT_EQ(sent.ModuleID, expected[i].Module) << i;
        EXPECT_EQ(sent.ModuleItemID, expected[i].Item) << i;
        EXPECT_EQ(sent.TargetUID, expected[i].Target) << i;
        EXPECT_EQ(sent.Command, expected[i].Command) << i;
        EXPECT_EQ(sent.HasData, expected[i].HasData) << i;
        // A form without data must record an empty byte list rather than data from another
        // package.
        EXPECT_EQ(sent.Data, expected[i].HasData ? data : TBytes()) << i;
    }
}

// ---- GUI requests created and sent ---------------------------------------------------------------

TEST(GUIRequestListTest, UnnamedRequestsGetDistinctNamesAndConsecutiveIds) {
    TTestModuleManager manager;
    // Empty names on the same command, so the manager has to make up a name for each request.
    TGateCli_ModuleGUIRequest* a = manager.GUIRequestCreate("", 600);
    TGateCli_ModuleGUIRequest* b = manager.GUIRequestCreate("", 600);
    ASSERT_NE(a, b);
    // Generated names have the form gui_request_<number>; the number is captured so its range can
    // be checked.
    const std::regex pattern("gui_request_([0-9]+)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(a->RequestName(), match, pattern)) << a->RequestName();
    // The generated number stays at or below 65534.
    EXPECT_LE(std::stoi(match[1]), 65534);
    ASSERT_TRUE(std::regex_match(b->RequestName(), pattern)) << b->RequestName();
    EXPECT_NE(a->RequestName(), b->RequestName());
    // Ids are handed out in sequence, so the second request's id is the first's plus one.
    EXPECT_EQ(b->Id(), a->Id() + 1);
    // A created request stays in guiRequestPreparing until it is sent.
    EXPECT_EQ(a->Status(), guiRequestPreparing);
    // Both requests are listed as sent from the moment they are created, before any
    // GUIRequestSend.
    EXPECT_EQ(manager.RequestsSended().Count(), 2);
}

// Names are lower-cased on creation and lookups ignore case. A request is reused only when both
// name and command match, and once the request is freed its name can be used for a new one.
TEST(GUIRequestListTest, ANamedRequestIsFoundAgainWhileItLives) {
    TTestModuleManager manager;
    TGateCli_ModuleGUIRequest* a = manager.GUIRequestCreate("Customer_Check", 600);
    EXPECT_EQ(a->RequestName(), "customer_check");
    // Same name in other case and the same command return the existing object instead of a new
    // one.
    EXPECT_EQ(manager.GUIRequestCreate("CUSTOMER_CHECK", 600), a);
    // Command 601 differs, so this creates a second request although the name matches.
    EXPECT_NE(manager.GUIRequestCreate("customer_check", 601), a); // another command
    EXPECT_EQ(manager.RequestsSended().GetFromName("Customer_check"), a);
    EXPECT_EQ(manager.RequestsSended().GetFromId(a->Id()), a);
    // Freeing removes the request from the list, so the next create with this name and command
    // builds a new one.
    a->Free();
    TGateCli_ModuleGUIRequest* again = manager.GUIRequestCreate("customer_check", 600);
    EXPECT_NE(again->Id(), 0u);
    // The count is 2: the request on command 601 and the new one. The freed request is gone.
    EXPECT_EQ(manager.RequestsSended().Count(), 2);
}

// Records every status a request reports and whether it was freed.
struct TStatusLog {
    // Every status passed to OnStatus, in the order reported.
    std::vector<TGateGUIRequestStatus> Statuses;
    // Set by OnDestroy, so a test can see that the request was freed without touching the freed
    // pointer.
    bool Freed = false;

    // Replaces both callbacks on the request, so it has to be called before the steps whose events
    // are to be recorded.
    void Watch(TGateCli_ModuleGUIRequest* aRequest) {
        aRequest->OnStatus = [this](TGateCli_ModuleGUIRequest* r) { Statuses.push_back(r->Status()); };
        aRequest->OnDestroy = [this](TdvAbsClass*) { Freed = true; };
    }
};

class GUIRequestLifecycleTest : public ::testing::Test {
protected:
    TStatusLog Log, Answered; // outlive the manager: its requests report on their way out
    TTestModuleManager Manager;

    // Every test of this fixture starts Online, so sends are allowed unless a test changes the
    // status.
    void SetUp() override { Manager.SetConnStatus(manager_Online); }

    // Creates a request on command 600 and puts one field in its data. The log is started before
    // sending so the Sending status is caught, then the request is sent.
    TGateCli_ModuleGUIRequest* SendOne(const std::string& aName = "question") {
        TGateCli_ModuleGUIRequest* request = Manager.GUIRequestCreate(aName, 600);
        request->Data().setString("user_mail", "a@b.c");
        Log.Watch(request);
        Manager.GUIRequestSend(request);
        return request;
    }

    // Builds the coded record that RequestAnswered takes as its response, with one integer field.
    static TBytes ResponseCode(const std::string& aKey, int aValue) {
        TRtcRecord rec;
        rec.setInteger(aKey, aValue);
        return rec.toCodeEx();
    }
};

// The full path of a sent request. Sending reports Sending and then WaitingForResponse,
// RequestIdGateway attaches the gateway's number, and a final answer reports its status and frees
// the request.
TEST_F(GUIRequestLifecycleTest, SentAcknowledgedAnsweredFinalAndFreed) {
    TGateCli_ModuleGUIRequest* request = SendOne();
    uint32_t id = request->Id();
    // GUIRequestSend reports both statuses before it returns.
    EXPECT_EQ(Log.Statuses, (std::vector{guiRequestSending, guiRequestWaitingForResponse}));
    ASSERT_EQ(Manager.Sent.size(), 1u);
    EXPECT_EQ(Manager.Sent[0].Kind, TGatePackageType::gatePackageServerData);
    EXPECT_EQ(Manager.Sent[0].Command, GATE_CMD_GUI_REQUEST);
    // The payload is the request's code form, deflated.
    TdvOwned<TGateCli_ModuleGUIRequest> wire(new TGateCli_ModuleGUIRequest(nullptr));
    // Decompresses the recorded payload and reads it into a detached request, which must give back
    // the same id and data field.
    wire->SetAsCodeEx(dvZDecompress(Manager.Sent[0].Data));
    EXPECT_EQ(wire->Id(), id);
    EXPECT_EQ(wire->Data().asString("user_mail"), "a@b.c");

    Manager.GUIRequestSend(request); // already sent: nothing
    EXPECT_EQ(Manager.Sent.size(), 1u);

    // Links the client id to the gateway's number 4242; answers are then looked up by 4242, not by
    // the client id.
    Manager.RequestIdGateway(id, 4242);
    EXPECT_EQ(request->IdGateway(), 4242u);

    // Accepted is a final status: the request reports it, is freed and leaves the sent list.
    Manager.RequestAnswered(4242, guiRequestAccepted, 0, ResponseCode("error", 0));
    EXPECT_EQ(Log.Statuses.size(), 3u);
    EXPECT_EQ(Log.Statuses.back(), guiRequestAccepted);
    EXPECT_TRUE(Log.Freed);
    EXPECT_EQ(Manager.RequestsSended().Count(), 0);

    Manager.RequestAnswered(4242, guiRequestAccepted, 0, {}); // finds nothing any more
    EXPECT_EQ(Log.Statuses.size(), 3u);
}

// A non-final status such as Working keeps the request listed. The error code and parsed response
// are stored before OnStatus fires, and a later answer with the same status fires no event.
TEST_F(GUIRequestLifecycleTest, AnOpenAnswerKeepsTheRequestWithItsResponse) {
    TGateCli_ModuleGUIRequest* request = SendOne();
    Manager.RequestIdGateway(request->Id(), 7);
    // Replaces the log's handler for this test, so the fields can be checked at the moment the
    // status is reported.
    request->OnStatus = [this](TGateCli_ModuleGUIRequest* r) {
        // The response and error code are in place when the status is reported.
        if (r->Status() == guiRequestWorking) {
            EXPECT_EQ(r->ErrorCode(), 1003);
            EXPECT_EQ(r->ResponseData().asInteger("step"), 2);
        }
        Answered.Statuses.push_back(r->Status());
    };
    // Working, error code 1003, and a response record with step = 2.
    Manager.RequestAnswered(7, guiRequestWorking, 1003, ResponseCode("step", 2));
    EXPECT_EQ(Answered.Statuses, (std::vector{guiRequestWorking}));
    EXPECT_TRUE(Manager.RequestsSended().Contains(request));

    Manager.RequestAnswered(7, guiRequestWorking, 1003, {'x'}); // a response that does not parse
    // The response that does not parse clears the earlier record instead of keeping step = 2, and
    // the data stays auto-creating.
    EXPECT_EQ(request->ResponseData().FieldCount(), 0u);
    EXPECT_TRUE(request->ResponseData().AutoCreate());
    EXPECT_EQ(Answered.Statuses.size(), 1u); // same status: no event
    // Removes this test's handler before teardown, when the manager cancels the still-open request
    // and would report that status.
    request->OnStatus = nullptr;
}

// Three ways a send can fail: a connection status that refuses sends, the client returning false,
// or the client throwing. Each one ends in Sending then Aborted, and the request is freed.
TEST_F(GUIRequestLifecycleTest, RefusedSendAbortsAndFrees) {
    // Disconnected refuses sends, as the send test above shows.
    Manager.SetConnStatus(manager_Disconnected);
    SendOne();
    EXPECT_EQ(Log.Statuses, (std::vector{guiRequestSending, guiRequestAborted}));
    EXPECT_TRUE(Log.Freed);
    EXPECT_EQ(Manager.RequestsSended().Count(), 0);
    // Nothing reaches Sent, because the status check refuses the send before a package is
    // recorded.
    EXPECT_TRUE(Manager.Sent.empty());

    Manager.SetConnStatus(manager_Online);
    Manager.SendResult = false; // the client refuses
    TStatusLog refused;
    // A fresh log, because the first request's log already holds that request's statuses.
    TGateCli_ModuleGUIRequest* request = Manager.GUIRequestCreate("x", 1);
    refused.Watch(request);
    Manager.GUIRequestSend(request);
    EXPECT_EQ(refused.Statuses, (std::vector{guiRequestSending, guiRequestAborted}));
    EXPECT_TRUE(refused.Freed);

    // A request the client cannot carry ends instead of waiting in guiRequestSending for ever.
    Manager.SendThrows = true;
    TStatusLog tooLarge;
    request = Manager.GUIRequestCreate("y", 1);
    tooLarge.Watch(request);
    Manager.GUIRequestSend(request);
    EXPECT_EQ(tooLarge.Statuses, (std::vector{guiRequestSending, guiRequestAborted}));
    EXPECT_TRUE(tooLarge.Freed);
}

// Answers and id links whose numbers match no request are dropped without touching the waiting
// one.
TEST_F(GUIRequestLifecycleTest, AnswersThatNameNoRequestChangeNothing) {
    TGateCli_ModuleGUIRequest* request = SendOne(); // not acknowledged: IdGateway 0
    Manager.RequestAnswered(999, guiRequestAccepted, 0, {});
    // Gateway number 0 is the unset value: the waiting request still has IdGateway 0, but an
    // answer for 0 must not match it.
    Manager.RequestAnswered(0, guiRequestAccepted, 0, {});
    // A client id that no request has, so the gateway number is applied to nothing.
    Manager.RequestIdGateway(request->Id() + 1000, 5);
    EXPECT_EQ(request->Status(), guiRequestWaitingForResponse);
    EXPECT_EQ(request->IdGateway(), 0u);
    EXPECT_FALSE(Log.Freed);
}

// Status 200 is not a known status; the manager ends the request as Rejected and frees it.
TEST_F(GUIRequestLifecycleTest, AnUnknownStatusEndsTheRequestAsRejected) {
    TGateCli_ModuleGUIRequest* request = SendOne();
    Manager.RequestIdGateway(request->Id(), 8);
    Manager.RequestAnswered(8, 200, 0, {});
    EXPECT_EQ(Log.Statuses.back(), guiRequestRejected);
    EXPECT_TRUE(Log.Freed);
}

// Destroying the manager cancels every request still open, in the sent and the received list
// alike, and frees them. A request already in a final status is freed without another report.
TEST_F(GUIRequestLifecycleTest, OpenRequestsAreCancelledWhenTheManagerGoes) {
    TStatusLog a, b, c;
    {
        TTestModuleManager manager;
        a.Watch(manager.GUIRequestCreate("a", 1));
        // Added to the received list directly, so both lists are covered by the cancellation.
        b.Watch(manager.RequestsReceived().Add(false, 0, 0, "b", nullptr, 1));
        TGateCli_ModuleGUIRequest* done = manager.GUIRequestCreate("c", 1);
        done->SetStatus(guiRequestAccepted); // final already: no second report
        // Watched only after the status change, so any entry in c could only come from the
        // teardown.
        c.Watch(done);
    }
    EXPECT_EQ(a.Statuses, (std::vector{guiRequestCancelled}));
    EXPECT_EQ(b.Statuses, (std::vector{guiRequestCancelled}));
    EXPECT_TRUE(a.Freed);
    EXPECT_TRUE(c.Statuses.empty());
    EXPECT_TRUE(c.Freed);
}

// The response to a received request starts with a 12-byte head: the gateway number, the status
// and the error code, four bytes each as read by Bytes2Int. The compressed record follows.
TEST_F(GUIRequestLifecycleTest, ResponseCarriesNumberStatusErrorAndDeflatedRecord) {
    TGateCli_ModuleGUIRequest* request = Manager.RequestsReceived().Add(false, 0, 0, "in", nullptr, 5);
    // A different byte in each position, so a wrong offset or byte order in the head shows up.
    request->SetIdGateway(0x01020304);
    // -2 goes out as the unsigned 0xFFFFFFFE, as the check at offset 8 expects.
    request->SetErrorCode(-2);
    request->ResponseData().setString("answer", "yes");
    Log.Watch(request);
    // Accepted is final, so sending it also reports the status and frees the request.
    Manager.GUIRequestSendResponse(request, guiRequestAccepted);
    EXPECT_EQ(Log.Statuses, (std::vector{guiRequestAccepted}));
    EXPECT_TRUE(Log.Freed);
    ASSERT_EQ(Manager.Sent.size(), 1u);
    const TBytes& payload = Manager.Sent[0].Data;
    EXPECT_EQ(Manager.Sent[0].Command, GATE_CMD_GUI_REQUEST_RESPONSE);
    ASSERT_GT(payload.size(), 12u);
    EXPECT_EQ(Bytes2Int(payload, 0), 0x01020304u);
    EXPECT_EQ(Bytes2Int(payload, 4), unsigned(guiRequestAccepted));
    EXPECT_EQ(Bytes2Int(payload, 8), 0xFFFFFFFEu);
    // Everything after the 12-byte head is the record, zlib-compressed.
    TBytes response = dvZDecompress(std::span(payload).subspan(12));
    EXPECT_EQ(TRtcRecord::FromCode(std::string(response.begin(), response.end())).asString("answer"), "yes");
}

// With the client refusing, even a non-final status such as Working ends as Aborted, and the
// request is freed.
TEST_F(GUIRequestLifecycleTest, RefusedResponseAborts) {
    Manager.SendResult = false;
    TGateCli_ModuleGUIRequest* request = Manager.RequestsReceived().Add(false, 0, 0, "in", nullptr, 5);
    Log.Watch(request);
    Manager.GUIRequestSendResponse(request, guiRequestWorking);
    EXPECT_EQ(Log.Statuses, (std::vector{guiRequestWorking, guiRequestAborted}));
    EXPECT_TRUE(Log.Freed);
}

// ---- GUI requests received from the service ------------------------------------------------------

class ReceivedRequestTest : public GUIRequestLifecycleTest {
protected:
    // A module on the manager under id 7. Received requests naming module 7 reach it; others find
    // no module.
    TTestModule Module{&Manager, 7};

    // Builds the record a received request arrives as. The gateway number key is left out when the
    // number is 0, so a test can match by name and command instead.
    static TBytes RequestCode(uint32_t aIdGateway, uint32_t aModule, const std::string& aName, int aCmd) {
        TRtcRecord rec;
        if (aIdGateway)
            rec.setCardinal("ig", aIdGateway);
        rec.setCardinal("i", 4000000000u); // the sender's number, never this client's
        rec.setCardinal("m", aModule);
        rec.setCardinal("mi", 0);
        rec.setBoolean("g", false);
        rec.setString("n", aName);
        rec.setInteger("c", aCmd);
        return rec.toCodeEx();
    }
};

// A request for module 0 finds no module. It is listed as received in WaitingForResponse, keeps
// the gateway number and the lower-cased name, gets an id of its own, and nothing is sent back.
TEST_F(ReceivedRequestTest, WithoutAModuleTheRequestWaitsUnanswered) {
    Manager.RequestReceived(RequestCode(31, 0, "Ask", 600));
    ASSERT_EQ(Manager.RequestsReceived().Count(), 1);
    TGateCli_ModuleGUIRequest* request = Manager.RequestsReceived().Items(0);
    EXPECT_TRUE(request->isReceived());
    EXPECT_EQ(request->Status(), guiRequestWaitingForResponse);
    EXPECT_EQ(request->IdGateway(), 31u);
    EXPECT_EQ(request->RequestName(), "ask");
    EXPECT_NE(request->Id(), 4000000000u); // its own number
    EXPECT_TRUE(Manager.Sent.empty());

    // The same request again, by its gateway number or by what it asks, is the same object, and
    // the record is copied into it.
    uint32_t id = request->Id();
    // No gateway number, but the name (in any case) and the command match the listed request, so
    // it is the same object.
    Manager.RequestReceived(RequestCode(0, 0, "ASK", 600));
    // Gateway number 31 matches although name and command differ, and the new record overwrites
    // those fields.
    Manager.RequestReceived(RequestCode(31, 0, "other", 1));
    ASSERT_EQ(Manager.RequestsReceived().Count(), 1);
    EXPECT_EQ(request->Id(), id);
    EXPECT_EQ(request->RequestName(), "other");
    EXPECT_EQ(request->Cmd(), 1);

    // A new gateway number with a name not yet listed makes a second entry.
    Manager.RequestReceived(RequestCode(32, 0, "new", 600));
    EXPECT_EQ(Manager.RequestsReceived().Count(), 2);
}

TEST_F(ReceivedRequestTest, AModuleThatLeavesItOpenGetsItAcceptedAtOnce) {
    // Module 7 gets the request. When the module leaves it open, the manager answers Accepted
    // itself, which sends the response and frees the request.
    Manager.RequestReceived(RequestCode(40, 7, "work", 30));
    ASSERT_EQ(Module.ReceivedIds.size(), 1u);
    EXPECT_EQ(Manager.RequestsReceived().Count(), 0); // answered with a final status: freed
    ASSERT_EQ(Manager.Sent.size(), 1u);
    EXPECT_EQ(Manager.Sent[0].Command, GATE_CMD_GUI_REQUEST_RESPONSE);
    // The response head starts with gateway number 40, then the Accepted status.
    EXPECT_EQ(Bytes2Int(Manager.Sent[0].Data, 0), 40u);
    EXPECT_EQ(Bytes2Int(Manager.Sent[0].Data, 4), unsigned(guiRequestAccepted));
}

TEST_F(ReceivedRequestTest, AModuleThatEndsItLeavesNothingToAnswer) {
    // raReject makes the test module end the request inside its callback; the manager then sends
    // nothing and keeps nothing.
    Module.OnReceived = TReceivedAction::raReject;
    Manager.RequestReceived(RequestCode(41, 7, "work", 30));
    EXPECT_EQ(Module.ReceivedIds.size(), 1u);
    EXPECT_EQ(Manager.RequestsReceived().Count(), 0);
    EXPECT_TRUE(Manager.Sent.empty());
}

TEST_F(ReceivedRequestTest, UnreadableRecordsAddNothing) {
    // Bytes that do not parse as a record give nullptr and no entry.
    EXPECT_EQ(Manager.RequestsReceived().Add(TBytes{'n', 'o'}), nullptr);
    EXPECT_EQ(Manager.RequestsReceived().Count(), 0);
}

TEST_F(ReceivedRequestTest, AnAnswerToAReceivedRequestReachesItsModule) {
    Manager.SetConnStatus(manager_Disconnected); // the acceptance cannot go out: aborted, freed
    Manager.RequestReceived(RequestCode(42, 7, "x", 1));
    EXPECT_EQ(Manager.RequestsReceived().Count(), 0);

    Manager.SetConnStatus(manager_Online);
    // A request created through the module carries the module's id, so the answer to it is passed
    // to that module.
    TGateCli_ModuleGUIRequest* sent = Module.GUIRequestCreate(0, "mine", 9, nullptr);
    Module.GUIRequestSend(sent);
    uint32_t id = sent->Id();
    Manager.RequestIdGateway(id, 43);
    Manager.RequestAnswered(43, guiRequestAccepted, 0, {});
    // The module's AnsweredIds holds exactly the client id of the request, once.
    EXPECT_EQ(Module.AnsweredIds, (std::vector{id}));
}

// ---- package routing ---------------------------------------------------------------------------

TEST(ManagerRoutingTest, EachPackageKindReachesItsHandler) {
    // Where a package should end up: the manager's server handler, the module, the module item, or
    // nobody, with handled left false.
    enum TWhere { wServer, wModule, wItem, wNobody };
    struct TCase {
        const char* Name;
        TGatePackageType Kind;
        // The internal command of the package; the case names tie 4, 5 and 6 to the first, middle
        // and last part of a split package.
        uint16_t Internal;
        uint32_t Module;
        uint32_t Receiver;
        TWhere Where;
    };
    // Items are identified by a CRC16 of their name, so this id selects the item created below.
    const uint32_t itemId = ModuleItemNameCrc16("item");
    // Module 0 and receiver 0 both go to the server handler. Module 8, which is not registered,
    // and internal command 20 reach nobody.
    const TCase cases[] = {
        {"server data", TGatePackageType::gatePackageServerData, 2, 0, 100, wServer},
        {"module 0 data is the manager's own", TGatePackageType::gatePackageModuleData, 2, 0, 100, wServer},
        {"no receiver", TGatePackageType::gatePackageModuleData, 2, 7, 0, wServer},
        {"module command", TGatePackageType::gatePackageModuleCommand, 2, 7, 100, wModule},
        {"module data, first part", TGatePackageType::gatePackageModuleData, 4, 7, 100, wModule},
        {"module data, middle part", TGatePackageType::gatePackageModuleData, 5, 7, 100, wModule},
        {"module data, last part", TGatePackageType::gatePackageModuleData, 6, 7, 100, wModule},
        {"item command", TGatePackageType::gatePackageModuleItemCommand, 2, 7, 100, wItem},
        {"item data", TGatePackageType::gatePackageModuleItemData, 2, 7, 100, wItem},
        {"unknown module", TGatePackageType::gatePackageModuleData, 2, 8, 100, wNobody},
        {"internal command not routed", TGatePackageType::gatePackageModuleData, 20, 7, 100, wNobody},
    };
    for (const TCase& c : cases) {
        TTestModuleManager manager;
        // A connection with UID 555, the sender of every package below.
        manager.AddGatewayConnection(555);
        TTestModule module(&manager, 7);
        // Created on module 7 under the name whose CRC16 is itemId.
        auto* item = new TTestModuleItem(&module, "item");
        TGateClientDataPackage package;
        package.SetDataType(c.Kind);
        package.SetInternalCommand(c.Internal);
        package.SetModuleID(c.Module);
        package.SetModuleItemID(itemId);
        package.SetUIDReceiver(c.Receiver);
        package.SetUIDSender(555);
        bool handled = false;
        // No client is passed. handled starts false, so the manager must set it for every routed
        // package.
        manager.ProcessData(nullptr, &package, handled);
        EXPECT_EQ(handled, c.Where != wNobody) << c.Name;
        EXPECT_EQ(manager.ServerPackages, c.Where == wServer ? 1 : 0) << c.Name;
        EXPECT_EQ(module.ModulePackages, c.Where == wModule ? 1 : 0) << c.Name;
        EXPECT_EQ(item->ItemPackages, c.Where == wItem ? 1 : 0) << c.Name;
        if (c.Where == wModule) {
            EXPECT_EQ(module.LastSenderUID, 555u) << c.Name; // the sender's directory connection
        }
    }
}

// ---- module-item commands from the service -------------------------------------------------------

TEST(ManagerModuleCommandsTest, DataItemsAndItemConnections) {
    // Service commands addressed by module and item id: unknown ids are skipped, a repeated
    // connection record updates the existing one, and out-of-range ordinals in a status leave
    // those fields as they were.
    TTestModuleManager manager;
    TTestModule module(&manager, 7);
    auto* item = new TTestModuleItem(&module, "item");
    const uint32_t itemId = item->ModuleItemID();

    // Value 1, error code 2 and one data byte, recorded by module 7 as received.
    manager.ModuleDataReceived(7, 1, 2, TBytes{9});
    manager.ModuleDataReceived(8, 1, 2, TBytes{9}); // no such module: skipped
    ASSERT_EQ(module.ModuleData.size(), 1u);
    EXPECT_EQ(module.ModuleData[0].Value, 1u);
    EXPECT_EQ(module.ModuleData[0].ErrorCode, 2u);
    EXPECT_EQ(module.ModuleData[0].Data, TBytes{9});

    TRtcRecord rec;
    // The connection record: type under key t, connection UID under key c.
    rec.setInteger("t", modItemConnTyp_Listener);
    rec.setCardinal("c", 600);
    manager.ModuleItemConnectionReceived(7, itemId, rec.toCodeEx());
    manager.ModuleItemConnectionReceived(7, itemId, rec.toCodeEx()); // an update, not a second one
    ASSERT_EQ(item->ConnectionCount(), 1);
    TGateModuleItemConnection* conn = item->GetFromUID(600);
    EXPECT_EQ(conn->ConnType(), modItemConnTyp_Listener);

    // Status, UI status and paused flag 0 for connection 600.
    manager.ModuleItemConnectionStatus(7, itemId, 600, gcs_Online, modItemConnUI_Focused, 0);
    EXPECT_EQ(conn->Status(), gcs_Online);
    EXPECT_EQ(conn->UIStatus(), modItemConnUI_Focused);
    EXPECT_FALSE(conn->Paused());
    // Only the paused argument is in range here, so Paused is the only field that changes.
    manager.ModuleItemConnectionStatus(7, itemId, 600, 99, 99, 1); // bad ordinals leave the fields
    EXPECT_EQ(conn->Status(), gcs_Online);
    EXPECT_EQ(conn->UIStatus(), modItemConnUI_Focused);
    EXPECT_TRUE(conn->Paused());

    manager.ModuleItemConnectionRemoved(7, itemId, 601); // no such connection
    EXPECT_EQ(item->ConnectionCount(), 1);
    manager.ModuleItemConnectionRemoved(7, itemId, 600);
    EXPECT_EQ(item->ConnectionCount(), 0);

    // An item id one above the real one matches nothing.
    manager.ModuleItemRemoved(7, itemId + 1);
    EXPECT_EQ(module.ItemCount(), 1);
    manager.ModuleItemRemoved(7, itemId);
    EXPECT_EQ(module.ItemCount(), 0);
}

// Requests created through a module carry its id, the item id, and the target connection's class
// name and object id. Item requests need an online target.
TEST(ManagerModuleCommandsTest, ModuleRequestsNameTheirModuleAndTarget) {
    TTestModuleManager manager;
    manager.SetConnStatus(manager_Online);
    TTestModule module(&manager, 7);
    // The second argument sets whether the connection is online, which the two
    // GUIRequestCreateModuleItem calls below depend on.
    TGatewayObjectConnection* online = manager.AddGatewayConnection(700, true);
    TGatewayObjectConnection* offline = manager.AddGatewayConnection(701, false);

    TGateCli_ModuleGUIRequest* request = module.GUIRequestCreate(3, "open", 12, online);
    EXPECT_EQ(request->ModuleId(), 7u);
    EXPECT_EQ(request->ModuleItemId(), 3u);
    EXPECT_EQ(request->Target(), online);
    EXPECT_EQ(request->TargetClassName(), "TGatewayObjectConnection");
    EXPECT_EQ(request->TargetId(), online->ObjId());

    // An offline target gives no request at all.
    EXPECT_EQ(module.GUIRequestCreateModuleItem("Desktop", offline), nullptr);
    TGateCli_ModuleGUIRequest* item = module.GUIRequestCreateModuleItem("Desktop", online);
    ASSERT_NE(item, nullptr);
    // Item requests are internal, use GATE_CMD_MODULE_DATA and keep the item name lower-cased.
    EXPECT_TRUE(item->InternalRequest());
    EXPECT_EQ(item->Cmd(), GATE_CMD_MODULE_DATA);
    EXPECT_EQ(item->RequestName(), "desktop");

    // Module sends go out as module data with the module's id 7 and the given target UID 700.
    EXPECT_TRUE(module.SendData(700, 5, TBytes{1}));
    EXPECT_EQ(manager.Sent.back().Kind, TGatePackageType::gatePackageModuleData);
    EXPECT_EQ(manager.Sent.back().ModuleID, 7u);
    EXPECT_EQ(manager.Sent.back().TargetUID, 700u);
}

// A module built without a manager cannot send. GUIRequestSend through it aborts the request at
// once, with no Sending step, and frees it.
TEST(ManagerModuleCommandsTest, AModuleWithoutManagerAbortsItsRequests) {
    TTestModuleManager manager;
    TTestModule lonely(nullptr, 3);
    TStatusLog log;
    TGateCli_ModuleGUIRequest* request = manager.GUIRequestCreate("x", 1);
    log.Watch(request);
    lonely.GUIRequestSend(request);
    EXPECT_EQ(log.Statuses, (std::vector{guiRequestAborted}));
    EXPECT_TRUE(log.Freed);
}

} // namespace
