/*
 * Writes and reads a shortcut entry as a D-Bus structure of a string and a vardict, registers the
 * entry and its list with Qt's D-Bus type system, builds portal handle paths from a caller's
 * unique bus name and pulls shortcut lists out of vardict values.
 */
#include "portal/PortalTypes.h"

#include <QDBusMetaType>

namespace qb::portal {

QDBusArgument& operator<<(QDBusArgument& argument, const TShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.Id << entry.Options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.Id >> entry.Options;
    argument.endStructure();
    return argument;
}

void RegisterTypes() {
    // A function-local static is initialised exactly once, even with concurrent callers, so later
    // calls register nothing again.
    static const bool registered = [] {
        qDBusRegisterMetaType<TShortcutEntry>();
        qDBusRegisterMetaType<TShortcutList>();
        return true;
    }();
    (void)registered;
}

QString HandlePath(const char* kind, const QString& uniqueName, const QString& token) {
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/%2/%3/%4").arg(QLatin1String(ObjectPath), QLatin1String(kind), sender, token);
}

TShortcutList ShortcutsOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        // Any other signature gives an empty list instead of a failed cast.
        if (argument.currentSignature() != QLatin1String("a(sa{sv})")) return {};
        return qdbus_cast<TShortcutList>(argument);
    }
    return value.value<TShortcutList>();
}

} // namespace qb::portal
