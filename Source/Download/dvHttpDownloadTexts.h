#pragma once
// The texts the download lists show for an item: its state and its progress.

#include "Download/dvHttpDownloader.h"

#include <string>

// "İndiriliyor...", "Duraklatıldı.", "İndirilemedi!", "Tamamlandı." or "Bekliyor...".
std::string dvHttpDownloadStateText(TdvHttpDownloadItemState aState);
// The received size divided by a hundredth of the total, rounded to the nearest integer (halves to
// even), followed by "%"; empty for a completed item, before anything arrived, and without a total.
std::string dvHttpDownloadProgressText(TdvHttpDownloadItemState aState, int64_t aReceived, int64_t aTotal);
