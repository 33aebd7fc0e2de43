/*
 * Checks the wizard's application-selection page and two neighbouring pages through the WizardTest
 * fixture. SetUp signs in so the main form reaches the selection stage, fetches the page and
 * forces the form's page panel and the page itself to lay out, so the geometries the tests read
 * are final. Tests find labels by their exact text and compare positions, fonts and sizes against
 * fixed pixel values. They drive the radio buttons and navigation buttons by clicking, then read
 * the form's Stage to see whether the wizard moved.
 */
#include "WizardTestSupport.h"

#include <QLabel>

namespace {

using S = TdvSetupStage;

class SelectAppTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        // Signing in is what moves the form to the selection stage, so the page fetched next is
        // the one on screen.
        SignIn();
        FPage = Form().frmDVSetup_SelectApp();
        ASSERT_NE(FPage, nullptr);
        // Qt lays out child widgets lazily, so without these two activations pos() and geometry()
        // could still report values from before layout.
        Form().panelForms()->layout()->activate();
        FPage->layout()->activate();
    }

    // Returns the first label under the page whose text matches exactly, or nullptr; with
    // duplicate texts the one findChildren lists first wins, and a miss stops the calling test at
    // its ASSERT_NE.
    QLabel* LabelWithText(const QString& aText) const {
        for (QLabel* label : FPage->findChildren<QLabel*>())
            if (label->text() == aText)
                return label;
        return nullptr;
    }

    TfrmDVSetup_SelectApp* FPage = nullptr;
};

TEST_F(SelectAppTest, LabelsSitWhereTheyBelongAndFitThePage) {
    // One row per fixed label: expected top-left corner, exact text and boldness; every row also
    // expects an 11-pixel font.
    struct TCase {
        int Left;
        int Top;
        const char* Text;
        bool Bold;
    };
    const TCase cases[] = {
        {24, 75, "Dravelo Console", true},
        {32, 90, "- Cihazlarınızı görmek ve yönetmek için kullanacağınız yönetim yazılımıdır.", false},
        {24, 139, "Dravelo Server kuracaksaknız", true},
        {32, 155, "- Dravelo Console ve Terminal uygulamarının birbiryle haberleşmesini sağlar. ", false},
        {32, 171, "- Kurulum yapılacak olan bu bilgisayarın sürekli açık kalması gerekmektedir.", false},
        {32, 187, "- Bu bilgisayarın kapalı olduğu zamanlarda terminallerle bağlantı kuramayacaksınız.",
         false},
        {16, 228, "Kurulum yapmak istediğiniz uygulamayı seçerek İleri düğmesine tıklayınız", true},
    };
    for (const TCase& c : cases) {
        // Tags every failure inside the loop with the label text, so a failing row is
        // identifiable.
        SCOPED_TRACE(c.Text);
        // The literals hold non-ASCII characters as UTF-8, so they are decoded with fromUtf8
        // before comparing with the label text.
        QLabel* label = LabelWithText(QString::fromUtf8(c.Text));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->pos(), QPoint(c.Left, c.Top));
        EXPECT_EQ(label->font().bold(), c.Bold);
        EXPECT_EQ(label->font().pixelSize(), 11);
        // The whole text is shown: the label is as wide as its text and ends inside the page.
        EXPECT_GE(label->width(), label->sizeHint().width());
        // QRect::right() is left + width - 1, so a label ending on the page's last pixel column
        // passes at exactly width - 1.
        EXPECT_LE(label->geometry().right(), FPage->width() - 1);
    }
}

