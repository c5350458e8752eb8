#pragma once

// The window's texts for the presenter's message ids, in the installed language, and the lines' colours.
//
// Threading: GUI thread, like every translation lookup.

#include "present/MessageLines.h"

#include <QColor>
#include <QString>
#include <vector>

namespace qb {

QString MessageText(TMessageId id);
// The text with its arguments in place.
QString MessageText(TMessageId id, const std::vector<TMessageArg>& args);
// The line's text with its arguments in place.
QString MessageLineText(const TMessageLine& line);
QColor LineQColor(TLineColor color);

} // namespace qb
