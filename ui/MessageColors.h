#pragma once

// Colours of the message log lines.

#include <QColor>

namespace qb {

inline const QColor ColorMaroon(128, 0, 0);
inline const QColor ColorRed(255, 0, 0);
inline const QColor ColorBlue(0, 0, 255);
inline const QColor ColorGreen(0, 128, 0);

} // namespace qb
