#pragma once

#include <QString>

// NUT.INI beside ZOZE.INI switches the hand-over to Network UPS Tools on:
//
//   [Bridge]
//   StateFile=/run/kal-nut/kal.dev   ; absolute path of the driver's state file
//   LeadSeconds=60                   ; time the other machines need, whole seconds
//
// No file or an empty StateFile: off, silently. A value that cannot be used:
// off, with error saying why.
struct NutBridgeSettings {
    QString stateFile;
    int leadSeconds = 60;
    QString error; // German, for a message box

    bool enabled() const { return !stateFile.isEmpty() && error.isEmpty(); }
};

inline constexpr char kNutIniName[] = "NUT.INI";
inline constexpr int kDefaultLeadSeconds = 60;
// The countdown is a 16-bit number of seconds.
inline constexpr int kMaxLeadSeconds = 32767;

NutBridgeSettings readNutIni(const QString& iniPath);
