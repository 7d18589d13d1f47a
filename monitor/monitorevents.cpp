/*
 * Turns the monitor's happenings into journal entries, each a German message plus named fields
 * handed to the shared EventLog. The only state belongs to the power-off requests: a request
 * count, the last forced flag and the keys of the last request and answer outcome, which suppress
 * repeats. stateChanged derives its entries from the difference of two snapshots. The free
 * functions record events wired outside the monitor class.
 */
#include "monitorevents.h"

#include "systemshutdown.h"
#include "version.h"

#include <QStringList>

namespace {

// A bool passed here converts to int, so flags read "1" or "0".
QString n(int v)
{
    return QString::number(v);
}

// Only 1 reads as on; every other value reads as off.
QString onOff(int16_t v)
{
    return v == 1 ? QStringLiteral("ein") : QStringLiteral("aus");
}

QString conditionName(MonitorEvents::Condition c)
{
    return c == MonitorEvents::Condition::Mains ? QStringLiteral("Netzausfall")
                                                : QStringLiteral("Geringe Restkapazität");
}

// Locks in a stable order of their facts, so the same holders compare equal.
QString locksText(const QList<ShutdownOutcome::Lock>& locks)
{
    // Keeps the order the outcome lists them in; one lock reads e.g. "who (why, PID 42, UID 0)",
    // several are joined with "; ".
    QStringList parts;
    for (const auto& l : locks)
        parts << QStringLiteral("%1 (%2, PID %3, UID %4)").arg(l.who, l.why).arg(l.pid).arg(l.uid);
    return parts.join(QStringLiteral("; "));
}

QString outcomeKey(const ShutdownOutcome& o)
{
    // Equal keys mean the same recorded outcome: a blocked key includes its holders and a failed
    // key its error name and text, so a change of holders or error makes a new key.
    switch (o.result) {
    case ShutdownOutcome::Sent:
        return QStringLiteral("sent");
    case ShutdownOutcome::Accepted:
        return QStringLiteral("accepted");
    case ShutdownOutcome::Blocked:
        return QStringLiteral("blocked:") + locksText(o.locks);
    case ShutdownOutcome::Failed:
        return QStringLiteral("failed:") + o.errorName + QLatin1Char(':') + o.error;
    }
    // Reached only for a result outside the four cases, which recordOutcome records nothing for
    // either.
    return {};
}

void recordOutcome(EventLog& log, const ShutdownOutcome& o, bool forced, int request)
{
    // Every entry carries the forced flag and the running request number, which also counts
    // requests skipped as repeats.
    EventFields fields{{"FORCED", n(forced)}, {"REQUEST", n(request)}};
    switch (o.result) {
    case ShutdownOutcome::Sent:
        log.record(EventKind::PowerOffSent,
                   forced ? QStringLiteral("PowerOff (erzwungen) an systemd-logind gesendet")
                          : QStringLiteral("PowerOff an systemd-logind gesendet"),
                   fields);
        return;
    case ShutdownOutcome::Accepted:
        log.record(EventKind::PowerOffAccepted, QStringLiteral("systemd-logind hat PowerOff angenommen"),
                   fields);
        return;
    case ShutdownOutcome::Blocked: {
        // Four fields per lock, so several holders repeat the same keys in list order.
        for (const auto& l : o.locks) {
            fields.push_back({"LOCK_WHO", l.who});
            fields.push_back({"LOCK_WHY", l.why});
            fields.push_back({"LOCK_PID", n(int(l.pid))});
            fields.push_back({"LOCK_UID", n(int(l.uid))});
        }
        log.record(EventKind::PowerOffBlocked,
                   QStringLiteral("Kein PowerOff: Sperre gegen das Ausschalten von ") + locksText(o.locks) +
                       QStringLiteral("; neuer Versuch nach jedem Impuls"),
                   fields);
        return;
    }
    case ShutdownOutcome::Failed:
        fields.push_back({"DBUS_ERROR", o.errorName});
        fields.push_back({"ERROR", o.error});
        // The message shows the error text, or the error name when the text is empty.
        log.record(EventKind::PowerOffFailed,
                   QStringLiteral("PowerOff fehlgeschlagen: ") + (o.error.isEmpty() ? o.errorName : o.error),
                   fields);
        return;
    }
}

} // namespace

