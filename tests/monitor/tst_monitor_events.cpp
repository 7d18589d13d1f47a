/*
 * Tests the monitor's event journal by driving a Monitor fixture through scripted ticks, timer
 * slots and answered message boxes, then comparing the names and chosen fields of the recorded
 * entries. Most tests open the port first and clear the entries, so only what follows is compared.
 * The data-driven tests feed settings strings, scripts, launcher results or box answers from their
 * _data rows. rendered() turns the journal into one string per entry, keeping only the fields the
 * matching expectation names, so a whole list compares in one QCOMPARE.
 */
#include "monitorfixture.h"

#include <QTest>

// The monitor's journal: which entries a run of ticks leaves, in order, with
// their facts. Scripts as in the evaluation tests: '.' all well, 'M' mains
// failure, 'L' low capacity, 'B' both (looks unplugged), one per tick.
class TestMonitorEvents : public QObject {
    Q_OBJECT
private slots:
    void startRecordsTheSettingsThatCount();
    void portThatNeverOpens();
    void aWeekOnMainsRecordsNothing();
    void powerFailure_data();
    void powerFailure();
    void connectionCheckAndAnswers_data();
    void connectionCheckAndAnswers();
    void powerOffOutcomesOnlyWhenTheyChange();
};

namespace {

// "name FIELD=value ...": the entry's short name and the fields the
// expectation at its place names, so a list of entries compares as a whole.
QStringList rendered(const RecordingEventLog& log, const QStringList& expected)
{
    QStringList out;
    for (size_t i = 0; i < log.entries.size(); ++i) {
        const auto& e = log.entries[i];
        QString line = QLatin1String(eventInfo(e.kind).name);
        // The first word of an expectation is the entry name, so mid(1) leaves only the
        // "FIELD=value" words. An entry past the end of the expected list gets no fields, and the
        // lists then differ in length.
        const QStringList wanted =
            i < size_t(expected.size()) ? expected[i].split(QLatin1Char(' ')).mid(1) : QStringList();
        for (const QString& w : wanted) {
            // Only the key is taken from the expectation; the value comes from the entry. So a
            // countdown entry with SECONDS_LEFT 58 renders "countdown-started SECONDS_LEFT=58" and
            // fails against an expected 59.
            const QByteArray name = w.section(QLatin1Char('='), 0, 0).toLatin1();
            // A field the entry lacks is dropped from its line, so a missing field shows as a
            // mismatch rather than an empty value.
            if (e.has(name.constData()))
                line += QLatin1Char(' ') + QLatin1String(name) + QLatin1Char('=') + e.field(name.constData());
        }
        out << line;
    }
    return out;
}

} // namespace

void TestMonitorEvents::startRecordsTheSettingsThatCount()
{
    // Mode 2 raises both delays to 10 s: the entry shows what runs, not what is stored.
    Monitor m(QStringLiteral("intBetrieb=2 intNetz_verz=5 intBatt_verz=3 intCom=3 intShut_Puls=7"));
    m.openPort();
    // Constructing the monitor records the start, and openPort() adds exactly one entry.
    QCOMPARE(m.events.names(), QStringList({"monitor-started", "port-opened"}));
    const auto& start = m.events.entries[0];
    QCOMPARE(start.field("PORT"), QStringLiteral("COM3"));
    QCOMPARE(start.field("INTBETRIEB"), QStringLiteral("2"));
    // The stored delays 5 and 3 appear as the 10 that mode 2 runs with.
    QCOMPARE(start.field("INTNETZ_VERZ"), QStringLiteral("10"));
    QCOMPARE(start.field("INTBATT_VERZ"), QStringLiteral("10"));
    // intShutdown is not in the settings string, yet the entry records 1.
    QCOMPARE(start.field("INTSHUTDOWN"), QStringLiteral("1"));
    QCOMPARE(start.field("INTSHUT_PULS"), QStringLiteral("7"));
    QVERIFY(!start.field("VERSION").isEmpty());
    // The message text carries the effective delay as well, not only the field.
    QVERIFY2(start.message.contains(QStringLiteral("Netzausfall nach 10 Sek.")), qPrintable(start.message));
    QCOMPARE(m.events.entries[1].field("PORT"), QStringLiteral("COM3"));
}

void TestMonitorEvents::portThatNeverOpens()
{
    Monitor m;
    m.port.openAnswers = {false, false, false, false, false};
    // Stops early once the form unloads, so no timer slot runs on an ended monitor.
    for (int i = 0; i < 5 && !m.form->isUnloaded(); ++i)
        m.form->tmrOPENCOM_Timer();
    QCOMPARE(m.events.names(),
             QStringList({"monitor-started", "port-open-failed", "port-open-failed", "port-open-failed",
                          "port-open-failed", "port-open-failed", "com-interface-error", "monitor-ended"}));
    // Index 5 is the fifth failure, because index 0 is monitor-started.
    QCOMPARE(m.events.entries[5].field("ATTEMPT"), QStringLiteral("5"));
    // The interface error is the only entry here whose priority is checked.
    QCOMPARE(eventInfo(m.events.entries[6].kind).priority, EventPriority::Critical);
}

