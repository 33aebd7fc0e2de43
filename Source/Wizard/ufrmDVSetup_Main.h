#pragma once
// The wizard's window: the picture on the left and, on the right, the page of the current stage.
// It owns the pages (created on first use, freed with it) and the account-service client.

#include "dvSetupStages.h"

#include <QWidget>

#include <memory>

class QGridLayout;
class QLabel;
class TdvSetupLicenseClient;
class TfrmDVSetup_Logon;
class TfrmDVSetup_SelectApp;
class TfrmDVSetup_ParamsConsole;
class TfrmDVSetup_ParamsServer;

class TfrmDVSetup_Main : public QWidget, private TdvSetupPageHost {
    Q_OBJECT

public:
    explicit TfrmDVSetup_Main(QWidget* aParent = nullptr);
    ~TfrmDVSetup_Main() override;

    TdvSetupStage Stage() const { return FStage.Stage(); }

    void SelectApp();
    void SelectConsole();
    void SelectServer();
    void SelectFinish();
    // Back from a page that is at its first sub-stage.
    void navigateBack();

    TdvSetupLicenseClient* LicClient() const { return FLicClient.get(); }

    // The pages; empty until their stage is first entered.
    TfrmDVSetup_Logon* frmDVSetup_Logon() const { return FLogon.get(); }
    TfrmDVSetup_SelectApp* frmDVSetup_SelectApp() const { return FSelectApp.get(); }
    TfrmDVSetup_ParamsConsole* frmDVSetup_ParamsConsole() const { return FParamsConsole.get(); }
    TfrmDVSetup_ParamsServer* frmDVSetup_ParamsServer() const { return FParamsServer.get(); }

    QLabel* Image1() const { return FImage1; }
    QWidget* panelForms() const { return FPanelForms; }

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    void FormCreate();
    void FormDestroy();
    void SetStage(TdvSetupStage aStage);

    void CreateParts();
    void CentreOnScreen();
    QWidget* PageOf(TdvSetupStage aStage) const;
    void DockPage(QWidget* aPage);

    bool PageExists(TdvSetupStage aStage) const override;
    void CreatePage(TdvSetupStage aStage) override;
    void SetPageVisible(TdvSetupStage aStage, bool aVisible) override;

    TdvSetupStageMachine FStage;
    std::unique_ptr<TdvSetupLicenseClient> FLicClient;
    QLabel* FImage1 = nullptr;
    QWidget* FPanelForms = nullptr;
    QGridLayout* FPageDock = nullptr;
    bool FCentred = false;
    std::unique_ptr<TfrmDVSetup_Logon> FLogon;
    std::unique_ptr<TfrmDVSetup_SelectApp> FSelectApp;
    std::unique_ptr<TfrmDVSetup_ParamsConsole> FParamsConsole;
    std::unique_ptr<TfrmDVSetup_ParamsServer> FParamsServer;
};

// The wizard's main form: the one created last, until it is freed. Pages are given their main form
// and need not use it.
extern TfrmDVSetup_Main* frmDVSetup_Main;
