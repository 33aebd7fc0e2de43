#pragma once
// What every wizard page shares: a borderless widget docked into the main form's page area with the
// main form's colour and a copy of its font, a title and a description at the top, content below
// them and a navigation panel at the bottom.

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class TfrmDVSetup_Main;

class TfrmDVSetup_Page : public QWidget {
    Q_OBJECT

public:
    TfrmDVSetup_Page(TfrmDVSetup_Main& aMain, QWidget* aParent);

    TfrmDVSetup_Main& Main() const { return FMain; }

protected:
    struct TNavigator {
        QWidget* Panel = nullptr;
        QPushButton* Back = nullptr;
        QPushButton* Next = nullptr;
    };

    QLabel* AddTitle(const QString& aText);
    QLabel* AddDescription(const QString& aText);
    // Content that fills the room between the description and the navigation panel.
    void AddContent(QWidget* aContent);
    // A label at a fixed place, in pixels from the page's top left.
    QLabel* AddLabel(int aLeft, int aTop, const QString& aText, bool aBold);
    // The navigation panel: Back and Next aligned right, Next to the right of Back.
    TNavigator AddNavigator(const QString& aBackText, const QString& aNextText);

private:
    TfrmDVSetup_Main& FMain;
    QVBoxLayout* FLayout;
    bool FHasContent = false;
};