void TestMonitorEvents::aWeekOnMainsRecordsNothing()
{
    Monitor m;
    m.openPort();
    // A notice run on all-well lines records the first connection check, so the week below starts
    // after it.
    m.runWithNotices(QStringLiteral("."));
    QCOMPARE(m.events.names(), QStringList({"monitor-started", "port-opened", "connection-ok"}));
    m.events.entries.clear();
    // 7 × 24 × 3600 = 604800 seconds, each with one seconds tick and two notice ticks.
    for (int second = 0; second < 7 * 24 * 3600; ++second) {
        m.form->tmrSek_Timer();
        m.form->tmrMeldung_Timer();
        m.form->tmrMeldung_Timer();
    }
    QCOMPARE(m.events.names(), QStringList());
}

void TestMonitorEvents::powerFailure_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("programFails");
    // Entries after the port opened: "name FIELD=value ...", the fields checked.
    QTest::addColumn<QStringList>("expected");

    // Typical settings: mode 1, 60 s after a mains failure, 20 s after low capacity.
    QTest::newRow("mains fails and returns")
        << QString() << ". M3 . ." << false
        << QStringList{"mains-failure-began DCD=0 CTS=1", "countdown-started SECONDS_LEFT=59",
                       "mains-failure-ended DCD=1", "countdown-reloaded SECONDS_LEFT=60"};
    // Delay 3 gives 2 at the first of the five mains ticks, and the signal follows within the
    // script; PULSE_SECONDS is 5 without an intShut_Puls setting.
    QTest::newRow("counted to the signal")
        << QStringLiteral("intNetz_verz=3") << "M5" << false
        << QStringList{"mains-failure-began", "countdown-started SECONDS_LEFT=2",
                       "shutdown-signal-raised LINE=RTS LEVEL=1 PULSE_SECONDS=5"};
    // With the signal inverted it is recorded on DTR instead of RTS.
    QTest::newRow("inverted signal, mode 2")
        << QStringLiteral("intBetrieb=2 intNetz_verz=10 intInvert_Shut=1") << "M10" << false
        << QStringList{"mains-failure-began CTS=1", "countdown-started SECONDS_LEFT=9",
                       "shutdown-signal-raised LINE=DTR LEVEL=1"};
    // Five mains ticks take the countdown from 59 to 55; the 'B' tick adds low capacity and cuts
    // it to 19, one tick into its 20 s delay.
    QTest::newRow("low capacity shortens the countdown")
        << QString() << "M5 B L" << false
        << QStringList{
               "mains-failure-began",      "countdown-started SECONDS_LEFT=59",
               "low-capacity-began CTS=0", "countdown-shortened SECONDS_LEFT=19 SECONDS_LEFT_BEFORE=55",
               "mains-failure-ended",      "countdown-reloaded SECONDS_LEFT=60"};
    // With only low capacity evaluated, its own 20 s delay is what counts down and is reloaded.
    QTest::newRow("only low capacity evaluated")
        << QStringLiteral("intNetz=0 intBatt=1") << ". L2 ." << false
        << QStringList{"low-capacity-began", "countdown-started SECONDS_LEFT=19", "low-capacity-ended",
                       "countdown-reloaded SECONDS_LEFT=20"};
    // Both conditions still begin and end in the journal, but no countdown entry appears.
    QTest::newRow("shutdown off: conditions, no countdown")
        << QStringLiteral("intShutdown=0") << "M2 B ." << false
        << QStringList{"mains-failure-began", "low-capacity-began", "mains-failure-ended",
                       "low-capacity-ended"};
    // The recorded path is strNetz_Path with the program name "netz" joined on.
    QTest::newRow("program started") << QStringLiteral(
                                            "intNetz_Datei=1 intStart_Netz_Prg=2 strNetz_Path=/opt/usv")
                                     << "M3" << false
                                     << QStringList{"mains-failure-began", "countdown-started",
                                                    "program-started PROGRAM_PATH=/opt/usv/netz"};
    // programFails makes the fake launcher fail, giving program-not-found; the trailing slash in
    // strBatt_Path does not double in the recorded path.
    QTest::newRow("program not found")
        << QStringLiteral("intBatt_Datei=1 intBatt_Netz_Datei=0 strBatt_Path=/opt/usv/") << "L2" << true
        << QStringList{"low-capacity-began", "program-not-found PROGRAM_PATH=/opt/usv/batt"};
}

void TestMonitorEvents::powerFailure()
{
    QFETCH(QString, settings);
    QFETCH(QString, script);
    QFETCH(bool, programFails);
    QFETCH(QStringList, expected);

    Monitor m(settings);
    // The launcher answers every start attempt in this row with this result.
    m.launcher.succeed = !programFails;
    m.openPort();
    // The start and port entries are cleared, so the expectations begin after the port opened.
    m.events.entries.clear();
    m.run(script);
    QCOMPARE(rendered(m.events, expected), expected);
}

