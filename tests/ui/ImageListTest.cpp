/*
 * Checks the shared picture list and the application icon by rendering them and counting pixels.
 * The Pictures table names each index that the tree and the menus use. ImageOf and ImageAt turn an
 * icon into an ARGB32 image of one size. VisiblePixels and DifferentPixels count pixels over fixed
 * thresholds, so faint anti-aliasing does not decide a result. The tests check that each listed
 * index gives a visible and distinct picture, that other indices give null icons, that chosen
 * state pairs differ strongly, and that icons are built once with a separate drawing for each
 * size.
 */
#include "ui/ImageList.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace qb {
namespace {

// Meaning appears only in failure messages; the contact sheet prints Index.
struct TPicture {
    int Index;
    const char* Meaning;
};

// Every index the tree and the menus use.
const TPicture Pictures[] = {
    {0, "player silent"},
    {1, "player speaking"},
    {2, "channel"},
    {3, "server"},
    {4, "player away"},
    {5, "speakers muted"},
    {6, "microphone muted"},
    {7, "channel commander silent"},
    {8, "channel commander speaking"},
    {16, "block whispers"},
    {17, "channel admin"},
    {18, "quit"},
    {19, "connect"},
    {20, "quick connect"},
    {21, "create channel"},
    {22, "create subchannel"},
    {23, "delete channel"},
    {24, "disconnect"},
    {25, "edit channel"},
    {26, "connection info"},
    {28, "hot keys"},
    {29, "kick from channel"},
    {30, "kick"},
    {31, "kick with reason"},
    {32, "operator"},
    {33, "auto-operator"},
    {34, "program options"},
    {35, "admin-register a player"},
    {36, "register"},
    {37, "allow registering"},
    {38, "remove registration"},
    {39, "request voice"},
    {40, "server admin"},
    {41, "server info"},
    {43, "sound settings"},
    {44, "switch to channel"},
    {45, "text to everyone"},
    {46, "text to channel"},
    {47, "voice"},
    {48, "auto-voice"},
    {49, "player muted locally"},
    {50, "ban IP"},
    {51, "text to a player"},
    {52, "stop recording"},
    {53, "IP ban list"},
    {54, "permissions list"},
    {56, "local connection info"},
    {57, "start recording"},
};

QImage ImageOf(const QPixmap& pixmap) {
    // ARGB32 gives one unpremultiplied value per pixel, so qAlpha and the colour channels read the
    // same way whatever format the pixmap had.
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage ImageAt(const QIcon& icon, int size) {
    return ImageOf(icon.pixmap(size, size));
}

// Pixels a viewer actually sees (more than a faint anti-aliasing fringe).
int VisiblePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0x60 ? 1 : 0;
    return count;
}

// Pixels whose colour or opacity differs noticeably, so anti-aliasing noise does not count.
int DifferentPixels(const QImage& a, const QImage& b) {
    int count = 0;
    // The loop takes its bounds from a, so b must be at least as large. Every call here passes two
    // images of the same size.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int delta = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                              std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
            // The sum of four channel gaps ranges from 0 to 1020. For example, opaque black
            // against opaque (40,40,40) gives 120 and counts. A change of 90 in alpha alone gives
            // 90 and does not count.
            count += delta > 96 ? 1 : 0;
        }
    return count;
}

TEST(ImageList, EveryListedIndexHasAVisiblePicture) {
    for (const TPicture& picture : Pictures) {
        // EXPECT here only reports a missing index. The ASSERT below stops the test at the first
        // null icon, since its pixels could not be checked.
        EXPECT_TRUE(ImageListHas(picture.Index)) << picture.Meaning;
        const QIcon& icon = ImageListIcon(picture.Index);
        ASSERT_FALSE(icon.isNull()) << picture.Meaning;
        const QImage image = ImageAt(icon, 16);
        // A request for 16 px must give exactly 16 px, not a smaller pixmap.
        ASSERT_EQ(image.size(), QSize(16, 16)) << picture.Meaning;
        // A quarter of the square at least: a picture, not a speck.
        EXPECT_GE(VisiblePixels(image), 64) << picture.Meaning;
    }
}

