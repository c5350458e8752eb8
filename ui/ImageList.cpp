#include "ui/ImageList.h"

#include <QApplication>
#include <QList>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <algorithm>
#include <array>
#include <utility>

// The resource lives in a static library: without this reference the linker would drop it.
static void InitIconResource() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace qb {

namespace {

constexpr int ImageListSize = 58;

// The indices that have a picture; the gaps are unused.
constexpr std::array PictureIndices{0,  1,  2,  3,  4,  5,  6,  7,  8,  16, 17, 18, 19, 20, 21, 22,
                                    23, 24, 25, 26, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                    40, 41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 56, 57};

constexpr std::array ApplicationSizes{16, 24, 32, 48, 64, 128, 256};

// Renders a picture only at the sizes and modes that are actually drawn, and keeps those: rendering all of them
// up front cost start-up time and several megabytes for icons that are never shown.
class TSvgIconEngine final : public QIconEngine {
public:
    explicit TSvgIconEngine(QString resource) : FResource(std::move(resource)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QString key = QStringLiteral("qb-icon:%1:%2x%3:%4")
                                .arg(FResource)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(static_cast<int>(mode));
        QPixmap pm;
        if (QPixmapCache::find(key, &pm)) return pm;
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(FResource);
        if (renderer.isValid()) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
        }
        pm = QPixmap::fromImage(std::move(image));
        if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
            QStyleOption option;
            option.palette = QApplication::palette();
            pm = QApplication::style()->generatedIconPixmap(mode, pm, &option);
        }
        (void)state;
        QPixmapCache::insert(key, pm);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // The sizes it is drawn for; any other is rendered just as sharply.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : {16, 24, 32, 48, 64, 96})
            sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override { return new TSvgIconEngine(FResource); }
    QString key() const override { return QStringLiteral("qb-svg"); }
    bool isNull() override { return FResource.isEmpty(); }

private:
    QString FResource;
};

QIcon LoadIcon(const QString& resource) {
    if (!QSvgRenderer(resource).isValid()) {
        qWarning("Icon %s is missing or not valid SVG", qUtf8Printable(resource));
        return {};
    }
    return QIcon(new TSvgIconEngine(resource)); // the icon owns its engine
}

template <std::size_t N> QIcon LoadIcon(const QString& resource, const std::array<int, N>& sizes) {
    QIcon icon = LoadIcon(resource);
    // Window managers ask for the application icon at fixed sizes; those are listed for them.
    QIcon listed;
    if (!icon.isNull())
        for (int size : sizes)
            listed.addPixmap(icon.pixmap(size, size));
    return listed;
}

struct TImageList {
    std::array<QIcon, ImageListSize> Icons;

    TImageList() {
        InitIconResource();
        for (int index : PictureIndices)
            Icons[index] = LoadIcon(QStringLiteral(":/icons/%1.svg").arg(index, 2, 10, QLatin1Char('0')));
    }
};

const TImageList& Images() {
    static const TImageList list;
    return list;
}

} // namespace

bool ImageListHas(int index) {
    return std::find(PictureIndices.begin(), PictureIndices.end(), index) != PictureIndices.end();
}

const QIcon& ImageListIcon(int index) {
    static const QIcon empty;
    if (!ImageListHas(index)) return empty;
    return Images().Icons[index];
}

QIcon ApplicationIcon() {
    static const QIcon icon = [] {
        InitIconResource();
        return LoadIcon(QStringLiteral(":/icons/quillback.svg"), ApplicationSizes);
    }();
    return icon;
}

} // namespace qb
