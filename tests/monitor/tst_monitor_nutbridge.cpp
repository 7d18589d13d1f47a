/*
 * Tests NutBridge, which writes the monitor's state as a "ups.status" line to a state file, and
 * readNutIni, which reads the bridge settings. BridgedMonitor connects Form1::stateChanged to
 * NutBridge::update and Form1::unloaded to NutBridge::finish, then logs each new write together
 * with the tick that caused it. Tests step ticks by script and compare the written status
 * sequence, the tick the shutdown signal was raised at, and how often the file was removed. Other
 * tests cover snapshots, write failures, the end of a run and the parsing of the settings file
 * with its error messages.
 */
#include "monitorfixture.h"
#include "nutbridge.h"
#include "nutsettings.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

// Lets QSignalSpy store the snapshot argument and value<MonitorSnapshot>() get it back.
Q_DECLARE_METATYPE(MonitorSnapshot)

// The state Network UPS Tools gets from the monitor: a monitor over fake lines,
// the bridge over a fake state file, one-second ticks stepped by hand.
// Scripts: one character per tick; '.' all well, 'M' mains failure, 'L' low
// capacity, 'B' both, 'X' the status read fails.
class TestMonitorNutBridge : public QObject {
    Q_OBJECT
private slots:
    void snapshotOnlyOnChange();
    void statusFollowsTheMonitor_data();
    void statusFollowsTheMonitor();
    void fileHoldsTheStatusLineOnly();
    void operatorSwitchesTheShutdownOffAndOn();
    void unwritableFileIsReportedOnceAndRetried();
    void end_data();
    void end();
    void settingsFile_data();
    void settingsFile();
    void shippedExampleReadsAsDocumented();
};

namespace {

// A monitor with the bridge wired as kal_con wires it.
struct BridgedMonitor {
    // Members are built in declaration order, so file exists before bridge receives it; lead is
    // the lead time in seconds.
    explicit BridgedMonitor(const QString& settings, int lead) : m(settings), bridge(file, lead)
    {
        QObject::connect(m.form.get(), &Form1::stateChanged, &bridge, &NutBridge::update);
        QObject::connect(m.form.get(), &Form1::unloaded, &bridge, &NutBridge::finish);
        // Every write as "tick:status", the tick counted from 1.
        QObject::connect(m.form.get(), &Form1::stateChanged, &bridge, [this] {
            if (file.writes.size() > logged) {
                logged = file.writes.size();
                QByteArray status = file.writes.back();
                // "ups.status: FSD OB\n" becomes "FSD OB".
                status.replace("ups.status: ", "").replace("\n", "");
                // Adds 1 to m.tick when the entry is logged, so the first tick is logged as 1.
                writes << QStringLiteral("%1:%2").arg(m.tick + 1).arg(QString::fromLatin1(status));
            }
        });
        // Opened only after the connections, so the first change is already seen by the bridge.
        m.openPort();
    }
    Monitor m;
    FakeStateFile file;
    NutBridge bridge;
    QStringList writes;
    // How many of file.writes have been logged so far.
    size_t logged = 0;
};

} // namespace

void TestMonitorNutBridge::snapshotOnlyOnChange()
{
    Monitor m;
    m.openPort();
    QSignalSpy spy(m.form.get(), &Form1::stateChanged);
    auto last = [&spy] { return spy.constLast().at(0).value<MonitorSnapshot>(); };

    // The first tick is the first the monitor knows; quiet ticks say nothing.
    m.run(QStringLiteral("...."));
    // Four all-well ticks emit once: the first tick is new, the rest change nothing.
    QCOMPARE(spy.count(), 1);
    QVERIFY(last() == (MonitorSnapshot{false, false, false, 60, true, false}));
    // A notice tick with nothing new emits nothing.
    m.meldung();
    QCOMPARE(spy.count(), 1);

    // Every counted second changes the seconds left.
    m.run(QStringLiteral("MM"));
    // Each mains tick changes the seconds left, so two ticks give two more emissions: 1 + 2 = 3.
    QCOMPARE(spy.count(), 3);
    // 60 less two counted seconds leaves 58.
    QVERIFY(last() == (MonitorSnapshot{true, false, true, 58, true, false}));
    QVERIFY(last().countdownRunning());

    // The tick that raises the signal says so.
    m.run(QStringLiteral("M60"));
    // After 60 more mains ticks the seconds left reach 0 and the snapshot shows the signal.
    QVERIFY(last() == (MonitorSnapshot{true, false, true, 0, true, true}));
    QVERIFY(!last().countdownRunning());
}

