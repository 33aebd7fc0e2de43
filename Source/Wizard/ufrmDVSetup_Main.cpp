/*
 * Builds the wizard's fixed-size window, serves as the page host that the stage machine drives,
 * and owns the pages and the licence client. Construction lays out the picture and an empty page
 * area, then creates the client and enters ssLogin, which creates and docks the sign-in page. Each
 * Select* call moves the machine to one stage. Pages are built on demand by CreatePage, found
 * through PageOf and stacked in one grid cell, where visibility decides which one shows.
 * Destruction first leaves every stage, then frees the pages before the client.
 */
#include "ufrmDVSetup_Main.h"

#include "dvSetupLicenseClient.h"
#include "dvSetupStyle.h"
#include "ufrmDVSetup_Logon.h"
#include "ufrmDVSetup_ParamsConsole.h"
#include "ufrmDVSetup_ParamsServer.h"
#include "ufrmDVSetup_SelectApp.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>

TfrmDVSetup_Main* frmDVSetup_Main = nullptr;

TfrmDVSetup_Main::TfrmDVSetup_Main(QWidget* aParent)
    : QWidget(aParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FStage(*this) {
    // Set before CreateParts and FormCreate, so pages built during construction can already reach
    // the form through it.
    frmDVSetup_Main = this;
    CreateParts();
    FormCreate();
}

TfrmDVSetup_Main::~TfrmDVSetup_Main() {
    FormDestroy();
    // Cleared only if it still points here, so freeing an older form leaves a newer one
    // registered.
    if (frmDVSetup_Main == this)
        frmDVSetup_Main = nullptr;
}

void TfrmDVSetup_Main::CreateParts() {
    setWindowTitle(QStringLiteral("Dravelo Kurulum Sihirbazı"));
    setFixedSize(dvWindowWidth, dvWindowHeight);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    setFont(dvWindowFont());

    FImage1 = new QLabel(this);
    // The picture comes from the Qt resource system. A missing resource leaves the label empty
    // rather than failing.
    FImage1->setPixmap(QPixmap(QStringLiteral(":/wizard/SetupPicture.png")));
    FImage1->setGeometry(0, 0, dvPictureWidth, dvWindowHeight);

    FPanelForms = new QWidget(this);
    FPanelForms->setGeometry(dvPictureWidth, 0, dvPageWidth, dvPageHeight);
    // With zero margins, each page docked here fills the whole page area: 490 × 325, since 709 −
    // 219 = 490.
    FPageDock = new QGridLayout(FPanelForms);
    FPageDock->setContentsMargins(0, 0, 0, 0);
    // This gives an early position only. Before the window exists, frameGeometry is just the
    // client size, so showEvent centres the window again.
    CentreOnScreen();
}

void TfrmDVSetup_Main::CentreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize outer = frameGeometry().size();
        // Subtracting half of (size − 1) puts the window's middle pixel on the screen's centre.
        // For example, an outer width of 709 gives an offset of 354.
        move(screen->availableGeometry().center() -
             QPoint((outer.width() - 1) / 2, (outer.height() - 1) / 2));
    }
}

void TfrmDVSetup_Main::showEvent(QShowEvent* aEvent) {
    QWidget::showEvent(aEvent);
    // The frame's size is known only once the window exists; centre the whole window then.
    if (!FCentred && !aEvent->spontaneous()) {
        FCentred = true;
        CentreOnScreen();
    }
}

void TfrmDVSetup_Main::FormCreate() {
    // The account-service client signs in in the background while the sign-in page is shown.
    FLicClient = std::make_unique<TdvSetupLicenseClient>();
    FLicClient->SetActive(true);
    SetStage(TdvSetupStage::ssLogin);
}

void TfrmDVSetup_Main::FormDestroy() {
    // Leaving to ssNotReady first hides every page while all of them still exist. The pages are
    // then freed, and the client goes last, after every page that might use it.
    SetStage(TdvSetupStage::ssNotReady);
    FLogon.reset();
    FSelectApp.reset();
    FParamsConsole.reset();
    FParamsServer.reset();
    FLicClient.reset();
}

void TfrmDVSetup_Main::SetStage(TdvSetupStage aStage) {
    FStage.SetStage(aStage);
}

void TfrmDVSetup_Main::SelectApp() {
    SetStage(TdvSetupStage::ssSelectApp);
}

void TfrmDVSetup_Main::SelectConsole() {
    SetStage(TdvSetupStage::ssSetupParamsConsole);
}

void TfrmDVSetup_Main::SelectServer() {
    SetStage(TdvSetupStage::ssSetupParamsServer);
}

void TfrmDVSetup_Main::SelectFinish() {
    SetStage(TdvSetupStage::ssFinish);
}

void TfrmDVSetup_Main::navigateBack() {
    FStage.NavigateBack();
}

QWidget* TfrmDVSetup_Main::PageOf(TdvSetupStage aStage) const {
    switch (aStage) {
    case TdvSetupStage::ssLogin:
        return FLogon.get();
    case TdvSetupStage::ssSelectApp:
        return FSelectApp.get();
    case TdvSetupStage::ssSetupParamsConsole:
        return FParamsConsole.get();
    case TdvSetupStage::ssSetupParamsServer:
        return FParamsServer.get();
    case TdvSetupStage::ssNotReady:
    case TdvSetupStage::ssFinish:
        break;
    }
    // ssNotReady and ssFinish have no page, so PageExists is false for them and SetPageVisible
    // does nothing.
    return nullptr;
}

bool TfrmDVSetup_Main::PageExists(TdvSetupStage aStage) const {
    return PageOf(aStage) != nullptr;
}

void TfrmDVSetup_Main::CreatePage(TdvSetupStage aStage) {
    switch (aStage) {
    case TdvSetupStage::ssLogin:
        // Each page has FPanelForms as its Qt parent but is freed through its unique_ptr. A
        // QObject removes itself from its parent on destruction, so the panel does not free it a
        // second time.
        FLogon = std::make_unique<TfrmDVSetup_Logon>(*this, FPanelForms);
        break;
    case TdvSetupStage::ssSelectApp:
        FSelectApp = std::make_unique<TfrmDVSetup_SelectApp>(*this, FPanelForms);
        break;
    case TdvSetupStage::ssSetupParamsConsole:
        FParamsConsole = std::make_unique<TfrmDVSetup_ParamsConsole>(*this, FPanelForms);
        break;
    case TdvSetupStage::ssSetupParamsServer:
        FParamsServer = std::make_unique<TfrmDVSetup_ParamsServer>(*this, FPanelForms);
        break;
    case TdvSetupStage::ssNotReady:
    case TdvSetupStage::ssFinish:
        return;
    }
    // A page that was just built is docked and shown here. SetStage's visibility loop then runs
    // and hides every other page.
    DockPage(PageOf(aStage));
}

void TfrmDVSetup_Main::DockPage(QWidget* aPage) {
    // Every page fills the whole page area; only the visible one takes part in the layout.
    FPageDock->addWidget(aPage, 0, 0);
    aPage->setVisible(true);
}

void TfrmDVSetup_Main::SetPageVisible(TdvSetupStage aStage, bool aVisible) {
    if (QWidget* page = PageOf(aStage))
        page->setVisible(aVisible);
}
