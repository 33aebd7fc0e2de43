/*
 * Turns a download item's state into the label the lists show. It also turns the item's received
 * and total byte counts into a whole percentage such as "25%", rounded to nearest with halves to
 * even, and leaves the caller's floating-point rounding mode as it was.
 */
#include "Download/dvHttpDownloadTexts.h"

#include <cfenv>
#include <cmath>

std::string dvHttpDownloadStateText(TdvHttpDownloadItemState aState) {
    switch (aState) {
    case TdvHttpDownloadItemState::download_Progress:
        return "İndiriliyor...";
    case TdvHttpDownloadItemState::download_Paused:
        return "Duraklatıldı.";
    case TdvHttpDownloadItemState::download_Error:
        return "İndirilemedi!";
    case TdvHttpDownloadItemState::download_Completed:
        return "Tamamlandı.";
    default:
        return "Bekliyor...";
    }
}

std::string dvHttpDownloadProgressText(TdvHttpDownloadItemState aState, int64_t aReceived, int64_t aTotal) {
    if (aState == TdvHttpDownloadItemState::download_Completed || aReceived == 0 || aTotal == 0)
        return {};
    // E.g. 512 of 2048 bytes: 2048 / 100 = 20.48, and 512 / 20.48 = 25, shown as "25%".
    const double percent = static_cast<double>(aReceived) / (static_cast<double>(aTotal) / 100.0);
    // Rounded as the system rounds: to the nearest, halves to even.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(percent);
    std::fesetround(saved);
    return std::to_string(static_cast<long long>(rounded)) + "%";
}
