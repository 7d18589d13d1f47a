/*
 * Checks the monitor from loading up to the open port, and at closing. It covers how settings are
 * bounded, which lines idle at which level, how the port name and open attempts behave, what
 * happens when settings cannot be read, and the form's controls. Loading only starts tmrOPENCOM. A
 * successful open sets the idle outputs and starts tmrSek and tmrMeldung. Failed opens retry, and
 * the fifth failure ends the program. Boxes, events and the port go to fakes so each step can be
 * checked.
 */
#include "monitorfixture.h"
#include "versionlabel.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

class TestMonitorStartup : public QObject {
    Q_OBJECT
private slots:
    void startup_data();
    void startup();
    void portName_data();
    void portName();
    void portOpensOnThirdAttempt();
    void fiveFailuresEndTheProgram();
    void unreadableSettingsAreReported();
    void closedWhileTheStartUpBoxIsOpenStartsNothing();
    void controls_data();
    void controls();
    void indicatorsIgnoreTheUser();
    void paintShowsDelaysAndVersion();
    void closingTheFormClosesThePort();
};

// The defaults are 60 s for mains, 20 s for low capacity and a 5 s pulse, and intRestzeit always
// starts at the mains delay.
void TestMonitorStartup::startup_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("netzVerz");
    QTest::addColumn<int>("battVerz");
    QTest::addColumn<int>("shutdownInterval");
    QTest::addColumn<bool>("showsWindow");
    QTest::addColumn<QStringList>("idleOutputs");

    const QStringList mode1{"BREAK=0", "RTS=0", "DTR=1"};
    const QStringList mode2{"BREAK=0", "RTS=1", "DTR=1"};

    // Mode 2 raises any delay under 10 to 10, mode 1 raises any delay under 1 to 1, and mode 0
    // leaves a delay of 5 as it is.
    QTest::newRow("mode 2 raises a delay of 5 and one of 0 to 10")
        << "intBetrieb=2 intNetz_verz=5 intBatt_verz=0" << 10 << 10 << 5000 << true << mode2;
    QTest::newRow("mode 2 keeps delays of 10 and more")
        << "intBetrieb=2 intNetz_verz=600 intBatt_verz=10" << 600 << 10 << 5000 << true << mode2;
    QTest::newRow("mode 1 keeps a delay of 5") << "intNetz_verz=5 intBatt_verz=3" << 5 << 3 << 5000 << true << mode1;
    QTest::newRow("mode 1 raises a delay of 0 to 1 s") << "intNetz_verz=0 intBatt_verz=-4" << 1 << 1 << 5000 << true
                                                       << mode1;
    // Inversion flips RTS in mode 1 and DTR in mode 2, and any nonzero value inverts.
    QTest::newRow("mode 1 inverted: RTS idles on")
        << "intInvert_Shut=1" << 60 << 20 << 5000 << true << QStringList{"BREAK=0", "RTS=1", "DTR=1"};
    QTest::newRow("mode 1: any inversion other than 0 counts")
        << "intInvert_Shut=2" << 60 << 20 << 5000 << true << QStringList{"BREAK=0", "RTS=1", "DTR=1"};
    QTest::newRow("mode 2 inverted: DTR idles off")
        << "intBetrieb=2 intInvert_Shut=1" << 60 << 20 << 5000 << true << QStringList{"BREAK=0", "RTS=1", "DTR=0"};
    QTest::newRow("mode 0 touches no output and keeps the delays")
        << "intBetrieb=0 intNetz_verz=5" << 5 << 20 << 5000 << true << QStringList{};
    QTest::newRow("pulse of 30 s") << "intShut_Puls=30" << 60 << 20 << 30000 << true << mode1;
    // 33 s is 33000 ms, above 32767, and must arrive as 33000. Pulses of zero or below give an
    // interval of 0.
    QTest::newRow("pulse of 33 s does not overflow") << "intShut_Puls=33" << 60 << 20 << 33000 << true << mode1;
    QTest::newRow("pulse of 32767 s") << "intShut_Puls=32767" << 60 << 20 << 32767000 << true << mode1;
    QTest::newRow("pulse of 0") << "intShut_Puls=0" << 60 << 20 << 0 << true << mode1;
    QTest::newRow("negative pulse") << "intShut_Puls=-5" << 60 << 20 << 0 << true << mode1;
    QTest::newRow("intHintergrund 1 hides the window") << "intHintergrund=1" << 60 << 20 << 5000 << false << mode1;
    QTest::newRow("intHintergrund 2 leaves it visible") << "intHintergrund=2" << 60 << 20 << 5000 << true << mode1;
}

