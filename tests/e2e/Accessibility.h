#pragma once

// What the program's windows say, read as a screen reader reads them: Qt's
// accessibility bridge (AT-SPI over D-Bus) gives every widget's text, role
// and place on the screen. The test runs on a session bus of its own
// (tests/e2e/with-a11y.sh), the program with QT_LINUX_ACCESSIBILITY_ALWAYS_ON,
// so that a label's text, which xdotool cannot see, can be read back.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace e2e::a11y {

struct Node
{
    QString service;
    QString path;
    QString name;
    QString role;
    QRect extents; // on the screen
};

inline const QString RootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// The accessibility bus (started on the session bus when first asked for).
inline QDBusConnection bus()
{
    static const QString name = QStringLiteral("kessamont-e2e-a11y");
    QDBusConnection existing(name);
    if (existing.isConnected())
        return existing;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return existing;
    return QDBusConnection::connectToBus(reply.arguments().first().toString(), name);
}

inline QDBusMessage call(const QString &service, const QString &path, const QString &interface,
                         const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus().call(message, QDBus::Block, 10000);
}

// The children of a node: (service, path) pairs.
inline QList<QPair<QString, QString>> children(const QString &service, const QString &path)
{
    QList<QPair<QString, QString>> out;
    const QDBusMessage reply =
        call(service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        list.beginStructure();
        list >> childService >> childPath;
        list.endStructure();
        out.append({childService, childPath.path()});
    }
    list.endArray();
    return out;
}

inline Node node(const QString &service, const QString &path)
{
    Node n{service, path, {}, {}, {}};
    const QDBusMessage name = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("Get"),
                                   {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
    if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty())
        n.name = name.arguments().first().value<QDBusVariant>().variant().toString();
    const QDBusMessage role =
        call(service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        n.role = role.arguments().first().toString();
    const QDBusMessage extents = call(service, path, QStringLiteral("org.a11y.atspi.Component"),
                                      QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))}); // screen
    if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()) {
        const QDBusArgument box = extents.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        box.beginStructure();
        box >> x >> y >> w >> h;
        box.endStructure();
        n.extents = QRect(x, y, w, h);
    }
    return n;
}

// The text that a node holds (an edit's content; a password field's as
// its echo shows it).
inline QString text(const Node &n)
{
    const QDBusMessage reply = call(n.service, n.path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"),
                                    {QVariant::fromValue(0), QVariant::fromValue(-1)});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().first().toString()
                                                                                      : QString();
}

// How many characters a node's text has (a password field's too, whose
// text itself is not given).
inline int characterCount(const Node &n)
{
    const QDBusMessage reply = call(n.service, n.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"),
                                    {QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CharacterCount")});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        ? reply.arguments().first().value<QDBusVariant>().variant().toInt()
        : -1;
}

inline void collect(const QString &service, const QString &path, QList<Node> &out, int depth)
{
    out.append(node(service, path));
    if (depth > 12)
        return;
    for (const auto &[childService, childPath] : children(service, path))
        collect(childService, childPath, out, depth + 1);
}

// The window titled `title` of any program on the bus and everything in
// it, the window first; empty while there is none.
inline QList<Node> window(const QString &title)
{
    for (const auto &[appService, appPath] :
         children(QStringLiteral("org.a11y.atspi.Registry"), RootPath)) {
        for (const auto &[service, path] : children(appService, appPath)) {
            Node top = node(service, path);
            if (top.name != title)
                continue;
            QList<Node> out;
            collect(service, path, out, 0);
            return out;
        }
    }
    return {};
}

// The first node of `nodes` with this role whose name satisfies `matches`.
template <typename Matches>
inline std::optional<Node> find(const QList<Node> &nodes, const QString &role, Matches matches)
{
    for (const Node &n : nodes)
        if ((role.isEmpty() || n.role == role) && matches(n.name))
            return n;
    return std::nullopt;
}

inline QStringList names(const QList<Node> &nodes)
{
    QStringList out;
    for (const Node &n : nodes)
        out.append(QStringLiteral("%1 \"%2\" at %3,%4 %5x%6").arg(n.role, n.name).arg(n.extents.x()).arg(n.extents.y())
                       .arg(n.extents.width()).arg(n.extents.height()));
    return out;
}

} // namespace e2e::a11y
