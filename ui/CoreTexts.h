#pragma once

// The user-visible texts of the core libraries, shown in the installed language. The core keeps them in Chinese
// and free of Qt; the translations are looked up by the Chinese text, so a core text that changes without its
// entry here stays Chinese rather than going wrong.
//
// Threading: GUI thread, like every translation lookup.

#include <QString>
#include <cstdint>
#include <string_view>

namespace qb {

// ResultText of the code: the reason of a refused login or command. Empty for a code without a message.
QString ResultMessage(std::int32_t code);
// A permission's label or a permission group's caption.
QString PermissionCaption(std::string_view text);
// The name of event sound `event` (1 to SoundEventCount) in the options dialog.
QString SoundEventCaption(int event);
// A message of the hot-key engine (importing or exporting key bindings, reading devices); others as they are.
QString KeyErrorMessage(std::string_view text);
// What the desktop shows for a hot key bound through its portal.
QString ShortcutDescription(std::string_view text);

} // namespace qb
