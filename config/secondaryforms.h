#pragma once

#include "settingsrecord.h"

class MessageBoxes;
class QCheckBox;
class QWidget;

// The three forms Haupt opens while it is disabled. Each reads the in-memory
// settings of Haupt when it opens, writes them back only on "Übernehmen",
// enables haupt again however it closes, and deletes itself when closed.
// They are shown non-modal; the returned widget is already visible.
QWidget* openExpert(SettingsRecord& vars, QWidget* haupt);
// The selection forms show a refusal that their path box cannot show in boxes.
QWidget* openNetzDatei(SettingsRecord& vars, QWidget* haupt, MessageBoxes& boxes);
// Batt_Datei also reads the main form's chkNetz as it stands at that moment.
QWidget* openBattDatei(SettingsRecord& vars, QWidget* haupt, const QCheckBox* hauptChkNetz,
                       MessageBoxes& boxes);
