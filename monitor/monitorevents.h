#pragma once

#include "eventlog.h"
#include "monitorsnapshot.h"

#include <QString>

#include <cstdint>
#include <optional>

struct ShutdownOutcome;

// The monitor's journal entries. Each is written when something happens,
// never per tick: a week on mains leaves the start and nothing else.
class MonitorEvents {
public:
    explicit MonitorEvents(EventLog& log) : m_log(log) {}

    // The settings that count, as the monitor runs with them.
    struct Start {
        QString port; // "COM2"
        int16_t intBetrieb = 0;
        int16_t intNetz_verz = 0;
        int16_t intBatt_verz = 0;
        int16_t intNetz = 0;
        int16_t intBatt = 0;
        int16_t intShutdown = 0;
        int16_t intSignal = 0;
        int16_t intHintergrund = 0;
        int16_t intNetz_Datei = 0;
        int16_t intBatt_Datei = 0;
        int16_t intForce_Shut = 0;
        int16_t intInvert_Shut = 0;
        int16_t intShut_Puls = 0;
    };
    void started(const Start& s);
    void settingsUnreadable(const QString& iniPath, const QString& error);

    void portOpened(const QString& port);
    void portOpenFailed(const QString& port, int attempt);
    void comInterfaceError(const QString& port, int attempts);

    // The connection check after the port opened, and the operator's answers.
    void connectionOk();
    void connectionFault(bool shutdownOn);
    void connectionReturned();
    // In this order: the entries are a table indexed by it.
    enum class Answer { SwitchedOff, SwitchedOn, KeptOn, KeptOff };
    void shutdownAnswer(Answer answer);

    // The inputs as the last evaluation read them; unset when it did not read one.
    struct Lines {
        std::optional<int16_t> cts;
        std::optional<int16_t> dcd;
    };
    // Conditions and countdown beginning, ending, shortened: the difference of
    // two snapshots in a row (none before the first tick).
    void stateChanged(const std::optional<MonitorSnapshot>& before, const MonitorSnapshot& now,
                      const Lines& lines);

    enum class Condition { Mains, LowCapacity };
    void program(Condition condition, const QString& folder, const QString& file, bool started);
    void signalRaised(const QString& line, int16_t level, int16_t pulseSeconds);

    // A refused request is repeated every pulse length; an outcome is recorded
    // when it differs from the one before, so a lock held all night leaves one
    // entry per change of its holders, not one per request.
    void powerOffRequested(bool forced, const ShutdownOutcome& outcome);
    void powerOffAnswered(const ShutdownOutcome& answer);

    void ended(bool signalRaised);

private:
    EventLog& m_log;
    int m_requests = 0;
    bool m_forced = false;
    QString m_lastRequestOutcome;
    QString m_lastAnswer;
};

// Entries of the monitor's surroundings, recorded where they are wired.
namespace monitorevents {

void closeRequested(EventLog& log);
void signalReceived(EventLog& log);
void closeChannelUnavailable(EventLog& log, const QString& reason);
void nutBridgeProblem(EventLog& log, const QString& text);
void unknownOptions(EventLog& log, const QString& text);

} // namespace monitorevents
