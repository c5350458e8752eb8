// The main window's web data: the image cache of hoster banners, their download, and the blacklist that is
// refreshed once a day and checked before every connection.

#include "base/LogFile.h"
#include "ui/MainForm.h"
#include "web/Blacklist.h"
#include "web/ImageCache.h"
#include "web/WebDataSync.h"
#include "web/WebGet.h"

#include <QMetaObject>

namespace qb {

void TMainForm::StartWebData() {
    FImageCache = std::make_unique<TImageCache>(FEnvironment.ConfigDir / "imagecache.ini");
    LookupCachedImage = [this](const std::string& url) -> std::optional<std::filesystem::path> {
        std::filesystem::path file = FImageCache->Lookup(url);
        if (file.empty()) return std::nullopt;
        return file;
    };
    DownloadHosterImage = [this](const std::string& url, std::function<void(bool)> done) {
        // At most one at a time, and the newest wins: the one running was for a banner no longer wanted.
        FHosterDownload.reset();
        FHosterDownload = std::make_unique<TImageWebGet>(url, [this, done](const TImageWebGetResult& result) {
            // On the download thread: the cache and the banner belong to the window's thread.
            QMetaObject::invokeMethod(
                this,
                [this, done, result] {
                    bool stored = false;
                    try {
                        stored = !FImageCache->Store(result.Image, result.Address, result.Extension).empty();
                    } catch (const std::exception& e) {
                        LogException("TMainForm.DownloadHosterImage", e);
                    }
                    done(stored);
                },
                Qt::QueuedConnection);
        });
    };
    if (!FEnvironment.IsBlacklisted)
        FEnvironment.IsBlacklisted = [this](const std::string& ipv4) {
            return qb::IsBlacklisted(ReadWebDataSync(*FConfig), ipv4);
        };
    if (!FEnvironment.RefreshBlacklist) return;
    if (!BlacklistSyncDue(*FConfig, TSystemLocalClock{})) return;
    FBlacklistDownload = std::make_unique<TWebGet>(BlacklistAddress(WebHost()), [this](const TWebGetResult& result) {
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                try {
                    StoreBlacklistResult(*FConfig, result, TSystemLocalClock{}.Now());
                } catch (const std::exception& e) {
                    LogException("TMainForm.BlacklistSync", e);
                }
            },
            Qt::QueuedConnection);
    });
}

void TMainForm::StopWebData() {
    // Cancels and joins: no completion runs after this.
    FBlacklistDownload.reset();
    FHosterDownload.reset();
}

} // namespace qb
