/*
 * Provides the building blocks that wizard pages share. The constructor gives the page the main
 * form's background colour, a copy of its font and an empty vertical layout with no margins or
 * spacing. Subclasses then add a title, a description, content and the navigator in that order,
 * because the layout stacks widgets from top to bottom as they are added. Labels from AddLabel
 * stay outside the layout.
 */
#include "ufrmDVSetup_Page.h"

#include "dvSetupStyle.h"
#include "ufrmDVSetup_Main.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* NewLabel(QWidget* aParent, const QString& aText, const QFont& aFont) {
    auto* label = new QLabel(aText, aParent);
    // With plain text, a text containing markup characters is shown as typed instead of being read
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(aFont);
    return label;
}

QPushButton* NewNavButton(QWidget* aParent, const QString& aText) {
    auto* button = new QPushButton(aText, aParent);
    button->setFixedSize(dvNavButtonWidth, dvNavButtonHeight);
    return button;
}

} // namespace

TfrmDVSetup_Page::TfrmDVSetup_Page(TfrmDVSetup_Main& aMain, QWidget* aParent)
    : QWidget(aParent), FMain(aMain), FLayout(new QVBoxLayout(this)) {
    // Set before any child exists, so that every control inherits them.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, aMain.palette().color(QPalette::Window));
    setPalette(colours);
    setFont(QFont(aMain.font()));
    // This is only a starting size. Once the page is docked, the main form's grid sizes it.
    resize(dvPageWidth, dvPageHeight);
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
}

QLabel* TfrmDVSetup_Page::AddTitle(const QString& aText) {
    QLabel* title = NewLabel(this, aText, dvTitleFont(font()));
    // The title starts 10 pixels from the page's left and top edges, while the description keeps 3
    // pixels above and below.
    title->setContentsMargins(10, 10, 10, 0);
    FLayout->addWidget(title);
    return title;
}

QLabel* TfrmDVSetup_Page::AddDescription(const QString& aText) {
    QLabel* description = NewLabel(this, aText, dvBoldFont(font()));
    description->setContentsMargins(10, 3, 10, 3);
    FLayout->addWidget(description);
    return description;
}

void TfrmDVSetup_Page::AddContent(QWidget* aContent) {
    // A stretch of 1 gives the content all the spare height between the description and the
    // navigator.
    FLayout->addWidget(aContent, 1);
    FHasContent = true;
}

QLabel* TfrmDVSetup_Page::AddLabel(int aLeft, int aTop, const QString& aText, bool aBold) {
    // The label is not in the layout, so it lies over whatever the layout places at that spot.
    // adjustSize fits the label to its text.
    QLabel* label = NewLabel(this, aText, aBold ? dvBoldFont(font()) : font());
    label->move(aLeft, aTop);
    label->adjustSize();
    return label;
}

TfrmDVSetup_Page::TNavigator TfrmDVSetup_Page::AddNavigator(const QString& aBackText,
                                                            const QString& aNextText) {
    TNavigator navigator;
    navigator.Panel = new QWidget(this);
    navigator.Panel->setFixedHeight(dvNavigatorHeight);
    auto* row = new QHBoxLayout(navigator.Panel);
    // Each button keeps 3 pixels to its right and none to its left.
    row->setContentsMargins(0, 3, 3, 3);
    row->setSpacing(3);
    row->addStretch(1);
    navigator.Back = NewNavButton(navigator.Panel, aBackText);
    navigator.Next = NewNavButton(navigator.Panel, aNextText);
    row->addWidget(navigator.Back);
    row->addWidget(navigator.Next);
    // Without content, a stretch takes the spare room so the navigator still sits at the bottom.
    // With content, the content's own stretch already does this.
    if (!FHasContent)
        FLayout->addStretch(1);
    FLayout->addWidget(navigator.Panel);
    return navigator;
}
