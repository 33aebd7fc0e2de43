/*
 * The main wizard form is tested through the WizardTest fixture: its start state, stage
 * transitions driven by clicks or direct calls, creation and reuse of pages under panelForms, the
 * order of destruction, and the fixed window geometry and style. Tests with several cases replace
 * FForm with a new form for each case, so every case starts from sign-in. Reach, PageOf and
 * ExpectOnlyPageOfStageVisible come from the shared support header.
 */
#include "WizardTestSupport.h"

#include "dvSetupLicenseClient.h"
#include "dvSetupStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;
using S = TdvSetupStage;

// At start only the sign-in page exists; the other pages stay null until their stage is first
// reached. The license client is created and active, and the global frmDVSetup_Main points at this
// form.
TEST_F(WizardTest, StartsSignedOutWithTheLogonPage) {
    EXPECT_EQ(Form().Stage(), S::ssLogin);
    ASSERT_NE(Form().frmDVSetup_Logon(), nullptr);
    EXPECT_EQ(Form().frmDVSetup_SelectApp(), nullptr);
    EXPECT_EQ(Form().frmDVSetup_ParamsConsole(), nullptr);
    EXPECT_EQ(Form().frmDVSetup_ParamsServer(), nullptr);
    ExpectOnlyPageOfStageVisible();
    ASSERT_NE(Form().LicClient(), nullptr);
    EXPECT_TRUE(Form().LicClient()->Active());
    EXPECT_EQ(frmDVSetup_Main, &Form());
}

TEST_F(WizardTest, FollowsTheTransitionTable) {
    struct TTransition {
        const char* Name;
        S From;
        std::function<void()> Event;
        S To;
    };
    // success calls the sign-in success handler directly, as a late result arriving at a later
    // stage would. The table expects it to change nothing there. back calls the form's own
    // navigateBack.
    const auto success = [this] { Form().frmDVSetup_Logon()->Logon_OnSuccess(nullptr); };
    const auto back = [this] { Form().navigateBack(); };
    const TTransition cases[] = {
        {"sign-in succeeds", S::ssLogin, [this] { SignIn(); }, S::ssSelectApp},
        {"back at sign-in", S::ssLogin, back, S::ssLogin},
        {"next with the console", S::ssSelectApp, [this] { ChooseConsole(); }, S::ssSetupParamsConsole},
        {"next with the server", S::ssSelectApp, [this] { ChooseServer(); }, S::ssSetupParamsServer},
        {"back at the choice", S::ssSelectApp, back, S::ssSelectApp},
        {"hidden back button of the choice", S::ssSelectApp,
         [this] { Form().frmDVSetup_SelectApp()->btnNavBack()->click(); }, S::ssSelectApp},
        {"late success at the choice", S::ssSelectApp, success, S::ssSelectApp},
        {"back from the console page", S::ssSetupParamsConsole, [this] { BackFromConsole(); },
         S::ssSelectApp},
        {"late success at the console page", S::ssSetupParamsConsole, success, S::ssSetupParamsConsole},
        {"back from the server page", S::ssSetupParamsServer, [this] { BackFromServer(); }, S::ssSelectApp},
        {"late success at the server page", S::ssSetupParamsServer, success, S::ssSetupParamsServer},
        {"back at finish", S::ssFinish, back, S::ssSetupParamsServer},
        {"late success at finish", S::ssFinish, success, S::ssFinish},
    };
    for (const TTransition& c : cases) {
        SCOPED_TRACE(c.Name);
        // The new form replaces, and so destroys, the one from the previous case.
        FForm = std::make_unique<TfrmDVSetup_Main>();
        FForm->show();
        Reach(c.From);
        c.Event();
        EXPECT_EQ(Form().Stage(), c.To);
        ExpectOnlyPageOfStageVisible();
    }
}

