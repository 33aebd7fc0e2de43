/*
 * Chooses the window's font family from a fixed preference list and derives title and bold fonts
 * from a page's font. Every size is set in pixels, not points.
 */
#include "dvSetupStyle.h"

#include <QFontDatabase>

namespace {

constexpr int kWindowFontPixels = 11;
constexpr int kTitleFontPixels = 19;

} // namespace

QStringList dvPreferredFontFamilies() {
    return {"Tahoma", "DejaVu Sans Condensed", "DejaVu Sans"};
}

QString dvChooseFontFamily(const QStringList& aInstalled) {
    // Preference order decides, not installed order. With both DejaVu faces installed and no
    // Tahoma, the condensed one is chosen. Names match regardless of case.
    for (const QString& family : dvPreferredFontFamilies())
        if (aInstalled.contains(family, Qt::CaseInsensitive))
            return family;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont dvWindowFont() {
    QFont font(dvChooseFontFamily(QFontDatabase::families()));
    font.setPixelSize(kWindowFontPixels);
    return font;
}

QFont dvTitleFont(const QFont& aPageFont) {
    QFont font(aPageFont);
    font.setPixelSize(kTitleFontPixels);
    font.setBold(true);
    return font;
}

QFont dvBoldFont(const QFont& aPageFont) {
    QFont font(aPageFont);
    font.setBold(true);
    return font;
}
