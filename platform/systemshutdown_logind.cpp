/*
 * Asks systemd-logind over D-Bus to power the machine off. requestShutdown checks the bus first.
 * Unless forced, it lists inhibitors through blockingLocks and stops with Blocked when another
 * process holds a block lock on shutdown. Otherwise it sends PowerOff asynchronously and returns
 * at once; logind's later answer reaches the caller's handler. canPowerOff is a separate blocking
 * query. Watchers of pending answers are children of m_pendingAnswers, so Qt deletes any still
 * waiting when this object goes.
 */
#include "systemshutdown_logind.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindShutdown::LogindShutdown(const QDBusConnection& bus) : m_bus(bus) {}

QList<ShutdownOutcome::Lock> LogindShutdown::blockingLocks()
{
    QList<ShutdownOutcome::Lock> locks;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListInhibitors"));
    // Blocks for at most kCallTimeoutMs. An error reply or a timeout yields an empty list, so the
    // caller goes on to PowerOff and logind decides.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return locks;
    const QVariant v = reply.arguments().constFirst();
    if (!v.canConvert<QDBusArgument>())
        return locks;
    const QDBusArgument arg = v.value<QDBusArgument>();
    // Each element is (what, who, why, mode, uid, pid). A reply of any other shape is not parsed
    // and gives no locks.
    if (arg.currentSignature() != QLatin1String("a(ssssuu)"))
        return locks;

    arg.beginArray();
    while (!arg.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        arg.beginStructure();
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        // Only "block" locks count, never "delay", and locks held by this very process are
        // skipped. what is colon-separated: "sleep:shutdown" splits into a list containing
        // "shutdown" and counts, while "sleep" alone does not.
        if (mode == QLatin1String("block") && pid != static_cast<uint>(::getpid()) &&
            what.split(QLatin1Char(':')).contains(QLatin1String("shutdown")))
            locks.append({who, why, pid, uid});
    }
    arg.endArray();
    return locks;
}

ShutdownOutcome LogindShutdown::requestShutdown(bool force, AnswerHandler answered)
{
    ShutdownOutcome outcome;
    // Without a bus connection the outcome is Failed, carrying the bus's last error; the German
    // fallback covers an error that has no message.
    if (!m_bus.isConnected()) {
        const QDBusError e = m_bus.lastError();
        outcome.result = ShutdownOutcome::Failed;
        outcome.errorName = e.name();
        outcome.error =
            e.message().isEmpty() ? QStringLiteral("Keine Verbindung zum Systembus") : e.message();
        return outcome;
    }
    // A forced request skips the inhibitor query entirely and goes straight to PowerOff.
    if (!force) {
        outcome.locks = blockingLocks();
        if (!outcome.locks.isEmpty()) {
            outcome.result = ShutdownOutcome::Blocked;
            return outcome;
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("PowerOff"));
    // The false argument makes the call non-interactive, so logind and polkit must decide without
    // prompting for a password.
    call << false; // interactive
    // Not waited for: logind answers only after polkit has decided.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kAnswerTimeoutMs), &m_pendingAnswers);
    // The watcher is owned by m_pendingAnswers until it finishes and then deletes itself with
    // deleteLater. The handler is moved into the lambda; an empty handler means the answer is
    // dropped.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         if (!answered)
                             return;
                         ShutdownOutcome answer;
                         if (w->isError()) {
                             answer.result = ShutdownOutcome::Failed;
                             answer.errorName = w->error().name();
                             answer.error = w->error().message();
                         } else {
                             answer.result = ShutdownOutcome::Accepted;
                         }
                         answered(answer);
                     });
    // The outcome returned here has no result set and only means the request was sent. Accepted or
    // Failed arrives later through answered.
    return outcome;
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
    // Returns logind's reply as text, or an empty string on no bus, an error reply or a timeout.
    return reply.arguments().constFirst().toString();
}
