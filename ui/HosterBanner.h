#pragma once

// The server's banner above the information panel: the picture stretched over the width and centred, at most
// MaxBannerHeight pixels high; a click is reported when the server gave a link.

#include <QLabel>

class QImage;

namespace qb {

inline constexpr int MaxBannerHeight = 80;

class THosterBanner final : public QLabel {
    Q_OBJECT

public:
    explicit THosterBanner(QWidget* parent = nullptr);

    // Shows `image` at its own height, or MaxBannerHeight when it is taller; the hand cursor when clickable.
    void SetPicture(const QImage& image, bool clickable);
    // Hides the banner and drops its picture.
    void Drop();
    int BannerHeight() const noexcept { return FHeight; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int FHeight = 0;
};

} // namespace qb