TEST(ImageList, IndicesWithoutPictureGiveEmptyIcons) {
    // The gaps inside the table (9, 15, 27, 42, 55), the first value past its end, and values far
    // outside, including both int extremes, must all give nothing.
    for (int index : {9, 15, 27, 42, 55, 58, 1000, -1, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(ImageListHas(index)) << index;
        EXPECT_TRUE(ImageListIcon(index).isNull()) << index;
        EXPECT_TRUE(ImageListIcon(index).availableSizes().isEmpty()) << index;
    }
}

TEST(ImageList, NoTwoPicturesLookAlike) {
    std::vector<QImage> images;
    for (const TPicture& picture : Pictures)
        images.push_back(ImageAt(ImageListIcon(picture.Index), 16));
    // Each unordered pair is compared once: 48 pictures give 1128 pairs, and each pair must differ
    // in at least 12 of 256 pixels.
    for (std::size_t i = 0; i < images.size(); ++i)
        for (std::size_t j = i + 1; j < images.size(); ++j)
            EXPECT_GE(DifferentPixels(images[i], images[j]), 12)
                << Pictures[i].Meaning << " vs " << Pictures[j].Meaning;
}

TEST(ImageList, SpeakingAndPlayerStatesAreTellableAtAGlance) {
    struct TPair {
        int A;
        int B;
        int MinDifferent; // of 256 pixels at 16 px
    };
    const TPair pairs[] = {
        {0, 1, 100}, {7, 8, 100}, // silent vs speaking: the whole figure changes
        {0, 4, 40},  {0, 5, 40},  {0, 6, 40}, {0, 49, 40}, {4, 5, 40},
        {4, 6, 40},  {4, 49, 40}, {5, 6, 40}, {5, 49, 40}, {6, 49, 40},
    };
    for (const TPair& p : pairs)
        EXPECT_GE(DifferentPixels(ImageAt(ImageListIcon(p.A), 16), ImageAt(ImageListIcon(p.B), 16)), p.MinDifferent)
            << p.A << " vs " << p.B;
}

TEST(ImageList, IconsAreBuiltOnceWithSharpPixmapsForEverySize) {
    const QIcon& channel = ImageListIcon(2);
    // The same address on two calls shows that ImageListIcon returns a stored icon rather than
    // building a new one. The cacheKey check confirms the icon data was not rebuilt either.
    EXPECT_EQ(&channel, &ImageListIcon(2));
    EXPECT_EQ(channel.cacheKey(), ImageListIcon(2).cacheKey());
    const QList<QSize> sizes = channel.availableSizes();
    for (int size : {16, 24, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    // A 16 px request on a 2x screen gets the 32 px drawing, not a blown-up 16 px one.
    const QPixmap dense = channel.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(dense.size(), QSize(32, 32));
    EXPECT_EQ(ImageOf(dense), ImageAt(channel, 32));
    // The 16 px drawing scaled to 32 px must not match the dense pixmap, which proves the 32 px
    // size has its own drawing.
    EXPECT_GT(DifferentPixels(ImageOf(dense), ImageAt(channel, 16).scaled(32, 32)), 0);
}

TEST(ImageList, ApplicationIconRendersFromSmallToLarge) {
    const QIcon icon = ApplicationIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
    const QImage small = ImageAt(icon, 16);
    const QImage large = ImageAt(icon, 256);
    EXPECT_EQ(large.size(), QSize(256, 256));
    // 128 is half of the 256 pixels at 16 px. The large image must likewise be at least half
    // covered.
    EXPECT_GE(VisiblePixels(small), 128);
    EXPECT_GE(VisiblePixels(large), 256 * 256 / 2);
    // Drawn at that size, not a 16 px picture scaled up: neighbouring pixels inside one 16 px cell differ.
    EXPECT_NE(DifferentPixels(large, small.scaled(256, 256)), 0);
}

// Every picture at 32 px with its index under it; saved when QB_ICON_SHEET names a file.
TEST(ImageList, ContactSheet) {
    // Count adds one cell for the application icon after the table. The rows round up: 49 cells
    // over 10 columns give 5 rows, a 600 by 290 image.
    constexpr int Columns = 10;
    constexpr int CellWidth = 60;
    constexpr int CellHeight = 58;
    constexpr int Count = static_cast<int>(std::size(Pictures)) + 1;
    QImage sheet(Columns * CellWidth, (Count + Columns - 1) / Columns * CellHeight, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < Count; ++i) {
        // The extra last cell holds the application icon, marked with index -1.
        const bool application = i == static_cast<int>(std::size(Pictures));
        const int index = application ? -1 : Pictures[i].Index;
        const QImage image = ImageAt(application ? ApplicationIcon() : ImageListIcon(index), 32);
        ASSERT_EQ(image.size(), QSize(32, 32)) << index;
        // 256 of 1024 pixels at 32 px is the same quarter required at 16 px.
        EXPECT_GE(VisiblePixels(image), 256) << index;
        const QRect cell((i % Columns) * CellWidth, (i / Columns) * CellHeight, CellWidth, CellHeight);
        // The tree's pictures on the tree's own background.
        const bool tree = index >= 0 && (index <= 8 || index == 49);
        painter.fillRect(cell.adjusted(1, 1, -1, -1), tree ? QColor(163, 163, 203) : QColor(244, 244, 246));
        // (60 - 32) / 2 centres the picture with 14 px on each side. It spans y + 5 to y + 37, and
        // the label band starts just below at y + 38.
        painter.drawImage(cell.x() + (CellWidth - 32) / 2, cell.y() + 5, image);
        painter.setPen(Qt::black);
        painter.drawText(QRect(cell.x(), cell.y() + 38, CellWidth, 18), Qt::AlignCenter,
                         application ? QStringLiteral("app") : QString::number(index));
    }
    // The painter is ended before the image is saved, so nothing is still drawing into it.
    painter.end();
    // Without the variable the sheet is drawn and its pictures are still checked, but it is not
    // written.
    if (const char* path = std::getenv("QB_ICON_SHEET")) {
        EXPECT_TRUE(sheet.save(QString::fromLocal8Bit(path))) << path;
    }
}

} // namespace
} // namespace qb
