// The monitor run on settings no configuration program writes: extreme values
// in every field and whole files of garbage. It must keep to its safety rules:
// never a crash, no shutdown signal without a counted condition, never a
// mains failure that is ignored for good, and it never writes ZOZE.INI.
#include "monitorfixture.h"
#include "settingsfile.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What a scripted run with both timers showed.
struct RunResult {
    int signalTick = 0; // 0: never raised
    int ticks = 0;
    bool countedBeforeSignal = false; // a condition was shown in the signal tick
    QStringList outputsAfterIdle;     // output changes after the idle levels
};

// '.' well, 'M' mains failure, 'L' low capacity, 'B' both, 'U' unplugged,
// 'X' status read fails; one tmrSek and one tmrMeldung tick per character.
RunResult runScript(Monitor& m, const QString& script)
{
    RunResult r;
    // Entries logged before the run are the idle levels set when the port opened; only the changes
    // after them are returned.
    const int idleOutputs = int(m.port.outputLog.size());
    for (QChar c : expandScript(script)) {
        m.setUps(c);
        // The run stops at the first tick where sek() returns false; ticks counts only the seconds
        // that were completed.
        if (!m.sek())
            break;
        ++r.ticks;
        // The shutdown signal is seen as tmrSek stopping. For example, with the default mains
        // delay of 60 and the script "M70", signalTick is 60.
        if (!m.form->tmrSek.isActive() && r.signalTick == 0) {
            r.signalTick = r.ticks;
            // Read in the tick where the signal came, so a signal with neither box ticked shows up
            // as false.
            r.countedBeforeSignal = m.form->chkNetz->isChecked() || m.form->chkBatt->isChecked();
        }
        m.meldung();
    }
    r.outputsAfterIdle = m.port.outputLog.mid(idleOutputs);
    return r;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so a missing file and an empty one compare
    // equal.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A monitor over fakes whose program folder holds exactly these bytes.
struct RawMonitor : MonitorFakes {
    explicit RawMonitor(const QByteArray& bytes)
    {
        // The file is written before Form1 is created, so the form sees these bytes from its
        // start. If the open fails, no file is written at all.
        QFile f(dir.filePath(QStringLiteral("ZOZE.INI")));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        f.close();
        form = std::make_unique<Form1>(platform(dir.path()));
    }
    // dir is declared before form, so form is destroyed first and the temporary folder is removed
    // only after the form is gone.
    QTemporaryDir dir;
    std::unique_ptr<Form1> form;
};

} // namespace

class TstRobustMonitor : public QObject {
    Q_OBJECT

private slots:
    // Some tests change the current directory; cleanup restores it even after a failed row, so
    // later tests start in the same place.
    void init() { m_cwd = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(m_cwd); }

    void outOfRangeSettings_data();
    void outOfRangeSettings();
    void extremeValueInEveryField_data();
    void extremeValueInEveryField();
    void garbageSettingsFile_data();
    void garbageSettingsFile();
    void unusableSettingsFileAtStart_data();
    void unusableSettingsFileAtStart();

private:
    QString m_cwd;
};

