/*
 * TdvSetupStageMachine is tested against a fake page host that logs every create, show and hide in
 * order. A stage change first creates the target's page if it does not exist yet, then sets
 * visibility for each existing page in page order. The machine starts at ssNotReady. ssNotReady
 * and ssFinish have no page, so moving to them hides every page. The tests also check the
 * back-navigation table, and that a failed page creation leaves the stage unchanged.
 */
#include "dvSetupStages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using S = TdvSetupStage;

// Records what the stage machine asks of the pages, in order.
class TRecordingPages : public TdvSetupPageHost {
public:
    // A key in FExisting means the page exists, and its value is the page's visibility, so a
    // hidden page still exists.
    bool PageExists(TdvSetupStage aStage) const override { return FExisting.count(aStage) > 0; }
    void CreatePage(TdvSetupStage aStage) override {
        // Throwing before anything is recorded means a failed creation leaves no page and no log
        // entry.
        if (FFailCreate)
            throw std::runtime_error("page cannot be built");
        FExisting[aStage] = true;
        Log.push_back(std::string("create ") + dvStageName(aStage));
    }
    void SetPageVisible(TdvSetupStage aStage, bool aVisible) override {
        FExisting[aStage] = aVisible;
        Log.push_back(std::string(aVisible ? "show " : "hide ") + dvStageName(aStage));
    }
    // Pages never created count as not visible. at() cannot throw here because PageExists was
    // checked first.
    bool Visible(TdvSetupStage aStage) const { return PageExists(aStage) && FExisting.at(aStage); }

    std::vector<std::string> Log;
    bool FFailCreate = false;

private:
    std::map<TdvSetupStage, bool> FExisting;
};

TEST(SetupStageMachine, CreatesOnFirstUseThenSetsVisibilityInPageOrder) {
    TRecordingPages pages;
    TdvSetupStageMachine machine(pages);
    EXPECT_EQ(machine.Stage(), S::ssNotReady);

    // These calls create the server and sign-in pages beforehand, and the log is then cleared. The
    // step to ssSelectApp logs its creation first and then one visibility call per existing page
    // in page order. The console page was never created, so it is skipped.
    machine.SetStage(S::ssSetupParamsServer);
    machine.SetStage(S::ssLogin);
    pages.Log.clear();
    machine.SetStage(S::ssSelectApp);
    EXPECT_THAT(pages.Log, ElementsAre("create ssSelectApp", "hide ssLogin", "show ssSelectApp",
                                       "hide ssSetupParamsServer"));

    pages.Log.clear();
    // The page already exists, so no creation is logged.
    machine.SetStage(S::ssSetupParamsServer);
    EXPECT_THAT(pages.Log, ElementsAre("hide ssLogin", "hide ssSelectApp", "show ssSetupParamsServer"));
}

TEST(SetupStageMachine, SameStageChangesNothing) {
    TRecordingPages pages;
    TdvSetupStageMachine machine(pages);
    // Setting the starting stage again is part of the same rule.
    machine.SetStage(S::ssNotReady);
    machine.SetStage(S::ssSelectApp);
    pages.Log.clear();
    machine.SetStage(S::ssSelectApp);
    EXPECT_THAT(pages.Log, IsEmpty());
}

TEST(SetupStageMachine, StagesWithoutPageHideEveryPage) {
    for (S pageless : {S::ssNotReady, S::ssFinish}) {
        TRecordingPages pages;
        TdvSetupStageMachine machine(pages);
        // Visiting every page stage makes all four pages exist.
        for (S stage : dvPageStages)
            machine.SetStage(stage);
        pages.Log.clear();
        machine.SetStage(pageless);
        EXPECT_THAT(pages.Log, ElementsAre("hide ssLogin", "hide ssSelectApp", "hide ssSetupParamsConsole",
                                           "hide ssSetupParamsServer"))
            << dvStageName(pageless);
    }
}

TEST(SetupStageMachine, NavigateBackFollowsItsTable) {
    struct TCase {
        S From;
        S To;
    };
    // Sign-in, the choice page and ssNotReady stay where they are. Both parameter pages go back to
    // the choice page, and ssFinish goes back to the server page. After the step only the target's
    // page is visible, and none at all when the target is ssNotReady.
    const TCase cases[] = {
        {S::ssNotReady, S::ssNotReady},           {S::ssLogin, S::ssLogin},
        {S::ssSelectApp, S::ssSelectApp},         {S::ssSetupParamsConsole, S::ssSelectApp},
        {S::ssSetupParamsServer, S::ssSelectApp}, {S::ssFinish, S::ssSetupParamsServer},
    };
    for (const TCase& c : cases) {
        TRecordingPages pages;
        TdvSetupStageMachine machine(pages);
        machine.SetStage(c.From);
        machine.NavigateBack();
        EXPECT_EQ(machine.Stage(), c.To) << "from " << dvStageName(c.From);
        for (S stage : dvPageStages)
            EXPECT_EQ(pages.Visible(stage), stage == c.To) << "from " << dvStageName(c.From);
    }
}

// A page that cannot be built must not leave the machine on a stage whose page is missing: the same
// step has to be possible again.
TEST(SetupStageMachine, FailedPageCreationKeepsTheStage) {
    TRecordingPages pages;
    TdvSetupStageMachine machine(pages);
    machine.SetStage(S::ssSelectApp);
    pages.FFailCreate = true;
    // Creation fails before any visibility changes, so the exception leaves the stage and the
    // visible page as they were.
    EXPECT_THROW(machine.SetStage(S::ssSetupParamsConsole), std::runtime_error);
    EXPECT_EQ(machine.Stage(), S::ssSelectApp);
    EXPECT_TRUE(pages.Visible(S::ssSelectApp));

    pages.FFailCreate = false;
    // With creation working again, the same step succeeds.
    machine.SetStage(S::ssSetupParamsConsole);
    EXPECT_TRUE(pages.Visible(S::ssSetupParamsConsole));
    EXPECT_FALSE(pages.Visible(S::ssSelectApp));
}

} // namespace
