// What the cable test tells the user about a reading, its outputs and its
// command line.
#include "cabletest.h"

#include <QTest>

using namespace cabletest;

// Qt Test class: QTest calls each test slot once per row that its matching _data slot adds, and
// QFETCH reads that row's columns by name.
class TstCableTest : public QObject {
    Q_OBJECT

private slots:
    void meaningPerMode_data();
    void meaningPerMode();
    void changedLinesAreMarked_data();
    void changedLinesAreMarked();
    void failedReadSaysWhatTheMonitorWouldSee();
    void outputVerdicts_data();
    void outputVerdicts();
    void portNames_data();
    void portNames();
    void commandLine_data();
    void commandLine();
};

void TstCableTest::meaningPerMode_data()
{
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("dcd");
    QTest::addColumn<QString>("mode1");
    QTest::addColumn<QString>("mode2");

    // The two texts the mode 1 and mode 2 verdicts use for "no event" and "both events". The rows
    // expect the two modes to read the both-on and both-off cases in opposite ways, while a single
    // active line means the same in either mode.
    const QString normal = QStringLiteral("normal (Netzbetrieb, Ladezustand o.k.)");
    const QString both = QStringLiteral("Netzausfall + Geringe Restkapazität (Kabel gezogen?)");
    QTest::newRow("both on: mode 1 idle, mode 2 both") << true << true << normal << both;
    QTest::newRow("both off: mode 1 both, mode 2 idle") << false << false << both << normal;
    QTest::newRow("CTS on, DCD off: mains failure in either mode") << true << false << "Netzausfall"
                                                                     << "Netzausfall";
    QTest::newRow("CTS off, DCD on: low capacity in either mode") << false << true << "Geringe Restkapazität"
                                                                    << "Geringe Restkapazität";
}

void TstCableTest::meaningPerMode()
{
    QFETCH(bool, cts);
    QFETCH(bool, dcd);
    QFETCH(QString, mode1);
    QFETCH(QString, mode2);

    // Inputs are given in the order CTS, DCD, DSR, RI, as the expected text of
    // changedLinesAreMarked shows. There is no previous reading, so nothing is marked, and ANSI is
    // off.
    const QString line = readingLine(QTime(12, 0, 1), SerialPort::Inputs{cts, dcd, false, false}, std::nullopt, false);
    // The mode 1 verdict sits between "| " and " |", and the mode 2 verdict is the last field with
    // nothing after it.
    QVERIFY2(line.contains(QStringLiteral("| Betriebsart 1: ") + mode1 + QStringLiteral(" |")), qPrintable(line));
    QVERIFY2(line.endsWith(QStringLiteral("| Betriebsart 2: ") + mode2), qPrintable(line));
    QVERIFY(line.startsWith(QStringLiteral("12:00:01  ")));
}

void TstCableTest::changedLinesAreMarked_data()
{
    QTest::addColumn<bool>("ansi");
    QTest::addColumn<QString>("expected");

    // Each field has the same visible width in both forms. The one column after a field holds "*"
    // in pipe output, and holds a space after the reset code in terminal output. For example, "DCD
    // aus" + "*" + " " lines up with "DCD aus" + ESC[0m + "  ".
    QTest::newRow("terminal: bold yellow on DCD and RI only")
        << true << "CTS an   \x1b[1;33mDCD aus\x1b[0m  DSR aus  \x1b[1;33mRI an \x1b[0m ";
    QTest::newRow("pipe: a star after DCD and RI only") << false << "CTS an   DCD aus* DSR aus  RI an *";
}

