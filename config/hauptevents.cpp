/*
 * Turns the outcome of applying the settings into journal entries. Each function builds a German
 * message and a list of named fields and hands both to EventLog::record under one event kind.
 * settingsSaved needs the record as it was before and after the save, because it walks the
 * per-setting differences reported by changedSettings; the others only branch on a success flag or
 * copy fields from a result. The functions share no state, so the caller decides when and in what
 * order they are called.
 */
#include "hauptevents.h"

#include "settingschanges.h"

#include <QStringList>

namespace hauptevents {

namespace {

// Text settings are quoted so that an empty or space-holding value stays visible in the message;
// numbers appear bare, e.g. "a b" → "x y" but 30 → 60.
QString shown(const settingsfile::SettingChange& c, const std::string& value)
{
    const QString v = QString::fromStdString(value);
    return c.isText ? QLatin1Char('"') + v + QLatin1Char('"') : v;
}

} // namespace

void settingsSaved(EventLog& log, const QString& iniPath, const SettingsRecord& before,
                   const SettingsRecord& after)
{
    EventFields fields{{"SETTINGS_FILE", iniPath}};
    QStringList names, steps;
    for (const auto& c : settingsfile::changedSettings(before, after)) {
        // Fields are keyed by the upper-cased setting name: a change named abc from 30 to 60 adds
        // ABC_OLD=30 and ABC_NEW=60, and the message part "abc 30 → 60".
        const QByteArray key = QByteArray(c.name).toUpper();
        names << QLatin1String(c.name);
        steps << QLatin1String(c.name) + QLatin1Char(' ') + shown(c, c.before) + QStringLiteral(" → ") +
                     shown(c, c.after);
        fields.push_back({key + "_OLD", QString::fromStdString(c.before)});
        fields.push_back({key + "_NEW", QString::fromStdString(c.after)});
    }
    // CHANGED is always added, empty when nothing differed; the message then says the settings
    // were saved unchanged.
    fields.push_back({"CHANGED", names.join(QLatin1Char(' '))});
    log.record(EventKind::SettingsSaved,
               steps.isEmpty()
                   ? QStringLiteral("Einstellungen unverändert gespeichert")
                   : QStringLiteral("Einstellungen gespeichert: ") + steps.join(QStringLiteral(", ")),
               fields);
}

void saveRefused(EventLog& log, const QString& iniPath, const settingsfile::SaveResult& result,
                 const QString& reason)
{
    EventFields fields{{"SETTINGS_FILE", iniPath}, {"REASON", reason}};
    // SETTING and RECORD are added only when the result names them; a record number of 0 or less
    // counts as none.
    if (!result.fieldName.empty())
        fields.push_back({"SETTING", QString::fromStdString(result.fieldName)});
    if (result.record > 0)
        fields.push_back({"RECORD", QString::number(result.record)});
    log.record(EventKind::SaveRefused, QStringLiteral("Einstellungen nicht gespeichert: ") + reason, fields);
}

void settingsUnreadable(EventLog& log, const QString& iniPath, const settingsfile::LoadResult& result)
{
    // Only the error text of the load result reaches the journal.
    recordSettingsUnreadable(log, iniPath, QString::fromStdString(result.error));
}

void closeRequest(EventLog& log, bool monitorFound)
{
    if (monitorFound)
        log.record(EventKind::CloseRequestSent, QStringLiteral("Laufender kal_con zum Beenden aufgefordert"));
    else
        log.record(EventKind::NoMonitorFound, QStringLiteral("Kein laufender kal_con gefunden"));
}

void autostart(EventLog& log, bool written, const QString& name, const QString& target)
{
    const EventFields fields{{"ENTRY", name}, {"PROGRAM_PATH", target}};
    if (written)
        log.record(EventKind::AutostartWritten, QStringLiteral("Autostart-Eintrag %1 geschrieben").arg(name),
                   fields);
    else
        log.record(EventKind::AutostartFailed,
                   QStringLiteral("Autostart-Eintrag %1 konnte nicht geschrieben werden").arg(name), fields);
}

void monitorLaunch(EventLog& log, bool started, const QString& program)
{
    const EventFields fields{{"PROGRAM_PATH", program}};
    if (started)
        log.record(EventKind::MonitorLaunched, QStringLiteral("kal_con gestartet: ") + program, fields);
    else
        log.record(EventKind::MonitorLaunchFailed,
                   QStringLiteral("kal_con konnte nicht gestartet werden: ") + program, fields);
}

} // namespace hauptevents
