#pragma once
// Stand-in for the account-service client the main form owns. It only keeps the place of the real
// client: created with the form, switched active, freed after every page.

#include <functional>

class TdvSetupLicenseClient {
public:
    TdvSetupLicenseClient() = default;
    TdvSetupLicenseClient(const TdvSetupLicenseClient&) = delete;
    TdvSetupLicenseClient& operator=(const TdvSetupLicenseClient&) = delete;
    ~TdvSetupLicenseClient();

    bool Active() const { return FActive; }
    void SetActive(bool aActive) { FActive = aActive; }

    // Raised by the destructor; lets the owner's tear-down order be observed.
    std::function<void()> OnDestroy;

private:
    bool FActive = false;
};
