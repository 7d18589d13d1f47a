#pragma once

#include "eventcatalog.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One fact of an event, kept as a field of its own so that it can be searched
// for (journalctl PORT=COM2).
struct EventField {
    QByteArray name; // upper-case letters, digits and '_', e.g. "SECONDS_LEFT"
    QString value;
};
using EventFields = std::vector<EventField>;

// Records the events that matter afterwards: what happened, in German, with
// its facts as fields. The kind gives the MESSAGE_ID and the priority.
class EventLog {
public:
    virtual ~EventLog() = default;

    // Returns at once: never waits for the journal, never fails visibly.
    virtual void record(EventKind kind, const QString& message, const EventFields& fields = {}) = 0;
};

// ZOZE.INI could not be read: the same entry from both programs.
inline void recordSettingsUnreadable(EventLog& log, const QString& iniPath, const QString& error)
{
    const QString reason = error.isEmpty() ? QStringLiteral("unbekannter Fehler") : error;
    log.record(EventKind::SettingsUnreadable, QStringLiteral("Einstellungen nicht lesbar: ") + reason,
               {{"SETTINGS_FILE", iniPath}, {"REASON", reason}});
}

// For a program or test that keeps no record.
class NullEventLog final : public EventLog {
public:
    void record(EventKind, const QString&, const EventFields&) override {}
};