void TstRobustMonitor::outOfRangeSettings_data()
{
    QTest::addColumn<QString>("settings"); // over mode 1, delays 60/20, both evaluated, shutdown on, pulse 5
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("signalTick");
    QTest::addColumn<int>("pulseMs"); // tmrShutdown after the signal; 0: not running
    QTest::addColumn<int>("programStarts");

    const QString failing = QStringLiteral("M70 B30 U30 X30");
    // failing puts every bad line state on the lines for 30 seconds or more. Rows that use it
    // expect no signal, no output change and no program start.
    QTest::newRow("mode 7 evaluates nothing, whatever the lines do") << "intBetrieb=7" << failing << "COM2" << 0 << 0
                                                                      << 0;
    QTest::newRow("mode -1 evaluates nothing") << "intBetrieb=-1" << failing << "COM2" << 0 << 0 << 0;
    QTest::newRow("mode 32767 evaluates nothing") << "intBetrieb=32767" << failing << "COM2" << 0 << 0 << 0;
    // Port numbers out of range still open a single-digit COM port; each of these rows fixes which
    // one.
    QTest::newRow("intCom 12 opens COM2 and monitors") << "intCom=12" << "M70" << "COM2" << 60 << 5000 << 0;
    QTest::newRow("intCom -3 opens COM3 and monitors") << "intCom=-3" << "M70" << "COM3" << 60 << 5000 << 0;
    QTest::newRow("intCom -32768 opens COM8") << "intCom=-32768" << "M70" << "COM8" << 60 << 5000 << 0;
    QTest::newRow("intCom 32767 opens COM7") << "intCom=32767" << "M70" << "COM7" << 60 << 5000 << 0;
    QTest::newRow("intShut_Puls 40 gives a 40 s pulse") << "intNetz_verz=3 intShut_Puls=40" << "M5" << "COM2" << 3
                                                        << 40000 << 0;
    // 33 seconds are 33000 ms, more than a signed 16-bit number can hold. The row requires the
    // full 33000 rather than a wrapped negative interval.
    QTest::newRow("intShut_Puls 33 does not wrap to a negative interval")
        << "intNetz_verz=3 intShut_Puls=33" << "M5" << "COM2" << 3 << 33000 << 0;
    // A negative pulse leaves tmrShutdown stopped (pulseMs 0), even though the signal is still
    // raised at tick 3.
    QTest::newRow("intShut_Puls -1 never fires") << "intNetz_verz=3 intShut_Puls=-1" << "M5" << "COM2" << 3 << 0 << 0;
    QTest::newRow("intShut_Puls -32768 never fires")
        << "intNetz_verz=3 intShut_Puls=-32768" << "M5" << "COM2" << 3 << 0 << 0;
    // Thirty well ticks pass without a signal; the first failure tick, 31, raises it at once.
    QTest::newRow("mains delay -32768: no signal while all is well, then at the first failed second")
        << "intNetz_verz=-32768" << ".30 M" << "COM2" << 31 << 5000 << 0;
    QTest::newRow("low delay 0 with only low capacity evaluated: nothing while all is well")
        << "intBatt_verz=0 intNetz=0" << ".30 L" << "COM2" << 31 << 5000 << 0;
    // The signal comes in tick 6, the first tick that shows both conditions after five ticks of
    // mains failure.
    QTest::newRow("low delay -5 during a mains failure: signal in that second")
        << "intBatt_verz=-5" << "M5 B" << "COM2" << 6 << 5000 << 0;
    // Five well ticks, then ten failure ticks for the raised delay of 10, give tick 15.
    QTest::newRow("mode 2 raises a mains delay of -32768 to 10")
        << "intBetrieb=2 intNetz_verz=-32768" << ".5 M20" << "COM2" << 15 << 5000 << 0;
    // 200 failure ticks are far below 32767, so no signal may come. A countdown that wrapped to a
    // negative value would raise one.
    QTest::newRow("mains delay 32767 counts down without wrapping")
        << "intNetz_verz=32767" << "M200" << "COM2" << 0 << 0 << 0;
    QTest::newRow("intNetz 2 and intBatt -1 evaluate nothing") << "intNetz=2 intBatt=-1" << failing << "COM2" << 0
                                                                << 0 << 0;
    QTest::newRow("intShutdown -1 counts nothing") << "intShutdown=-1" << failing << "COM2" << 0 << 0 << 0;
    // With a delay of -32768 the program starts exactly once during 70 failure ticks; with 32767
    // it never falls due.
    QTest::newRow("program delay -32768 starts the program once, without wrapping")
        << "intNetz_Datei=1 intStart_Netz_Prg=-32768" << "M70" << "COM2" << 60 << 5000 << 1;
    QTest::newRow("program delay 32767 never falls due within the run")
        << "intNetz_Datei=1 intStart_Netz_Prg=32767" << "M70" << "COM2" << 60 << 5000 << 0;
}

