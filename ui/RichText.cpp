/*
 * Finds link targets in plain text and renders that text as escaped HTML with those links as
 * anchors. FindLinks scans for each prefix in turn, extends each hit up to a blank or line break
 * (at most MaxLinkLength characters), trims its tail with TrimLinkTail, then sorts the spans and
 * drops overlapping ones. PlainToLinkedHtml walks those sorted spans, escaping the text between
 * them and turning each span into an anchor whose href comes from LinkTarget. IsSafeLinkScheme and
 * StripRtfLinkMarkers work on their own.
 */
#include "ui/RichText.h"

#include <algorithm>
#include <array>

namespace qb {

namespace {

// Cap on a link's length, prefix included; a longer run is cut at this length before its tail is
// trimmed.
constexpr qsizetype MaxLinkLength = 1024;

const std::array<QString, 6>& LinkPrefixes() {
    static const std::array<QString, 6> prefixes = {QStringLiteral("www."),      QStringLiteral("http://"),
                                                    QStringLiteral("https://"),  QStringLiteral("ftp://"),
                                                    QStringLiteral("mailto://"), QStringLiteral("quillback://")};
    return prefixes;
}

bool KeepsLinkTail(QChar c) {
    return c.isLetterOrNumber() || c == u'%' || c == u'?';
}

// Only a space, CR or LF ends a link; tabs and punctuation stay inside it until the tail is
// trimmed.
bool EndsLink(QChar c) {
    return c == u' ' || c == u'\r' || c == u'\n';
}

} // namespace

bool IsSafeLinkScheme(const QUrl& url) {
    // Lowercased first, so "HTTP" or "Mailto" passes as well.
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"ftp" || scheme == u"mailto" || scheme == u"quillback";
}

QString TrimLinkTail(const QString& text) {
    qsizetype end = text.size();
    // A text with no keepable character at all, such as "...", trims to an empty string.
    while (end > 0 && !KeepsLinkTail(text[end - 1]))
        --end;
    return text.left(end);
}

QList<TLinkSpan> FindLinks(const QString& text) {
    QList<TLinkSpan> links;
    // True when `start` lies inside any span found so far, from this prefix or an earlier one.
    auto overlaps = [&](qsizetype start) {
        for (const TLinkSpan& link : links)
            if (start >= link.Start && start < link.Start + link.Length) return true;
        return false;
    };
    for (const QString& prefix : LinkPrefixes()) {
        // The next search starts after the whole prefix, so one prefix never yields overlapping
        // hits.
        for (qsizetype hit = text.indexOf(prefix, 0, Qt::CaseInsensitive); hit >= 0;
             hit = text.indexOf(prefix, hit + prefix.size(), Qt::CaseInsensitive)) {
            // "www." inside an "http://www." link belongs to that link.
            if (overlaps(hit)) continue;
            qsizetype end = hit;
            while (end < text.size() && !EndsLink(text[end]) && end - hit < MaxLinkLength)
                ++end;
            const qsizetype length = TrimLinkTail(text.mid(hit, end - hit)).size();
            if (length > prefix.size()) links.append({hit, length});
        }
    }
    std::sort(links.begin(), links.end(), [](const TLinkSpan& a, const TLinkSpan& b) { return a.Start < b.Start; });
    // An earlier prefix's link may have swallowed the start of a later one found first: keep the first.
    QList<TLinkSpan> merged;
    // Example: sorted spans (0,20), (10,8), (25,5): the second starts before 20 and is dropped;
    // the third is kept.
    for (const TLinkSpan& link : links)
        if (merged.isEmpty() || link.Start >= merged.back().Start + merged.back().Length) merged.append(link);
    return merged;
}

QUrl LinkTarget(const QString& linkText) {
    const QString trimmed = TrimLinkTail(linkText);
    if (trimmed.startsWith(u"www.", Qt::CaseInsensitive)) return QUrl(QStringLiteral("http://") + trimmed);
    return QUrl(trimmed);
}

QString StripRtfLinkMarkers(QString text) {
    static const QString markers[] = {QStringLiteral("{\\rtf\\objlink\\;}"), QStringLiteral("\\rtf"),
                                      QStringLiteral("\\objlink")};
    // Removing one may join the pieces around it into another, so repeat until none is left.
    for (qsizetype before = -1; before != text.size();) {
        // The loop ends after a pass that removes nothing, seen as an unchanged length.
        before = text.size();
        for (const QString& marker : markers)
            text.remove(marker, Qt::CaseInsensitive);
    }
    return text;
}

QString PlainToLinkedHtml(const QString& text) {
    auto escape = [](const QString& part) {
        QString html = part.toHtmlEscaped();
        // CR LF is replaced before lone LF and CR, so each pair becomes one <br> instead of two.
        html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        html.replace(u'\n', QStringLiteral("<br>"));
        html.replace(u'\r', QStringLiteral("<br>"));
        return html;
    };
    // Runs of blanks are part of the text ("[label]  name"); HTML would fold them into one.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    qsizetype at = 0;
    for (const TLinkSpan& link : FindLinks(text)) {
        html += escape(text.mid(at, link.Start - at));
        const QString linkText = text.mid(link.Start, link.Length);
        // The href is the fully encoded target, HTML-escaped again so that quotes and ampersands
        // become entities inside the attribute.
        html += QStringLiteral("<a href=\"%1\" style=\"color:#0000ff;text-decoration:underline\">%2</a>")
                    .arg(LinkTarget(linkText).toString(QUrl::FullyEncoded).toHtmlEscaped(), escape(linkText));
        // Spans are sorted and disjoint, so `at` only moves forward.
        at = link.Start + link.Length;
    }
    html += escape(text.mid(at));
    return html + QStringLiteral("</span>");
}

} // namespace qb
