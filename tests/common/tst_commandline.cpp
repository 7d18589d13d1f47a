// The command lines of kal_con and kal_ini: argv in, what the program does out.
#include "commandline.h"
#include "programcommandlines.h"
#include "version.h"

#include <QTest>

// Table-driven checks of kal::parseCommandLine for both programs, plus a layout check of the
// generated help text.
class TstCommandLine : public QObject {
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
    void helpFitsATerminal_data();
    void helpFitsATerminal();
};

namespace {

// Any name other than "kal_con" selects the kal_ini rules, so a misspelt program column quietly
// tests kal_ini.
kal::CommandLineRules specOf(const QString& program)
{
    return program == QLatin1String("kal_con") ? kal::monitorCommandLine() : kal::configCommandLine();
}

} // namespace

// endNow and exitCode say whether the program ends right after parsing and with what code. outHas
// lists fragments that must each appear in standard output. errLines is the exact standard error,
// one entry per line. minimized says whether the minimize option counts as set.
void TstCommandLine::outcome_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("endNow");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outHas");
    QTest::addColumn<QStringList>("errLines");
    QTest::addColumn<bool>("minimized");

    const QString con = QStringLiteral("kal_con");
    const QString ini = QStringLiteral("kal_ini");
    // conRuns and conHelp follow every kal_con complaint, because kal_con keeps running after a
    // bad command line while kal_ini ends with 2.
    const QString conRuns = QStringLiteral("kal_con: startet trotzdem, damit der Rechner geschützt bleibt.");
    const QString conHelp = QStringLiteral("Hilfe: kal_con --help");
    const QString iniHelp = QStringLiteral("Hilfe: kal_ini --help");
    // %1 is filled with the program name in each row, so one template serves both programs.
    const QString version = QStringLiteral("%1 ") + QString::fromUtf8(kal::kVersionString) +
                            QStringLiteral("\nRUDUzezava – Shutdown-Software für DC-USV\n");

    QTest::newRow("kal_con alone runs with a normal window")
        << con << QStringList{} << false << 0 << QStringList{} << QStringList{} << false;
    QTest::newRow("kal_con --minimiert runs minimized")
        << con << QStringList{"--minimiert"} << false << 0 << QStringList{} << QStringList{} << true;
    // With one dash, the whole word is read as the long option and not as a group of single
    // letters.
    QTest::newRow("one dash reads the whole word: -minimiert")
        << con << QStringList{"-minimiert"} << false << 0 << QStringList{} << QStringList{} << true;
    QTest::newRow("kal_con --help answers in German and ends with 0")
        << con << QStringList{"--help"} << true << 0
        << QStringList{"Aufruf: kal_con [Optionen]\n", "\nOptionen:\n",
                       "  --minimiert    Startet mit minimiertem"}
        << QStringList{} << false;
    QTest::newRow("-h is --help") << con << QStringList{"-h"} << true << 0 << QStringList{"Aufruf: kal_con"}
                                  << QStringList{} << false;
    // Help ends the program with 0 before anything is reported: err stays empty although an
    // unknown option comes first, and minimized is false.
    QTest::newRow("help wins over an unknown option and --minimiert")
        << con << QStringList{"--minimiert", "--gibtsnicht", "--help"} << true << 0
        << QStringList{"Aufruf: kal_con"} << QStringList{} << false;
    QTest::newRow("kal_con --version: program, project version, product")
        << con << QStringList{"--version"} << true << 0 << QStringList{version.arg(con)} << QStringList{}
        << false;
    // This row uses kal_ini to show that the version shortcut is shared by both programs.
    QTest::newRow("-v is --version") << ini << QStringList{"-v"} << true << 0 << QStringList{version.arg(ini)}
                                     << QStringList{} << false;
    QTest::newRow("kal_con reports an unknown option and runs")
        << con << QStringList{"--gibtsnicht"} << false << 0 << QStringList{}
        << QStringList{"kal_con: Unbekannte Option „--gibtsnicht“.", conRuns, conHelp} << false;
    QTest::newRow("kal_con keeps --minimiert beside an unknown option")
        << con << QStringList{"--gibtsnicht", "--minimiert"} << false << 0 << QStringList{}
        << QStringList{"kal_con: Unbekannte Option „--gibtsnicht“.", conRuns, conHelp} << true;
    // This is the counterpart to -minimiert: "-hv" is not read as -h plus -v, so neither help nor
    // version is triggered.
    QTest::newRow("short options are not split: -hv is one unknown option")
        << con << QStringList{"-hv"} << false << 0 << QStringList{}
        << QStringList{"kal_con: Unbekannte Option „-hv“.", conRuns, conHelp} << false;
    QTest::newRow("kal_con reports a stray argument and runs")
        << con << QStringList{"COM3"} << false << 0 << QStringList{}
        << QStringList{"kal_con: Unerwartetes Argument „COM3“.", conRuns, conHelp} << false;
    // The value is reported as an error, yet the option itself still counts as set, so the window
    // starts minimized.
    QTest::newRow("a value on an option is reported, the option still counts")
        << con << QStringList{"--minimiert=ja"} << false << 0 << QStringList{}
        << QStringList{"kal_con: Die Option „--minimiert“ erwartet keinen Wert.", conRuns, conHelp} << true;
    QTest::newRow("kal_ini alone runs")
        << ini << QStringList{} << false << 0 << QStringList{} << QStringList{} << false;
    QTest::newRow("kal_ini --help tells how it restarts the monitor")
        << ini << QStringList{"--help"} << true << 0
        << QStringList{"Aufruf: kal_ini [Optionen]\n", "\n--minimiert (minimiertes Fenster"} << QStringList{}
        << false;
    // kal_con's option is unknown to kal_ini, and there any unknown option ends the program with
    // exit code 2 instead of letting it run on.
    QTest::newRow("kal_ini refuses the monitor's option with exit code 2")
        << ini << QStringList{"--minimiert"} << true << 2 << QStringList{}
        << QStringList{"kal_ini: Unbekannte Option „--minimiert“.", iniHelp} << false;
    // Every problem gets its own line, in argument order, and the single help hint comes last.
    QTest::newRow("kal_ini names every unknown option and stray argument")
        << ini << QStringList{"--a", "-b", "datei"} << true << 2 << QStringList{}
        << QStringList{"kal_ini: Unbekannte Option „--a“.", "kal_ini: Unbekannte Option „-b“.",
                       "kal_ini: Unerwartetes Argument „datei“.", iniHelp}
        << false;
    // "--" ends option parsing, so everything after it is a plain argument, which kal_ini refuses.
    QTest::newRow("after -- even --help is an argument")
        << ini << QStringList{"--", "--help"} << true << 2 << QStringList{}
        << QStringList{"kal_ini: Unerwartetes Argument „--help“.", iniHelp} << false;
    // An empty string is still counted as an argument, and it is quoted as an empty pair of
    // quotation marks.
    QTest::newRow("an empty argument is an argument")
        << ini << QStringList{""} << true << 2 << QStringList{}
        << QStringList{"kal_ini: Unerwartetes Argument „“.", iniHelp} << false;
}

