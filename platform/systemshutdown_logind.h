#pragma once

#include "systemshutdown.h"

#include <QDBusConnection>
#include <QString>

// Power-off through systemd-logind (org.freedesktop.login1) on the given bus.
// Never interactive, so no password prompt can wait; logind and polkit decide
// whether the caller may. D-Bus calls that wait for an answer give up after
// kCallTimeoutMs.
class LogindShutdown : public SystemShutdown {
public:
    static constexpr int kCallTimeoutMs = 3000;

    explicit LogindShutdown(const QDBusConnection& bus = QDBusConnection::systemBus());

    // No process privilege to switch on: logind authorises each request.
    bool needsPrivilege() override { return false; }
    void enablePrivilege() override {}

    // Ordinary: no request while another program holds a block lock on
    // shutdown. Forced: PowerOff whatever locks are held. Failures are silent.
    void requestShutdown(bool force) override;

    // logind's CanPowerOff answer ("yes", "no", "challenge", "na"); empty when
    // logind cannot be asked.
    QString canPowerOff();
    // True only for "yes": a power-off would go through without a password.
    bool canPowerOffWithoutPassword() { return canPowerOff() == QLatin1String("yes"); }

private:
    bool shutdownBlockedByOthers();

    QDBusConnection m_bus;
};
