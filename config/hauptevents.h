#pragma once

#include "eventlog.h"
#include "settingsfile.h"

#include <QString>

// The journal entries of kal_ini: what applying the settings did.
namespace hauptevents {

// Each changed field with its old and new value; "unverändert" when none.
void settingsSaved(EventLog& log, const QString& iniPath, const SettingsRecord& before,
                   const SettingsRecord& after);
void saveRefused(EventLog& log, const QString& iniPath, const settingsfile::SaveResult& result,
                 const QString& reason);
void settingsUnreadable(EventLog& log, const QString& iniPath, const settingsfile::LoadResult& result);
void closeRequest(EventLog& log, bool monitorFound);
void autostart(EventLog& log, bool written, const QString& name, const QString& target);
void monitorLaunch(EventLog& log, bool started, const QString& program);

} // namespace hauptevents