void TestMonitorNutBridge::statusFollowsTheMonitor_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("lead");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("writes");
    // The tick at which the signal was raised; 0 in rows where it is not raised.
    QTest::addColumn<int>("signalTick");

    // Delays 60 s (mains) and 20 s (low capacity), shutdown on, mode 1.
    QTest::newRow("all well: OL once, at the first tick") << "" << 10 << ".5"
                                                          << "1:OL" << 0;
    QTest::newRow("mains failure: OB from the tick that reads it") << "" << 10 << "..M3"
                                                                   << "1:OL 3:OB" << 0;
    QTest::newRow("mains returns before the FSD point: OL again") << "" << 10 << "M49 ."
                                                                  << "1:OB 50:OL" << 0;
    // Lead 10, delay 60: tick 1 leaves 59, tick 50 leaves 10, equal to the lead, so FSD; the
    // signal comes 10 ticks later at tick 60.
    QTest::newRow("FSD when the seconds left reach the lead time, the signal that many ticks later")
        << "" << 10 << "M60"
        << "1:OB 50:FSD OB" << 60;
    // FSD is kept once written: three all-well ticks write only "FSD", and the next mains tick
    // writes "FSD OB" again.
    QTest::newRow("mains returns after the FSD point: FSD stays, never OL again")
        << "" << 10 << "M50 .3 M"
        << "1:OB 50:FSD OB 51:FSD 54:FSD OB" << 0;
    // Lead 90 exceeds the 59 left at the first counted tick, so that tick already writes FSD.
    QTest::newRow("lead time above the delay: FSD at the first counted tick") << "" << 90 << "..M"
                                                                              << "1:OL 3:FSD OB" << 0;
    QTest::newRow("lead time 0: FSD with the signal") << "" << 0 << "M60"
                                                      << "1:OB 60:FSD OB" << 60;
    // The mains failure joins low capacity at tick 3 with 19 left from the 20 s delay; tick 12
    // leaves 10, the lead time.
    QTest::newRow("low capacity first: OL LB forces nothing, the mains failure then counts from 20")
        << "" << 10 << "L2 B12"
        << "1:OL LB 3:OB LB 12:FSD OB LB" << 0;
    // Five mains ticks leave 55; the 'B' tick cuts to 19, below lead 30, so FSD comes on that
    // tick.
    QTest::newRow("low capacity second cuts the countdown below the lead time: FSD at once")
        << "" << 30 << "M5 B"
        << "1:OB 6:FSD OB LB" << 0;
    // When low capacity ends, the countdown goes on under the mains failure without a new FSD.
    QTest::newRow("low capacity ends during the countdown: LB goes, OB stays") << "" << 10 << "B2 M"
                                                                               << "1:OB LB 3:OB" << 0;
    QTest::newRow("shutdown off in the settings: OB and LB told, never FSD")
        << "intShutdown=0" << 90 << "M3 B3 ."
        << "1:OB 4:OB LB 7:OL" << 0;
    // intShutdown=2 counts nothing, so no FSD comes however large the lead time.
    QTest::newRow("shutdown 2 shows the time but counts nothing: no FSD") << "intShutdown=2" << 90 << "M3"
                                                                          << "1:OB" << 0;
    // With the low capacity line not read, 'B' shows only as OB.
    QTest::newRow("only mains evaluated: low capacity is never read") << "intBatt=0" << 10 << "L2 B"
                                                                      << "1:OL 3:OB" << 0;
    QTest::newRow("only low capacity evaluated: it is the counted condition; a mains failure is not read")
        << "intNetz=0" << 10 << "L5 M3"
        << "1:OB LB 6:OL" << 0;
    // Delay 20: tick 1 leaves 19 and tick 10 leaves 10, the lead time; the signal comes at tick
    // 20.
    QTest::newRow("only low capacity evaluated: its own delay of 20 s reaches the lead time at tick 10")
        << "intNetz=0" << 10 << "L30"
        << "1:OB LB 10:FSD OB LB" << 20;
    QTest::newRow("neither evaluated: OL whatever the lines say") << "intNetz=0 intBatt=0" << 10 << "BML"
                                                                  << "1:OL" << 0;
    // Even 'X', a failed status read, writes nothing beyond the first OL.
    QTest::newRow("mode 0 evaluates nothing: OL whatever the lines say") << "intBetrieb=0" << 10 << "BMLX"
                                                                         << "1:OL" << 0;
    QTest::newRow("mode 2: a raised CTS is the mains failure") << "intBetrieb=2" << 10 << ".M"
                                                               << "1:OL 2:OB" << 0;
    // In mode 1 a failed read writes both OB and LB.
    QTest::newRow("mode 1: a failed status read counts as both") << "" << 10 << "X"
                                                                 << "1:OB LB" << 0;
    // The three all-well ticks write nothing new: OB is held after the program start.
    QTest::newRow("program started: the kept indicator keeps OB although the mains returned")
        << "intNetz_Datei=1 intStart_Netz_Prg=2" << 10 << "M3 .3"
        << "1:OB" << 0;
}

