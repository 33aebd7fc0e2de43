#pragma once
// The wizard's stage machine. It knows nothing of widgets: the main form supplies the pages through
// TdvSetupPageHost, so the rules can be driven without a screen.

#include <array>
#include <cstdint>

enum class TdvSetupStage : uint8_t {
    ssNotReady,
    ssLogin,
    ssSelectApp,
    ssSetupParamsConsole,
    ssSetupParamsServer,
    ssFinish,
};

// The stages that have a page, in the order their pages' visibility is set.
inline constexpr std::array<TdvSetupStage, 4> dvPageStages{
    TdvSetupStage::ssLogin,
    TdvSetupStage::ssSelectApp,
    TdvSetupStage::ssSetupParamsConsole,
    TdvSetupStage::ssSetupParamsServer,
};

bool dvStageHasPage(TdvSetupStage aStage);
const char* dvStageName(TdvSetupStage aStage);

// What the stage machine needs of the form that holds the pages. Pages are created on first use and
// only hidden afterwards, so a page keeps its state while another one is shown.
class TdvSetupPageHost {
public:
    virtual bool PageExists(TdvSetupStage aStage) const = 0;
    virtual void CreatePage(TdvSetupStage aStage) = 0;
    virtual void SetPageVisible(TdvSetupStage aStage, bool aVisible) = 0;

protected:
    ~TdvSetupPageHost() = default;
};

class TdvSetupStageMachine {
public:
    explicit TdvSetupStageMachine(TdvSetupPageHost& aPages) : FPages(aPages) {}
    TdvSetupStageMachine(const TdvSetupStageMachine&) = delete;
    TdvSetupStageMachine& operator=(const TdvSetupStageMachine&) = delete;

    TdvSetupStage Stage() const { return FStage; }

    // Shows the page of aStage (creating it on first use) and hides every other one.
    void SetStage(TdvSetupStage aStage);
    // Back from a page that is at its first sub-stage. There is no way back to the sign-in.
    void NavigateBack();

private:
    TdvSetupPageHost& FPages;
    TdvSetupStage FStage = TdvSetupStage::ssNotReady;
};