void TestMonitorStartup::startup()
{
    QFETCH(QString, settings);
    QFETCH(int, netzVerz);
    QFETCH(int, battVerz);
    QFETCH(int, shutdownInterval);
    QFETCH(bool, showsWindow);
    QFETCH(QStringList, idleOutputs);

    Monitor m(settings);
    Form1& f = *m.form;
    QCOMPARE(int(f.intNetz_verz), netzVerz);
    QCOMPARE(int(f.intBatt_verz), battVerz);
    QCOMPARE(int(f.intRestzeit), netzVerz);
    QCOMPARE(f.tmrShutdown.interval(), shutdownInterval);
    QCOMPARE(f.showsWindow(), showsWindow);

    // Only the port timer runs after loading, first attempt after 100 ms.
    QVERIFY(f.tmrOPENCOM.isActive());
    QCOMPARE(f.tmrOPENCOM.interval(), 100);
    QVERIFY(!f.tmrSek.isActive());
    QVERIFY(!f.tmrMeldung.isActive());
    QVERIFY(!f.tmrShutdown.isActive());
    QVERIFY(m.port.outputLog.isEmpty());

    // Opening the port sets BREAK, RTS and DTR to their idle levels in that order, and replaces
    // tmrOPENCOM with the 1000 ms and 500 ms timers.
    m.openPort();
    QCOMPARE(m.port.outputLog, idleOutputs);
    QVERIFY(!f.tmrOPENCOM.isActive());
    QCOMPARE(f.tmrSek.interval(), 1000);
    QCOMPARE(f.tmrMeldung.interval(), 500);
    QVERIFY(f.tmrSek.isActive());
    QVERIFY(f.tmrMeldung.isActive());
    QVERIFY(!f.tmrShutdown.isActive());
    // Counting timers must keep their schedule.
    QCOMPARE(f.tmrSek.timerType(), Qt::PreciseTimer);
    QCOMPARE(f.tmrShutdown.timerType(), Qt::PreciseTimer);
    QVERIFY(m.boxes.shown.empty());
}

void TestMonitorStartup::portName_data()
{
    QTest::addColumn<int>("intCom");
    QTest::addColumn<QString>("name");

    QTest::newRow("3 opens COM3") << 3 << "COM3";
    QTest::newRow("8 opens COM8") << 8 << "COM8";
    QTest::newRow("0 tries COM0") << 0 << "COM0";
    // Only the last digit of the absolute value names the port: 12 gives COM2, 10 gives COM0 and
    // -3 gives COM3.
    QTest::newRow("10 keeps only its last digit") << 10 << "COM0";
    QTest::newRow("12 keeps only its last digit") << 12 << "COM2";
    QTest::newRow("-3 loses its minus sign") << -3 << "COM3";
}

void TestMonitorStartup::portName()
{
    QFETCH(int, intCom);
    QFETCH(QString, name);

    Monitor m(QStringLiteral("intCom=%1").arg(intCom));
    // Calls the port timer's handler once directly, so exactly one open attempt is recorded.
    m.form->tmrOPENCOM_Timer();
    QCOMPARE(m.port.openedNames, QStringList{name});
}

void TestMonitorStartup::portOpensOnThirdAttempt()
{
    Monitor m;
    Form1& f = *m.form;
    m.port.openAnswers = {false, false, true};

    f.tmrOPENCOM_Timer();
    // intCom_Versuche counts failures: it reads 1 after the first failure and 2 after the success
    // at the third attempt, with retries every 500 ms on the default COM2.
    QCOMPARE(int(f.intCom_Versuche), 1);
    QVERIFY(f.tmrOPENCOM.isActive());
    QCOMPARE(f.tmrOPENCOM.interval(), 500);
    QVERIFY(!f.tmrSek.isActive());
    QVERIFY(m.port.outputLog.isEmpty());

    f.tmrOPENCOM_Timer();
    f.tmrOPENCOM_Timer();
    QCOMPARE(m.port.openedNames, QStringList({"COM2", "COM2", "COM2"}));
    QCOMPARE(int(f.intCom_Versuche), 2);
    QVERIFY(!f.tmrOPENCOM.isActive());
    QVERIFY(f.tmrSek.isActive());
    QVERIFY(f.tmrMeldung.isActive());
    // The idle outputs are set only once an open has succeeded.
    QCOMPARE(m.port.outputLog, QStringList({"BREAK=0", "RTS=0", "DTR=1"}));
    QVERIFY(m.boxes.shown.empty());
}

