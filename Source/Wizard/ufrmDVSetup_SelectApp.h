#pragma once
// The application choice page of stage ssSelectApp: the console or a server.

#include "ufrmDVSetup_Page.h"

class QPushButton;
class QRadioButton;

class TfrmDVSetup_SelectApp : public TfrmDVSetup_Page {
    Q_OBJECT

public:
    TfrmDVSetup_SelectApp(TfrmDVSetup_Main& aMain, QWidget* aParent);

    QRadioButton* chConsole() const { return FConsole; }
    QRadioButton* chServer() const { return FServer; }
    QPushButton* btnNavNext() const { return FNavigator.Next; }
    QPushButton* btnNavBack() const { return FNavigator.Back; }

private:
    // Either radio button clicked: a choice exists, so Next may be used.
    void chConsoleClick();
    void btnNavNextClick();
    void btnNavBackClick();

    QRadioButton* FConsole = nullptr;
    QRadioButton* FServer = nullptr;
    TNavigator FNavigator;
};
