/*
 * Builds the application-choice page from fixed labels, two radio buttons and a navigator, all
 * placed at absolute positions. Next starts disabled and is enabled by the first click on either
 * radio. Pressing Next asks the main form to take the console or the server branch, according to
 * the radio that is checked. Back is hidden but still wired to navigateBack.
 */
#include "ufrmDVSetup_SelectApp.h"

#include "dvApplicationException.h"
#include "ufrmDVSetup_Main.h"

#include <QPushButton>
#include <QRadioButton>

namespace {

// No layout manages the page, so the radio is moved to its spot and adjustSize sizes it to its
// text.
QRadioButton* NewRadio(QWidget* aParent, int aLeft, int aTop, const QString& aText) {
    auto* radio = new QRadioButton(aText, aParent);
    radio->move(aLeft, aTop);
    radio->adjustSize();
    return radio;
}

} // namespace

TfrmDVSetup_SelectApp::TfrmDVSetup_SelectApp(TfrmDVSetup_Main& aMain, QWidget* aParent)
    : TfrmDVSetup_Page(aMain, aParent) {
    AddTitle(QStringLiteral("Uygulama Seç"));
    AddDescription(QStringLiteral("Hangi uygulamayı kurmak istiyorsunuz?"));
    AddLabel(24, 75, QStringLiteral("Dravelo Console"), true);
    AddLabel(32, 90,
             QStringLiteral("- Cihazlarınızı görmek ve yönetmek için kullanacağınız yönetim yazılımıdır."),
             false);
    AddLabel(24, 139, QStringLiteral("Dravelo Server kuracaksaknız"), true);
    AddLabel(32, 155,
             QStringLiteral("- Dravelo Console ve Terminal uygulamarının birbiryle haberleşmesini sağlar. "),
             false);
    AddLabel(32, 171,
             QStringLiteral("- Kurulum yapılacak olan bu bilgisayarın sürekli açık kalması gerekmektedir."),
             false);
    AddLabel(
        32, 187,
        QStringLiteral("- Bu bilgisayarın kapalı olduğu zamanlarda terminallerle bağlantı kuramayacaksınız."),
        false);
    AddLabel(16, 228,
             QStringLiteral("Kurulum yapmak istediğiniz uygulamayı seçerek İleri düğmesine tıklayınız"),
             true);
    // Both radios share this page as parent, so Qt's default auto-exclusivity lets only one of
    // them be checked.
    FConsole = NewRadio(this, 16, 244, QStringLiteral("Dravelo Console"));
    FServer = NewRadio(this, 16, 265, QStringLiteral("Dravelo Server"));
    FNavigator = AddNavigator(QStringLiteral("< Geri"), QStringLiteral("İleri >"));
    // Neither radio starts checked, so Next stays off until a choice is made.
    FNavigator.Next->setEnabled(false);
    FNavigator.Back->setVisible(false);

    QObject::connect(FConsole, &QRadioButton::clicked, this, dvGuarded([this] { chConsoleClick(); }));
    // The server radio reuses chConsoleClick, which does nothing but enable Next.
    QObject::connect(FServer, &QRadioButton::clicked, this, dvGuarded([this] { chConsoleClick(); }));
    QObject::connect(FNavigator.Next, &QPushButton::clicked, this, dvGuarded([this] { btnNavNextClick(); }));
    QObject::connect(FNavigator.Back, &QPushButton::clicked, this, dvGuarded([this] { btnNavBackClick(); }));
}

void TfrmDVSetup_SelectApp::chConsoleClick() {
    FNavigator.Next->setEnabled(true);
}

void TfrmDVSetup_SelectApp::btnNavNextClick() {
    // When neither radio is checked, no selection call is made and the page stays.
    if (FConsole->isChecked())
        Main().SelectConsole();
    else if (FServer->isChecked())
        Main().SelectServer();
}

void TfrmDVSetup_SelectApp::btnNavBackClick() {
    Main().navigateBack();
}
