#include "ui/RichText.h"

#include "ui/ScreenFit.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

struct TLinkCase {
    const char* Text;
    std::vector<const char*> Links;
};

TEST(RichText, FindsLinksOfSafeSchemesOnly) {
    const TLinkCase cases[] = {
        {"see www.example.org today", {"www.example.org"}},
        {"at http://a.b/c?x=1.", {"http://a.b/c?x=1"}},       // the full stop is not part of it
        {"HTTPS://A.B/path%20x)!", {"HTTPS://A.B/path%20x"}}, // any case; closing marks cut
        {"http://www.x.y only once", {"http://www.x.y"}},     // www. inside a link is that link
        {"two: ftp://f.g and quillback://h:9000?nickname=z", {"ftp://f.g", "quillback://h:9000?nickname=z"}},
        {"file:///etc/passwd javascript://alert(1) smb://x", {}},
        {"line www.a.b\nnext", {"www.a.b"}},
        {"www. and http:// alone", {}}, // a prefix with nothing after it is no link
    };
    for (const TLinkCase& c : cases) {
        const QString text = QString::fromUtf8(c.Text);
        const QList<TLinkSpan> links = FindLinks(text);
        QStringList found;
        for (const TLinkSpan& l : links)
            found << text.mid(l.Start, l.Length);
        QStringList expected;
        for (const char* l : c.Links)
            expected << QString::fromUtf8(l);
        EXPECT_EQ(found, expected) << c.Text;
    }
}

TEST(RichText, ServerTextCannotInjectMarkupOrLinks) {
    const QString html = PlainToLinkedHtml(
        QStringLiteral("<a href=\"file:///etc\">click</a> <img src=x> &amp; \xe5\xa4\xa7 www.ok.org"));
    EXPECT_FALSE(html.contains(QStringLiteral("<a href=\"file")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=x&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("&amp;amp;")));
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"http://www.ok.org\"")));
    // Exactly one anchor: the one we made.
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 1);
}

TEST(RichText, RtfLinkMarkersAreRemovedWhereverTheyHide) {
    const std::pair<const char*, const char*> cases[] = {
        {"a{\\rtf\\objlink\\;}b", "ab"},
        {"x\\RTF y\\ObjLink z", "x y z"},
        {"\\rt\\rtff", ""},                 // removing the inner marker makes another one
        {"\\obj\\rtflink end", " end"},     // and so does this
        {"plain \\ text", "plain \\ text"}, // a backslash alone stays
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StripRtfLinkMarkers(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(RichText, LinkTargetsAndSchemes) {
    EXPECT_EQ(LinkTarget(QStringLiteral("www.a.b/x,")).toString(), QStringLiteral("http://www.a.b/x"));
    EXPECT_TRUE(IsSafeLinkScheme(QUrl(QStringLiteral("mailto:a@b.c"))));
    EXPECT_TRUE(IsSafeLinkScheme(QUrl(QStringLiteral("quillback://h"))));
    EXPECT_FALSE(IsSafeLinkScheme(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(IsSafeLinkScheme(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_EQ(TrimLinkTail(QStringLiteral("http://a/b?%.,;)")), QStringLiteral("http://a/b?%"));
}

struct TFitCase {
    QRect Window;
    QRect Expected;
};

TEST(ScreenFit, KeepOnScreenMovesOnlyWhatIsOutside) {
    const QRect desktop(0, 0, 1000, 800);
    const TFitCase cases[] = {
        {{100, 100, 200, 200}, {100, 100, 200, 200}}, // inside: unchanged
        {{-50, -10, 200, 200}, {0, 0, 200, 200}},     // left and top edges to the desktop's
        {{100, 750, 200, 200}, {100, 700, 200, 200}}, // centre below the bottom: centre on the edge
        {{950, 100, 200, 200}, {900, 100, 200, 200}}, // centre right of the right edge
        {{850, 650, 200, 200}, {850, 650, 200, 200}}, // partly off, centre still on: unchanged
    };
    for (const TFitCase& c : cases)
        EXPECT_EQ(KeepOnScreenRect(c.Window, desktop), c.Expected) << c.Window.x();
}

TEST(ScreenFit, CenterOverMainWindowThenFitTheMonitor) {
    const QRect available(0, 0, 1000, 800);
    // Odd differences round towards zero: (301 - 100) / 2 = 100.
    EXPECT_EQ(CenterOverRect({0, 0, 100, 50}, {10, 20, 301, 151}, available), QRect(110, 70, 100, 50));
    // A main window near the right edge pushes the dialog back inside.
    EXPECT_EQ(CenterOverRect({0, 0, 400, 300}, {900, 700, 200, 200}, available), QRect(600, 500, 400, 300));
    // Near the top-left corner.
    EXPECT_EQ(CenterOverRect({0, 0, 400, 300}, {-100, -100, 100, 100}, available), QRect(0, 0, 400, 300));
}

} // namespace
} // namespace qb