void TstCableTest::changedLinesAreMarked()
{
    QFETCH(bool, ansi);
    QFETCH(QString, expected);

    // From before to now, DCD goes from on to off and RI from off to on, while CTS and DSR keep
    // their state, so exactly two fields must be marked.
    const SerialPort::Inputs before{true, true, false, false};
    const SerialPort::Inputs now{true, false, false, true};
    const QString line = readingLine(QTime(8, 30, 0), now, before, ansi);
    // Skip the "08:30:00  " prefix: 8 characters of time and 2 spaces make 10.
    QCOMPARE(line.mid(10, expected.size()), expected);
    // Without a previous reading nothing is marked.
    const QString first = readingLine(QTime(8, 30, 0), now, std::nullopt, ansi);
    QVERIFY(!first.contains(QLatin1Char('*')) && !first.contains(QLatin1Char('\x1b')));
}

void TstCableTest::failedReadSaysWhatTheMonitorWouldSee()
{
    // No inputs could be read, but a previous reading and ANSI are given. The expected meanings
    // are the ones the both-off row of meaningPerMode gives for each mode.
    const QString line = readingLine(QTime(0, 0, 0), std::nullopt, SerialPort::Inputs{}, true);
    QVERIFY(line.contains(QStringLiteral("Lesefehler")));
    QVERIFY(line.contains(QStringLiteral("Betriebsart 1 Netzausfall + Geringe Restkapazität")));
    QVERIFY(line.contains(QStringLiteral("Betriebsart 2 normal")));
}

void TstCableTest::outputVerdicts_data()
{
    QTest::addColumn<bool>("rts");
    QTest::addColumn<bool>("dtr");
    QTest::addColumn<QStringList>("verdicts");
    QTest::addColumn<bool>("signalSomewhere");

    // The rows expect mode 1 to signal when RTS is on and mode 2 when DTR is off, with each
    // inverted form giving the opposite result. A mode's verdicts add a note when its other line
    // is off. Because each mode and its inverted form are opposites, every row expects a signal
    // somewhere.
    QTest::newRow("after opening (both on): mode 1 and mode 2 inverted see the signal")
        << true << true
        << QStringList{"Betriebsart 1: SHUTDOWN-SIGNAL (RTS an)", "Betriebsart 1, invertiert: Ruhepegel",
                       "Betriebsart 2: Ruhepegel", "Betriebsart 2, invertiert: SHUTDOWN-SIGNAL (DTR an)"}
        << true;
    QTest::newRow("mode 1 idle (RTS off, DTR on)")
        << false << true
        << QStringList{"Betriebsart 1: Ruhepegel", "Betriebsart 1, invertiert: SHUTDOWN-SIGNAL (RTS aus)",
                       "Betriebsart 2: Ruhepegel; RTS ist aus, der Monitor hält ihn an",
                       "Betriebsart 2, invertiert: SHUTDOWN-SIGNAL (DTR an); RTS ist aus, der Monitor hält ihn an"}
        << true;
    QTest::newRow("mode 2 signal (RTS on, DTR off)")
        << true << false
        << QStringList{"Betriebsart 1: SHUTDOWN-SIGNAL (RTS an); DTR ist aus, der Monitor hält ihn an",
                       "Betriebsart 1, invertiert: Ruhepegel; DTR ist aus, der Monitor hält ihn an",
                       "Betriebsart 2: SHUTDOWN-SIGNAL (DTR aus)", "Betriebsart 2, invertiert: Ruhepegel"}
        << true;
}

void TstCableTest::outputVerdicts()
{
    QFETCH(bool, rts);
    QFETCH(bool, dtr);
    QFETCH(QStringList, verdicts);
    QFETCH(bool, signalSomewhere);

    QCOMPARE(cabletest::outputVerdicts(rts, dtr), verdicts);
    QCOMPARE(isSignalSomewhere(rts, dtr), signalSomewhere);
}

