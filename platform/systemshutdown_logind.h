#pragma once

#include "systemshutdown.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Power-off through systemd-logind (org.freedesktop.login1) on the given bus.
// Never interactive, so no password prompt can wait; logind and polkit decide
// whether the caller may. D-Bus calls that wait for an answer give up after
// kCallTimeoutMs; logind's answer to PowerOff is awaited for kAnswerTimeoutMs
// without holding anything up.
class LogindShutdown : public SystemShutdown {
public:
    static constexpr int kCallTimeoutMs = 3000;
    static constexpr int kAnswerTimeoutMs = 25000;

    explicit LogindShutdown(const QDBusConnection& bus = QDBusConnection::systemBus());

    // No process privilege to switch on: logind authorises each request.
    bool needsPrivilege() override { return false; }
    void enablePrivilege() override {}

    // Ordinary: no request while another program holds a block lock on
    // shutdown (Blocked, with who holds it and why). Forced: PowerOff whatever
    // locks are held. No bus: Failed. logind's answer or D-Bus error follows
    // through answered.
    ShutdownOutcome requestShutdown(bool force, AnswerHandler answered = {}) override;

    // logind's CanPowerOff answer ("yes", "no", "challenge", "na"); empty when
    // logind cannot be asked.
    QString canPowerOff();
    // True only for "yes": a power-off would go through without a password.
    bool canPowerOffWithoutPassword() { return canPowerOff() == QLatin1String("yes"); }

private:
    // Other programs' block locks on shutdown; none when unknown, so that
    // logind is asked anyway and refuses if it must.
    QList<ShutdownOutcome::Lock> blockingLocks();

    QDBusConnection m_bus;
    QObject m_pendingAnswers; // parent of the watchers of unanswered requests
};
