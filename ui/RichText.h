#pragma once

// Turning text that comes from a server or a user (names, topics, welcome texts, messages) into rich text for
// the message log and the information panel. Such text is always escaped first, so it can never bring markup
// or links of its own; the only links are those found by MarkLinks, and they open only for safe schemes.

#include <QString>
#include <QUrl>
#include <exception>
#include <string_view>

namespace qb {

// The schemes a link from server-supplied text may open with: http, https, ftp, mailto and quillback. Anything
// else (file:, custom local handlers) would hand a remote server's text to local programs.
bool IsSafeLinkScheme(const QUrl& url);

// Cuts trailing characters other than letters, digits, "%" and "?" from a link's text.
QString TrimLinkTail(const QString& text);

// The link targets in `text`: prefixes "www." and "<scheme>://" for the safe schemes (any letter case); each
// link runs to the next blank, carriage return or line feed, at most 1024 characters, with its tail trimmed.
struct TLinkSpan {
    qsizetype Start = 0;
    qsizetype Length = 0;
};
QList<TLinkSpan> FindLinks(const QString& text);

// The address a link's text opens: "www." links get "http://" in front.
QUrl LinkTarget(const QString& linkText);

// Removes the rich-text link markers "{\rtf\objlink\;}", "\rtf" and "\objlink" (any letter case) that peers
// of other platforms use to smuggle links into server text.
QString StripRtfLinkMarkers(QString text);

// `text` as HTML: every character escaped, blanks kept as they are, line breaks as <br>, and the links of
// FindLinks as anchors (blue, underlined) whose href is LinkTarget of the link text.
QString PlainToLinkedHtml(const QString& text);

inline QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What an exception says, for a message box or the message log.
inline QString ExceptionText(const std::exception& e) {
    return FromUtf8(e.what());
}

} // namespace qb
