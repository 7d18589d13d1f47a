#pragma once

#include "fakes.h"
#include "form1.h"
#include "settingsrecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Writes ZOZE.INI byte by byte: 24 records of 128 bytes, little-endian
// integers, strings as a 2-byte length and Windows-1252 bytes.
void writeZozeIni(const QString& folder, const SettingsRecord& rec);

// Mode 1, delays 60 s / 20 s, both conditions evaluated, shutdown on, notices
// on, no beep, COM2, pulse 5 s, no programs (their files are "netz" and "batt").
SettingsRecord typicalSettings();

// Applies "intBetrieb=2 intNetz_verz=5 strNetz_File=x" to rec.
void applySettings(SettingsRecord& rec, const QString& assignments);

// "M3 .2 B" -> "MMM..B": one character per tick, an optional count repeats it.
QString expandScript(const QString& script);

// What one run of one-second ticks showed, tick by tick.
struct Trace {
    QString netz;       // '1' checked, '0' unchecked
    QString batt;
    QStringList verz;   // txtVerz, "_" when empty
    QList<int> beeps;   // ticks with a beep
    QStringList starts; // "netz@4": program file and tick
    int signalTick = 0; // tick that raised the shutdown signal, 0 if none
};

// A fake for every seam of Form1.
struct MonitorFakes {
    FakeSerialPort port;
    FakeMessageBoxes boxes;
    FakeBeeper beeper;
    FakeProgramLauncher launcher;
    FakeSystemShutdown shutdown;
    RecordingEventLog events;

    Form1::Platform platform(const QString& programFolder)
    {
        return {port, boxes, beeper, launcher, shutdown, programFolder.toStdString(), &events};
    }
};

// One monitor over fakes, with its own program folder holding ZOZE.INI.
// Form_Load has run; the port is not opened yet.
class Monitor : public MonitorFakes {
public:
    explicit Monitor(const SettingsRecord& rec);
    explicit Monitor(const QString& assignments = {});
    ~Monitor();

    // One attempt of tmrOPENCOM, which the fake port lets succeed.
    void openPort();

    // Sets the UPS lines for the current mode:
    // '.' / 'C' all well, 'M' mains failure, 'L' low capacity,
    // 'B' / 'U' both (the cable looks unplugged), 'X' the status read fails.
    void setUps(QChar state);

    // One tmrSek tick, as the event loop would deliver it: only while enabled.
    bool sek();
    bool meldung();

    // One tick per script character; stops when tmrSek is switched off.
    Trace run(const QString& script);

    // For each script character: the lines, a tmrSek tick, a tmrMeldung tick.
    void runWithNotices(const QString& script);

    QTemporaryDir dir;
    std::unique_ptr<Form1> form;
    int tick = 0;

private:
    void init(const SettingsRecord& rec);
    QString m_oldCwd;
};