void MonitorEvents::started(const Start& s)
{
    const QString version = QString::fromLatin1(kal::kVersionString);
    // Only the delays of evaluated conditions (value 1) enter the message, while the fields list
    // every setting; e.g. COM2, mode 1, mains delay 30 and shutdown 1 give "…gestartet: COM2,
    // Betriebsart 1, Netzausfall nach 30 Sek., Shutdown ein".
    QString text =
        QStringLiteral("kal_con %1 gestartet: %2, Betriebsart %3").arg(version, s.port).arg(s.intBetrieb);
    if (s.intNetz == 1)
        text += QStringLiteral(", Netzausfall nach %1 Sek.").arg(s.intNetz_verz);
    if (s.intBatt == 1)
        text += QStringLiteral(", Geringe Restkapazität nach %1 Sek.").arg(s.intBatt_verz);
    text += QStringLiteral(", Shutdown ") + onOff(s.intShutdown);
    m_log.record(EventKind::MonitorStarted, text,
                 {{"VERSION", version},
                  {"PORT", s.port},
                  {"INTBETRIEB", n(s.intBetrieb)},
                  {"INTNETZ_VERZ", n(s.intNetz_verz)},
                  {"INTBATT_VERZ", n(s.intBatt_verz)},
                  {"INTNETZ", n(s.intNetz)},
                  {"INTBATT", n(s.intBatt)},
                  {"INTSHUTDOWN", n(s.intShutdown)},
                  {"INTSIGNAL", n(s.intSignal)},
                  {"INTHINTERGRUND", n(s.intHintergrund)},
                  {"INTNETZ_DATEI", n(s.intNetz_Datei)},
                  {"INTBATT_DATEI", n(s.intBatt_Datei)},
                  {"INTFORCE_SHUT", n(s.intForce_Shut)},
                  {"INTINVERT_SHUT", n(s.intInvert_Shut)},
                  {"INTSHUT_PULS", n(s.intShut_Puls)}});
}

void MonitorEvents::settingsUnreadable(const QString& iniPath, const QString& error)
{
    recordSettingsUnreadable(m_log, iniPath, error);
}

void MonitorEvents::portOpened(const QString& port)
{
    m_log.record(EventKind::PortOpened, QStringLiteral("Port %1 geöffnet").arg(port), {{"PORT", port}});
}

void MonitorEvents::portOpenFailed(const QString& port, int attempt)
{
    m_log.record(EventKind::PortOpenFailed,
                 QStringLiteral("Port %1 nicht geöffnet (Versuch %2)").arg(port).arg(attempt),
                 {{"PORT", port}, {"ATTEMPT", n(attempt)}});
}

void MonitorEvents::comInterfaceError(const QString& port, int attempts)
{
    m_log.record(
        EventKind::ComInterfaceError,
        QStringLiteral("COM Interface Error: Port %1 nach %2 Versuchen nicht geöffnet, kal_con endet")
            .arg(port)
            .arg(attempts),
        {{"PORT", port}, {"ATTEMPT", n(attempts)}});
}

void MonitorEvents::connectionOk()
{
    m_log.record(EventKind::ConnectionOk, QStringLiteral("Verbindung VOLTANO - PC o.k."));
}

void MonitorEvents::connectionFault(bool shutdownOn)
{
    // The field records the shutdownOn passed in.
    m_log.record(
        EventKind::ConnectionFault,
        QStringLiteral("Verbindung VOLTANO - PC gestört: Netzausfall und Geringe Restkapazität zugleich"),
        {{"INTSHUTDOWN", n(shutdownOn)}});
}

