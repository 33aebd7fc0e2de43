/*
 * Gives the console setup stage a placeholder page titled for it.
 */
#include "ufrmDVSetup_ParamsConsole.h"

TfrmDVSetup_ParamsConsole::TfrmDVSetup_ParamsConsole(TfrmDVSetup_Main& aMain, QWidget* aParent)
    : TfrmDVSetup_Placeholder(aMain, aParent, QStringLiteral("Dravelo Yönetici Konsolu")) {}
