/*
 * Names stages and moves the stage machine between them. SetStage records the new stage and asks
 * the host to build its page if the stage has one that does not exist yet. It then makes only that
 * stage's page visible. NavigateBack maps each stage to the one it leads back to.
 */
#include "dvSetupStages.h"

#include <algorithm>

bool dvStageHasPage(TdvSetupStage aStage) {
    return std::find(dvPageStages.begin(), dvPageStages.end(), aStage) != dvPageStages.end();
}

const char* dvStageName(TdvSetupStage aStage) {
    switch (aStage) {
    case TdvSetupStage::ssNotReady:
        return "ssNotReady";
    case TdvSetupStage::ssLogin:
        return "ssLogin";
    case TdvSetupStage::ssSelectApp:
        return "ssSelectApp";
    case TdvSetupStage::ssSetupParamsConsole:
        return "ssSetupParamsConsole";
    case TdvSetupStage::ssSetupParamsServer:
        return "ssSetupParamsServer";
    case TdvSetupStage::ssFinish:
        return "ssFinish";
    }
    // Reached only for a value outside the enumerators, such as one cast from a number.
    return "?";
}

void TdvSetupStageMachine::SetStage(TdvSetupStage aStage) {
    if (aStage == FStage)
        return;
    const TdvSetupStage previous = FStage;
    FStage = aStage;
    // ssNotReady and ssFinish have no page, so entering them only hides every existing page. For
    // example, SetStage(ssFinish) hides the server page and shows nothing.
    if (dvStageHasPage(aStage) && !FPages.PageExists(aStage)) {
        // A page that cannot be built leaves the wizard where it was, still able to try again.
        try {
            FPages.CreatePage(aStage);
        } catch (...) {
            FStage = previous;
            throw;
        }
    }
    // FStage already holds the new stage here, so page == FStage selects the page just entered.
    for (TdvSetupStage page : dvPageStages)
        if (FPages.PageExists(page))
            FPages.SetPageVisible(page, page == FStage);
}

void TdvSetupStageMachine::NavigateBack() {
    switch (FStage) {
    case TdvSetupStage::ssNotReady:
    case TdvSetupStage::ssLogin:
    case TdvSetupStage::ssSelectApp:
        return;
    case TdvSetupStage::ssSetupParamsConsole:
    case TdvSetupStage::ssSetupParamsServer:
        SetStage(TdvSetupStage::ssSelectApp);
        return;
    case TdvSetupStage::ssFinish:
        // Back from ssFinish always leads to the server parameters, whichever application was
        // chosen.
        SetStage(TdvSetupStage::ssSetupParamsServer);
        return;
    }
}