void MonitorEvents::connectionReturned()
{
    m_log.record(EventKind::ConnectionReturned, QStringLiteral("Verbindung VOLTANO - PC wieder o.k."));
}

void MonitorEvents::shutdownAnswer(Answer answer)
{
    struct Entry {
        EventKind kind;
        const char* text;
        bool yes;        // the answer given
        bool shutdownOn; // intShutdown afterwards
    };
    // The row is picked by Answer's numeric value, so row order must match the enum; the last two
    // rows share one kind.
    static const Entry entries[] = {
        {EventKind::ShutdownSwitchedOff, "System-Shutdown vom Bediener abgeschaltet", false, false},
        {EventKind::ShutdownSwitchedOn, "System-Shutdown vom Bediener freigegeben", true, true},
        {EventKind::ShutdownUnchanged, "System-Shutdown bleibt eingeschaltet", true, true},
        {EventKind::ShutdownUnchanged, "System-Shutdown bleibt abgeschaltet", false, false},
    };
    const Entry& e = entries[static_cast<int>(answer)];
    m_log.record(e.kind, QString::fromUtf8(e.text),
                 {{"ANSWER", e.yes ? QStringLiteral("Ja") : QStringLiteral("Nein")},
                  {"INTSHUTDOWN", n(e.shutdownOn)}});
}

void MonitorEvents::stateChanged(const std::optional<MonitorSnapshot>& before, const MonitorSnapshot& now,
                                 const Lines& lines)
{
    // Without a previous snapshot the comparison runs against the default one, all false and zero:
    // a condition or countdown present at the first tick is recorded as beginning, and nothing as
    // ending.
    const MonitorSnapshot was = before.value_or(MonitorSnapshot{});
    EventFields readings;
    // Only the inputs the evaluation read go into the condition entries.
    if (lines.cts)
        readings.push_back({"CTS", n(*lines.cts)});
    if (lines.dcd)
        readings.push_back({"DCD", n(*lines.dcd)});

    if (now.mainsFailure != was.mainsFailure) {
        if (now.mainsFailure)
            m_log.record(EventKind::MainsFailureBegan, QStringLiteral("Netzausfall"), readings);
        else
            m_log.record(EventKind::MainsFailureEnded, QStringLiteral("Netzbetrieb"), readings);
    }
    if (now.lowCapacity != was.lowCapacity) {
        if (now.lowCapacity)
            m_log.record(EventKind::LowCapacityBegan, QStringLiteral("Geringe Restkapazität"), readings);
        else
            m_log.record(EventKind::LowCapacityEnded, QStringLiteral("Ladezustand o.k."), readings);
    }

    const EventFields left{{"SECONDS_LEFT", n(now.secondsLeft)}};
    // At most one countdown entry per call. A normal tick lowers secondsLeft by one, so only a
    // bigger drop counts: was 30, now 29 records nothing; now 10 records "jetzt in 10 Sek. statt
    // 29 Sek." with SECONDS_LEFT_BEFORE 30.
    if (now.countdownRunning() && !was.countdownRunning()) {
        m_log.record(EventKind::CountdownStarted, QStringLiteral("Shutdown in %1 Sek.").arg(now.secondsLeft),
                     left);
    } else if (now.countdownRunning() && now.secondsLeft < was.secondsLeft - 1) {
        m_log.record(EventKind::CountdownShortened,
                     QStringLiteral("Shutdown jetzt in %1 Sek. statt %2 Sek.")
                         .arg(now.secondsLeft)
                         .arg(was.secondsLeft - 1),
                     {{"SECONDS_LEFT", n(now.secondsLeft)}, {"SECONDS_LEFT_BEFORE", n(was.secondsLeft)}});
    } else if (!now.countdownRunning() && was.countdownRunning() && now.shutdownEnabled &&
               !now.signalRaised) {
        // Switched off by the operator or ended by the signal: those have entries of their own.
        m_log.record(EventKind::CountdownReloaded,
                     QStringLiteral("Shutdown abgebrochen, Verzögerung wieder %1 Sek.").arg(now.secondsLeft),
                     left);
    }
}

