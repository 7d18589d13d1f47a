#pragma once

#include "serialport.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

// What the cable test shows, kept apart from the port and the terminal so that
// it can be tested row by row.
namespace cabletest {

// What the monitor would make of two input levels in one operating mode.
enum class Condition { Normal, MainsFailure, LowCapacity, Both };
Condition conditionFor(int mode, bool cts, bool dcd);
QString conditionText(Condition c);

// One reading as a line: time, the four inputs (changed ones highlighted:
// ANSI bold yellow on a terminal, else a trailing '*'), and the meaning in
// modes 1 and 2. A failed read (empty now) says so.
QString readingLine(const QTime& time, const std::optional<SerialPort::Inputs>& now,
                    const std::optional<SerialPort::Inputs>& before, bool ansi);

// For each mode with and without inversion: whether these output levels are
// the idle levels, the shutdown signal, or leave the always-on output off.
QStringList outputVerdicts(bool rts, bool dtr);
// True when the levels are the shutdown signal in at least one of the four.
bool isSignalSomewhere(bool rts, bool dtr);

// "Com3" (any case) -> "/dev/ttyS2"; a path beginning with '/' stays as it
// is; anything else is empty.
QString devicePathFor(const QString& port);

// logind's CanPowerOff answer explained; empty answer: logind not reachable.
QString canPowerOffText(const QString& answer);

struct Options {
    QString port;
    int count = 0;          // readings; 0: until Ctrl+C
    int intervalMs = 1000;
    int idleMode = 0;       // 1 or 2: set that mode's idle levels after opening
    bool inverted = false;  // for idleMode and the pulse warning
    QString pulseLine;      // "RTS" or "DTR"; empty: no pulse
    bool pulseLevel = false;
    int pulseSeconds = 0;
};

// Parses the command line (without the program name). Empty error: ok.
Options parseOptions(const QStringList& args, QString& error);
QString usage();

} // namespace cabletest
