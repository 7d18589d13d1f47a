/*
 * Tests Form1's once-per-second UPS evaluation through the Monitor fixture: which indicators are
 * checked, what the countdown in txtVerz shows, when the shutdown signal comes and on which line,
 * which controls are greyed, when it beeps, and what the operator switching shutdown off and on
 * does. Each test builds a Monitor from an assignment string applied over typicalSettings, opens
 * the port, runs a script and compares the Trace and the form's state. With the typical delays the
 * mains countdown starts at 60 and the low-capacity one at 20.
 */
#include "monitorfixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

// Scripts: one character per one-second tick, an optional count repeats it.
// '.' all well, 'M' mains failure, 'L' low capacity, 'B' both, 'X' read fails.
class TestMonitorEvaluation : public QObject {
    Q_OBJECT
private slots:
    void indicators_data();
    void indicators();
    void countdown_data();
    void countdown();
    void startedProgramNeverHidesALaterCondition_data();
    void startedProgramNeverHidesALaterCondition();
    void signalLine_data();
    void signalLine();
    void greying_data();
    void greying();
    void beep_data();
    void beep();
    void operatorSwitchesShutdownOffAndOn();
};

void TestMonitorEvaluation::indicators_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("netz");
    QTest::addColumn<QString>("batt");
    QTest::addColumn<QStringList>("verz");
    QTest::addColumn<int>("restzeit");

    // Delays 60 s (mains) and 20 s (low capacity), shutdown on.
    for (const char* mode : {"1", "2"}) {
        // The trailing space lets row-specific assignments be appended; every row in the loop runs
        // in mode 1 and again in mode 2.
        const QString m = QStringLiteral("intBetrieb=") + mode + " ";
        // All well: nothing checked, the text stays empty and the remaining time keeps the mains
        // delay of 60.
        QTest::addRow("mode %s, both evaluated: all well", mode) << m << "..." << "000" << "000"
                                                                 << QStringList{"_", "_", "_"} << 60;
        // The first tick already counts a second: 59, 58, 57.
        QTest::addRow("mode %s, both evaluated: mains failure counts from the mains delay", mode)
            << m << "MMM" << "111" << "000" << QStringList{"59", "58", "57"} << 57;
        QTest::addRow("mode %s, both evaluated: low capacity alone is shown but counts nothing", mode)
            << m << "LL" << "00" << "11" << QStringList{"_", "_"} << 60;
        QTest::addRow("mode %s, both evaluated: both at once count from the shorter low-capacity delay", mode)
            << m << "BB" << "11" << "11" << QStringList{"19", "18"} << 18;
        // Two mains ticks reach 58; low capacity in the third jumps to 19, the low delay less the
        // one second of this tick.
        QTest::addRow("mode %s, both evaluated: low capacity shortens a running countdown", mode)
            << m << "MMB" << "111" << "001" << QStringList{"59", "58", "19"} << 19;
        // When low capacity ends after 19, 18, the next tick stays below it instead of going back
        // towards the mains delay.
        QTest::addRow("mode %s, both evaluated: low capacity ending does not lengthen it", mode)
            << m << "BM" << "11" << "10" << QStringList{"19", "18"} << 18;
        QTest::addRow("mode %s, both evaluated: mains returning reloads the mains delay", mode)
            << m << "MM." << "110" << "000" << QStringList{"59", "58", "_"} << 60;
        // With the mains back but low capacity still there, the text clears and 60 is reloaded
        // while batt stays checked.
        QTest::addRow("mode %s, both evaluated: mains returning while low capacity stays", mode)
            << m << "BL" << "10" << "11" << QStringList{"19", "_"} << 60;
        // With intBatt=0 'L' shows nothing, and 'B' then counts as a mains failure: 59, 58.
        QTest::addRow("mode %s, only mains evaluated: low capacity is ignored", mode)
            << m + "intBatt=0" << "LBM" << "011" << "000" << QStringList{"_", "59", "58"} << 58;
        QTest::addRow("mode %s, only low evaluated: first sight counts from the low-capacity delay", mode)
            << m + "intBatt_verz=20 intNetz=0" << "LL" << "00" << "11" << QStringList{"19", "18"} << 18;
        // 19 and 18, then the reload sets 20, the low delay, not 60.
        QTest::addRow("mode %s, only low evaluated: after a reload it counts from the low delay", mode)
            << m + "intNetz=0" << ".LL." << "0000" << "0110" << QStringList{"_", "19", "18", "_"} << 20;
        QTest::addRow("mode %s, only low evaluated: mains failure is ignored", mode)
            << m + "intNetz=0" << "MB" << "00" << "01" << QStringList{"_", "19"} << 19;
        QTest::addRow("mode %s, neither evaluated: nothing changes", mode)
            << m + "intNetz=0 intBatt=0" << "BB" << "00" << "00" << QStringList{"_", "_"} << 60;
        // With intNetz=2 neither indicator nor text changes, yet the remaining time ends at 20.
        QTest::addRow("mode %s, intNetz 2 selects no procedure", mode)
            << m + "intNetz=2" << "BB" << "00" << "00" << QStringList{"_", "_"} << 20;
    }
    // In mode 1 a failed read counts as both conditions, so it counts from 20.
    QTest::newRow("mode 1: a failed status read counts as both conditions")
        << "" << "X" << "1" << "1" << QStringList{"19"} << 19;
    // In mode 2 a failed read after a mains failure counts as all well: cleared, 60 reloaded.
    QTest::newRow("mode 2: a failed status read counts as neither")
        << "intBetrieb=2" << "MX" << "10" << "00" << QStringList{"59", "_"} << 60;
    QTest::newRow("mode 0 evaluates nothing") << "intBetrieb=0" << "BMLX" << "0000" << "0000"
                                              << QStringList{"_", "_", "_", "_"} << 60;
    // With shutdown 0 the indicators still follow the lines, but nothing is shown or counted.
    QTest::newRow("shutdown 0: indicators work, nothing counts or shows")
        << "intShutdown=0" << "MB." << "110" << "010" << QStringList{"_", "_", "_"} << 60;
    // Shutdown 2 shows the full delay of the worst condition, 60 then 20, without counting.
    QTest::newRow("shutdown 2: the time shows but nothing counts")
        << "intShutdown=2" << "MB" << "11" << "01" << QStringList{"60", "20"} << 20;
}

