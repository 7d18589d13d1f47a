#include "monitorfixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

namespace {

const QString A = QStringLiteral("Verbindung VOLTANO - PC o.k.\rSystem-Shutdown freigeben ?");
const QString B = QStringLiteral("Überprüfen Sie die Verbindung VOLTANO - PC\rSystem-Shutdown durchführen ?");
const QString C = QStringLiteral("Überprüfen Sie die Verbindung VOLTANO - PC");
const QString D = QStringLiteral("Netzausfall");
const QString F = QStringLiteral("Netzbetrieb");
const QString G = QStringLiteral("Geringe Restkapazität");
const QString I = QStringLiteral("Ladezustand o.k.");

QString E(int seconds)
{
    return QStringLiteral("Netzausfall: Shutdown in %1 Sek.").arg(seconds);
}

QString H(int seconds)
{
    return QStringLiteral("Geringe Restkapazität: Shutdown in %1 Sek.").arg(seconds);
}

// Every box of the monitor has the product title; only the questions ask.
void verifyBoxes(const FakeMessageBoxes& boxes)
{
    // The expected style follows the text alone: 4 for a text ending in '?' and 0 for any other,
    // so a notice given a question's style fails.
    for (const auto& b : boxes.shown) {
        QCOMPARE(b.title, QStringLiteral("RUDUzezava"));
        QCOMPARE(b.style, b.text.endsWith(QLatin1Char('?')) ? 4 : 0);
    }
}

} // namespace

// Line states per tick: 'C' connected and all well, 'U' unplugged (the
// reading of mains failure and low capacity at once), 'M', 'L' one condition.
class TestMonitorPrompts : public QObject {
    Q_OBJECT
private slots:
    void connectionCheck_data();
    void connectionCheck();
    void notices_data();
    void notices();
    void noBoxTwiceForOneCause_data();
    void noBoxTwiceForOneCause();
    void promptOpenWhileCountdownEnds_data();
    void promptOpenWhileCountdownEnds();
    void countdownGoesOnUnderANotice();
    void closingUnderAPromptEndsTheTick();
};

// Notices are off in every row so that only connection boxes are counted. Answers are handed out
// in order, and 0 stands for a box closed without an answer.
void TestMonitorPrompts::connectionCheck_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("intShutdown");
    QTest::addColumn<int>("intVerbindung");

    const int yes = MessageBoxes::Yes, no = MessageBoxes::No;
    for (const char* mode : {"1", "2"}) {
        const QString m = QStringLiteral("intN_Meldung=0 intB_Meldung=0 intBetrieb=") + mode;
        // The two U ticks raise only one B. No turns the shutdown off, Yes to A at the first C
        // turns it back on, and the last U then asks nothing.
        QTest::addRow("mode %s: unplugged, No to B; replugged, Yes to A", mode)
            << m << "UUCCU" << QList<int>{no, yes} << QStringList{B, A} << 1 << 1;
        QTest::addRow("mode %s: No to B, No to A: the shutdown stays off", mode)
            << m << "UCUC" << QList<int>{no, no} << QStringList{B, A} << 0 << 1;
        QTest::addRow("mode %s: Yes to B: no further connection messages", mode)
            << m << "UCUC" << QList<int>{yes} << QStringList{B} << 1 << 1;
        QTest::addRow("mode %s: shutdown off: notice C once", mode)
            << m + " intShutdown=0" << "UUCU" << QList<int>{} << QStringList{C} << 0 << 1;
        // A first reading other than U counts as a working connection, so later U readings prompt
        // nothing; the next row shows the same for M and L.
        QTest::addRow("mode %s: connected at start: nothing ever", mode)
            << m << "CUUU" << QList<int>{} << QStringList{} << 1 << 1;
        QTest::addRow("mode %s: one condition alone is no connection fault", mode)
            << m << "MLU" << QList<int>{} << QStringList{} << 1 << 1;
    }
    QTest::newRow("mode 0: no connection check")
        << "intN_Meldung=0 intB_Meldung=0 intBetrieb=0" << "UU" << QList<int>{} << QStringList{} << 1 << 1;
    // With intShutdown 2, neither B nor C comes, and the setting stays 2.
    QTest::newRow("shutdown 2 unplugged: neither B nor C")
        << "intN_Meldung=0 intB_Meldung=0 intShutdown=2" << "UU" << QList<int>{} << QStringList{} << 2 << 1;
    QTest::newRow("B closed without an answer keeps the shutdown on")
        << "intN_Meldung=0 intB_Meldung=0" << "UC" << QList<int>{0} << QStringList{B} << 1 << 1;
    QTest::newRow("A closed without an answer leaves the shutdown off")
        << "intN_Meldung=0 intB_Meldung=0" << "UC" << QList<int>{no, 0} << QStringList{B, A} << 0 << 1;
}

