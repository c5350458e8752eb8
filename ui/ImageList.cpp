#include "ui/ImageList.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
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

// Pixmaps at 2x cover high-density screens without scaling a small one up.
constexpr std::array ListSizes{16, 24, 32, 48, 64, 96};
constexpr std::array ApplicationSizes{16, 24, 32, 48, 64, 128, 256};

QPixmap Render(QSvgRenderer& renderer, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return QPixmap::fromImage(std::move(image));
}

template <std::size_t N> QIcon LoadIcon(const QString& resource, const std::array<int, N>& sizes) {
    QSvgRenderer renderer(resource);
    if (!renderer.isValid()) {
        qWarning("Icon %s is missing or not valid SVG", qUtf8Printable(resource));
        return {};
    }
    QIcon icon;
    for (int size : sizes)
        icon.addPixmap(Render(renderer, size));
    return icon;
}

struct TImageList {
    std::array<QIcon, ImageListSize> Icons;

    TImageList() {
        InitIconResource();
        for (int index : PictureIndices)
            Icons[index] = LoadIcon(QStringLiteral(":/icons/%1.svg").arg(index, 2, 10, QLatin1Char('0')), ListSizes);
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