void TestMonitorEvaluation::indicators()
{
    QFETCH(QString, settings);
    QFETCH(QString, script);
    QFETCH(QString, netz);
    QFETCH(QString, batt);
    QFETCH(QStringList, verz);
    QFETCH(int, restzeit);

    Monitor m(settings);
    m.openPort();
    const Trace t = m.run(script);
    QCOMPARE(t.netz, netz);
    QCOMPARE(t.batt, batt);
    QCOMPARE(t.verz, verz);
    QCOMPARE(int(m.form->intRestzeit), restzeit);
    // No row here runs long enough to reach the signal.
    QCOMPARE(t.signalTick, 0);
}

void TestMonitorEvaluation::countdown_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("firstVerz");
    QTest::addColumn<QString>("lastVerz");
    QTest::addColumn<int>("signalTick");
    QTest::addColumn<QStringList>("starts");

    // With a delay of D the signal comes in the D-th tick that sees the
    // condition, showing D-1 first and 0 last.
    QTest::newRow("delay 1 s: signal in the first tick") << "intNetz_verz=1" << "M5" << "0" << "0" << 1
                                                         << QStringList{};
    // With a delay of 1 the first tick shows 0 and signals; with 2 it shows 1, then 0. run stops
    // at the signal, so the rest of a longer script never runs.
    QTest::newRow("delay 2 s: signal in the second tick") << "intNetz_verz=2" << "M5" << "1" << "0" << 2
                                                          << QStringList{};
    QTest::newRow("delay 60 s: signal in the 60th tick") << "" << "M70" << "59" << "0" << 60 << QStringList{};
    QTest::newRow("delay 600 s: signal in the 600th tick") << "intNetz_verz=600" << "M700" << "599" << "0" << 600
                                                           << QStringList{};
    // In mode 2 a mains delay of 5 acts as 10.
    QTest::newRow("mode 2, delay 5 s raised to 10: signal in the 10th tick")
        << "intBetrieb=2 intNetz_verz=5" << "M20" << "9" << "0" << 10 << QStringList{};
    // Three calm ticks, then 60 counted ones: signal at 3 + 60 = 63.
    QTest::newRow("first tick after a quiet start counts") << "" << ".3 M70" << "_" << "0" << 63 << QStringList{};
    // One reload tick, then 20 counted ones: signal at 21.
    QTest::newRow("only low evaluated, 20 s after a reload") << "intNetz=0" << ". L30" << "_" << "0" << 21
                                                             << QStringList{};
    QTest::newRow("only low evaluated, present at the first tick: 20 s, not the mains delay")
        << "intNetz=0" << "L30" << "19" << "0" << 20 << QStringList{};
    // 30 mains ticks leave 30; low capacity at tick 31 shows 19, so the signal comes at 31 + 19 =
    // 50.
    QTest::newRow("low capacity after 30 counted seconds: 19 more ticks")
        << "" << "M30 B30" << "59" << "0" << 50 << QStringList{};
    // Low capacity alone counts nothing for three ticks; the failure at tick 4 starts from 20 and
    // signals at 4 + 19 = 23.
    QTest::newRow("low capacity already present when the mains fails") << "" << "L3 B30" << "_" << "0" << 23
                                                                       << QStringList{};
    // 50 ticks leave 10; the returning mains reloads the delay and the last text is empty.
    QTest::newRow("mains returns with 10 s left: reloaded, no signal") << "" << "M50 .5" << "59" << "_" << 0
                                                                       << QStringList{};
    QTest::newRow("shutdown off: no signal however long") << "intShutdown=0" << "M700" << "_" << "_" << 0
                                                          << QStringList{};
    QTest::newRow("mode 0: no signal") << "intBetrieb=0 intNetz_verz=1" << "B5" << "_" << "_" << 0 << QStringList{};

    // Once the mains-failure program has started there is no way back.
    QTest::newRow("program started, mains returns: countdown runs on")
        << "intNetz_Datei=1" << "M2 .70" << "59" << "0" << 60 << QStringList{"netz@2"};
    // In the first row the program starts at tick 2 and the countdown then ignores the returning
    // mains; with a start time of 3 it starts at tick 4, the first calm tick, and the signal still
    // comes at 60.
    QTest::newRow("program due in the tick the mains returns: started, shutdown goes ahead")
        << "intNetz_Datei=1 intStart_Netz_Prg=3" << "M3 .70" << "59" << "0" << 60 << QStringList{"netz@4"};
    // The mains returns at tick 3, before the start is due: no program, a reload, no signal.
    QTest::newRow("mains returns one tick before the program is due: nothing")
        << "intNetz_Datei=1 intStart_Netz_Prg=3" << "M2 .70" << "59" << "_" << 0 << QStringList{};
    QTest::newRow("only mains evaluated, program started, mains returns: runs on")
        << "intBatt=0 intNetz_Datei=1" << "M2 .70" << "59" << "0" << 60 << QStringList{"netz@2"};
    // Ticks 1 to 5 show 59 to 55 though the mains is back; low capacity at tick 6 drops to 19 and
    // signals at 6 + 19 = 25.
    QTest::newRow("program started, low capacity still shortens")
        << "intNetz_Datei=1" << "M2 .3 L30" << "59" << "0" << 25 << QStringList{"netz@2"};
    QTest::newRow("only low evaluated, its program started, low capacity ends: runs on")
        << "intNetz=0 intBatt_Datei=1" << "L2 .30" << "19" << "0" << 20 << QStringList{"batt@2"};
    // Tied to the mains and started at tick 2, the low-capacity program keeps both conditions
    // counting after they end: signal at 20.
    QTest::newRow("low-capacity program tied to the mains freezes both indicators")
        << "intBatt_Datei=1 intBatt_Netz_Datei=1" << "B2 .30" << "19" << "0" << 20 << QStringList{"batt@2"};
    // Untied, the started low-capacity program does not keep the countdown once both conditions
    // end.
    QTest::newRow("low-capacity program not tied to the mains freezes nothing")
        << "intBatt_Datei=1" << "B2 .30" << "19" << "_" << 0 << QStringList{"batt@2"};
    // The tied low-capacity program starts after the mains has returned: the
    // clear mains box must still see the next failure.
    QTest::newRow("tied low-capacity program started after the mains returned: a later failure counts")
        << "intBatt_Datei=1 intBatt_Netz_Datei=1 intStart_Batt_Prg=3" << "B2 L2 .3 M70" << "19" << "0" << 67
        << QStringList{"batt@4"};
    // The low program starts at tick 4 (the second 'L'), after the mains returned at tick 3; the
    // failure from tick 8 signals at 8 + 59 = 67, and in this row it still does after the mains
    // returns again at tick 13.
    QTest::newRow("tied low-capacity program started after the mains returned: that failure is then final")
        << "intBatt_Datei=1 intBatt_Netz_Datei=1 intStart_Batt_Prg=3" << "B2 L2 .3 M5 .70" << "19" << "0" << 67
        << QStringList{"batt@4"};
}