void TstCableTest::portNames_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("device");

    // The rows expect Com1 to Com8, in any letter case, to map to /dev/ttyS0 to /dev/ttyS7 (so
    // Com2 gives ttyS1). A /dev path is returned as given, and every other name gives an empty
    // string.
    QTest::newRow("Com2") << "Com2" << "/dev/ttyS1";
    QTest::newRow("upper case COM8") << "COM8" << "/dev/ttyS7";
    QTest::newRow("lower case com5") << "com5" << "/dev/ttyS4";
    QTest::newRow("a device path stays") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("Com0 is no port") << "Com0" << "";
    QTest::newRow("Com9 is beyond the eight offered") << "Com9" << "";
    QTest::newRow("Com10") << "Com10" << "";
    QTest::newRow("a bare device name") << "ttyS1" << "";
}

void TstCableTest::portNames()
{
    QFETCH(QString, port);
    QFETCH(QString, device);
    QCOMPARE(devicePathFor(port), device);
}

void TstCableTest::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    // The error text must contain errorPart. The pulse columns are checked only on rows that are
    // accepted.
    QTest::addColumn<QString>("errorPart"); // empty: accepted
    QTest::addColumn<QString>("pulseLine");
    QTest::addColumn<bool>("pulseLevel");

    QTest::newRow("port only") << QStringList{"Com3"} << "" << "" << false;
    // German and English option names are both accepted, and the port may come before or after the
    // options. The line name is expected back in upper case ("rts" gives "RTS"), and the levels
    // "an" and "off" map to true and false.
    QTest::newRow("German pulse options") << QStringList{"Com3", "--puls", "rts", "--pegel", "an", "--sekunden", "5"}
                                          << "" << "RTS" << true;
    QTest::newRow("English pulse options")
        << QStringList{"--pulse", "DTR", "--level", "off", "--seconds", "3", "/dev/ttyUSB1"} << "" << "DTR" << false;
    // Rejected rows: --puls, --pegel and --sekunden must come together, the pulse line must be RTS
    // or DTR, seconds must be 1 to 600, there must be exactly one valid port, idle levels must be
    // 1 or 2, and options must be known and have a value.
    QTest::newRow("pulse without its length") << QStringList{"Com3", "--puls", "rts", "--pegel", "an"}
                                              << "alle drei" << "" << false;
    QTest::newRow("level without a pulse") << QStringList{"Com3", "--pegel", "an"} << "gehören zu --puls" << ""
                                           << false;
    QTest::newRow("pulse on another line") << QStringList{"Com3", "--puls", "cts", "--pegel", "an", "--sekunden", "1"}
                                           << "rts oder dtr" << "" << false;
    QTest::newRow("pulse of 0 s") << QStringList{"Com3", "--puls", "rts", "--pegel", "an", "--sekunden", "0"}
                                  << "1 bis 600" << "" << false;
    QTest::newRow("no port") << QStringList{"--anzahl", "3"} << "Welcher Anschluss" << "" << false;
    QTest::newRow("two ports") << QStringList{"Com2", "Com3"} << "Nur ein Anschluss" << "" << false;
    QTest::newRow("Com9") << QStringList{"Com9"} << "kein Anschluss" << "" << false;
    QTest::newRow("idle levels of mode 3") << QStringList{"Com2", "--ruhepegel", "3"} << "1 bis 2" << "" << false;
    QTest::newRow("an option missing its value") << QStringList{"Com2", "--anzahl"} << "braucht einen Wert" << ""
                                                 << false;
    QTest::newRow("an unknown option") << QStringList{"Com2", "--yes"} << "Unbekannte Option" << "" << false;
}

void TstCableTest::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, errorPart);
    QFETCH(QString, pulseLine);
    QFETCH(bool, pulseLevel);

    QString error;
    // Failure is reported only through the error out-parameter. On error the returned Options are
    // not checked.
    const Options o = parseOptions(args, error);
    if (errorPart.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(o.pulseLine, pulseLine);
        QCOMPARE(o.pulseLevel, pulseLevel);
    } else {
        QVERIFY2(error.contains(errorPart), qPrintable(error));
    }
}

// Builds a main that runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstCableTest)
#include "tst_cabletest.moc"