// Each script character sets the lines and runs one meldung, which must report that the form goes
// on. intVerbindung is expected to end at 1 in every row.
void TestMonitorPrompts::connectionCheck()
{
    QFETCH(QString, settings);
    QFETCH(QString, script);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, texts);
    QFETCH(int, intShutdown);
    QFETCH(int, intVerbindung);

    Monitor m(settings);
    m.openPort();
    m.boxes.answers.assign(answers.begin(), answers.end());
    for (QChar c : script) {
        m.setUps(c);
        QVERIFY(m.meldung());
    }
    QCOMPARE(m.boxes.texts(), texts);
    verifyBoxes(m.boxes);
    QCOMPARE(int(m.form->intShutdown), intShutdown);
    QCOMPARE(int(m.form->intVerbindung), intVerbindung);
}

void TestMonitorPrompts::notices_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("texts");

    // Each character: lines, one tmrSek tick, one tmrMeldung tick.
    QTest::newRow("mains failure with the shutdown off: D, then F") << "intShutdown=0" << "MM.."
                                                                    << QStringList{D, F};
    // E shows 59, one tick into the 60 s default mains delay.
    QTest::newRow("mains failure during a countdown: E with the seconds, then F") << "" << "MM."
                                                                                  << QStringList{E(59), F};
    QTest::newRow("low capacity alone, both evaluated: G, then I") << "" << "LL." << QStringList{G, I};
    QTest::newRow("low capacity joining a countdown: H with the shortened time")
        << "" << ".MB." << QStringList{E(59), H(19), F, I};
    QTest::newRow("only low evaluated: H with the countdown") << "intNetz=0" << "L." << QStringList{H(19), I};
    QTest::newRow("notices off: none") << "intN_Meldung=0 intB_Meldung=0" << "MB." << QStringList{};
    // The values 2 and -1 behave like 1, so only 0 turns notices off.
    QTest::newRow("any notice setting other than 0 shows")
        << "intN_Meldung=2 intB_Meldung=-1" << "MB." << QStringList{E(59), H(19), F, I};
    // Five ticks of one failure give one E, and its end gives one F.
    QTest::newRow("one notice per event") << "" << "M5 ." << QStringList{E(59), F};
    QTest::newRow("a second event is notified again") << "" << "M2 .2 M" << QStringList{E(59), F, E(59)};
    // Once the mains-failure program has started, the end of the failure brings no F.
    QTest::newRow("program started: no end notice while the failure stays shown")
        << "intNetz_Datei=1" << "M2 .3" << QStringList{E(59)};
}

void TestMonitorPrompts::notices()
{
    QFETCH(QString, settings);
    QFETCH(QString, script);
    QFETCH(QStringList, texts);

    Monitor m(settings);
    m.openPort();
    m.runWithNotices(script);
    QCOMPARE(m.boxes.texts(), texts);
    verifyBoxes(m.boxes);
}

void TestMonitorPrompts::noBoxTwiceForOneCause_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QChar>("lines");
    QTest::addColumn<QString>("text");

    QTest::newRow("question B") << "" << QChar('U') << B;
    QTest::newRow("notice C") << "intShutdown=0" << QChar('U') << C;
    QTest::newRow("notice D") << "intShutdown=0 intB_Meldung=0" << QChar('M') << D;
    QTest::newRow("notice E") << "" << QChar('M') << E(59);
    QTest::newRow("notice G") << "" << QChar('L') << G;
}