TEST_F(SelectAppTest, TitleAndDescriptionStackAtTheTop) {
    QLabel* title = LabelWithText(QStringLiteral("Uygulama Seç"));
    QLabel* description = LabelWithText(QStringLiteral("Hangi uygulamayı kurmak istiyorsunuz?"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(title->font().pixelSize(), 19);
    EXPECT_TRUE(title->font().bold());
    // The title's contents start 10 pixels in from both edges while the widget itself sits at y 0.
    EXPECT_EQ(title->contentsRect().topLeft(), QPoint(10, 10));
    EXPECT_EQ(title->y(), 0);
    EXPECT_TRUE(description->font().bold());
    EXPECT_EQ(description->font().pixelSize(), 11);
    // bottom() is inclusive, so bottom() + 1 is the first row below the title: the description
    // touches it with no gap.
    EXPECT_EQ(description->y(), title->geometry().bottom() + 1);
    EXPECT_EQ(description->contentsRect().left(), 10);
    // Both end above the first fixed label.
    EXPECT_LT(description->geometry().bottom(), 75);
}

TEST_F(SelectAppTest, RadioButtonsAndNavigationPanel) {
    EXPECT_EQ(FPage->chConsole()->pos(), QPoint(16, 244));
    EXPECT_EQ(FPage->chConsole()->text(), QStringLiteral("Dravelo Console"));
    EXPECT_EQ(FPage->chServer()->pos(), QPoint(16, 265));
    EXPECT_EQ(FPage->chServer()->text(), QStringLiteral("Dravelo Server"));
    EXPECT_FALSE(FPage->chConsole()->isChecked());
    EXPECT_FALSE(FPage->chServer()->isChecked());
    // The navigation panel is 33 pixels tall at the bottom of a 325-pixel page, so its top is 292
    // and the server button must end at or above it.
    EXPECT_LE(FPage->chServer()->geometry().bottom(), 325 - 33);

    QPushButton* next = FPage->btnNavNext();
    QPushButton* back = FPage->btnNavBack();
    EXPECT_EQ(next->text(), QStringLiteral("İleri >"));
    EXPECT_EQ(back->text(), QStringLiteral("< Geri"));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(back->isHidden());
    QWidget* panel = next->parentWidget();
    EXPECT_EQ(panel->geometry(), QRect(0, 325 - 33, 490, 33));
    // Next is 75 by 27, inset 3 pixels from the panel's right and top: its left edge is 490 - 3 -
    // 75 = 412.
    EXPECT_EQ(next->geometry(), QRect(490 - 3 - 75, 3, 75, 27));

    // Shown, Back sits left of Next with three pixels between them.
    back->setVisible(true);
    // Showing Back changes the panel's content, so its layout is activated again before reading
    // positions; Back then starts at 412 - 3 - 75 = 334 and Next keeps its place.
    panel->layout()->activate();
    EXPECT_EQ(back->geometry(), QRect(490 - 3 - 75 - 3 - 75, 3, 75, 27));
    EXPECT_EQ(next->geometry(), QRect(490 - 3 - 75, 3, 75, 27));
}

TEST_F(SelectAppTest, NextStaysDisabledUntilAChoiceIsClicked) {
    // A disabled button ignores click(), so neither the stage nor the button's state moves.
    FPage->btnNavNext()->click();
    EXPECT_EQ(Form().Stage(), S::ssSelectApp);
    EXPECT_FALSE(FPage->btnNavNext()->isEnabled());

    FPage->chServer()->click();
    EXPECT_TRUE(FPage->btnNavNext()->isEnabled());
    // Choosing an app only enables Next; the wizard still waits for Next to be clicked.
    EXPECT_EQ(Form().Stage(), S::ssSelectApp);
}

TEST_F(SelectAppTest, EitherRadioButtonEnablesNext) {
    FPage->chConsole()->click();
    EXPECT_TRUE(FPage->btnNavNext()->isEnabled());
}

TEST_F(SelectAppTest, NextWithNothingCheckedDoesNothing) {
    // Enabling Next by hand reaches its handler with no radio button checked; it must neither move
    // on nor build either parameter page.
    FPage->btnNavNext()->setEnabled(true);
    FPage->btnNavNext()->click();
    EXPECT_EQ(Form().Stage(), S::ssSelectApp);
    EXPECT_EQ(Form().frmDVSetup_ParamsConsole(), nullptr);
    EXPECT_EQ(Form().frmDVSetup_ParamsServer(), nullptr);
}

TEST_F(WizardTest, LogonPageHasItsTextsAndASignInThatMovesOn) {
    // Uses the plain fixture without SignIn, so the form is still on the logon page.
    TfrmDVSetup_Logon* page = Form().frmDVSetup_Logon();
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Dravelo Kurulum Sihirbazı'na Hoşgeldiniz")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Kuruluma devam etmek için oturum açmalısınız.")));
    QPushButton* signIn = page->guiScreenSingIn()->btnSignIn();
    EXPECT_EQ(signIn->text(), QStringLiteral("Oturum Aç"));
    EXPECT_TRUE(signIn->isEnabled());
    // A real mouse click is sent here rather than click(), so the sign-in goes through the same
    // path as a user's click.
    QTest::mouseClick(signIn, Qt::LeftButton);
    EXPECT_EQ(Form().Stage(), S::ssSelectApp);
    EXPECT_TRUE(page->isHidden());
}

TEST_F(WizardTest, CloseOnAnInstallationPageClosesTheWindow) {
    for (S stage : {S::ssSetupParamsConsole, S::ssSetupParamsServer}) {
        SCOPED_TRACE(dvStageName(stage));
        // Each stage gets a fresh, shown form, because the previous iteration ends by closing the
        // window.
        FForm = std::make_unique<TfrmDVSetup_Main>();
        FForm->show();
        Reach(stage);
        // The static_cast assumes both installation stages are shown by a placeholder page type.
        auto* page = static_cast<TfrmDVSetup_Placeholder*>(PageOf(stage));
        EXPECT_EQ(page->btnNavNext()->text(), QStringLiteral("Kapat"));
        EXPECT_EQ(page->btnNavBack()->text(), QStringLiteral("< Geri"));
        // On these pages Next is labelled as a close button, and clicking it must hide the whole
        // main form.
        page->btnNavNext()->click();
        EXPECT_FALSE(Form().isVisible());
    }
}

} // namespace