void TestMonitorEvaluation::countdown()
{
    QFETCH(QString, settings);
    QFETCH(QString, script);
    QFETCH(QString, firstVerz);
    QFETCH(QString, lastVerz);
    QFETCH(int, signalTick);
    QFETCH(QStringList, starts);

    Monitor m(settings);
    m.openPort();
    // The outputs set while opening are the baseline.
    const QStringList idle = m.port.outputLog;
    const Trace t = m.run(script);
    QCOMPARE(t.verz.first(), firstVerz);
    QCOMPARE(t.verz.last(), lastVerz);
    QCOMPARE(t.signalTick, signalTick);
    QCOMPARE(t.starts, starts);
    // Exactly one output change, and only when the signal is raised.
    QCOMPARE(m.port.outputLog.size(), idle.size() + (signalTick ? 1 : 0));
    // After a signal tmrShutdown runs and tmrMeldung is off; without one it is the other way
    // round.
    QCOMPARE(m.form->tmrShutdown.isActive(), signalTick != 0);
    QCOMPARE(m.form->tmrMeldung.isActive(), signalTick == 0);
}

void TestMonitorEvaluation::startedProgramNeverHidesALaterCondition_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("latch");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("netz");
    QTest::addColumn<QString>("batt");
    QTest::addColumn<QStringList>("verz");

    // A latch in state 2 with its box clear, as a start due in the tick in
    // which its condition ended could leave it: the next condition is seen,
    // counts, and stays final once seen.
    QTest::newRow("only mains: the mains latch") << "intBatt=0" << "netz" << "M2 ." << "111" << "000"
                                                 << QStringList{"59", "58", "57"};
    // The low latch keeps batt checked and counting after low capacity ends: 17 in the third tick.
    QTest::newRow("only low: the low-capacity latch") << "intNetz=0" << "batt" << "L2 ." << "000" << "111"
                                                      << QStringList{"19", "18", "17"};
    QTest::newRow("both: the mains latch") << "" << "netz" << "M2 ." << "111" << "000"
                                           << QStringList{"59", "58", "57"};
    // The first 'L' shows batt without counting, as low capacity alone does with both evaluated;
    // the mains then counts 59, 58 and goes on to 57 after it returns.
    QTest::newRow("both: the low-capacity latch, low capacity then mains")
        << "" << "batt" << "L M2 ." << "0111" << "1111" << QStringList{"_", "59", "58", "57"};
}

