/*
 * Builds the sign-in page: a title, a description and a TdvSignInPlaceholder whose single button
 * stays disabled until Start and then reports success through OnSuccess. The page passes that
 * success to the main form, which moves on to the application choice.
 */
#include "ufrmDVSetup_Logon.h"

#include "dvApplicationException.h"
#include "ufrmDVSetup_Main.h"

#include <QPushButton>

#include <utility>

TdvSignInPlaceholder::TdvSignInPlaceholder(QWidget* aParent)
    : QWidget(aParent), FSignIn(new QPushButton(QStringLiteral("Oturum Aç"), this)) {
    FSignIn->setGeometry(10, 20, 120, 30);
    // Disabled until Start, so no success can be reported before the page has wired OnSuccess and
    // docked the screen.
    FSignIn->setEnabled(false);
    // dvGuarded keeps any exception from OnSuccess inside the handler. An example is a page that
    // fails to build when the main form changes stage.
    QObject::connect(FSignIn, &QPushButton::clicked, this, dvGuarded([this] {
                         if (OnSuccess)
                             OnSuccess(this);
                     }));
}

void TdvSignInPlaceholder::Start() {
    FSignIn->setEnabled(true);
}

TfrmDVSetup_Logon::TfrmDVSetup_Logon(TfrmDVSetup_Main& aMain, QWidget* aParent)
    : TfrmDVSetup_Page(aMain, aParent) {
    AddTitle(QStringLiteral("Dravelo Kurulum Sihirbazı'na Hoşgeldiniz"));
    AddDescription(QStringLiteral("Kuruluma devam etmek için oturum açmalısınız."));
    FormCreate();
}

TfrmDVSetup_Logon::~TfrmDVSetup_Logon() {
    FormDestroy();
}

void TfrmDVSetup_Logon::FormCreate() {
    FScreenSingIn = new TdvSignInPlaceholder(this);
    QPalette colours = FScreenSingIn->palette();
    // The screen keeps its own palette except for the text colour, which it takes from the page.
    colours.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    FScreenSingIn->setPalette(colours);
    FScreenSingIn->OnSuccess = [this](QObject* aSender) { Logon_OnSuccess(aSender); };
    AddContent(FScreenSingIn);
    // Called last, after OnSuccess is set and the screen is in the layout, so the button only
    // works on a fully built page.
    FScreenSingIn->Start();
}

void TfrmDVSetup_Logon::FormDestroy() {
    // Nothing may reach the screen through the page while it is being freed.
    delete std::exchange(FScreenSingIn, nullptr);
}

void TfrmDVSetup_Logon::Logon_OnSuccess(QObject* /*aSender*/) {
    // A success that arrives after the stage has moved on, such as a second click, is ignored.
    if (Main().Stage() == TdvSetupStage::ssLogin)
        Main().SelectApp();
}
