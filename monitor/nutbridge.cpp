/*
 * Turns each monitor snapshot into Network UPS Tools status words and writes them to the state
 * file when they change, retrying after a failure; finish removes the file unless a restart
 * follows or the signal was raised.
 */
#include "nutbridge.h"

#include "statefile.h"

#include <QStringList>

NutBridge::NutBridge(StateFile& file, int leadSeconds, QObject* parent)
    : QObject(parent), m_file(file), m_leadSeconds(leadSeconds)
{
}

QByteArray NutBridge::fileContent(const QString& status)
{
    return QByteArrayLiteral("ups.status: ") + status.toLatin1() + '\n';
}

void NutBridge::update(const MonitorSnapshot& now)
{
    // After finish, a late snapshot can no longer rewrite or recreate the file.
    if (m_finished)
        return;
    m_last = now;
    // FSD latches: with lead 60, a countdown at 90 adds nothing, at 60 adds FSD, and it stays even
    // if the condition ends.
    if (now.signalRaised || (now.countdownRunning() && now.secondsLeft <= m_leadSeconds))
        m_forcedShutdown = true;

    QStringList words;
    if (m_forcedShutdown)
        words << QStringLiteral("FSD");
    // The words are never empty: with no condition and no FSD the status is "OL", so the first
    // update always writes.
    if (now.countedCondition)
        words << QStringLiteral("OB");
    else if (!m_forcedShutdown)
        words << QStringLiteral("OL");
    if (now.lowCapacity)
        words << QStringLiteral("LB");
    m_status = words.join(QLatin1Char(' '));

    if (!m_failing && m_status == m_written)
        return;
    if (m_file.write(fileContent(m_status))) {
        m_written = m_status;
        m_failing = false;
        return;
    }
    // Reported only on entering the failing state; while failing, each update writes again even
    // without change.
    if (!m_failing)
        emit problem(
            QStringLiteral("Der USV-Zustand für Network UPS Tools konnte nicht nach %1 geschrieben werden. "
                           "%2\nDie anderen Rechner an dieser USV erfahren von Netzausfall und Shutdown "
                           "erst, wenn es wieder gelingt; kal_con versucht es bei jeder Änderung erneut.")
                .arg(m_file.path(), m_file.errorText()));
    m_failing = true;
}

void NutBridge::keepForRestart()
{
    m_keep = true;
}

void NutBridge::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // Uses the last snapshot update saw.
    if (m_keep || m_last.signalRaised)
        return;
    if (!m_file.remove())
        emit problem(
            QStringLiteral("Der USV-Zustand für Network UPS Tools konnte nicht entfernt werden. %1\n"
                           "Network UPS Tools meldet weiter den letzten Zustand, für den niemand mehr "
                           "einsteht.")
                .arg(m_file.errorText()));
}