void TestMonitorPrompts::noBoxTwiceForOneCause()
{
    QFETCH(QString, settings);
    QFETCH(QChar, lines);
    QFETCH(QString, text);

    Monitor m(settings);
    m.openPort();
    // Ticks of tmrMeldung that fall due while its box waits change nothing.
    m.boxes.whileOpen = [&](const QString&) {
        for (int i = 0; i < 3; ++i)
            m.form->tmrMeldung_Timer();
    };
    m.setUps(lines);
    // U needs no sek tick, since B and C come from the connection check alone. M and L must first
    // be evaluated by one tick.
    if (lines != QLatin1Char('U'))
        m.sek();
    m.meldung();
    QCOMPARE(m.boxes.texts(), QStringList{text});
}

void TestMonitorPrompts::promptOpenWhileCountdownEnds_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("answered Yes after the signal") << int(MessageBoxes::Yes);
    QTest::newRow("answered No after the signal") << int(MessageBoxes::No);
}

void TestMonitorPrompts::promptOpenWhileCountdownEnds()
{
    QFETCH(int, answer);

    // Mode 1, cable looks unplugged: question B, and the evaluation sees
    // mains failure and low capacity and counts down 10 s under the box.
    Monitor m(QStringLiteral("intNetz_verz=10 intBatt_verz=10"));
    m.openPort();
    m.boxes.answers = {answer};
    int ticksUnderBox = 0;
    // Ticks under the box run until sek returns false, which is expected after exactly 10 ticks,
    // matching the 10 s delays. tmrMeldung runs each time, yet the texts stay at B alone.
    m.boxes.whileOpen = [&](const QString&) {
        while (m.sek()) {
            ++ticksUnderBox;
            m.form->tmrMeldung_Timer();
        }
    };
    m.setUps('U');
    QVERIFY(m.meldung());

    QCOMPARE(ticksUnderBox, 10);
    QCOMPARE(m.boxes.texts(), QStringList{B});
    // After the signal, tmrMeldung has stopped, tmrShutdown runs and RTS is raised, whatever the
    // answer will be.
    QVERIFY(!m.form->tmrMeldung.isActive());
    QVERIFY(m.form->tmrShutdown.isActive());
    QVERIFY(m.port.rts);

    // The request follows whatever the late answer was.
    m.form->tmrShutdown_Timer();
    QCOMPARE(m.shutdown.calls, QStringList{"shutdown"});
    QCOMPARE(m.boxes.texts(), QStringList{B});
}

void TestMonitorPrompts::countdownGoesOnUnderANotice()
{
    // One tick of mains failure, then E opens and five ticks pass under it. txtVerz reads 54,
    // which is 59 minus 5, while the notice keeps 59 and counts as given.
    Monitor m;
    m.openPort();
    m.boxes.whileOpen = [&](const QString&) {
        for (int i = 0; i < 5; ++i)
            QVERIFY(m.sek());
    };
    m.setUps('M');
    m.sek();
    m.meldung();
    // The notice shows the time as it stood when it opened.
    QCOMPARE(m.boxes.texts(), QStringList{E(59)});
    QCOMPARE(m.form->txtVerz->text(), QStringLiteral("54"));
    QCOMPARE(int(m.form->intN_Gemeldet), 1);
}

void TestMonitorPrompts::closingUnderAPromptEndsTheTick()
{
    Monitor m;
    m.openPort();
    // Closing the form inside question B ends the tick. The port closes once, and E and H, which
    // were due next, never open.
    m.boxes.whileOpen = [&](const QString&) { m.form->close(); };
    m.setUps('U');
    m.sek();
    m.meldung();
    // Notices E and H were due after the question, but the form is gone.
    QCOMPARE(m.boxes.texts(), QStringList{B});
    QCOMPARE(m.port.closeCount, 1);
}

QTEST_MAIN(TestMonitorPrompts)
#include "tst_monitor_prompts.moc"