void TestMonitorStartup::fiveFailuresEndTheProgram()
{
    Monitor m;
    Form1& f = *m.form;
    QSignalSpy unloaded(&f, &Form1::unloaded);
    m.port.openAnswers = {false, false, false, false, false, true, true};
    // Attempts that fall due while the box is open do not run.
    m.boxes.whileOpen = [&](const QString&) {
        QVERIFY(f.tmrOPENCOM.isActive());
        f.tmrOPENCOM_Timer();
        f.tmrOPENCOM_Timer();
    };

    for (int i = 0; i < 4; ++i)
        f.tmrOPENCOM_Timer();
    QVERIFY(m.boxes.shown.empty());
    QCOMPARE(unloaded.count(), 0);

    // Four failures pass without a box. The fifth shows the error box, and the attempts the hook
    // triggers under it open no port, so five names are recorded.
    f.tmrOPENCOM_Timer();
    QCOMPARE(m.port.openedNames.size(), 5);
    QCOMPARE(m.boxes.shown.size(), size_t(1));
    QCOMPARE(m.boxes.shown[0].text, QStringLiteral("COM Interface Error"));
    QCOMPARE(m.boxes.shown[0].title, QStringLiteral("kal_con"));
    QCOMPARE(m.boxes.shown[0].style, 0);

    // After the box, the form unloads once, closes the port once and stops both timers.
    QCOMPARE(unloaded.count(), 1);
    QCOMPARE(m.port.closeCount, 1);
    QVERIFY(!f.tmrOPENCOM.isActive());
    QVERIFY(!f.tmrSek.isActive());
}

namespace {

// A monitor over fakes whose program folder does not exist, so its settings
// cannot be read; Form_Load has not run yet.
struct MonitorWithoutSettings : MonitorFakes {
    QTemporaryDir dir;
    // A folder inside a fresh temporary directory that is never created, so no settings file can
    // exist in it.
    const QString folder = dir.path() + QStringLiteral("/missing");
    Form1 f{platform(folder)};

    void load()
    {
        // Form_Load may change the working directory, so it is restored for the tests that follow.
        const QString cwd = QDir::currentPath();
        f.Form_Load();
        QDir::setCurrent(cwd);
    }
};

} // namespace

void TestMonitorStartup::unreadableSettingsAreReported()
{
    MonitorWithoutSettings m;
    m.load();

    QCOMPARE(m.boxes.shown.size(), size_t(1));
    QCOMPARE(m.boxes.shown[0].title, QStringLiteral("kal_con"));
    QVERIFY(!m.boxes.shown[0].text.isEmpty());
    // The journal says why, then what the monitor runs with.
    QCOMPARE(m.events.names(), QStringList({"settings-unreadable", "monitor-started"}));
    // The first event names ZOZE.INI in the program folder and gives a non-empty reason.
    QCOMPARE(m.events.entries[0].field("SETTINGS_FILE"), m.folder + QStringLiteral("/ZOZE.INI"));
    QVERIFY(!m.events.entries[0].field("REASON").isEmpty());
    QCOMPARE(m.events.entries[1].field("INTBETRIEB"), QStringLiteral("0"));
    // It goes on with all-zero settings, which ends at the port.
    QCOMPARE(int(m.f.intBetrieb), 0);
    QVERIFY(m.f.tmrOPENCOM.isActive());
}

void TestMonitorStartup::closedWhileTheStartUpBoxIsOpenStartsNothing()
{
    // A close request or SIGTERM closes the form while the box about the
    // settings waits; once the box is gone loading must not carry on.
    MonitorWithoutSettings m;
    QSignalSpy unloaded(&m.f, &Form1::unloaded);
    // Closing from inside the box unloads the form once. Loading must then stop, so the port timer
    // stays off, the window hidden and no port opened.
    m.boxes.whileOpen = [&](const QString&) { m.f.close(); };
    m.load();

    QCOMPARE(m.boxes.shown.size(), size_t(1));
    QCOMPARE(unloaded.count(), 1);
    QVERIFY(m.f.isUnloaded());
    QVERIFY(!m.f.tmrOPENCOM.isActive());
    QVERIFY(!m.f.isVisible());
    QVERIFY(m.port.openedNames.isEmpty());
}