TEST_F(WizardTest, SelectingTheConsoleTwiceCreatesItsPageOnce) {
    Reach(S::ssSetupParamsConsole);
    TfrmDVSetup_ParamsConsole* page = Form().frmDVSetup_ParamsConsole();
    // Selecting the console again at its own stage keeps the same page and builds no second one.
    Form().SelectConsole();
    EXPECT_EQ(Form().frmDVSetup_ParamsConsole(), page);
    EXPECT_EQ(Form().Stage(), S::ssSetupParamsConsole);
    EXPECT_EQ(Form().panelForms()->findChildren<TfrmDVSetup_ParamsConsole*>().size(), 1);
    ExpectOnlyPageOfStageVisible();
}

TEST_F(WizardTest, ReturningToAPageReusesIt) {
    // The route goes to the console, back, to the server, back and to the console again. Every
    // page is built once, so the panel holds four pages.
    Reach(S::ssSetupParamsConsole);
    TfrmDVSetup_ParamsConsole* console = Form().frmDVSetup_ParamsConsole();
    TfrmDVSetup_SelectApp* choice = Form().frmDVSetup_SelectApp();
    BackFromConsole();
    ChooseServer();
    TfrmDVSetup_ParamsServer* server = Form().frmDVSetup_ParamsServer();
    BackFromServer();
    ChooseConsole();

    EXPECT_EQ(Form().Stage(), S::ssSetupParamsConsole);
    EXPECT_EQ(Form().frmDVSetup_ParamsConsole(), console);
    EXPECT_EQ(Form().frmDVSetup_SelectApp(), choice);
    ASSERT_EQ(Form().frmDVSetup_ParamsServer(), server);
    EXPECT_TRUE(server->isHidden());
    EXPECT_EQ(Form().panelForms()->findChildren<TfrmDVSetup_Page*>().size(), 4);
    ExpectOnlyPageOfStageVisible();
    // The choice page kept its state while hidden.
    EXPECT_TRUE(choice->chConsole()->isChecked());
}

// Reports the hide events of the widget it filters.
class THideWatcher : public QObject {
public:
    // eventFilter returns false, so hide events still reach the page after being reported.
    explicit THideWatcher(std::function<void()> aOnHide) : FOnHide(std::move(aOnHide)) {}
    bool eventFilter(QObject*, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Hide)
            FOnHide();
        return false;
    }

private:
    std::function<void()> FOnHide;
};