void TestMonitorEvaluation::startedProgramNeverHidesALaterCondition()
{
    QFETCH(QString, settings);
    QFETCH(QString, latch);
    QFETCH(QString, script);
    QFETCH(QString, netz);
    QFETCH(QString, batt);
    QFETCH(QStringList, verz);

    Monitor m(settings);
    m.openPort();
    (latch == QLatin1String("netz") ? m.form->intNetz_Status : m.form->intBatt_Status) = 2;
    // The chosen latch is already in state 2, set directly on the form after opening.
    const Trace t = m.run(script);
    QCOMPARE(t.netz, netz);
    QCOMPARE(t.batt, batt);
    QCOMPARE(t.verz, verz);
}

void TestMonitorEvaluation::signalLine_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("signal");

    // Mode 1 signals on RTS and mode 2 on DTR; the inversion setting flips the level.
    QTest::newRow("mode 1: RTS goes on") << "intBetrieb=1 intInvert_Shut=0" << "RTS=1";
    QTest::newRow("mode 1 inverted: RTS goes off") << "intBetrieb=1 intInvert_Shut=1" << "RTS=0";
    // Any nonzero inversion value inverts, 2 as well as 1.
    QTest::newRow("mode 1, inversion 2: RTS goes off") << "intBetrieb=1 intInvert_Shut=2" << "RTS=0";
    QTest::newRow("mode 2: DTR goes off") << "intBetrieb=2 intInvert_Shut=0" << "DTR=0";
    QTest::newRow("mode 2 inverted: DTR goes on") << "intBetrieb=2 intInvert_Shut=1" << "DTR=1";
}

