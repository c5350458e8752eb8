// The information panel: writes the views that present/ decides.

#include "present/InfoViews.h"
#include "sound/Codecs.h"
#include "ui/InfoWriter.h"
#include "ui/MainForm.h"
#include "ui/MessageTexts.h"

#include <QTextBrowser>
#include <QTreeWidget>

namespace qb {

// The panel is rebuilt by the selection handler, so it always shows the current tree node.
void TMainForm::RefreshInfo() {
    SelectionChanged();
}

void TMainForm::ShowInfoLines(const std::vector<TInfoLine>& lines) {
    reInfo->clear();
    // Clearing comes first, so an empty list leaves the panel blank.
    if (lines.empty()) return;
    TInfoWriter w(*reInfo);
    for (const TInfoLine& line : lines) {
        switch (line.Kind) {
        case TInfoLineKind::Heading:
            w.Heading(MessageText(line.Id, line.Args));
            break;
        case TInfoLineKind::Value:
            w.Value(MessageText(line.Id, line.Args));
            break;
        case TInfoLineKind::Codec:
            // Codec lines show the codec's own name instead of a message text.
            w.Value(CodecName(line.Codec));
            break;
        case TInfoLineKind::Spacer:
            w.Spacer();
            break;
        }
    }
    // Scrolls back to the top after writing, so long views start at their heading.
    reInfo->moveCursor(QTextCursor::Start);
}

void TMainForm::RefreshChannelView(std::int32_t channelId) {
    ShowInfoLines(ChannelView(Session(), channelId));
}

void TMainForm::RefreshPlayerView(std::uint32_t playerId) {
    ShowInfoLines(PlayerView(Session(), playerId));
}

} // namespace qb
