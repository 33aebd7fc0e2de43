#pragma once
// A page for a stage whose installation steps are not built yet: a title, a note, Back to the
// application choice and Close, which ends the program.

#include "ufrmDVSetup_Page.h"

class QPushButton;

class TfrmDVSetup_Placeholder : public TfrmDVSetup_Page {
    Q_OBJECT

public:
    TfrmDVSetup_Placeholder(TfrmDVSetup_Main& aMain, QWidget* aParent, const QString& aTitle);

    QPushButton* btnNavNext() const { return FNavigator.Next; }
    QPushButton* btnNavBack() const { return FNavigator.Back; }

private:
    // The page is always at its first sub-stage, so Back leaves it.
    void btnNavBackClick();
    void btnNavNextClick();

    TNavigator FNavigator;
};
