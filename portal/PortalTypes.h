#pragma once

// The names and the one compound type of the desktop's global-shortcut portal
// (org.freedesktop.portal.GlobalShortcuts), shared by the client and the stand-in portal of the tests.

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace qb::portal {

inline constexpr char Service[] = "org.freedesktop.portal.Desktop";
inline constexpr char ObjectPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char ShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char RequestInterface[] = "org.freedesktop.portal.Request";
inline constexpr char SessionInterface[] = "org.freedesktop.portal.Session";
inline constexpr char RegistryInterface[] = "org.freedesktop.host.portal.Registry";

// One element of a(sa{sv}): a shortcut id and its vardict ("description", "preferred_trigger",
// "trigger_description").
struct TShortcutEntry {
    QString Id;
    QVariantMap Options;
    friend bool operator==(const TShortcutEntry&, const TShortcutEntry&) = default;
};
using TShortcutList = QList<TShortcutEntry>;

QDBusArgument& operator<<(QDBusArgument& argument, const TShortcutEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, TShortcutEntry& entry);

// Once per process, before the first call or connection that carries the type.
void RegisterTypes();

// The path of the portal's object of `kind` ("request", "session") made for `token` of the caller whose unique
// bus name is `uniqueName` (":1.42" -> "1_42").
QString HandlePath(const char* kind, const QString& uniqueName, const QString& token);
// The Request object a call with `token` answers on.
inline QString RequestPath(const QString& uniqueName, const QString& token) {
    return HandlePath("request", uniqueName, token);
}

// A vardict value that holds a list of shortcuts, whether already converted or still a D-Bus argument.
TShortcutList ShortcutsOf(const QVariant& value);

} // namespace qb::portal

Q_DECLARE_METATYPE(qb::portal::TShortcutEntry)
