#pragma once
// The page of stage ssSetupParamsServer: installs a server of the account.

#include "ufrmDVSetup_Placeholder.h"

class TfrmDVSetup_ParamsServer : public TfrmDVSetup_Placeholder {
    Q_OBJECT

public:
    TfrmDVSetup_ParamsServer(TfrmDVSetup_Main& aMain, QWidget* aParent);
};