void TestMonitorStartup::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("chkNetz") << "chkNetz" << "Netzausfall" << QRect(16, 0, 81, 33);
    QTest::newRow("chkBatt") << "chkBatt" << "Geringe Restkapazität" << QRect(16, 40, 89, 33);
    QTest::newRow("txtNetz_verz") << "txtNetz_verz" << "" << QRect(112, 8, 33, 19);
    QTest::newRow("txtBatt_verz") << "txtBatt_verz" << "" << QRect(112, 48, 33, 19);
    QTest::newRow("txtVerz") << "txtVerz" << "" << QRect(16, 88, 25, 19);
    QTest::newRow("Label1") << "Label1" << "Verbleibende Zeit bis zum Stoppen des Systems" << QRect(48, 88, 113, 41);
    QTest::newRow("lblVersion") << "lblVersion" << "Version:" << QRect(16, 136, 129, 17);
    QTest::newRow("Label2") << "Label2" << "Shutdown-Software für DC-USV" << QRect(0, 160, 177, 17);
}

void TestMonitorStartup::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);

    Monitor m;
    QCOMPARE(m.form->windowTitle(), QStringLiteral("RUDUzezava"));
    auto* w = m.form->findChild<QWidget*>(name);
    QVERIFY(w);
    // Each control is found by object name and checked for geometry, enabled state and text;
    // checkboxes must start unchecked.
    QCOMPARE(w->geometry(), geometry);
    QVERIFY(w->isEnabled());
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        QCOMPARE(c->text(), caption);
        QVERIFY(!c->isChecked());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(e->text(), caption);
    } else {
        QCOMPARE(qobject_cast<QLabel*>(w)->text(), caption);
    }
}

void TestMonitorStartup::indicatorsIgnoreTheUser()
{
    Monitor m;
    m.openPort();
    Form1& f = *m.form;
    m.setUps('M');
    m.sek();
    QVERIFY(f.chkNetz->isChecked());

    // A click on an indicator or typing into the countdown must not feed the
    // evaluation: an unchecked chkNetz would stop a countdown that can no
    // longer be called off.
    QTest::mouseClick(f.chkNetz, Qt::LeftButton);
    // A programmatic click is refused just like the mouse click, so chkNetz stays checked and
    // chkBatt unchecked.
    f.chkNetz->click();
    QVERIFY(f.chkNetz->isChecked());
    QTest::mouseClick(f.chkBatt, Qt::LeftButton);
    QVERIFY(!f.chkBatt->isChecked());
    QTest::keyClicks(f.txtVerz, QStringLiteral("999"));
    // Typing 999 leaves the 59 of one tick into the 60 s delay.
    QCOMPARE(f.txtVerz->text(), QStringLiteral("59"));

    // Keyboard focus moves only between the three text boxes.
    QCOMPARE(f.txtNetz_verz->nextInFocusChain(), f.txtBatt_verz);
    QCOMPARE(f.txtBatt_verz->nextInFocusChain(), f.txtVerz);
}

void TestMonitorStartup::paintShowsDelaysAndVersion()
{
    Monitor m(QStringLiteral("intBetrieb=2 intNetz_verz=5 intBatt_verz=30"));
    // Rendering the form runs its paint handler.
    m.form->grab();
    // Mode 2 shows the raised mains delay of 10 rather than the stored 5.
    QCOMPARE(m.form->txtNetz_verz->text(), QStringLiteral("10"));
    QCOMPARE(m.form->txtBatt_verz->text(), QStringLiteral("30"));
    QCOMPARE(m.form->lblVersion->text(), kal::versionLabel());
    QVERIFY(m.form->lblVersion->text().startsWith(QStringLiteral("Version: ")));
}

void TestMonitorStartup::closingTheFormClosesThePort()
{
    Monitor m;
    m.openPort();
    QSignalSpy unloaded(m.form.get(), &Form1::unloaded);
    const QStringList outputsBefore = m.port.outputLog;

    // The port closes once and the unloaded signal fires once, while the lines keep their last
    // levels.
    m.form->close();
    QCOMPARE(m.port.closeCount, 1);
    QCOMPARE(unloaded.count(), 1);
    // The lines keep their levels.
    QCOMPARE(m.port.outputLog, outputsBefore);
    QVERIFY(!m.form->tmrSek.isActive());
    QVERIFY(!m.form->tmrMeldung.isActive());

    // A second close does not close the port again.
    m.form->close();
    QCOMPARE(m.port.closeCount, 1);
}

QTEST_MAIN(TestMonitorStartup)
#include "tst_monitor_startup.moc"