// Closing at any stage hides every page before any is freed, frees them in page order and the
// account-service client last.
TEST_F(WizardTest, DestructionHidesPagesThenFreesThemAndTheClientLast) {
    struct TCase {
        const char* Name;
        std::function<void()> Path;
        std::vector<std::string> Expected;
    };
    // Only the visible page gets a hide event, which is why there is none at finish. Pages are
    // then freed in page order, and the client is freed after them. Pages never built do not
    // appear in the log.
    const TCase cases[] = {
        {"at sign-in", [] {}, {"hide Logon", "free Logon", "free LicClient"}},
        {"at the choice",
         [this] { SignIn(); },
         {"hide SelectApp", "free Logon", "free SelectApp", "free LicClient"}},
        {"at the console page",
         [this] { Reach(S::ssSetupParamsConsole); },
         {"hide ParamsConsole", "free Logon", "free SelectApp", "free ParamsConsole", "free LicClient"}},
        {"at the server page after the console page",
         [this] {
             Reach(S::ssSetupParamsConsole);
             BackFromConsole();
             ChooseServer();
         },
         {"hide ParamsServer", "free Logon", "free SelectApp", "free ParamsConsole", "free ParamsServer",
          "free LicClient"}},
        {"at finish",
         [this] { Reach(S::ssFinish); },
         {"free Logon", "free SelectApp", "free ParamsServer", "free LicClient"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FForm = std::make_unique<TfrmDVSetup_Main>();
        FForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
        c.Path();

        std::vector<std::string> log;
        const std::pair<QWidget*, const char*> pages[] = {
            {Form().frmDVSetup_Logon(), "Logon"},
            {Form().frmDVSetup_SelectApp(), "SelectApp"},
            {Form().frmDVSetup_ParamsConsole(), "ParamsConsole"},
            {Form().frmDVSetup_ParamsServer(), "ParamsServer"},
        };
        // The watchers are destroyed at the end of the iteration, after FForm.reset, so they
        // outlive the pages they filter.
        std::vector<std::unique_ptr<THideWatcher>> watchers;
        for (const auto& [page, name] : pages) {
            if (!page)
                continue;
            const std::string label = name;
            QObject::connect(page, &QObject::destroyed, [&log, label] { log.push_back("free " + label); });
            watchers.push_back(
                std::make_unique<THideWatcher>([&log, label] { log.push_back("hide " + label); }));
            page->installEventFilter(watchers.back().get());
        }
        Form().LicClient()->OnDestroy = [&log] { log.push_back("free LicClient"); };

        // Resetting destroys the form synchronously, so the log is complete before it is checked.
        FForm.reset();
        EXPECT_THAT(log, ElementsAreArray(c.Expected));
    }
}

TEST_F(WizardTest, WindowIsTheFixedWhiteWizardWindow) {
    EXPECT_EQ(Form().windowTitle(), QStringLiteral("Dravelo Kurulum Sihirbazı"));
    // Size, minimum and maximum are equal, so the window cannot be resized.
    EXPECT_EQ(Form().size(), QSize(709, 325));
    EXPECT_EQ(Form().minimumSize(), QSize(709, 325));
    EXPECT_EQ(Form().maximumSize(), QSize(709, 325));

    const Qt::WindowFlags flags = Form().windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(Form().isWindow());

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A tolerance of one pixel leaves room for rounding when the window is centred on the
    // available area.
    EXPECT_LE((Form().frameGeometry().center() - screen.center()).manhattanLength(), 1);
    EXPECT_EQ(Form().palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(Form().font().pixelSize(), 11);
    EXPECT_EQ(Form().font().family(), dvChooseFontFamily(QFontDatabase::families()));
}

TEST_F(WizardTest, PictureOnTheLeftAndPagesFillTheRest) {
    // The picture is 219 wide, so the panel takes the remaining 709 - 219 = 490 by the full 325.
    EXPECT_EQ(Form().Image1()->geometry(), QRect(0, 0, 219, 325));
    ASSERT_FALSE(Form().Image1()->pixmap().isNull());
    EXPECT_EQ(Form().Image1()->pixmap().size(), QSize(219, 325));
    EXPECT_EQ(Form().panelForms()->geometry(), QRect(219, 0, 490, 325));

    // This route builds all four pages, so PageOf finds each one.
    Reach(S::ssSetupParamsConsole);
    BackFromConsole();
    ChooseServer();
    for (S stage : dvPageStages) {
        QWidget* page = PageOf(stage);
        ASSERT_NE(page, nullptr);
        SCOPED_TRACE(dvStageName(stage));
        // Activating the layout brings geometry up to date. Geometry is checked only for the
        // visible page, while parent, font and background are checked for every page.
        Form().panelForms()->layout()->activate();
        if (page->isVisible()) {
            EXPECT_EQ(page->geometry(), QRect(0, 0, 490, 325));
        }
        EXPECT_EQ(page->parentWidget(), Form().panelForms());
        EXPECT_EQ(page->font(), Form().font());
        EXPECT_TRUE(page->autoFillBackground());
        EXPECT_EQ(page->palette().color(QPalette::Window), QColor(Qt::white));
    }
}

TEST(SetupStyle, FontFamilyFallsBackInOrder) {
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    struct TCase {
        QStringList Installed;
        QString Chosen;
    };
    // The order of preference is Tahoma, then DejaVu Sans Condensed, then DejaVu Sans, then the
    // system's general font. Matching ignores case, but the chosen name comes back in its own
    // spelling. An empty list falls back to the system font.
    const TCase cases[] = {
        {{"DejaVu Sans", "Tahoma", "DejaVu Sans Condensed"}, "Tahoma"},
        {{"DejaVu Sans", "DejaVu Sans Condensed"}, "DejaVu Sans Condensed"},
        {{"dejavu sans", "Liberation Serif"}, "DejaVu Sans"},
        {{"Liberation Serif"}, system},
        {{}, system},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(dvChooseFontFamily(c.Installed), c.Chosen) << c.Installed.join(",").toStdString();
}

} // namespace
