/*
 * Exceptions escaping Qt event handlers are routed by the setup application object to the function
 * set with dvSetApplicationExceptionEvent, and the wizard stays usable afterwards. Each test
 * installs a handler that collects messages through MessageOf, and the fixture's TearDown clears
 * the handler again. The tests cover direct and posted events, click handlers, the case with no
 * handler, and a handler that throws.
 */
#include "WizardTestSupport.h"

#include "dvSetupApplication.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using S = TdvSetupStage;

// Rethrowing is the way to read the message. Anything not derived from std::exception becomes
// "unknown".
std::string MessageOf(std::exception_ptr aError) {
    try {
        std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

// A widget whose event handler fails the way a page handler can.
class TThrowingWidget : public QWidget {
public:
    // QEvent::User is the first id free for custom event types.
    static constexpr QEvent::Type kFail = QEvent::User;

protected:
    bool event(QEvent* aEvent) override {
        if (aEvent->type() == kFail)
            throw std::runtime_error("handler failed");
        return QWidget::event(aEvent);
    }
};

// An exception escaping an event handler ends at the application object: handed on, the event
// loop and the wizard keep going.
TEST_F(WizardTest, ApplicationObjectSwallowsExceptionsFromEventHandlers) {
    // The test main must have created the setup application as the application object.
    ASSERT_NE(dynamic_cast<TdvSetupApplication*>(QCoreApplication::instance()), nullptr);
    std::vector<std::string> caught;
    dvSetApplicationExceptionEvent(
        [&caught](std::exception_ptr aError) { caught.push_back(MessageOf(aError)); });
    TThrowingWidget widget;
    QEvent fail(TThrowingWidget::kFail);
    // sendEvent delivers the event at once and returns false. The posted copy goes through the
    // queue and is delivered by sendPostedEvents. Both reach the handler, hence two messages.
    EXPECT_FALSE(QCoreApplication::sendEvent(&widget, &fail));
    QCoreApplication::postEvent(&widget, new QEvent(TThrowingWidget::kFail));
    QCoreApplication::sendPostedEvents(&widget);
    EXPECT_EQ(caught, (std::vector<std::string>{"handler failed", "handler failed"}));
    SignIn();
    EXPECT_EQ(Form().Stage(), S::ssSelectApp);
}

// A click whose handler throws is handed on as well, and the wizard stays where it was.
TEST_F(WizardTest, ExceptionFromAClickHandlerIsSwallowed) {
    std::vector<std::string> caught;
    dvSetApplicationExceptionEvent(
        [&caught](std::exception_ptr aError) { caught.push_back(MessageOf(aError)); });

    QPushButton* signIn = Form().frmDVSetup_Logon()->guiScreenSingIn()->btnSignIn();
    // The sign-in success callback is replaced by one that throws. The click must be swallowed,
    // and the stage must stay at sign-in.
    Form().frmDVSetup_Logon()->guiScreenSingIn()->OnSuccess = [](QObject*) {
        throw std::runtime_error("sign-in failed");
    };
    QTest::mouseClick(signIn, Qt::LeftButton);
    EXPECT_EQ(caught, std::vector<std::string>{"sign-in failed"});
    EXPECT_EQ(Form().Stage(), S::ssLogin);
    ExpectOnlyPageOfStageVisible();

    // The window still answers.
    Form().frmDVSetup_Logon()->guiScreenSingIn()->OnSuccess = [this](QObject* aSender) {
        // Forwarding to the logon page's own success handler restores the normal route.
        Form().frmDVSetup_Logon()->Logon_OnSuccess(aSender);
    };
    QTest::mouseClick(signIn, Qt::LeftButton);
    EXPECT_EQ(Form().Stage(), S::ssSelectApp);
}

TEST_F(WizardTest, ExceptionsAreDroppedWithoutAHandlerAndWhenTheHandlerFails) {
    QPushButton* signIn = Form().frmDVSetup_Logon()->guiScreenSingIn()->btnSignIn();
    // No handler is installed yet, because TearDown cleared it, so this exception is simply
    // dropped.
    Form().frmDVSetup_Logon()->guiScreenSingIn()->OnSuccess = [](QObject*) { throw 42; };
    QTest::mouseClick(signIn, Qt::LeftButton);

    int calls = 0;
    dvSetApplicationExceptionEvent([&calls](std::exception_ptr) {
        ++calls;
        throw std::logic_error("handler failed too");
    });
    // The handler runs once, and the exception it throws is dropped as well.
    QTest::mouseClick(signIn, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Form().Stage(), S::ssLogin);
}

} // namespace
