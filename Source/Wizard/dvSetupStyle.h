#pragma once
// Sizes and fonts the wizard's window and pages share.

#include <QFont>
#include <QString>
#include <QStringList>

inline constexpr int dvWindowWidth = 709;
inline constexpr int dvWindowHeight = 325;
inline constexpr int dvPictureWidth = 219;
inline constexpr int dvPageWidth = dvWindowWidth - dvPictureWidth;
inline constexpr int dvPageHeight = dvWindowHeight;
inline constexpr int dvNavigatorHeight = 33;
inline constexpr int dvNavButtonWidth = 75;
inline constexpr int dvNavButtonHeight = 27;

// Families tried in order for the window's font. The pages are laid out in pixels for Tahoma; the
// condensed DejaVu face comes closest in width, so the fixed-position texts still fit.
QStringList dvPreferredFontFamilies();
// The first preferred family that is installed, else the system's general font family.
QString dvChooseFontFamily(const QStringList& aInstalled);
// The window's font: 8 points at 96 dpi (11 pixels).
QFont dvWindowFont();
// Page titles: 14 points bold (19 pixels) of the page's family.
QFont dvTitleFont(const QFont& aPageFont);
// Descriptions and the emphasised labels: the page's font in bold.
QFont dvBoldFont(const QFont& aPageFont);