void TstRobustMonitor::outOfRangeSettings()
{
    QFETCH(QString, settings);
    QFETCH(QString, script);
    QFETCH(QString, port);
    QFETCH(int, signalTick);
    QFETCH(int, pulseMs);
    QFETCH(int, programStarts);

    Monitor m(settings);
    // Snapshot of the settings file taken before any timer runs, compared at the end to prove the
    // monitor never writes it.
    const QByteArray fileBefore = readFile(m.dir.filePath(QStringLiteral("ZOZE.INI")));
    // The port-open timer slot is called directly; after a successful open, tmrSek must be
    // running.
    m.form->tmrOPENCOM_Timer();
    QCOMPARE(m.port.openedNames, QStringList{port});
    QVERIFY(m.form->tmrSek.isActive());

    const RunResult r = runScript(m, script);
    QCOMPARE(r.signalTick, signalTick);
    if (signalTick) {
        QVERIFY2(r.countedBeforeSignal, "the signal was raised without a condition present");
        // Exactly one output change after the idle levels: the signal itself, with no switching
        // back and forth.
        QCOMPARE(r.outputsAfterIdle.size(), 1);
    } else {
        QVERIFY2(r.outputsAfterIdle.isEmpty(), qPrintable(r.outputsAfterIdle.join(' ')));
    }
    // tmrShutdown runs exactly when a pulse is expected; firing it by hand must call shutdown
    // once.
    QCOMPARE(m.form->tmrShutdown.isActive(), pulseMs > 0);
    if (pulseMs > 0) {
        QCOMPARE(m.form->tmrShutdown.interval(), pulseMs);
        m.form->tmrShutdown_Timer();
        QCOMPARE(m.shutdown.calls, QStringList{QStringLiteral("shutdown")});
    }
    QCOMPARE(int(m.launcher.starts.size()), programStarts);
    QCOMPARE(readFile(m.dir.filePath(QStringLiteral("ZOZE.INI"))), fileBefore);
}

void TstRobustMonitor::extremeValueInEveryField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("value");

    const char* fields[] = {"intNetz_verz",  "intBatt_verz",      "intNetz",          "intBatt",
                            "intShutdown",   "intN_Meldung",      "intB_Meldung",     "intHintergrund",
                            "intCom",        "intSignal",         "intNetz_Datei",    "intStart_Netz_Prg",
                            "intBatt_Datei", "intBatt_Netz_Datei", "intStart_Batt_Prg", "intAuto_Verk",
                            "intForce_Shut", "intInvert_Shut",    "intShut_Puls",     "intBetrieb"};
    // 20 fields times 6 values give 120 rows. The values cover both ends of int16, -1, 0, 2 (just
    // past the 0/1 flags) and 7.
    for (const char* f : fields)
        for (int v : {-32768, -1, 0, 2, 7, 32767})
            QTest::addRow("%s = %d", f, v) << QString::fromLatin1(f) << v;
}

