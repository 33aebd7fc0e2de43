/*
 * Builds a page for a stage with no installation steps yet. It shows the given title, a fixed note
 * and a navigator. Back goes through the main form's navigateBack, and the second button closes
 * the main form.
 */
#include "ufrmDVSetup_Placeholder.h"

#include "dvApplicationException.h"
#include "ufrmDVSetup_Main.h"

#include <QPushButton>

TfrmDVSetup_Placeholder::TfrmDVSetup_Placeholder(TfrmDVSetup_Main& aMain, QWidget* aParent,
                                                 const QString& aTitle)
    : TfrmDVSetup_Page(aMain, aParent) {
    AddTitle(aTitle);
    AddDescription(QStringLiteral("Bu kurulum bu sürümde henüz yapılamıyor."));
    FNavigator = AddNavigator(QStringLiteral("< Geri"), QStringLiteral("Kapat"));
    QObject::connect(FNavigator.Back, &QPushButton::clicked, this, dvGuarded([this] { btnNavBackClick(); }));
    QObject::connect(FNavigator.Next, &QPushButton::clicked, this, dvGuarded([this] { btnNavNextClick(); }));
}

void TfrmDVSetup_Placeholder::btnNavBackClick() {
    Main().navigateBack();
}

// The forward button is labelled as a close button, so it closes the main form instead of moving
// on.
void TfrmDVSetup_Placeholder::btnNavNextClick() {
    Main().close();
}
