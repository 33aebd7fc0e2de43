#pragma once
// The sign-in page of stage ssLogin. Its screen reports a successful sign-in, and the wizard moves
// on to the application choice.

#include "ufrmDVSetup_Page.h"

#include <functional>

class QObject;
class QPushButton;

// Stands in for the sign-in screen until the account screens exist: one button that reports success.
class TdvSignInPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit TdvSignInPlaceholder(QWidget* aParent);

    void Start();
    QPushButton* btnSignIn() const { return FSignIn; }

    std::function<void(QObject* aSender)> OnSuccess;

private:
    QPushButton* FSignIn;
};

class TfrmDVSetup_Logon : public TfrmDVSetup_Page {
    Q_OBJECT

public:
    TfrmDVSetup_Logon(TfrmDVSetup_Main& aMain, QWidget* aParent);
    ~TfrmDVSetup_Logon() override;

    // The sign-in screen's success event; it moves the wizard on only from the sign-in stage.
    void Logon_OnSuccess(QObject* aSender);

    TdvSignInPlaceholder* guiScreenSingIn() const { return FScreenSingIn; }

private:
    void FormCreate();
    void FormDestroy();

    TdvSignInPlaceholder* FScreenSingIn = nullptr;
};
