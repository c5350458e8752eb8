#pragma once

// Colours of the message log lines.

#include "present/MessageLines.h"

#include <QColor>

namespace qb {

inline const QColor ColorMaroon(LineMaroon.Red, LineMaroon.Green, LineMaroon.Blue);
inline const QColor ColorRed(LineRed.Red, LineRed.Green, LineRed.Blue);
inline const QColor ColorBlue(LineBlue.Red, LineBlue.Green, LineBlue.Blue);
inline const QColor ColorGreen(LineGreen.Red, LineGreen.Green, LineGreen.Blue);

} // namespace qb
