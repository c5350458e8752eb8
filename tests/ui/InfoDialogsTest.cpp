// The information dialogs and the number and privilege texts they share.

#include "base/WireText.h"
#include "state/Flags.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/VoiceServerFixture.h"
#include "ui/BanEntries.h"
#include "ui/BanListDialog.h"
#include "ui/LocalConnectionDialog.h"
#include "ui/NumberFormats.h"
#include "ui/PermissionsDialog.h"
#include "ui/PlayerInfoDialog.h"
#include "ui/ServerInfoDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// QString::toStdString encodes as UTF-8, so results compare byte for byte with the UTF-8 literals
// in the tables below.
std::string Utf8(const QString& text) {
    return text.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(NumberFormats, format_each_value_in_its_unit) {
    struct Case {
        std::string Actual;
        std::string Expected;
    };
    // Expected results. Durations get a day prefix from 86400 s; the largest 32-bit value,
    // 4294967295 s, is 49710 days plus 23295 s, shown as 06:28:15. Counts step by 1000 with two
    // rounded decimals (123456 gives "123.46 K"). Bytes step by 1024 (1536 gives "1.50 KB"). Rates
    // clamp negatives to zero. Loss is in hundredths of a percent (250 gives "2.50%").
    const Case cases[] = {
        {FormatDuration(0), "00:00:00"},
        {FormatDuration(59), "00:00:59"},
        {FormatDuration(3600 + 60 + 1), "01:01:01"},
        {FormatDuration(86399), "23:59:59"},
        {FormatDuration(86400 + 3600 + 60 + 1), "1D 01:01:01"},
        {FormatDuration(12ull * 86400 + 5), "12D 00:00:05"},
        {FormatDuration(4294967295ull), "49710D 06:28:15"},
        {FormatCount(0), "0"},
        {FormatCount(999), "999"},
        {FormatCount(1000), "1.00 K"},
        {FormatCount(123456), "123.46 K"},
        {FormatCount(1000000), "1.00 M"},
        {FormatCount(2500000000ull), "2.50 G"},
        {FormatBytes(0), "0 Bytes"},
        {FormatBytes(1023), "1023 Bytes"},
        {FormatBytes(1024), "1.00 KB"},
        {FormatBytes(1536), "1.50 KB"},
        {FormatBytes(1048576), "1.00 MB"},
        {FormatBytes(1073741824), "1.00 GB"},
        {FormatBytes(5ull * 1073741824 / 2), "2.50 GB"},
        {FormatRate(0), "0.00 Bytes/s"},
        {FormatRate(1023.5), "1023.50 Bytes/s"},
        {FormatRate(1024), "1.00 KB/s"},
        {FormatRate(3 * 1048576.0), "3.00 MB/s"},
        {FormatRate(1073741824.0 * 1.25), "1.25 GB/s"},
        {FormatRate(-5), "0.00 Bytes/s"},
        {FormatVersion({2, 0, 33, 7}), "2.0.33.7"},
        {FormatVersion({65535, 0, 0, 1}), "65535.0.0.1"},
        {FormatPing(0), "0 ms"},
        {FormatPing(65535), "65535 ms"},
        {FormatLoss(250), "2.50%"},
        {FormatLoss(0), "0.00%"},
        {FormatLoss(10000), "100.00%"},
        {FormatLoss(7), "0.07%"},
    };
    // gtest prints both strings on a mismatch, so one failing case is identified by its values
    // without a separate label.
    for (const auto& c : cases)
        EXPECT_EQ(c.Actual, c.Expected);
}

TEST(NumberFormats, privilege_words_list_set_privileges_in_fixed_order) {
    struct Case {
        std::string Actual;
        std::string Expected;
    };
    // The words follow a fixed order whatever order the bits are OR-ed in: the sticky flag comes
    // before can-register, which comes before registered, and Ops comes before voice. A zero mask
    // gives one word alone, not an empty string.
    const Case cases[] = {
        {PlayerPrivilegeList(0), "无"},
        {PlayerPrivilegeList(ppRegistered), "已注册"},
        {PlayerPrivilegeList(ppServerAdmin | ppCanRegister | ppRegistered | ppSticky),
         "服务器管理员, 锁定, 允许注册, 已注册"},
        {PlayerPrivilegeList(ppRegistered | ppSticky), "锁定, 已注册"},
        {ChannelPrivilegeList(0), "无"},
        {ChannelPrivilegeList(pcpVoiced | pcpOperator), "Ops, 语音"},
        {ChannelPrivilegeList(pcpAdmin | pcpOperator | pcpVoiced | pcpAutoOperator | pcpAutoVoice),
         "频道管理员, 自动操作, 自动语音, Ops, 语音"},
        {ChannelPrivilegeList(pcpAutoVoice | pcpAdmin), "频道管理员, 自动语音"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Actual, c.Expected);
}

TEST(BanEntries, address_rule_allows_wildcards_only_after_the_first_part) {
    struct Case {
        const char* Address;
        bool Valid;
    };
    // A valid address has four dot-separated decimal parts, each 0 to 255. A part may be a lone
    // '*', except the first part. Signs, spaces, empty parts, double stars and the four-digit
    // "0010" are all rejected.
    const Case cases[] = {
        {"10.0.0.1", true},   {"255.255.255.255", true}, {"0.0.0.0", true},
        {"10.*.*.*", true},   {"10.1.*.7", true},        {"*.1.2.3", false},
        {"*.*.*.*", false},   {"1.2.3", false},          {"1.2", false},
        {"", false},          {"256.1.1.1", false},      {"1.2.3.256", false},
        {"1.2.3.4.5", false}, {"1.2.3.", false},         {".1.2.3", false},
        {"1..2.3", false},    {"a.b.c.d", false},        {"1.2.3.4 ", false},
        {"1.2.3.-4", false},  {"1.2.3.**", false},       {"1.2.3.1000", false},
        {"1.2.3.+4", false},  {"1.2.*3.4", false},       {"0010.1.1.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidBanAddress(c.Address), c.Valid) << c.Address;
}

// Packs entries back to back as address, 16-bit duration in minutes, then ban text. 4096 bytes is
// ample for the few entries used here; the resize trims the buffer to what the writer used.
std::vector<std::uint8_t> EncodeBans(const std::vector<TBanListEntry>& entries) {
    std::vector<std::uint8_t> bytes(4096);
    TByteWriter writer(bytes);
    for (const auto& e : entries) {
        WriteCStr(writer, e.IpAddress);
        writer.U16(e.DurationMinutes);
        WriteCStr(writer, e.BanText);
    }
    bytes.resize(writer.Position());
    return bytes;
}

TEST(BanEntries, list_reads_the_announced_entries_and_stops_at_a_cut) {
    const std::vector<TBanListEntry> entries = {{"10.0.0.1", 0, "spam"}, {"10.0.*.*", 90, ""}, {"1.2.3.4", 5, "x"}};
    const auto bytes = EncodeBans(entries);
    // The first argument is the count the record announces. Parsing takes at most that many
    // entries and never reads past the bytes.
    EXPECT_EQ(ParseBanEntries(3, bytes), entries);
    // Fewer announced than present: only those.
    EXPECT_EQ(ParseBanEntries(1, bytes), std::vector<TBanListEntry>(entries.begin(), entries.begin() + 1));
    // More announced than present, and every cut inside the last entry: the complete ones only.
    EXPECT_EQ(ParseBanEntries(1000000, bytes), entries);
    // twoEntries is the byte length of the first two entries. Every cut from there up to one byte
    // short of the full buffer leaves the third entry incomplete, so exactly two must come back.
    const std::size_t twoEntries = EncodeBans({entries[0], entries[1]}).size();
    for (std::size_t cut = twoEntries; cut < bytes.size(); ++cut)
        EXPECT_EQ(ParseBanEntries(3, ByteSpan(bytes).first(cut)).size(), 2u) << cut;
    // A negative count gives nothing. An empty span gives nothing whatever the count.
    EXPECT_TRUE(ParseBanEntries(-1, bytes).empty());
    EXPECT_TRUE(ParseBanEntries(5, {}).empty());
}

TEST(BanEntries, lines_show_duration_in_minutes_or_unlimited) {
    // Duration 0 shows as the unlimited word and other values as minutes. BanLineText always adds
    // ", " before the text, so an empty text leaves a trailing space. AddedBanLineText ends at the
    // comma. BanLineAddress keeps what comes before the first comma, or the whole line if there is
    // none.
    EXPECT_EQ(BanLineText({"10.0.0.1", 0, "spam"}), "10.0.0.1, 无限制, spam");
    EXPECT_EQ(BanLineText({"10.0.*.*", 90, ""}), "10.0.*.*, 90 分, ");
    EXPECT_EQ(AddedBanLineText("1.2.3.4"), "1.2.3.4, 无限制,");
    EXPECT_EQ(BanLineAddress("10.0.0.1, 90 分, a, b"), "10.0.0.1");
    EXPECT_EQ(BanLineAddress("no comma"), "no comma");
}

// ---------------------------------------------------------------------------------------------
// Connection information

TCbPlayerConnectionInfo SampleConnectionInfo() {
    // Several values sit on unit edges (999 and 1000 packets, 1023 and 1024 bytes, 59 s idle, a
    // day and more connected), so the dialog check also shows it uses the shared formats.
    TCbPlayerConnectionInfo info;
    info.PlayerId = 7;
    info.ConnectedSeconds = 86400 + 3600 + 60 + 1;
    info.PacketLoss = 250;
    info.Ping = 42;
    info.IdleSeconds = 59;
    info.ClientVersion = {2, 0, 33, 7};
    info.PacketsSent = 999;
    info.BytesSent = 1023;
    info.PacketsReceived = 1000;
    info.BytesReceived = 1024;
    info.IpAddress = "192.168.1.20";
    info.Port = 50123;
    info.LoginName = "ann";
    info.ChannelPrivileges = pcpOperator | pcpAutoVoice;
    info.PlayerPrivileges = ppRegistered | ppSticky;
    info.Nickname = "安妮";
    info.ChannelName = "Lobby";
    info.ClientPlatform = "Linux";
    return info;
}

TEST(ConnectionInfoDialog, shows_the_record_in_the_shared_formats) {
    // The constructor's function tells whether the own player is a server admin. Here it is always
    // true, so the client address is shown.
    TfrmShowConnectionInfo dialog([] { return true; });
    dialog.ShowInfo(SampleConnectionInfo());
    EXPECT_EQ(Utf8(dialog.windowTitle()), " 连接信息");
    const std::pair<const char*, const char*> expected[] = {
        {"昵     称:", "安妮"},
        {"登 陆 名:", "ann"},
        {"用户权限:", "锁定, 已注册"},
        {"当前频道:", "Lobby"},
        {"所在频道标志:", "自动语音, Ops"},
        {"客户端版本:", "2.0.33.7"},
        {"客户端系统:", "Linux"},
        {"已连接:", "1D 01:01:01"},
        {"Ping:", "42 ms"},
        {"空闲:", "00:00:59"},
        {"丢失包:", "2.50%"},
        {"服务器发送包:", "999"},
        {"服务器发送字节:", "1023 Bytes"},
        {"服务器接收包:", "1.00 K"},
        {"服务器接收字节:", "1.00 KB"},
        {"客户端 IP:", "192.168.1.20:50123"},
    };
    // ValueText finds a value by its caption exactly as written, spaces included. The channel
    // flags come out in the fixed privilege order, not the order they were set in.
    for (const auto& [caption, value] : expected)
        EXPECT_EQ(Utf8(dialog.ValueText(QString::fromUtf8(caption))), value) << caption;
    EXPECT_EQ(Utf8(dialog.OkButton()->text()), "确   认(&O)");
}

TEST(ConnectionInfoDialog, hides_the_address_unless_the_own_player_is_server_admin) {
    bool admin = false;
    // admin is read when ShowInfo runs, not at construction. Flipping it and showing the record
    // again reveals the address. A dialog built with an empty function hides it.
    TfrmShowConnectionInfo dialog([&] { return admin; });
    dialog.ShowInfo(SampleConnectionInfo());
    EXPECT_EQ(Utf8(dialog.ValueText(QStringLiteral("客户端 IP:"))), "隐藏");
    admin = true;
    dialog.ShowInfo(SampleConnectionInfo());
    EXPECT_EQ(Utf8(dialog.ValueText(QStringLiteral("客户端 IP:"))), "192.168.1.20:50123");
    TfrmShowConnectionInfo noSource({});
    noSource.ShowInfo(SampleConnectionInfo());
    EXPECT_EQ(Utf8(noSource.ValueText(QStringLiteral("客户端 IP:"))), "隐藏");
}

TEST(ConnectionInfoDialog, execute_centres_then_runs_modally_and_a_second_record_refreshes_it) {
    // The centring hook must run once, before the dialog is visible, and it must receive the
    // dialog itself.
    int centred = 0;
    bool wasVisibleWhenCentred = true;
    TfrmShowConnectionInfo* self = nullptr;
    TfrmShowConnectionInfo dialog([] { return false; },
                                  [&](QWidget* w) {
                                      ++centred;
                                      wasVisibleWhenCentred = w->isVisible();
                                      EXPECT_EQ(w, self);
                                  });
    self = &dialog;
    bool wasModal = false;
    QString pingWhileOpen;
    // With the dialog as context, the queued call runs inside Execute's modal loop. There it can
    // check modality, call Execute again and close the dialog with its OK button.
    QTimer::singleShot(0, &dialog, [&] {
        wasModal = dialog.isVisible() && dialog.isModal();
        TCbPlayerConnectionInfo second = SampleConnectionInfo();
        second.Ping = 7;
        dialog.Execute(second); // already open: refills only, no nested run
        pingWhileOpen = dialog.ValueText(QStringLiteral("Ping:"));
        dialog.OkButton()->click();
    });
    dialog.Execute(SampleConnectionInfo());
    // Two Execute calls centred the dialog once: the nested call refilled the open dialog with
    // ping 7, and the dialog is hidden once OK ends the outer run.
    EXPECT_EQ(centred, 1);
    EXPECT_FALSE(wasVisibleWhenCentred);
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(Utf8(pingWhileOpen), "7 ms");
    EXPECT_FALSE(dialog.isVisible());
}

TEST(ConnectionInfoDialog, activation_changes_call_the_always_on_top_hook) {
    TfrmShowConnectionInfo dialog({});
    int calls = 0;
    dialog.SetActivationHook([&] { ++calls; });
    // Only ActivationChange reaches the hook. Two activations give two calls, and the FontChange
    // event adds none.
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(&dialog, &activation);
    QApplication::sendEvent(&dialog, &activation);
    QEvent other(QEvent::FontChange);
    QApplication::sendEvent(&dialog, &other);
    EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------------------------
// Server information

TCbServerInfo SampleServerInfo() {
    // Bytes sent (5 GiB) and total logins (5,000,000,000) both exceed 32 bits. Unlike packet
    // counts, the login total is expected as a plain integer without a unit.
    TCbServerInfo info;
    info.UptimeSeconds = 59;
    info.ServerVersion = {2, 0, 24, 1};
    info.CurrentUsers = 12;
    info.PacketsSent = 999;
    info.BytesSent = 5ull * 1073741824;
    info.PacketsReceived = 1500000;
    info.BytesReceived = 1048576;
    info.InBandwidthLastSecond = 512;
    info.OutBandwidthLastSecond = 2048;
    info.InBandwidthLastMinute = 3 * 1048576;
    info.OutBandwidthLastMinute = 0;
    info.TotalLogins = 5000000000ull;
    return info;
}

TEST(ServerInfoDialog, shows_the_record_in_the_shared_formats) {
    TfrmShowServerInfo dialog;
    dialog.ShowInfo(SampleServerInfo());
    EXPECT_EQ(Utf8(dialog.windowTitle()), " @ 服务器信息");
    const std::pair<const char*, const char*> expected[] = {
        {"   运行时间:", "00:00:59"},
        {"服务器发送包:", "999"},
        {"服务器发送字节:", "5.00 GB"},
        {"服务器接收包:", "1.50 M"},
        {"服务器接收字节:", "1.00 MB"},
        {"服务器版本:", "2.0.24.1"},
        {"在线用户数:", "12"},
        {"合计登陆数:", "5000000000"},
        {"输入带宽 (最后一秒):", "512.00 Bytes/s"},
        {"输出带宽 (最后一秒):", "2.00 KB/s"},
        {"输入带宽 (最后一分):", "3.00 MB/s"},
        {"输出带宽 (最后一分):", "0.00 Bytes/s"},
    };
    // Caption spellings, including leading spaces and the bandwidth labels in brackets, must match
    // the dialog's labels exactly.
    for (const auto& [caption, value] : expected)
        EXPECT_EQ(Utf8(dialog.ValueText(QString::fromUtf8(caption))), value) << caption;
    EXPECT_EQ(Utf8(dialog.OkButton()->text()), " 确  定(&O)");
}

TEST(ServerInfoDialog, uptime_ticks_a_second_per_tick_and_a_new_record_restarts_it) {
    TfrmShowServerInfo dialog;
    dialog.ShowInfo(SampleServerInfo());
    // Each Tick adds one second to the shown uptime: 59 becomes 60, shown as "00:01:00". 86400
    // more ticks make 86460, one day and 00:01:00.
    dialog.Tick();
    EXPECT_EQ(Utf8(dialog.ValueText(QStringLiteral("   运行时间:"))), "00:01:00");
    for (int i = 0; i < 86400; ++i)
        dialog.Tick();
    EXPECT_EQ(Utf8(dialog.ValueText(QStringLiteral("   运行时间:"))), "1D 00:01:00");
    // A new record replaces the counted uptime with the record's own value.
    dialog.ShowInfo(SampleServerInfo());
    EXPECT_EQ(Utf8(dialog.ValueText(QStringLiteral("   运行时间:"))), "00:00:59");

    // Past the record's 32-bit range the count goes on instead of wrapping.
    TCbServerInfo old = SampleServerInfo();
    // 4294967295 is the largest 32-bit value. One tick must give 4294967296, which UptimeSeconds
    // can only return as a wider integer.
    old.UptimeSeconds = 4294967295u;
    dialog.ShowInfo(old);
    dialog.Tick();
    EXPECT_EQ(dialog.UptimeSeconds(), 4294967296ull);
}

TEST(ServerInfoDialog, timer_runs_only_while_shown_and_advances_the_uptime) {
    TfrmShowServerInfo dialog;
    // The tick period is cut to 5 ms so the two ticks from 59 to 61 come quickly. The timer starts
    // on show, not on ShowInfo.
    dialog.SetTickMs(5);
    dialog.ShowInfo(SampleServerInfo());
    EXPECT_FALSE(dialog.TimerActive());
    dialog.show();
    EXPECT_TRUE(dialog.TimerActive());
    EXPECT_TRUE(testing::WaitUntil([&] { return dialog.UptimeSeconds() >= 61; }, 5000));
    dialog.hide();
    EXPECT_FALSE(dialog.TimerActive());
    const auto stopped = dialog.UptimeSeconds();
    // 30 ms is six tick periods. The count must not move while the dialog is hidden.
    QTest::qWait(30);
    EXPECT_EQ(dialog.UptimeSeconds(), stopped);
}

// ---------------------------------------------------------------------------------------------
// Local connection state

TEST(LocalConnectionDialog, shows_the_statistics_bold_and_refreshes_them) {
    // Values sit on the same unit edges as the shared formats, for the counters and for both
    // current and one-minute rates.
    TBufferStatistics stats;
    stats.PacketsSent = 999;
    stats.BytesSent = 1023;
    stats.PacketsReceived = 1000;
    stats.BytesReceived = 1024;
    stats.InCurrent = 100;
    stats.OutCurrent = 1536;
    stats.InAverage = 2 * 1048576.0;
    stats.OutAverage = 1073741824.0;
    int reads = 0;
    // reads counts calls of the source. Two Refresh calls give two reads, so the constructor does
    // not read on its own.
    TfrmShowLocalConnection dialog([&] {
        ++reads;
        return stats;
    });
    EXPECT_EQ(Utf8(dialog.windowTitle()), " 本机连接状态 ");
    dialog.Refresh();
    const std::pair<QLabel*, const char*> expected[] = {
        {dialog.PacketsSentLabel(), "999"},        {dialog.BytesSentLabel(), "1023 Bytes"},
        {dialog.PacketsReceivedLabel(), "1.00 K"}, {dialog.BytesReceivedLabel(), "1.00 KB"},
        {dialog.InNowLabel(), "100.00 Bytes/s"},   {dialog.OutNowLabel(), "1.50 KB/s"},
        {dialog.InMinuteLabel(), "2.00 MB/s"},     {dialog.OutMinuteLabel(), "1.00 GB/s"},
    };
    // Each value label must also be bold, not only show the right text.
    for (const auto& [label, value] : expected) {
        EXPECT_EQ(Utf8(label->text()), value);
        EXPECT_TRUE(label->font().bold()) << value;
    }
    stats.PacketsSent = 2500;
    stats.BytesReceived = -1; // never expected from the buffer; shown as nothing received, not as a huge number
    dialog.Refresh();
    EXPECT_EQ(Utf8(dialog.PacketsSentLabel()->text()), "2.50 K");
    EXPECT_EQ(Utf8(dialog.BytesReceivedLabel()->text()), "0 Bytes");
    EXPECT_EQ(reads, 2);
}

TEST(LocalConnectionDialog, refreshes_every_quarter_second_only_while_shown) {
    TBufferStatistics stats;
    TfrmShowLocalConnection dialog([&] { return stats; });
    // The default refresh period is 250 ms. It is cut to 5 ms so the wait below stays short.
    EXPECT_EQ(TfrmShowLocalConnection::RefreshMs, 250);
    dialog.SetRefreshMs(5);
    EXPECT_FALSE(dialog.TimerActive());
    dialog.show();
    EXPECT_TRUE(dialog.TimerActive());
    stats.PacketsSent = 1234;
    // Only the timer's refresh can show the change: 1234 packets become "1.23 K" without an
    // explicit Refresh call.
    EXPECT_TRUE(testing::WaitUntil([&] { return Utf8(dialog.PacketsSentLabel()->text()) == "1.23 K"; }, 5000));
    dialog.hide();
    EXPECT_FALSE(dialog.TimerActive());
}

// ---------------------------------------------------------------------------------------------
// Permissions

std::vector<int> ListedNumbers(const TfrmShowPermissions& dialog, int list) {
    // Collects the permission numbers stored under PermissionNumberRole, in display order.
    std::vector<int> out;
    for (int i = 0; i < dialog.List(list)->count(); ++i)
        out.push_back(dialog.List(list)->item(i)->data(PermissionNumberRole).toInt());
    return out;
}

std::vector<int> Range(int first, int last, std::initializer_list<int> without = {}) {
    std::vector<int> out;
    // Both ends are included, and numbers in without are skipped. For example, Range(8, 27, {13,
    // 14, 15, 16, 19}) gives 15 numbers.
    for (int n = first; n <= last; ++n)
        if (std::find(without.begin(), without.end(), n) == without.end()) out.push_back(n);
    return out;
}

struct TPermissionsHarness {
    bool Connected = true;
    std::array<TPermissionSet, RoleCount> Sets{};
    // The dialog is declared last, so Connected and Sets are initialised before its constructor
    // runs. The lambdas capture this, so the harness must stay where it was built. Sets.at throws
    // for a role outside 0 to RoleCount - 1.
    TfrmShowPermissions Dialog{[this] { return Connected; }, [this](int role) { return Sets.at(role); }};
};

TEST(PermissionsDialog, class_four_lists_every_named_permission_of_the_four_ranges) {
    TPermissionsHarness h;
    EXPECT_EQ(Utf8(h.Dialog.windowTitle()), " 显示用户权限");
    EXPECT_EQ(h.Dialog.ChosenClass(), 5);
    h.Dialog.ChooseClass(prRegistered);
    // Before the masks apply, the four lists hold 20, 15, 17 and 7 numbers. Item 16 of the first
    // list is number 24, and item 6 of the last is 79.
    EXPECT_EQ(ListedNumbers(h.Dialog, 0), Range(8, 27));
    EXPECT_EQ(ListedNumbers(h.Dialog, 1), Range(33, 47));
    EXPECT_EQ(ListedNumbers(h.Dialog, 2), Range(49, 65));
    EXPECT_EQ(ListedNumbers(h.Dialog, 3), Range(73, 79));
    EXPECT_EQ(Utf8(h.Dialog.List(0)->item(16)->text()), "黑名单 ip");
    EXPECT_EQ(Utf8(h.Dialog.List(3)->item(6)->text()), "允许频道主持");
}

TEST(PermissionsDialog, each_class_hides_the_permissions_its_mask_removes) {
    TPermissionsHarness h;
    struct Case {
        int Class;
        std::vector<int> Admin, Channel, Player, Other;
    };
    // Each class shows the full ranges minus what its mask removes. The channel admin, operator
    // and voiced classes show the same subsets, and the anonymous class keeps only 25 in the first
    // list.
    const Case cases[] = {
        {prServerAdmin, Range(8, 27, {13, 14, 15, 16, 19}), Range(33, 47), Range(49, 65), Range(73, 79)},
        {prChannelAdmin, {}, Range(37, 46), Range(50, 61, {55, 56}), Range(73, 79, {75})},
        {prChannelOperator, {}, Range(37, 46), Range(50, 61, {55, 56}), Range(73, 79, {75})},
        {prVoiced, {}, Range(37, 46), Range(50, 61, {55, 56}), Range(73, 79, {75})},
        {prAnonymous, {25}, Range(33, 47), Range(49, 65), Range(73, 79)},
    };
    for (const auto& c : cases) {
        h.Dialog.ChooseClass(c.Class);
        EXPECT_EQ(h.Dialog.ChosenClass(), c.Class);
        EXPECT_EQ(ListedNumbers(h.Dialog, 0), c.Admin) << c.Class;
        EXPECT_EQ(ListedNumbers(h.Dialog, 1), c.Channel) << c.Class;
        EXPECT_EQ(ListedNumbers(h.Dialog, 2), c.Player) << c.Class;
        EXPECT_EQ(ListedNumbers(h.Dialog, 3), c.Other) << c.Class;
    }
}

TEST(PermissionsDialog, marks_follow_the_chosen_class_set_and_refill_only_while_connected) {
    TPermissionsHarness h;
    h.Sets[prRegistered].Include(24);
    h.Sets[prRegistered].Include(79);
    h.Sets[prAnonymous].Include(73);
    h.Dialog.ChooseClass(prRegistered);
    for (int list = 0; list < PermissionListCount; ++list)
        for (int i = 0; i < h.Dialog.List(list)->count(); ++i) {
            const QListWidgetItem* item = h.Dialog.List(list)->item(i);
            const int n = item->data(PermissionNumberRole).toInt();
            // Marks come from the chosen class's set alone. Only 24 and 79 are granted for
            // registered, and 73 belongs to anonymous, so it is unmarked here.
            EXPECT_EQ(item->data(PermissionGrantedRole).toBool(), n == 24 || n == 79) << n;
        }
    h.Connected = false;
    h.Dialog.ChooseClass(prAnonymous);
    // While not connected, ChooseClass leaves the lists as they were: the first list still shows
    // the registered range rather than anonymous's single 25.
    EXPECT_EQ(ListedNumbers(h.Dialog, 0), Range(8, 27)) << "lists kept while not connected";
    h.Connected = true;
    h.Dialog.ChooseClass(prAnonymous);
    EXPECT_EQ(ListedNumbers(h.Dialog, 0), std::vector<int>{25});
    // In the anonymous last list, item 0 is number 73, which is granted, and item 1 is 74, which
    // is not.
    EXPECT_TRUE(h.Dialog.List(3)->item(0)->data(PermissionGrantedRole).toBool());
    EXPECT_FALSE(h.Dialog.List(3)->item(1)->data(PermissionGrantedRole).toBool());
}

TEST(PermissionsDialog, class_buttons_carry_the_class_names) {
    TPermissionsHarness h;
    // The names follow role order from 0, each padded with spaces as the buttons show them.
    const char* names[] = {" 管理员 ", " 频道管理员 ", " 操作员 ", " 发言者 ", " 注册用户 ", " 匿名者 "};
    for (int role = 0; role < RoleCount; ++role)
        EXPECT_EQ(Utf8(h.Dialog.ClassButton(role)->text()), names[role]);
    EXPECT_EQ(Utf8(h.Dialog.OkButton()->text()), "确    定");
}

// Counts pixels of the mark square of item `row` that are mostly green or mostly red.
std::pair<int, int> MarkColours(QListWidget* list, int row) {
    // visualItemRect and the viewport grab share viewport coordinates. The mark is taken as a
    // square at the row's left edge, as wide as the row is high.
    const QRect rect = list->visualItemRect(list->item(row));
    const QImage image = list->viewport()->grab().toImage();
    int green = 0, red = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x < rect.left() + rect.height(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as green or red only when the other two channels are low, so the
            // black text and a white or grey background count as neither.
            if (c.green() > 120 && c.red() < 80 && c.blue() < 80) ++green;
            if (c.red() > 160 && c.green() < 80 && c.blue() < 80) ++red;
        }
    return {green, red};
}

TEST(PermissionsDialog, items_draw_a_green_tick_or_a_red_cross_and_are_one_pixel_above_the_font) {
    TPermissionsHarness h;
    h.Sets[prRegistered].Include(8);
    h.Dialog.ChooseClass(prRegistered);
    // Resizing and showing lays the rows out before grabbing. Item 0 is number 8, which is
    // granted, and item 1 is 9, which is not.
    h.Dialog.resize(700, 600);
    h.Dialog.show();
    QListWidget* list = h.Dialog.List(0);
    const auto [grantedGreen, grantedRed] = MarkColours(list, 0);
    const auto [deniedGreen, deniedRed] = MarkColours(list, 1);
    EXPECT_GT(grantedGreen, 4);
    EXPECT_EQ(grantedRed, 0);
    EXPECT_GT(deniedRed, 4);
    EXPECT_EQ(deniedGreen, 0);
    // Each row is exactly one pixel taller than the list font's line height.
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), QFontMetrics(list->font()).height() + 1);
    h.Dialog.hide();
}

// ---------------------------------------------------------------------------------------------
// IP bans against the server stand-in

class BanListDialogTest : public ::testing::Test {
protected:
    testing::TVoiceServerFixture FServer;

    // The list as the server sends it next.
    static TCbBanList FetchBans(testing::TVoiceClient& client) {
        // Counting before the request and waiting for one more record makes sure the list returned
        // is the reply to this request, not one received earlier.
        const std::size_t before = client.Recorder.Count(cb_BanList);
        client.Client->RequestBanList();
        EXPECT_TRUE(client.Recorder.WaitFor(cb_BanList, 5000, before + 1));
        // If no record can be read, an empty record comes back, so the callers see an empty list.
        return client.Recorder.Last<TCbBanList>().value_or(TCbBanList{});
    }
    static std::vector<std::string> Lines(const QListWidget* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(Utf8(list->item(i)->text()));
        return out;
    }
    // Runs `inside` while the dialog shows `bans` modally, then closes it with its own button.
    static void WhileOpen(TfrmIpBans& dialog, const TCbBanList& bans, std::function<void()> inside) {
        bool ran = false;
        // Queued with the dialog as context, the call runs inside ShowBans' modal loop, and
        // clicking OK ends it. ran stays false if ShowBans returns without running that loop.
        QTimer::singleShot(0, &dialog, [&] {
            ran = true;
            inside();
            dialog.OkButton()->click();
        });
        dialog.ShowBans(bans);
        EXPECT_TRUE(ran);
    }
};

TEST_F(BanListDialogTest, admin_adds_and_deletes_bans_and_the_server_list_follows) {
    // Logged in as admin, so the ban permission enables adding and deleting.
    auto admin = FServer.Connect("Boss", "Lobby", nullptr, "admin");
    ASSERT_NE(admin, nullptr);
    std::vector<QString> errors;
    TfrmIpBans dialog(*admin->Client);
    dialog.SetErrorBox([&](const QString& text) { errors.push_back(text); });
    EXPECT_EQ(Utf8(dialog.windowTitle()), " IP黑名单 ");
    // Text typed before the dialog opens must be cleared when it shows a list.
    dialog.AddressEdit()->setText(QStringLiteral("left over"));

    WhileOpen(dialog, FetchBans(*admin), [&] {
        EXPECT_TRUE(dialog.AddGroup()->isEnabled());
        EXPECT_TRUE(dialog.DeleteButton()->isEnabled());
        EXPECT_TRUE(dialog.AddressEdit()->text().isEmpty());
        EXPECT_EQ(dialog.BanList()->count(), 0);

        // Spaces around the address are trimmed. Added lines use the form that ends at the comma,
        // with no ban text.
        dialog.AddressEdit()->setText(QStringLiteral("  10.20.30.40 "));
        dialog.AddButton()->click();
        dialog.AddressEdit()->setText(QStringLiteral("10.20.30.41"));
        dialog.AddButton()->click();
        EXPECT_EQ(Lines(dialog.BanList()), (std::vector<std::string>{"10.20.30.40, 无限制,", "10.20.30.41, 无限制,"}));

        // Each refused address (wildcard first, three parts, a part over 255) raises the error box
        // once and adds no line.
        for (const char* bad : {"*.20.30.40", "10.20.30", "10.20.30.300"}) {
            dialog.AddressEdit()->setText(QString::fromUtf8(bad));
            dialog.AddButton()->click();
        }
        EXPECT_EQ(dialog.BanList()->count(), 2);
    });
    ASSERT_EQ(errors.size(), 3u);
    for (const QString& e : errors)
        EXPECT_EQ(Utf8(e), " ip 错误");

    // The server now holds exactly the two valid ones; the refused addresses never reached it.
    const TCbBanList stored = FetchBans(*admin);
    WhileOpen(dialog, stored, [&] {
        EXPECT_EQ(Lines(dialog.BanList()),
                  (std::vector<std::string>{"10.20.30.40, 无限制, ", "10.20.30.41, 无限制, "}));
        // Deleting needs a selected row. Row 0 is selected here, and after clearSelection the next
        // click removes nothing.
        dialog.BanList()->setCurrentRow(0);
        dialog.DeleteButton()->click();
        EXPECT_EQ(Lines(dialog.BanList()), std::vector<std::string>{"10.20.30.41, 无限制, "});
        // Without a selection nothing is deleted.
        dialog.BanList()->clearSelection();
        dialog.DeleteButton()->click();
        EXPECT_EQ(dialog.BanList()->count(), 1);
    });
    const TCbBanList after = FetchBans(*admin);
    // The record is parsed with its announced count. The one remaining entry keeps duration 0, the
    // unlimited ban.
    const auto remaining = ParseBanEntries(after.Count, after.Entries);
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].IpAddress, "10.20.30.41");
    EXPECT_EQ(remaining[0].DurationMinutes, 0);
}

TEST_F(BanListDialogTest, a_record_arriving_while_open_only_refreshes_the_list) {
    auto admin = FServer.Connect("Boss", "Lobby", nullptr, "admin");
    ASSERT_NE(admin, nullptr);
    TfrmIpBans dialog(*admin->Client);
    int centred = 0;
    // The second constructor argument is a centring hook. It runs when ShowBans opens the dialog,
    // not for records shown while it is open, so it ends at 1 after three ShowBans calls.
    TfrmIpBans centredDialog(*admin->Client, [&](QWidget*) { ++centred; });
    TCbBanList first;
    first.Count = 1;
    first.Entries = EncodeBans({{"1.2.3.4", 15, "flood"}});
    TCbBanList second;
    second.Count = 2;
    second.Entries = EncodeBans({{"5.6.7.8", 0, "a"}, {"9.9.*.*", 1, "b"}});
    WhileOpen(centredDialog, first, [&] {
        EXPECT_EQ(Lines(centredDialog.BanList()), std::vector<std::string>{"1.2.3.4, 15 分, flood"});
        centredDialog.AddressEdit()->setText(QStringLiteral("typed"));
        // A record arriving while the dialog is open replaces the lines but keeps the address
        // being typed.
        centredDialog.ShowBans(second);
        EXPECT_EQ(Lines(centredDialog.BanList()), (std::vector<std::string>{"5.6.7.8, 无限制, a", "9.9.*.*, 1 分, b"}));
        EXPECT_EQ(Utf8(centredDialog.AddressEdit()->text()), "typed");
        // A negative count is ignored: the lines stay. A count of 0 empties the list.
        TCbBanList negative = second;
        negative.Count = -1;
        centredDialog.ShowBans(negative);
        EXPECT_EQ(Lines(centredDialog.BanList()), (std::vector<std::string>{"5.6.7.8, 无限制, a", "9.9.*.*, 1 分, b"}));
        TCbBanList none;
        none.Count = 0;
        centredDialog.ShowBans(none);
        EXPECT_EQ(centredDialog.BanList()->count(), 0);
    });
    EXPECT_EQ(centred, 1);
}

TEST_F(BanListDialogTest, without_the_ban_permission_adding_and_deleting_are_disabled) {
    auto guest = FServer.Connect("Guest", "Lobby");
    ASSERT_NE(guest, nullptr);
    // The guest has no ban permission, so the add group and the delete button must be disabled
    // even while a list is shown.
    ASSERT_FALSE(guest->Client->ChannelPermissions(-1, false).Has(PermissionBanIp));
    TfrmIpBans dialog(*guest->Client);
    TCbBanList bans;
    bans.Count = 1;
    bans.Entries = EncodeBans({{"1.2.3.4", 0, ""}});
    WhileOpen(dialog, bans, [&] {
        EXPECT_FALSE(dialog.AddGroup()->isEnabled());
        EXPECT_FALSE(dialog.DeleteButton()->isEnabled());
        EXPECT_EQ(dialog.BanList()->count(), 1);
    });
}

TEST(BanListDialog, while_not_connected_lines_change_but_nothing_is_sent) {
    testing::TCallbackRecorder recorder;
    // The client is never opened. Adding and deleting still change the lines, no packet is sent,
    // and a valid wildcard address raises no error box.
    TClient client(recorder.Sink(), AllClientOptions);
    TfrmIpBans dialog(client);
    std::vector<QString> errors;
    dialog.SetErrorBox([&](const QString& text) { errors.push_back(text); });
    dialog.AddressEdit()->setText(QStringLiteral("10.0.*.*"));
    dialog.AddButton()->click();
    ASSERT_EQ(dialog.BanList()->count(), 1);
    EXPECT_EQ(Utf8(dialog.BanList()->item(0)->text()), "10.0.*.*, 无限制,");
    dialog.BanList()->setCurrentRow(0);
    dialog.DeleteButton()->click();
    EXPECT_EQ(dialog.BanList()->count(), 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(client.GetStatistics().PacketsSent, 0);
}

} // namespace
} // namespace qb