void MonitorEvents::program(Condition condition, const QString& folder, const QString& file, bool started)
{
    // Joins with exactly one slash: "/opt/ups" and "x.sh" give "/opt/ups/x.sh", a folder ending in
    // a slash stays as is, and an empty folder leaves the file name alone.
    QString path = folder;
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += file;
    const EventFields fields{{"CONDITION", conditionName(condition)}, {"PROGRAM_PATH", path}};
    if (started)
        m_log.record(EventKind::ProgramStarted,
                     QStringLiteral("Programm für %1 gestartet: %2").arg(conditionName(condition), path),
                     fields);
    else
        m_log.record(EventKind::ProgramNotFound,
                     QStringLiteral("Datei nicht gefunden! Programm für %1 nicht gestartet: %2")
                         .arg(conditionName(condition), path),
                     fields);
}

void MonitorEvents::signalRaised(const QString& line, int16_t level, int16_t pulseSeconds)
{
    QString text = QStringLiteral("Shutdown-Signal auf %1 (Pegel %2)").arg(line).arg(level);
    // Any pulse length of 0 or less is reported as no power-off.
    text += pulseSeconds > 0 ? QStringLiteral(", PowerOff in %1 Sek.").arg(pulseSeconds)
                             : QStringLiteral(", kein PowerOff (Impulsdauer 0)");
    m_log.record(EventKind::ShutdownSignalRaised, text,
                 {{"LINE", line}, {"LEVEL", n(level)}, {"PULSE_SECONDS", n(pulseSeconds)}});
}

void MonitorEvents::powerOffRequested(bool forced, const ShutdownOutcome& outcome)
{
    // Counted before the repeat check, so REQUEST in a later entry tells how many requests were
    // made up to it.
    ++m_requests;
    // Kept for the answer, which arrives later and is recorded with the flag of the latest
    // request.
    m_forced = forced;
    const QString key = outcomeKey(outcome);
    // The four results never give an empty key and the stored key starts empty, so the first
    // request of those results is recorded.
    if (key == m_lastRequestOutcome)
        return;
    m_lastRequestOutcome = key;
    recordOutcome(m_log, outcome, forced, m_requests);
}

void MonitorEvents::powerOffAnswered(const ShutdownOutcome& answer)
{
    // Compared only with the previous answer, apart from the request keys, so a request and its
    // answer can each leave an entry.
    const QString key = outcomeKey(answer);
    if (key == m_lastAnswer)
        return;
    m_lastAnswer = key;
    recordOutcome(m_log, answer, m_forced, m_requests);
}

void MonitorEvents::ended(bool signalRaised)
{
    m_log.record(EventKind::MonitorEnded,
                 signalRaised ? QStringLiteral("kal_con beendet, Shutdown-Signal liegt an")
                              : QStringLiteral("kal_con beendet"),
                 {{"SIGNAL_RAISED", n(signalRaised)}});
}

namespace monitorevents {

void closeRequested(EventLog& log)
{
    log.record(EventKind::CloseRequested, QStringLiteral("Von kal_ini zum Beenden aufgefordert"));
}

void signalReceived(EventLog& log)
{
    log.record(EventKind::SignalReceived,
               QStringLiteral("Beendigungssignal empfangen (Abmelden, Herunterfahren)"));
}

void closeChannelUnavailable(EventLog& log, const QString& reason)
{
    // The reason appears in the text and again, unchanged, in the REASON field.
    log.record(EventKind::CloseChannelUnavailable,
               QStringLiteral("kal_ini kann diesen Monitor nicht beenden: ") + reason, {{"REASON", reason}});
}

void nutBridgeProblem(EventLog& log, const QString& text)
{
    log.record(EventKind::NutBridgeProblem, text);
}

void unknownOptions(EventLog& log, const QString& text)
{
    log.record(EventKind::UnknownOptions, text);
}

} // namespace monitorevents
