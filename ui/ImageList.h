#pragma once

// The shared image list: the pictures of the channel tree and of the menus, addressed by the index the tree and
// the actions use (0 player silent, 1 player speaking, 2 channel, 3 server, ...). Drawn as SVG and compiled into
// the library as a Qt resource.
//
// GUI thread only, and only while a QGuiApplication exists: the icons are rendered on first use and then kept
// for the life of the program.

#include <QIcon>

namespace qb {

// The picture at `index`, rendered at 16, 24, 32 and 48 px (and twice that for high-density screens); an empty
// icon for an index without a picture. The reference stays valid until the program ends.
const QIcon& ImageListIcon(int index);

// Whether the list has a picture at `index`.
bool ImageListHas(int index);

// The program's own icon (quill and sound waves), from 16 to 256 px.
QIcon ApplicationIcon();

} // namespace qb
