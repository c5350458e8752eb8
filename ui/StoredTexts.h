#pragma once

// The texts the configuration file keeps in the peers' code page, read into values so that they can be written
// again in another code page. Switching the code page alone would read every stored text with the wrong one.
// Sections without texts (numbers only) and those kept in a fixed form of their own are not part of it.
// Qt-free, so the switch can be tested without a window. Threading: the user-interface thread, like the file.

#include "base/ConfigFile.h"
#include "base/TextCodec.h"
#include "directory/ConnectInfo.h"
#include "input/KeyCombo.h"
#include "settings/Bookmarks.h"
#include "settings/MainFormSettings.h"
#include "settings/WeblistFilterSection.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundNotifications.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// The body of "Actions V2.0 beta": the push-to-talk key and the combos in their stored order.
struct TStoredActions {
    TKeyDef PushToTalk;
    std::vector<TKeyCombo> Combos;
    friend bool operator==(const TStoredActions&, const TStoredActions&) = default;
};

// A stored text that another code page cannot keep as it is. A secret one (a password) is never shown.
struct TLostText {
    std::string Text;
    bool Secret = false;
    friend bool operator==(const TLostText&, const TLostText&) = default;
};

// One value per feature; nullopt where the file has no section, or one that cannot be read in any code page
// (that one is left as it is).
struct TStoredTexts {
    std::optional<TBookmarksSection> Bookmarks;
    std::optional<TConnectInfo> QuickConnect;
    std::optional<TWeblistFilterSection> WeblistFilter;
    std::optional<TMainFormSettings> MainForm;
    std::optional<TSoundSettings> Sounds;
    std::optional<std::string> RecordingDir;
    std::optional<TSoundDeviceSettings> SoundDevices;
    std::optional<TStoredActions> Actions;
    // The folder of the default event sounds, ending with a separator.
    std::string SoundDir;

    // Reads every section with the peers' current code page. A feature that has only an older version of its
    // section is read from that one and written as the newest.
    static TStoredTexts Load(TConfigFile& config, std::string soundDir);
    // The texts `page` cannot keep as they are, each once and in the file's order: those with a character the
    // code page lacks and those that would no longer fit their field.
    std::vector<TLostText> Lost(const TCodePageInfo& page) const;
    // Writes every section that was read, with the peers' current code page; does not save the file. A file or
    // folder name that the code page cannot keep whole is replaced by its default, as a cut one would name
    // another file: an event's default sound, the default recording folder, the default device.
    void Store(TConfigFile& config) const;

    friend bool operator==(const TStoredTexts&, const TStoredTexts&) = default;
};

// Where the file holds no choice of code page it was written by the Windows program, in its code page, or by an
// earlier version of this client, which kept every text as UTF-8. Texts that are all well-formed UTF-8, some of
// them beyond ASCII, are taken for the latter (Chinese text in GBK or Big5 is practically never well-formed
// UTF-8) and rewritten in the peers' current code page, with what it lacks as in Store. Either way the current
// code page is then stored as the file's, so this is decided once. Does not save the file. Returns true when
// texts were rewritten.
bool AdoptUnmarkedStoredTexts(TConfigFile& config, std::string soundDir);

// Makes `page` the peers' code page and rewrites the stored texts in it: reads them with the old code page,
// asks `confirm` with the texts that would be lost (not called when none would be), switches, writes them and
// the choice of code page, and saves the file once. When `confirm` says no, nothing changes, neither the file nor
// the code page, and the answer is false.
bool SwitchStoredCodePage(TConfigFile& config, const TCodePageInfo& page, std::string soundDir,
                          const std::function<bool(const std::vector<TLostText>& lost)>& confirm);

} // namespace qb
