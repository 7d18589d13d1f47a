/*
 * Checks when the monitor starts its two program files. Each case builds a Monitor fixture from a
 * settings string, runs a tick script and reads back the launcher's starts as file@tick. Every
 * case opens the port before running, because the tick timers only start once the port is open.
 * The failure cases make the fake launcher fail and then show the queued boxes themselves. A
 * whileOpen hook runs code while a box is open.
 */
#include "monitorfixture.h"

#include <QLineEdit>
#include <QTest>

// Scripts: one character per one-second tick, an optional count repeats it.
// Program files are "netz" and "batt"; starts are listed as file@tick.
class TestMonitorPrograms : public QObject {
    Q_OBJECT
private slots:
    void starts_data();
    void starts();
    void folderAndFileArePassedUnchanged();
    void failedStartDoesNotHoldTheCountdown();
    void bothStartsFailingGiveOneBoxEach();
};

// Ticks count from 1, so a condition first seen in tick 1 with a delay of d gives a start at tick
// 1 + d: a delay of 10 gives tick 11, and a delay of 2 gives tick 3.
void TestMonitorPrograms::starts_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("starts");

    // Shutdown off, so that the runs are not cut short by the signal.
    const QString netz = QStringLiteral("intShutdown=0 intNetz_Datei=1 ");
    // Delays of 0 and 1 and the negative delay below all give tick 2, so any delay under 1 acts as
    // 1.
    QTest::newRow("delay 0: one second after the failure is seen") << netz + "intStart_Netz_Prg=0" << "M12"
                                                                  << QStringList{"netz@2"};
    QTest::newRow("delay 1: one second after the failure is seen") << netz + "intStart_Netz_Prg=1" << "M12"
                                                                  << QStringList{"netz@2"};
    QTest::newRow("delay 10: ten seconds after the failure is seen") << netz + "intStart_Netz_Prg=10" << "M12"
                                                                    << QStringList{"netz@11"};
    QTest::newRow("negative delay: at the next tick") << netz + "intStart_Netz_Prg=-5" << "M3"
                                                      << QStringList{"netz@2"};
    QTest::newRow("mains-failure program once per run") << netz + "intStart_Netz_Prg=2" << "M5 .3 M5"
                                                        << QStringList{"netz@3"};
    // The first failure covers ticks 1 to 5 and ends before its 10 s are up. The second begins at
    // tick 8, after two idle ticks, and 8 + 10 gives 18.
    QTest::newRow("a failure ending before the delay runs nothing; a later long one does")
        << netz + "intStart_Netz_Prg=10" << "M5 .2 M12" << QStringList{"netz@18"};
    QTest::newRow("only intNetz_Datei 1 runs the program") << "intShutdown=0 intNetz_Datei=2" << "M5"
                                                           << QStringList{};
    QTest::newRow("shutdown on: the program runs during the countdown") << "intNetz_Datei=1 intStart_Netz_Prg=3"
                                                                       << "M5" << QStringList{"netz@4"};

    const QString batt = QStringLiteral("intShutdown=0 intBatt_Datei=1 ");
    // Each low-capacity event starts the program again: 1 + 2 gives tick 3, then the second event,
    // from tick 7, gives 7 + 2 = 9.
    QTest::newRow("low capacity not tied to the mains: once per event")
        << batt + "intBatt_Netz_Datei=0 intStart_Batt_Prg=2" << "L4 .2 L4" << QStringList{"batt@3", "batt@9"};
    QTest::newRow("low capacity ending before the delay runs nothing")
        << batt + "intStart_Batt_Prg=5" << "L3 .2" << QStringList{};
    QTest::newRow("tied to the mains: low capacity alone runs nothing")
        << batt + "intBatt_Netz_Datei=1" << "L10" << QStringList{};
    // Low capacity alone in ticks 1 and 2 counts for nothing. The mains failure from tick 3 plus
    // the delay of 1 gives tick 4, and the second failure starts nothing more.
    QTest::newRow("tied to the mains: with a mains failure once per run")
        << batt + "intBatt_Netz_Datei=1 intStart_Batt_Prg=1" << "L2 B3 .2 B3" << QStringList{"batt@4"};
    QTest::newRow("tied to the mains, mains not evaluated: once per run")
        << batt + "intBatt_Netz_Datei=1 intNetz=0" << "L3 .2 L3" << QStringList{"batt@2"};
    QTest::newRow("mains not evaluated: once per run") << batt + "intNetz=0" << "L3 .2 L3"
                                                       << QStringList{"batt@2"};
    QTest::newRow("both due in the same tick: the mains-failure program first")
        << batt + "intNetz_Datei=1" << "B3" << QStringList{"netz@2", "batt@2"};
}

