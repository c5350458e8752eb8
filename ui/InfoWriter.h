#pragma once

// Writes the information panel one paragraph at a time: headings 11 pt bold, values 9 pt, spacers an empty
// 4 pt line, all black. Values come from servers and users: they are cleaned of rich-text link markers and
// escaped, and only the links found in them are marked.

#include "ui/RichText.h"

#include <QTextBrowser>
#include <string_view>

namespace qb {

class TInfoWriter {
public:
    explicit TInfoWriter(QTextBrowser& pane) : FPane(pane) {}

    void Heading(const QString& text) {
        FPane.append(QStringLiteral("<p style=\"margin:0;font-size:11pt;color:#000000\"><b>%1</b></p>")
                         .arg(text.toHtmlEscaped()));
    }
    void Value(const QString& text) {
        FPane.append(QStringLiteral("<p style=\"margin:0;font-size:9pt;color:#000000\">%1</p>")
                         .arg(PlainToLinkedHtml(StripRtfLinkMarkers(text))));
    }
    void Value(std::string_view text) { Value(FromUtf8(text)); }
    void Spacer() { FPane.append(QStringLiteral("<p style=\"margin:0;font-size:4pt\"></p>")); }

private:
    QTextBrowser& FPane;
};

} // namespace qb