void TstCommandLine::outcome()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, endNow);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outHas);
    QFETCH(QStringList, errLines);
    QFETCH(bool, minimized);

    // The program name goes first, as argv[0] would, and the test arguments follow it.
    const kal::CommandLine call = kal::parseCommandLine(specOf(program), QStringList{program} + args);
    QCOMPARE(call.endNow, endNow);
    // exitCode is checked only when the program ends. For runs that continue, the column is
    // ignored.
    if (endNow)
        QCOMPARE(call.exitCode, exitCode);
    for (const QString& part : outHas)
        QVERIFY2(call.out.contains(part), qPrintable(call.out));
    // An empty outHas requires standard output to be completely empty, not just free of some
    // particular text.
    if (outHas.isEmpty())
        QCOMPARE(call.out, QString());
    // Each expected error line ends with a newline, the last one included. No lines means an empty
    // string.
    QCOMPARE(call.err, errLines.isEmpty() ? QString() : errLines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QCOMPARE(call.isSet(QString::fromLatin1(kal::kMinimizedOption)), minimized);
}

void TstCommandLine::helpFitsATerminal_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("kal_con") << "kal_con";
    QTest::newRow("kal_ini") << "kal_ini";
}

// Every option listed, no English left from Qt, nothing wider than 79 columns.
void TstCommandLine::helpFitsATerminal()
{
    QFETCH(QString, program);
    const kal::CommandLineRules rules = specOf(program);
    const QString help = kal::helpText(rules);
    // Each line is checked on its own, so a failure prints the line that is too wide.
    for (const QString& line : help.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 79, qPrintable(line));
    // These are words from QCommandLineParser's built-in English help, and none of them may appear
    // in the German text.
    for (const char* english : {"Usage", "Options", "Displays", "help on"})
        QVERIFY2(!help.contains(QLatin1String(english)), english);
    QVERIFY(help.contains(QLatin1String("\n  -h, --help     Zeigt diese Hilfe an")));
    QVERIFY(help.contains(QLatin1String("\n  -v, --version  Zeigt die Version an")));
    // Every option of the rules must be listed by its first name after a newline, two spaces and
    // two dashes.
    for (const QCommandLineOption& o : rules.options)
        QVERIFY(help.contains(QLatin1String("\n  --") + o.names().constFirst()));
}

// A GUI-less main is enough because parsing and help text need no widgets.
QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_commandline.moc"