void TestMonitorEvaluation::signalLine()
{
    QFETCH(QString, settings);
    QFETCH(QString, signal);

    // Both delays are 10, so the 'M' script signals at tick 10; the pulse is 7 s.
    Monitor m(settings + " intNetz_verz=10 intBatt_verz=10 intShut_Puls=7");
    m.openPort();
    const QStringList idle = m.port.outputLog;
    QCOMPARE(m.run("M20").signalTick, 10);
    // Exactly one output change: the signal line.
    QCOMPARE(m.port.outputLog, idle + QStringList{signal});
    // The other output stays on and no break is ever sent.
    const bool mode2 = m.form->intBetrieb == 2;
    // The output that is not the signal line stays on.
    QVERIFY(mode2 ? m.port.rts : m.port.dtr);
    QVERIFY(!m.port.brk);

    QVERIFY(!m.form->tmrSek.isActive());
    QVERIFY(!m.form->tmrMeldung.isActive());
    QVERIFY(m.form->tmrShutdown.isActive());
    // The pulse in milliseconds: 7 s × 1000.
    QCOMPARE(m.form->tmrShutdown.interval(), 7000);
    // The shutdown itself waits for tmrShutdown, so nothing has been called yet.
    QVERIFY(m.shutdown.calls.isEmpty());

    // Signalled is final: a stray tick changes nothing.
    m.form->tmrSek_Timer();
    m.form->tmrMeldung_Timer();
    QCOMPARE(m.port.outputLog, idle + QStringList{signal});
}

void TestMonitorEvaluation::greying_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("disabled");

    QTest::newRow("both evaluated, shutdown on: nothing greyed") << "" << QStringList{};
    QTest::newRow("only mains: low-capacity controls greyed") << "intBatt=0"
                                                              << QStringList{"chkBatt", "txtBatt_verz"};
    QTest::newRow("only low: mains controls greyed") << "intNetz=0" << QStringList{"chkNetz", "txtNetz_verz"};
    // Shutdown off greys both delay boxes and the countdown box.
    QTest::newRow("shutdown off: the three text boxes greyed")
        << "intShutdown=0" << QStringList{"txtBatt_verz", "txtNetz_verz", "txtVerz"};
    QTest::newRow("shutdown 2 greys nothing") << "intShutdown=2" << QStringList{};
    // In mode 0 the evaluation does not run, so even intBatt=0 greys nothing.
    QTest::newRow("mode 0, only mains: the procedure greys nothing") << "intBetrieb=0 intBatt=0" << QStringList{};
}

