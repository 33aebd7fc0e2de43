#pragma once
// The page of stage ssSetupParamsConsole: installs the management console.

#include "ufrmDVSetup_Placeholder.h"

class TfrmDVSetup_ParamsConsole : public TfrmDVSetup_Placeholder {
    Q_OBJECT

public:
    TfrmDVSetup_ParamsConsole(TfrmDVSetup_Main& aMain, QWidget* aParent);
};
