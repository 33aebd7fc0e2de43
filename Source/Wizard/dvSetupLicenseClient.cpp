/*
 * The destructor raises OnDestroy when it is set and swallows anything it throws.
 */
#include "dvSetupLicenseClient.h"

TdvSetupLicenseClient::~TdvSetupLicenseClient() {
    if (OnDestroy) {
        try {
            OnDestroy();
        } catch (...) {
        }
    }
}