void TestMonitorNutBridge::statusFollowsTheMonitor()
{
    QFETCH(QString, settings);
    QFETCH(int, lead);
    QFETCH(QString, script);
    QFETCH(QString, writes);
    QFETCH(int, signalTick);

    BridgedMonitor b(settings, lead);
    const Trace t = b.m.run(script);
    QCOMPARE(b.writes.join(QLatin1Char(' ')), writes);
    QCOMPARE(t.signalTick, signalTick);
    // A monitor that goes on running never removes the file.
    QCOMPARE(b.file.removals, 0);
}

void TestMonitorNutBridge::fileHoldsTheStatusLineOnly()
{
    // dummy-ups keeps the old value of a key that is left out, so the file
    // always carries the same keys: the status line, whole.
    BridgedMonitor b(QString(), 90);
    b.m.run(QStringLiteral(".B"));
    // Lead 90: the 'B' tick starts a countdown already below the lead, so FSD appears in the
    // second line.
    QCOMPARE(b.file.writes, (std::vector<QByteArray>{QByteArray("ups.status: OL\n"),
                                                     QByteArray("ups.status: FSD OB LB\n")}));
}

void TestMonitorNutBridge::operatorSwitchesTheShutdownOffAndOn()
{
    // Lead time above the delay: once the countdown runs, FSD follows at once.
    BridgedMonitor b(QString(), 90);
    // Cable pulled at start: the operator turns the shutdown off.
    b.m.setUps('U');
    // No switches the shutdown off at the fault prompt.
    b.m.boxes.answers = {MessageBoxes::No};
    QVERIFY(b.m.meldung());
    QCOMPARE(b.m.form->intShutdown, int16_t(0));
    QVERIFY(b.file.writes.empty()); // nothing is known before the first tick

    // The lines read as both conditions: told as they are, nothing forced.
    b.m.run(QStringLiteral("U"));
    // The second 'M' tick changes nothing the bridge writes, since no countdown runs.
    b.m.run(QStringLiteral("M2"));
    QCOMPARE(b.writes.join(QLatin1Char(' ')), QStringLiteral("1:OB LB 2:OB"));

    // The connection returns; Yes switches the shutdown on, and the running
    // countdown is below the lead time: FSD right after the answer.
    b.m.boxes.answers = {MessageBoxes::Yes};
    // Yes switches the shutdown back on; the bridge writes FSD without another tick.
    QVERIFY(b.m.meldung());
    QCOMPARE(b.m.form->intShutdown, int16_t(1));
    QCOMPARE(b.file.writes.back(), QByteArray("ups.status: FSD OB\n"));
    // The answer came from a notice tick, so still three seconds have passed.
    QCOMPARE(b.m.tick, 3);
}