void TstRobustMonitor::extremeValueInEveryField()
{
    QFETCH(QString, field);
    QFETCH(int, value);

    // Programs on, so that their countdowns run too.
    Monitor m(QStringLiteral("intNetz_Datei=1 intStart_Netz_Prg=3 intBatt_Datei=1 intStart_Batt_Prg=2 intSignal=1 ") +
              field + QLatin1Char('=') + QString::number(value));
    // The expectations below read the form's own copies of the settings, so they follow whatever
    // the form made of the extreme value when it loaded.
    Form1& f = *m.form;
    m.form->tmrOPENCOM_Timer();
    // Whatever intCom holds, exactly one port with a single digit is opened.
    QVERIFY(QRegularExpression(QStringLiteral("^COM\\d$")).match(m.port.openedNames.value(0)).hasMatch());

    // All well for a while: whatever the values, nothing may be signalled.
    RunResult quiet = runScript(m, QStringLiteral(".40"));
    // Forty well seconds with both programs configured: no signal, no program start, no shutdown.
    QCOMPARE(quiet.signalTick, 0);
    QVERIFY(m.launcher.starts.empty());
    QVERIFY(m.shutdown.calls.isEmpty());

    // A mains failure that lasts: signalled within the effective delay whenever
    // the settings ask for mains-failure shutdowns at all.
    const bool shouldSignal = (f.intBetrieb == 1 || f.intBetrieb == 2) && f.intNetz == 1 &&
                              (f.intBatt == 0 || f.intBatt == 1) && f.intShutdown == 1;
    // A delay of 0 or less counts as 1 second; for example -32768 gives 1.
    const int delay = qMax<int>(1, f.intNetz_verz);
    // delay + 5 failure seconds, capped at 705, so a delay of 32767 still gives a short run. For
    // delays above 700 the run only shows that the monitor keeps working.
    const RunResult failing = runScript(m, QStringLiteral("M") + QString::number(qMin(delay, 700) + 5));
    // The signal must come no later than the tick at which the effective delay has run out, and
    // with a condition shown.
    if (shouldSignal && delay <= 700) {
        QVERIFY2(failing.signalTick > 0 && failing.signalTick <= delay,
                 qPrintable(QStringLiteral("signal at tick %1, delay %2").arg(failing.signalTick).arg(delay)));
        QVERIFY(failing.countedBeforeSignal);
    }
    if (!shouldSignal)
        QCOMPARE(failing.signalTick, 0);
    // Two programs are configured, so each may start at most once.
    QVERIFY(m.launcher.starts.size() <= 2);

    // Every other line state, for good measure; the monitor stays in one piece.
    runScript(m, QStringLiteral("B10 U10 X10 L10 .10"));
    // A running pulse is fired so that a delayed shutdown is counted too; at most one shutdown
    // call may follow.
    if (f.tmrShutdown.isActive())
        f.tmrShutdown_Timer();
    QVERIFY(m.shutdown.calls.size() <= 1);
    f.close();
    // close() closes the port exactly once, whatever the settings were.
    QCOMPARE(m.port.closeCount, 1);
}

void TstRobustMonitor::garbageSettingsFile_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Every length word reads 0xFFFF: each integer becomes -1 and each string claims 65535 bytes.
    QTest::newRow("3072 bytes of 0xFF") << QByteArray(3072, char(0xFF));
    // Every word reads 0x8080, which is -32640 as an integer and a string length of 32896.
    QTest::newRow("3072 bytes of 0x80") << QByteArray(3072, char(0x80));
    // Every word reads 0x7F7F, which is 32639 as an integer and as a string length.
    QTest::newRow("3072 bytes of 0x7F") << QByteArray(3072, char(0x7F));
    QTest::newRow("one byte") << QByteArray(1, char(0x02));
    // 30 bytes repeated 60 times give 1800 bytes of text, shorter than the 3072 bytes of a full
    // record set.
    QTest::newRow("a text file") << QByteArray("[Settings]\r\nCom=2\r\nBetrieb=1\r\n").repeated(60);
    // A fixed seed gives the same eight files on every run, each between 0 and 3999 bytes long.
    QRandomGenerator gen(20260);
    for (int i = 0; i < 8; ++i) {
        QByteArray b(int(gen.bounded(0, 4000)), '\0');
        for (auto& c : b)
            c = char(gen.bounded(256));
        QTest::addRow("random bytes %d (%d bytes)", i, int(b.size())) << b;
    }
}

