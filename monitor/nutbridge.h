#pragma once

#include "monitorsnapshot.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class StateFile;

// Hands what the monitor knows to Network UPS Tools: the dummy-ups driver
// reads the state file and upsd serves it to the other machines on this UPS,
// whose upsmon follows it. The file says
//   OL  while no counted condition is present, OB while it is,
//   LB  added while low capacity is present,
//   FSD added once the others must go down: when the seconds left reach the
//       lead time (at once when the countdown starts below it), at the latest
//       with the shutdown signal; from then on never OL again in this run.
// With the shutdown switched off nothing counts and no FSD follows, but OB and
// LB are still published, so the other machines decide for themselves.
// Writing only follows the monitor: it never changes this PC's countdown,
// signal or shutdown.
class NutBridge : public QObject {
    Q_OBJECT
public:
    NutBridge(StateFile& file, int leadSeconds, QObject* parent = nullptr);

    // Connected to Form1::stateChanged. Writes the whole file when the status
    // changes, the first time, and after a failed write at every change.
    void update(const MonitorSnapshot& now);

    // The configuration program's close request: it starts the monitor again
    // a second later, so the file stays and the driver keeps running.
    void keepForRestart();
    // The monitor ends. Without a shutdown under way (the signal raised) and
    // without a restart to follow, the file is removed, so Network UPS Tools
    // reports the source as gone instead of a state nobody vouches for.
    void finish();

    // The status words last computed, e.g. "FSD OB LB"; empty before the first update.
    QString status() const { return m_status; }

    // The whole file for one status: the same keys every time, since the
    // driver keeps the old value of a key that is left out.
    static QByteArray fileContent(const QString& status);

signals:
    // German text for the operator: the file could not be written (once until
    // a write succeeds again) or removed.
    void problem(const QString& text);

private:
    StateFile& m_file;
    int m_leadSeconds;
    MonitorSnapshot m_last;
    bool m_forcedShutdown = false;
    QString m_status;
    QString m_written; // status of the last successful write
    bool m_failing = false;
    bool m_keep = false;
    bool m_finished = false;
};