void TestMonitorNutBridge::unwritableFileIsReportedOnceAndRetried()
{
    BridgedMonitor b(QString(), 10);
    QSignalSpy problems(&b.bridge, &NutBridge::problem);
    // While set, every write fails and is counted instead of stored.
    b.file.failWrites = true;

    // Every tick of the countdown changes what the monitor knows: each retries.
    b.m.run(QStringLiteral("M3"));
    // Each of the three mains ticks changes the seconds left and retries the write, but only one
    // problem is emitted.
    QCOMPARE(b.file.failedWrites, 3);
    QCOMPARE(problems.count(), 1);
    const QString text = problems.at(0).at(0).toString();
    // The message names both the file path and the folder it could not write to.
    QVERIFY2(text.contains(QStringLiteral("/run/kal/kal.dev")) &&
                 text.contains(QStringLiteral("Keine Schreibrechte im Ordner /run/kal.")),
             qPrintable(text));

    // Writable again: the next change gets through.
    b.file.failWrites = false;
    b.m.run(QStringLiteral("M"));
    // Only successful writes are stored: the one after writing works again.
    QCOMPARE(b.file.writes, std::vector<QByteArray>{QByteArray("ups.status: OB\n")});

    // A new failure is a new problem.
    b.file.failWrites = true;
    b.m.run(QStringLiteral("."));
    // A write succeeded in between, so this failure counts as a new problem.
    QCOMPARE(problems.count(), 2);

    // The monitor itself goes on as if nothing happened.
    const Trace t = b.m.run(QStringLiteral("M60"));
    QCOMPARE(t.signalTick, b.m.tick);
    QCOMPARE(t.verz.constLast(), QStringLiteral("0"));
    // The failures during these 60 ticks raise no further problem.
    QCOMPARE(problems.count(), 2);
}

void TestMonitorNutBridge::end_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("restartFollows"); // kal_ini's close request
    QTest::addColumn<bool>("removed");

    // Each row runs a script, then closes the form; removed says whether finish() deleted the
    // file.
    QTest::newRow("closed while all well: removed") << "..." << false << true;
    QTest::newRow("closed during a mains failure: removed, NUT judges the missing source")
        << "M5" << false << true;
    QTest::newRow("closed past the FSD point, before the signal: removed") << "M55" << false << true;
    QTest::newRow("closed before the first tick: a stale file from an earlier run is removed")
        << "" << false << true;
    QTest::newRow("kal_ini's close request: kept for the monitor it starts") << "M5" << true << false;
    QTest::newRow("closed after the signal: FSD stays while this PC goes down") << "M60" << false << false;
    QTest::newRow("kal_ini's close request after the signal: kept") << "M60" << true << false;
}

// Closing the form emits unloaded, which reaches NutBridge::finish through the connection.
void TestMonitorNutBridge::end()
{
    QFETCH(QString, script);
    QFETCH(bool, restartFollows);
    QFETCH(bool, removed);

    BridgedMonitor b(QString(), 10);
    b.m.run(script);
    // Counts the writes before the close, so any write after it shows.
    const size_t written = b.file.writes.size();
    if (restartFollows)
        b.bridge.keepForRestart();
    b.m.form->close();
    QCOMPARE(b.file.removals, removed ? 1 : 0);

    // A box answered after the end changes nothing on disk.
    b.bridge.update(MonitorSnapshot{true, true, true, 3, true, false});
    QCOMPARE(b.file.writes.size(), written);
    // A second finish removes nothing more.
    b.bridge.finish();
    QCOMPARE(b.file.removals, removed ? 1 : 0);
}