void TestMonitorEvaluation::greying()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, disabled);

    Monitor m(settings);
    m.openPort();
    // One calm tick lets the evaluation set the enabled states.
    m.run(".");
    QStringList actual;
    // Only the form's direct children with a name are compared.
    for (QWidget* w : m.form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!w->objectName().isEmpty() && !w->isEnabled())
            actual << w->objectName();
    }
    // Sorted to match the alphabetical lists in the rows.
    actual.sort();
    QCOMPARE(actual, disabled);
}

void TestMonitorEvaluation::beep_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("beeps");

    // One beep every fourth counted second: ticks 4, 8 and 12 of 13.
    QTest::newRow("every fourth counted second") << "intSignal=1" << "M13" << QList<int>{4, 8, 12};
    QTest::newRow("only intSignal 1 beeps") << "intSignal=2" << "M13" << QList<int>{};
    // Two counted ticks, three calm ones, then the count goes on: 3 at tick 6, 4 at tick 7, so a
    // single beep at tick 7.
    QTest::newRow("the count carries over into the next failure") << "intSignal=1" << "M2 .3 M3"
                                                                   << QList<int>{7};
    // Beeps at 4 and 8 even though nothing counts down with shutdown off.
    QTest::newRow("shutdown off still beeps") << "intSignal=1 intShutdown=0" << "M8" << QList<int>{4, 8};
    // Low capacity alone is not counted with both evaluated, so it never beeps; with only low
    // evaluated it beeps at tick 4.
    QTest::newRow("low capacity alone with both evaluated is silent") << "intSignal=1" << "L8" << QList<int>{};
    QTest::newRow("only low evaluated beeps for low capacity") << "intSignal=1 intNetz=0" << "L4" << QList<int>{4};
}

void TestMonitorEvaluation::beep()
{
    QFETCH(QString, settings);
    QFETCH(QString, script);
    QFETCH(QList<int>, beeps);

    Monitor m(settings);
    m.openPort();
    QCOMPARE(m.run(script).beeps, beeps);
}

void TestMonitorEvaluation::operatorSwitchesShutdownOffAndOn()
{
    Monitor m;
    m.openPort();
    Form1& f = *m.form;
    // Five mains ticks leave 55.
    m.run("M5");
    QCOMPARE(f.txtVerz->text(), QStringLiteral("55"));

    // Switched off mid-countdown: the text clears, the box is greyed and the remaining time stays
    // at 55.
    f.intShutdown = 0;
    Trace t = m.run("M3");
    QCOMPARE(t.verz, QStringList({"_", "_", "_"}));
    QCOMPARE(int(f.intRestzeit), 55);
    QVERIFY(!f.txtVerz->isEnabled());

    f.intShutdown = 1;
    // Switched on again it goes on from 55: 54 first and the signal in this run's 55th tick, which
    // equals the monitor's total tick count because ticks are counted across runs.
    t = m.run("M55");
    QCOMPARE(t.verz.first(), QStringLiteral("54"));
    QCOMPARE(t.signalTick, m.tick);
    QCOMPARE(t.verz.size(), 55);

    // Switched off, the mains returns: switched on again, a new failure
    // counts from the full delay.
    Monitor n;
    n.openPort();
    n.run("M5");
    n.form->intShutdown = 0;
    // The calm tick while shutdown is off still reloads the delay, so the next failure shows 59.
    n.run("M2 .");
    n.form->intShutdown = 1;
    QCOMPARE(n.run("M").verz, QStringList{"59"});
}

QTEST_MAIN(TestMonitorEvaluation)
#include "tst_monitor_evaluation.moc"
