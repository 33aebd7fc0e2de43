// Saves a picture of the window at every page, for a person to look at.

#include "WizardTestSupport.h"

#include <QDir>
#include <QPixmap>

#include <iostream>

namespace {

using S = TdvSetupStage;

TEST_F(WizardTest, SavesAScreenshotOfEveryPage) {
    // The folder comes from the build definition, and mkpath creates any missing parents.
    const QString folder = QStringLiteral(DV_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::pair<S, const char*> shots[] = {
        {S::ssLogin, "Logon"},
        {S::ssSelectApp, "SelectApp"},
        {S::ssSetupParamsConsole, "ParamsConsole"},
        {S::ssSetupParamsServer, "ParamsServer"},
    };
    for (const auto& [stage, name] : shots) {
        // Each shot gets a fresh form, because Reach only works from sign-in. Replacing FForm
        // destroys the form from SetUp or from the previous shot.
        FForm = std::make_unique<TfrmDVSetup_Main>();
        FForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
        Reach(stage);
        const QString file = folder + QStringLiteral("/%1.png").arg(QString::fromLatin1(name));
        const QPixmap shot = Form().grab();
        // A wrong size or a failed save is recorded, but the loop still takes the remaining shots.
        EXPECT_EQ(shot.size(), QSize(709, 325));
        EXPECT_TRUE(shot.save(file, "PNG")) << file.toStdString();
        std::cout << "screenshot: " << file.toStdString() << "\n";
    }
}

} // namespace