void TestMonitorNutBridge::settingsFile_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    QTest::addColumn<QString>("stateFile");
    QTest::addColumn<int>("lead");
    QTest::addColumn<QString>("error"); // part of the message, empty: none

    // Without a file the bridge stays off and reports nothing; the lead falls back to 60.
    QTest::newRow("no file: off, silently") << QByteArray() << "" << 60 << "";
    QTest::newRow("empty StateFile: off, silently")
        << QByteArray("[Bridge]\nStateFile=\nLeadSeconds=30\n") << "" << 30 << "";
    QTest::newRow("StateFile alone: lead time 60 s")
        << QByteArray("[Bridge]\nStateFile=/run/kal-nut/kal.dev\n") << "/run/kal-nut/kal.dev" << 60 << "";
    // CRLF line ends and spaces around '=' are accepted.
    QTest::newRow("both set") << QByteArray(
                                     "[Bridge]\r\nStateFile = /run/kal-nut/kal.dev\r\nLeadSeconds = 120\r\n")
                              << "/run/kal-nut/kal.dev" << 120 << "";
    QTest::newRow("lead time 0") << QByteArray("[Bridge]\nStateFile=/run/a\nLeadSeconds=0\n") << "/run/a" << 0
                                 << "";
    QTest::newRow("empty LeadSeconds: 60 s")
        << QByteArray("[Bridge]\nStateFile=/run/a\nLeadSeconds=\n") << "/run/a" << 60 << "";
    // Quotes let a comma stand in the path.
    QTest::newRow("quoted path with a comma")
        << QByteArray("[Bridge]\nStateFile=\"/run/a,b\"\n") << "/run/a,b" << 60 << "";
    QTest::newRow("relative path")
        << QByteArray("[Bridge]\nStateFile=run/kal.dev\n") << "" << 60
        << "StateFile muss der absolute Pfad einer Datei sein, gelesen: „run/kal.dev“.";
    QTest::newRow("a folder, not a file") << QByteArray("[Bridge]\nStateFile=/run/kal-nut/\n") << "" << 60
                                          << "StateFile muss der absolute Pfad einer Datei sein";
    // The same path without quotes is an error, not a path.
    QTest::newRow("unquoted comma in the path")
        << QByteArray("[Bridge]\nStateFile=/run/a,b\n") << "" << 60 << "StateFile enthält ein Komma";
    QTest::newRow("German decimal comma")
        << QByteArray("[Bridge]\nStateFile=/run/a\nLeadSeconds=1,5\n") << "" << 60
        << "LeadSeconds muss eine ganze Zahl von 0 bis 32767 sein, gelesen: „1,5“.";
    QTest::newRow("lead time in words") << QByteArray("[Bridge]\nStateFile=/run/a\nLeadSeconds=eine Minute\n")
                                        << "" << 60 << "gelesen: „eine Minute“";
    QTest::newRow("negative lead time")
        << QByteArray("[Bridge]\nStateFile=/run/a\nLeadSeconds=-5\n") << "" << 60 << "gelesen: „-5“";
    // 32767 is the largest lead accepted, so 32768 is refused.
    QTest::newRow("lead time beyond 16 bits")
        << QByteArray("[Bridge]\nStateFile=/run/a\nLeadSeconds=32768\n") << "" << 60 << "gelesen: „32768“";
    // Keys are matched case by case.
    QTest::newRow("misspelt key") << QByteArray("[Bridge]\nStatefile=/run/a\n") << "" << 60
                                  << "unbekannter Eintrag „Statefile“";
    // So are section names.
    QTest::newRow("misspelt section")
        << QByteArray("[bridge]\nStateFile=/run/a\n") << "" << 60 << "unbekannter Abschnitt [bridge]";
    QTest::newRow("key outside the section") << QByteArray("StateFile=/run/a\n") << "" << 60
                                             << "Eintrag „StateFile“ steht außerhalb des Abschnitts [Bridge]";
}

void TestMonitorNutBridge::settingsFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, stateFile);
    QFETCH(int, lead);
    QFETCH(QString, error);

    // Each row gets its own folder, so a file left by one row is not read by another.
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kNutIniName));
    // An empty ini means the row is tested with no file at all.
    if (!ini.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }
    const NutBridgeSettings s = readNutIni(path);
    if (error.isEmpty()) {
        QCOMPARE(s.error, QString());
    } else {
        QVERIFY2(s.error.contains(error), qPrintable(s.error));
        // Every message starts with the path read and ends with the same closing sentence.
        QVERIFY2(s.error.startsWith(path), qPrintable(s.error));
        QVERIFY(s.error.endsWith(
            QStringLiteral("Die Weitergabe des USV-Zustands an Network UPS Tools bleibt aus.")));
    }
    QCOMPARE(s.enabled(), !stateFile.isEmpty());
    // A row with an error expects the bridge off, so stateFile and lead are compared only when it
    // is on.
    if (s.enabled()) {
        QCOMPARE(s.stateFile, stateFile);
        QCOMPARE(s.leadSeconds, lead);
    }
}

void TestMonitorNutBridge::shippedExampleReadsAsDocumented()
{
    // KAL_NUT_EXAMPLES is where the example folder is read from.
    const NutBridgeSettings s = readNutIni(QStringLiteral(KAL_NUT_EXAMPLES "/monitor-pc/NUT.INI"));
    QCOMPARE(s.error, QString());
    QCOMPARE(s.stateFile, QStringLiteral("/run/kal-nut/kal.dev"));
    QCOMPARE(s.leadSeconds, 60);
}

// Supplies main() to run these slots under a QApplication.
QTEST_MAIN(TestMonitorNutBridge)
#include "tst_monitor_nutbridge.moc"
