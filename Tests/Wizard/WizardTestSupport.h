#pragma once
// A shown main form and the user's ways through the wizard, for the wizard's tests.

#include "Install/dvAppInit.h"
#include "dvApplicationException.h"
#include "dvSetupStages.h"
#include "ufrmDVSetup_Logon.h"
#include "ufrmDVSetup_Main.h"
#include "ufrmDVSetup_ParamsConsole.h"
#include "ufrmDVSetup_ParamsServer.h"
#include "ufrmDVSetup_SelectApp.h"

#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline std::ostream& operator<<(std::ostream& aStream, TdvSetupStage aStage) {
    return aStream << dvStageName(aStage);
}

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        FForm = std::make_unique<TfrmDVSetup_Main>();
        FForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
    }
    void TearDown() override {
        FForm.reset();
        dvSetApplicationExceptionEvent(nullptr);
    }

    TfrmDVSetup_Main& Form() { return *FForm; }

    // The ways a user moves through the wizard, by clicking.
    void SignIn() { Form().frmDVSetup_Logon()->guiScreenSingIn()->btnSignIn()->click(); }
    void Choose(QRadioButton* (TfrmDVSetup_SelectApp::*aRadio)() const) {
        TfrmDVSetup_SelectApp* page = Form().frmDVSetup_SelectApp();
        (page->*aRadio)()->click();
        page->btnNavNext()->click();
    }
    void ChooseConsole() { Choose(&TfrmDVSetup_SelectApp::chConsole); }
    void ChooseServer() { Choose(&TfrmDVSetup_SelectApp::chServer); }
    void BackFromConsole() { Form().frmDVSetup_ParamsConsole()->btnNavBack()->click(); }
    void BackFromServer() { Form().frmDVSetup_ParamsServer()->btnNavBack()->click(); }

    // Brings a fresh form to aStage the way a user would; ssFinish is only reachable by a call.
    void Reach(TdvSetupStage aStage) {
        switch (aStage) {
        case TdvSetupStage::ssNotReady:
        case TdvSetupStage::ssLogin:
            break;
        case TdvSetupStage::ssSelectApp:
            SignIn();
            break;
        case TdvSetupStage::ssSetupParamsConsole:
            SignIn();
            ChooseConsole();
            break;
        case TdvSetupStage::ssSetupParamsServer:
            SignIn();
            ChooseServer();
            break;
        case TdvSetupStage::ssFinish:
            SignIn();
            ChooseServer();
            Form().SelectFinish();
            break;
        }
        ASSERT_EQ(Form().Stage(), aStage);
    }

    // The page of every stage that has one, or nullptr.
    QWidget* PageOf(TdvSetupStage aStage) {
        switch (aStage) {
        case TdvSetupStage::ssLogin:
            return Form().frmDVSetup_Logon();
        case TdvSetupStage::ssSelectApp:
            return Form().frmDVSetup_SelectApp();
        case TdvSetupStage::ssSetupParamsConsole:
            return Form().frmDVSetup_ParamsConsole();
        case TdvSetupStage::ssSetupParamsServer:
            return Form().frmDVSetup_ParamsServer();
        default:
            return nullptr;
        }
    }

    // Exactly the page of the current stage is visible.
    void ExpectOnlyPageOfStageVisible() {
        for (TdvSetupStage stage : dvPageStages)
            if (QWidget* page = PageOf(stage)) {
                EXPECT_EQ(page->isVisible(), stage == Form().Stage()) << "page of " << stage;
            }
    }

    std::unique_ptr<TfrmDVSetup_Main> FForm;
};