void TstRobustMonitor::garbageSettingsFile()
{
    QFETCH(QByteArray, bytes);

    RawMonitor m(bytes);
    Form1& f = *m.form;
    // Garbage must not lead to a message box at load, and no string may come out longer than the
    // 126 bytes a record holds.
    f.Form_Load();
    QVERIFY(m.boxes.shown.empty());
    for (const QString* s : {&f.strNetz_Path, &f.strNetz_File, &f.strBatt_Path, &f.strBatt_File})
        QVERIFY(s->size() <= 126);

    f.tmrOPENCOM_Timer();
    QVERIFY(QRegularExpression(QStringLiteral("^COM\\d$")).match(m.port.openedNames.value(0)).hasMatch());
    // The same sequence of line states as above, with notices and prompts.
    for (const char state : QByteArray("...MMMBBBUUUXXXLLL...")) {
        const bool mode2 = f.intBetrieb == 2;
        const bool mains = state == 'M' || state == 'B' || state == 'U';
        const bool low = state == 'L' || state == 'B' || state == 'U';
        m.port.failStatusRead = state == 'X';
        // The levels depend on the mode the garbage produced. Mode 2 sets the first line for a
        // mains failure and the second for low capacity; other modes get both levels inverted and
        // swapped.
        m.port.setLines(mode2 ? mains : !low, mode2 ? low : !mains);
        // The timers are fired only when running, since garbage settings may have stopped them or
        // never started them.
        if (f.tmrSek.isActive())
            f.tmrSek_Timer();
        if (f.tmrMeldung.isActive())
            f.tmrMeldung_Timer();
    }
    if (f.tmrShutdown.isActive())
        f.tmrShutdown_Timer();
    // The monitor only ever reads its settings.
    QCOMPARE(readFile(m.dir.filePath(QStringLiteral("ZOZE.INI"))), bytes);
    // Closing must also work after a run on garbage.
    f.close();
}

void TstRobustMonitor::unusableSettingsFileAtStart_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("messagePart");

    QTest::newRow("ZOZE.INI replaced by a folder") << "folder" << "Einstellungsdatei";
    QTest::newRow("program folder vanished") << "vanished" << "Programmordner";
}

void TstRobustMonitor::unusableSettingsFileAtStart()
{
    QFETCH(QString, problem);
    QFETCH(QString, messagePart);

    // The test works from an empty temporary folder, so a ZOZE.INI written to the working
    // directory instead of the program folder would show up at the end.
    QTemporaryDir cwd; // where a stray ZOZE.INI would land
    QVERIFY(QDir::setCurrent(cwd.path()));
    // 3072 zero bytes are a complete file that the row then breaks.
    RawMonitor m(QByteArray(3072, '\0'));
    const QString file = m.dir.filePath(QStringLiteral("ZOZE.INI"));
    if (problem == QLatin1String("folder")) {
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkdir(file));
    } else {
        // remove() deletes the program folder itself, so the form's folder no longer exists.
        QVERIFY(m.dir.remove());
    }
    // Every one of the five opens fails.
    m.port.openAnswers = {false, false, false, false, false};
    bool unloaded = false;
    QObject::connect(m.form.get(), &Form1::unloaded, [&] { unloaded = true; });

    m.form->Form_Load();
    // Exactly one message at load: it names the problem and carries the title kal_con.
    QCOMPARE(int(m.boxes.shown.size()), 1);
    QVERIFY2(m.boxes.shown[0].text.contains(messagePart), qPrintable(m.boxes.shown[0].text));
    QCOMPARE(m.boxes.shown[0].title, QStringLiteral("kal_con"));

    // It then carries on with empty settings: port COM0, and after five
    // attempts the port error ends it.
    for (int i = 0; i < 5 && !unloaded; ++i)
        m.form->tmrOPENCOM_Timer();
    // Empty settings hold 0 for the port, which opens COM0.
    QCOMPARE(m.port.openedNames.value(0), QStringLiteral("COM0"));
    // The second box shown is the port error that ends the monitor.
    QCOMPARE(m.boxes.texts().value(1), QStringLiteral("COM Interface Error"));
    QVERIFY(unloaded);
    // The failed load created no settings file in the working directory.
    QVERIFY(!QFileInfo::exists(cwd.filePath(QStringLiteral("ZOZE.INI"))));
    if (problem == QLatin1String("folder"))
        QVERIFY(QFileInfo(file).isDir());
}

QTEST_MAIN(TstRobustMonitor)
#include "tst_robust_monitor.moc"
