#include "systemshutdown_logind.h"

#include <QDBusArgument>
#include <QDBusMessage>

#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindShutdown::LogindShutdown(const QDBusConnection& bus) : m_bus(bus) {}

bool LogindShutdown::shutdownBlockedByOthers()
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    // Unknown lock state: ask anyway and let logind refuse if it must.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant v = reply.arguments().constFirst();
    if (!v.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument arg = v.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(ssssuu)"))
        return false;

    bool blocked = false;
    arg.beginArray();
    while (!arg.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        arg.beginStructure();
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        if (mode == QLatin1String("block") && pid != static_cast<uint>(::getpid()) &&
            what.split(QLatin1Char(':')).contains(QLatin1String("shutdown")))
            blocked = true;
    }
    arg.endArray();
    return blocked;
}

void LogindShutdown::requestShutdown(bool force)
{
    if (!m_bus.isConnected())
        return;
    if (!force && shutdownBlockedByOthers())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("PowerOff"));
    call << false; // interactive
    // Sent without waiting: logind answers only after polkit has decided.
    m_bus.send(call);
}

QString LogindShutdown::canPowerOff()
{
    if (!m_bus.isConnected())
        return {};
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("CanPowerOff"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toString();
}