void TestMonitorPrograms::starts()
{
    QFETCH(QString, settings);
    QFETCH(QString, script);
    QFETCH(QStringList, starts);

    Monitor m(settings);
    m.openPort();
    QCOMPARE(m.run(script).starts, starts);
    QVERIFY(m.boxes.shown.empty());
}

// The folder holds non-ASCII letters and spaces, and the file name holds quotes, a semicolon and
// $( ). The launcher must receive both exactly as stored, neither split nor quoted.
void TestMonitorPrograms::folderAndFileArePassedUnchanged()
{
    SettingsRecord rec = typicalSettings();
    rec.intNetz_Datei = 1;
    rec.strNetz_Path = "/opt/Überwachung/mit Leerzeichen";
    rec.strNetz_File = "melde \"alles\"; $(true).sh";
    Monitor m(rec);
    m.openPort();
    m.run("M2");
    QCOMPARE(m.launcher.starts.size(), size_t(1));
    QCOMPARE(m.launcher.starts[0].folder, QStringLiteral("/opt/Überwachung/mit Leerzeichen"));
    QCOMPARE(m.launcher.starts[0].file, QStringLiteral("melde \"alles\"; $(true).sh"));
}

// With the launcher failing, the error box is only queued: the beep comes inside the tick, while
// the box waits on queuedBoxTimer.
void TestMonitorPrograms::failedStartDoesNotHoldTheCountdown()
{
    Monitor m(QStringLiteral("intNetz_Datei=1 intNetz_verz=10"));
    m.openPort();
    m.launcher.succeed = false;
    auto* queued = m.form->findChild<QTimer*>(QStringLiteral("queuedBoxTimer"));
    QVERIFY(queued);

    m.run("M2");
    // Beep in the tick, box only once the tick has finished.
    QCOMPARE(m.beeper.count, 1);
    QVERIFY(m.boxes.shown.empty());
    QCOMPARE(int(m.form->intNetz_Status), 2);
    QVERIFY(queued->isActive());

    // While the box waits, the countdown runs on to the signal.
    QStringList verzUnderBox;
    // Twenty ticks run while the box is open. The remaining time goes on from 7 down to 0, and the
    // signal still comes at tick 10.
    m.boxes.whileOpen = [&](const QString&) {
        const Trace t = m.run("M20");
        verzUnderBox = t.verz;
        QCOMPARE(t.signalTick, 10);
    };
    m.form->showQueuedBoxes();
    QCOMPARE(verzUnderBox.first(), QStringLiteral("7"));
    QCOMPARE(verzUnderBox.last(), QStringLiteral("0"));
    QCOMPARE(m.boxes.shown.size(), size_t(1));
    QCOMPARE(m.boxes.shown[0].text, QStringLiteral("Datei nicht gefunden!"));
    QCOMPARE(m.boxes.shown[0].title, QStringLiteral("RUDUzezava"));
    QCOMPARE(m.boxes.shown[0].style, 0);
    // A failed start counts as the one start: no retry.
    QCOMPARE(m.launcher.starts.size(), size_t(1));
    m.form->showQueuedBoxes();
    QCOMPARE(m.boxes.shown.size(), size_t(1));
}

// Two failed starts in one tick give two beeps and two queued boxes. The hook re-enters
// showQueuedBoxes, so the second box opens inside the first and none stays open at the end.
void TestMonitorPrograms::bothStartsFailingGiveOneBoxEach()
{
    Monitor m(QStringLiteral("intShutdown=0 intNetz_Datei=1 intBatt_Datei=1"));
    m.openPort();
    m.launcher.succeed = false;
    m.run("B2");
    QCOMPARE(m.beeper.count, 2);
    m.boxes.whileOpen = [&](const QString&) { m.form->showQueuedBoxes(); };
    m.form->showQueuedBoxes();
    QCOMPARE(m.boxes.texts(), QStringList({"Datei nicht gefunden!", "Datei nicht gefunden!"}));
    QCOMPARE(m.boxes.openNow, 0);
    // Five more ticks of both conditions start nothing, because each program keeps its one failed
    // start.
    m.run("B5");
    QCOMPARE(m.launcher.starts.size(), size_t(2));
}

QTEST_MAIN(TestMonitorPrograms)
#include "tst_monitor_programs.moc"
