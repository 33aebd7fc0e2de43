/*
 * Gives the server setup stage a placeholder page titled for it.
 */
#include "ufrmDVSetup_ParamsServer.h"

TfrmDVSetup_ParamsServer::TfrmDVSetup_ParamsServer(TfrmDVSetup_Main& aMain, QWidget* aParent)
    : TfrmDVSetup_Placeholder(aMain, aParent, QStringLiteral("Dravelo Sunucusu")) {}