void TestMonitorEvents::connectionCheckAndAnswers_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("expected");

    // 'U' at the first check (cable looks unplugged), then the cable returns.
    QTest::newRow("switched off, then on again")
        << QString() << QList<int>{MessageBoxes::No, MessageBoxes::Yes}
        << QStringList{"connection-fault INTSHUTDOWN=1", "shutdown-switched-off ANSWER=Nein",
                       "connection-returned", "shutdown-switched-on ANSWER=Ja"};
    // A single Yes at the fault leaves the shutdown on, recorded as unchanged.
    QTest::newRow("kept on") << QString() << QList<int>{MessageBoxes::Yes}
                             << QStringList{"connection-fault INTSHUTDOWN=1",
                                            "shutdown-unchanged INTSHUTDOWN=1"};
    // No twice: off at the fault, and still off after the connection returns.
    QTest::newRow("switched off, left off")
        << QString() << QList<int>{MessageBoxes::No, MessageBoxes::No}
        << QStringList{"connection-fault", "shutdown-switched-off", "connection-returned",
                       "shutdown-unchanged INTSHUTDOWN=0"};
    // With the shutdown off, no box is answered; the fault is recorded alone.
    QTest::newRow("shutdown off: notice only")
        << QStringLiteral("intShutdown=0") << QList<int>{} << QStringList{"connection-fault INTSHUTDOWN=0"};
}

void TestMonitorEvents::connectionCheckAndAnswers()
{
    QFETCH(QString, settings);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, expected);

    // Notices off: only the check and its prompts are shown.
    Monitor m(settings + QStringLiteral(" intN_Meldung=0 intB_Meldung=0"));
    m.openPort();
    m.events.entries.clear();
    // Answers are handed to the boxes in order, one per box shown.
    m.boxes.answers.assign(answers.begin(), answers.end());
    // One check sees the unplugged-looking lines, then two see all well, which is where the
    // connection can be found to have returned.
    m.setUps(QLatin1Char('U'));
    m.meldung();
    m.setUps(QLatin1Char('.'));
    m.meldung();
    m.meldung();
    // The conditions the unplugged cable showed in no tick are not recorded.
    QCOMPARE(rendered(m.events, expected), expected);
}

void TestMonitorEvents::powerOffOutcomesOnlyWhenTheyChange()
{
    // Delay 1 and a 1 s pulse keep the way to the power-off short.
    Monitor m(QStringLiteral("intNetz_verz=1 intShut_Puls=1"));
    m.openPort();
    m.run(QStringLiteral("M"));
    m.events.entries.clear();

    // One lock holder with its name, text, process id and one further value.
    ShutdownOutcome blocked{ShutdownOutcome::Blocked, {{"Brenner", "Brennt eine DVD", 4711, 1000}}, {}, {}};
    m.shutdown.outcome = blocked;
    // Three requests meet the same block; only request 1 is recorded.
    for (int i = 0; i < 3; ++i)
        m.form->tmrShutdown_Timer();
    // A second holder makes the outcome differ, so request 4 is recorded and request 5 is not.
    blocked.locks.append(ShutdownOutcome::Lock{"Updater", "Installiert", 99, 0});
    m.shutdown.outcome = blocked;
    m.form->tmrShutdown_Timer();
    m.form->tmrShutdown_Timer();

    // An empty outcome lets request 6 be sent; the bus then answers it with a denial.
    m.shutdown.outcome = {};
    const ShutdownOutcome denied{
        ShutdownOutcome::Failed, {}, "org.freedesktop.DBus.Error.AccessDenied", "Nicht erlaubt"};
    // Requests 6 to 8 are each denied the same way; only request 6 gets the failed entry.
    for (int i = 0; i < 3; ++i) {
        m.form->tmrShutdown_Timer();
        m.shutdown.answer(denied);
    }
    m.form->tmrShutdown_Timer();
    // Request 9 is accepted, a new outcome: 3 + 2 + 3 + 1 timer calls give nine requests in all.
    m.shutdown.answer({ShutdownOutcome::Accepted, {}, {}, {}});

    const QStringList expected{"poweroff-blocked REQUEST=1 LOCK_WHO=Brenner LOCK_PID=4711",
                               "poweroff-blocked REQUEST=4", "poweroff-sent REQUEST=6 FORCED=0",
                               "poweroff-failed REQUEST=6 DBUS_ERROR=org.freedesktop.DBus.Error.AccessDenied",
                               "poweroff-accepted REQUEST=9"};
    QCOMPARE(rendered(m.events, expected), expected);
    // Every holder is named in the entry of the second block.
    QVERIFY2(m.events.entries[1].message.contains(QStringLiteral("Updater")),
             qPrintable(m.events.entries[1].message));
}

// Supplies main() to run these slots under a QApplication.
QTEST_MAIN(TestMonitorEvents)
#include "tst_monitor_events.moc"
