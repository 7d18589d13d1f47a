// Applying the settings: the file written, the close request, the restart one
// second later with the autostart entry, and what a failed save leaves behind.
#include "hauptrig.h"
#include "settingsfile.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

namespace {

// Builds a file with both delays, flag records 3 to 8 on, port 2, signal on, the mains program
// with its 30 s delay, forced shutdown, pulse 6 and mode 1. Records 15 to 20 and 22 stay zero.
IniImage fullIni()
{
    IniImage ini;
    ini.setInt(1, 60).setInt(2, 15);
    for (int rec = 3; rec <= 8; ++rec)
        ini.setInt(rec, 1);
    ini.setInt(9, 2).setInt(10, 1).setString(11, "/opt/usv").setString(12, "save.sh").setInt(13, 1);
    ini.setInt(14, 30).setInt(21, 1).setInt(23, 6).setInt(24, 1);
    return ini;
}

// Reads a record's first two bytes as a little-endian int16, for example 0x2C 0x01 gives 300. A
// file too short to hold them reads as 0.
int16_t recordAt(const QByteArray& file, int record)
{
    const int at = (record - 1) * 128;
    if (file.size() < at + 2)
        return 0;
    return int16_t(uint8_t(file[at]) | (uint8_t(file[at + 1]) << 8));
}

} // namespace

// Drives ApplySettings through HauptRig and checks the written bytes, the close request, the
// delayed restart, the message boxes and the journal.
class TestApply : public QObject {
    Q_OBJECT

private slots:
    // Test mode moves QStandardPaths locations into test folders, so nothing looked up there
    // touches the user's real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void applyWritesEveryRecord();
    void storedOddValues_data();
    void storedOddValues();
    void portNumber_data();
    void portNumber();
    void emptyDelaySavedAsOne();
    void closeRequestOnceAfterSaveWithoutWaiting();
    void restart_data();
    void restart();
    void restartRunsOnceThroughItsTimer();
    void monitorStartFailureIsReported();
    void failedSave_data();
    void failedSave();
    void secondApplyWithinTheSecond_data();
    void secondApplyWithinTheSecond();
    void closingWhileRestartPendingStillRestarts();
    void restartDiscardsFormOpenedMeanwhile();
    void journal_data();
    void journal();
    void journalNamesEachChange_data();
    void journalNamesEachChange();
};

void TestApply::applyWritesEveryRecord()
{
    HauptRig rig;
    rig.writeIni(fullIni().bytes);
    Haupt& h = rig.load();

    // What the user changes on this form ...
    rig.check("chkN_Meldung")->setChecked(false);
    rig.check("chkSignal")->setChecked(false);
    rig.check("chkHintergrund")->setChecked(false);
    rig.edit("txtNetz_verz")->setText(QStringLiteral("240"));
    rig.edit("txtBatt_verz")->setText(QStringLiteral("45"));
    // The port number comes from the combo's edit text, so a typed COM7 ends up as 7 in record 9.
    rig.combo()->setEditText(QStringLiteral("COM7"));
    // ... and what the secondary forms wrote into Haupt's settings.
    h.vars().strBatt_Path = "/home/usv/Übung";
    h.vars().strBatt_File = "halt";
    h.vars().intBatt_Datei = 1;
    h.vars().intStart_Batt_Prg = 5;
    h.vars().intAuto_Verk = 1;
    h.vars().intInvert_Shut = 1;
    h.vars().intShut_Puls = 12;
    h.vars().intBetrieb = 2;

    h.ApplySettings();

    // Records the form never touched keep the values from fullIni, and records never set are
    // written as explicit zeros, so the whole 3072-byte image must match.
    IniImage expected;
    expected.setInt(1, 240).setInt(2, 45).setInt(3, 1).setInt(4, 1).setInt(5, 1).setInt(6, 0).setInt(7, 1);
    expected.setInt(8, 0).setInt(9, 7).setInt(10, 0);
    expected.setString(11, "/opt/usv").setString(12, "save.sh").setInt(13, 1).setInt(14, 30);
    expected.setString(15, "/home/usv/\xDC" "bung").setString(16, "halt").setInt(17, 1).setInt(18, 0);
    expected.setInt(19, 5).setInt(20, 1).setInt(21, 1).setInt(22, 1).setInt(23, 12).setInt(24, 2);
    // Hex with spaces makes a failed comparison point at the differing byte.
    QCOMPARE(rig.readIni().toHex(' '), expected.bytes.toHex(' '));
    QVERIFY(rig.boxes.shown.empty());
}

// The seven on/off boxes and their records, in the order of the lists below.
const char* const kFlagBoxes[] = {"chkNetz",      "chkBatt",        "chkShutdown", "chkN_Meldung",
                                  "chkB_Meldung", "chkHintergrund", "chkSignal"};
// Record numbers for kFlagBoxes, position by position. Record 9, the port, is skipped because it
// is not a check box.
const int kFlagRecords[] = {3, 4, 5, 6, 7, 8, 10};

void TestApply::storedOddValues_data()
{
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QList<int>>("written");

    // One value other than 0 or 1 for each box, in kFlagBoxes order.
    const QList<int> odd{2, 3, 2, -1, 4, 7, 5};
    QTest::newRow("not clicked: every odd value is written back unchanged") << odd << QStringList() << odd;
    QTest::newRow("each clicked once: written as 1")
        << odd << QStringList{"chkNetz",      "chkBatt",        "chkShutdown", "chkN_Meldung",
                              "chkB_Meldung", "chkHintergrund", "chkSignal"}
        << QList<int>{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("notices and signal clicked twice: written as 0, the others unchanged")
        << odd << QStringList{"chkN_Meldung", "chkN_Meldung", "chkB_Meldung", "chkB_Meldung", "chkSignal", "chkSignal"}
        << QList<int>{2, 3, 2, 0, 0, 7, 0};
    QTest::newRow("mains clicked twice: written as 0, and its rule turns the capacity box into 1")
        << odd << QStringList{"chkNetz", "chkNetz"} << QList<int>{0, 1, 2, -1, 4, 7, 5};
    QTest::newRow("shutdown clicked twice: written as 0, and its rule clears the background box")
        << odd << QStringList{"chkShutdown", "chkShutdown"} << QList<int>{2, 3, 0, -1, 4, 0, 5};
    QTest::newRow("a stored 2 for mains with capacity off: the capacity rule made it 1 at load")
        << QList<int>{2, 0, 1, 1, 1, 0, 1} << QStringList() << QList<int>{1, 0, 1, 1, 1, 0, 1};
}

void TestApply::storedOddValues()
{
    QFETCH(QList<int>, stored);
    QFETCH(QStringList, clicks);
    QFETCH(QList<int>, written);

    HauptRig rig;
    IniImage ini = fullIni();
    for (int i = 0; i < 7; ++i)
        ini.setInt(kFlagRecords[i], int16_t(stored[i]));
    rig.writeIni(ini.bytes);
    rig.load();
    for (const char* name : kFlagBoxes) {
        const int v = rig.flag(name);
        // A stored value other than 0 or 1 must show as partially checked, and only such a value
        // may.
        QCOMPARE(rig.check(name)->checkState() == Qt::PartiallyChecked, v != 0 && v != 1);
    }
    for (const QString& name : clicks) {
        auto* box = rig.check(qPrintable(name));
        // A disabled box would ignore the click, and the row would then pass for the wrong reason.
        QVERIFY2(box->isEnabled(), qPrintable(name));
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    }

    rig.haupt->ApplySettings();
    const QByteArray file = rig.readIni();
    const SettingsRecord& vars = rig.haupt->vars();
    const int16_t inMemory[] = {vars.intNetz,      vars.intBatt,        vars.intShutdown, vars.intN_Meldung,
                                vars.intB_Meldung, vars.intHintergrund, vars.intSignal};
    // The file and Haupt's own record must both hold the written values, so what was saved matches
    // what the form goes on using.
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(int(recordAt(file, kFlagRecords[i])), written[i]);
        QCOMPARE(int(inMemory[i]), written[i]);
    }
    // The records around them are untouched by the boxes.
    QCOMPARE(recordAt(file, 9), int16_t(2));
    QCOMPARE(recordAt(file, 13), int16_t(1));
}

void TestApply::portNumber_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("intCom");
    QTest::newRow("Com3") << "Com3" << 3;
    QTest::newRow("COM7 as typed") << "COM7" << 7;
    QTest::newRow("Com1") << "Com1" << 1;
    QTest::newRow("Com0 from an empty file, never left") << "Com0" << 0;
    QTest::newRow("empty text") << "" << 0;
    QTest::newRow("last character a letter") << "Comx" << 0;
    // Only the last character of the text is read: Com12 gives 2, and a letter in that place gives
    // 0.
    QTest::newRow("last character only") << "Com12" << 2;
}

void TestApply::portNumber()
{
    QFETCH(QString, port);
    QFETCH(int, intCom);
    HauptRig rig;
    rig.load();
    rig.combo()->setEditText(port);
    rig.haupt->ApplySettings();
    QCOMPARE(int(recordAt(rig.readIni(), 9)), intCom);
    QCOMPARE(int(rig.haupt->vars().intCom), intCom);
}

// A cleared delay field is saved as 1, not 0, for both delays.
void TestApply::emptyDelaySavedAsOne()
{
    HauptRig rig;
    rig.writeIni(fullIni().bytes);
    rig.load();
    rig.edit("txtNetz_verz")->clear();
    rig.edit("txtBatt_verz")->clear();
    rig.haupt->ApplySettings();
    const QByteArray file = rig.readIni();
    QCOMPARE(recordAt(file, 1), int16_t(1));
    QCOMPARE(recordAt(file, 2), int16_t(1));
}

void TestApply::closeRequestOnceAfterSaveWithoutWaiting()
{
    HauptRig rig;
    rig.writeIni(fullIni().bytes);
    rig.load();
    rig.edit("txtNetz_verz")->setText(QStringLiteral("90"));

    int16_t delayOnDiskAtRequest = 0;
    // The callback runs inside requestClose, so it sees the file exactly as it was when the close
    // request went out.
    rig.closer.onRequest = [&] { delayOnDiskAtRequest = recordAt(rig.readIni(), 1); };
    rig.closer.monitorRunning = false; // no monitor: nothing to report either
    rig.haupt->ApplySettings();

    QCOMPARE(rig.closer.requests, 1);
    QCOMPARE(delayOnDiskAtRequest, int16_t(90)); // the new monitor must find the new file
    // Nothing waits for the monitor: the restart is only armed.
    QVERIFY(rig.launcher.nativeStarts.empty());
    // Instead of waiting, ApplySettings only arms tmrKAL_Start, and the restart runs when that
    // timer fires.
    QVERIFY(rig.timer("tmrKAL_Start")->isActive());
    QVERIFY(rig.haupt->isVisible());
    QVERIFY(rig.haupt->isEnabled());
    QVERIFY(rig.boxes.shown.empty());
}

void TestApply::restart_data()
{
    QTest::addColumn<int>("autoVerk");
    QTest::addColumn<bool>("entryWritable");
    QTest::addColumn<int>("entriesTried");
    QTest::addColumn<bool>("failureBox");

    // entriesTried counts the autostart entries attempted. Only a stored 1 asks for one, while 2
    // and -1 do not.
    QTest::newRow("no entry when not asked for") << 0 << true << 0 << false;
    QTest::newRow("entry created when asked for") << 1 << true << 1 << false;
    QTest::newRow("entry fails: box first, monitor still started") << 1 << false << 1 << true;
    QTest::newRow("a stored 2 asks for nothing") << 2 << false << 0 << false;
    QTest::newRow("a stored -1 asks for nothing") << -1 << false << 0 << false;
}

void TestApply::restart()
{
    QFETCH(int, autoVerk);
    QFETCH(bool, entryWritable);
    QFETCH(int, entriesTried);
    QFETCH(bool, failureBox);

    HauptRig rig;
    rig.writeIni(IniImage(fullIni()).setInt(20, int16_t(autoVerk)).bytes);
    rig.load();
    rig.autostart.succeed = entryWritable;
    qsizetype startsWhileBoxOpen = -1;
    // Records how many monitor starts had happened when a box opened, which proves that the
    // failure box comes before the start.
    rig.boxes.whileOpen = [&](const QString&) { startsWhileBoxOpen = rig.launcher.nativeStarts.size(); };

    rig.haupt->ApplySettings();
    // The timer slot is called directly instead of waiting out its second.
    rig.haupt->tmrKAL_Start_Timer();

    const std::string folder = rig.folder().toStdString();
    QCOMPARE(int(rig.autostart.created.size()), entriesTried);
    if (entriesTried) {
        QCOMPARE(rig.autostart.created.front().name, QStringLiteral("DODAra"));
        QCOMPARE(rig.autostart.created.front().target, folder + "/kal_con");
    }
    if (failureBox) {
        QCOMPARE(rig.boxes.texts(), QStringList{QStringLiteral("Verknüpfung konnte nicht erstellt werden.")});
        QCOMPARE(rig.boxes.shown.front().title, QStringLiteral("Fehler"));
        QCOMPARE(rig.boxes.shown.front().style, int(MessageBoxes::Critical));
        // No start had happened while the box was open: the monitor is launched only after the
        // user has answered.
        QCOMPARE(startsWhileBoxOpen, qsizetype(0));
    } else {
        QVERIFY(rig.boxes.shown.empty());
    }
    // By its name in the program folder, shown minimized; never by a text path.
    QCOMPARE(int(rig.launcher.nativeStarts.size()), 1);
    const auto& started = rig.launcher.nativeStarts.front();
    QCOMPARE(started.folder, folder);
    QCOMPARE(started.file, QStringLiteral("kal_con"));
    QCOMPARE(started.arguments, QStringList{QStringLiteral("--minimiert")});
    QVERIFY(rig.launcher.starts.empty());
    // Afterwards the timer is stopped and the form hidden, and there is still only the one close
    // request from the apply.
    QVERIFY(!rig.timer("tmrKAL_Start")->isActive());
    QVERIFY(!rig.haupt->isVisible());
    QCOMPARE(rig.closer.requests, 1);
}

void TestApply::restartRunsOnceThroughItsTimer()
{
    HauptRig rig;
    rig.writeIni(fullIni().bytes);
    rig.load();
    rig.haupt->ApplySettings();
    // The timer's own signal runs the restart (no waiting for the real second).
    QVERIFY(QMetaObject::invokeMethod(rig.timer("tmrKAL_Start"), "timeout"));
    QCOMPARE(int(rig.launcher.nativeStarts.size()), 1);
    // A second direct call after the timer has fired must start nothing more, because the restart
    // runs only once.
    rig.haupt->tmrKAL_Start_Timer();
    QCOMPARE(int(rig.launcher.nativeStarts.size()), 1);
    QCOMPARE(rig.closer.requests, 1);
}

void TestApply::monitorStartFailureIsReported()
{
    HauptRig rig;
    rig.writeIni(fullIni().bytes);
    rig.load();
    rig.launcher.succeed = false;
    rig.haupt->ApplySettings();
    rig.haupt->tmrKAL_Start_Timer();
    // The failure message names the full path of kal_con in the program folder.
    const QString monitor = QDir(rig.folder()).filePath(QStringLiteral("kal_con"));
    QCOMPARE(rig.boxes.texts(), QStringList{monitor + QStringLiteral(" konnte nicht gestartet werden.")});
    QCOMPARE(rig.boxes.shown.front().title, QStringLiteral("Fehler"));
    QCOMPARE(rig.boxes.shown.front().style, int(MessageBoxes::Critical));
    QVERIFY(!rig.haupt->isVisible());
}

void TestApply::failedSave_data()
{
    QTest::addColumn<QString>("fault");
    // A 127-byte path is one byte over the 126-byte limit, so encode refuses it before anything is
    // written. A folder named ZOZE.INI makes the file write itself fail instead.
    QTest::newRow("a folder path of 127 bytes") << "longPath";
    QTest::newRow("ZOZE.INI is a folder") << "iniIsFolder";
}

void TestApply::failedSave()
{
    QFETCH(QString, fault);
    HauptRig rig;
    rig.writeIni(fullIni().bytes);
    Haupt& h = rig.load();
    const QByteArray before = rig.readIni();

    rig.edit("txtNetz_verz")->setText(QStringLiteral("120"));
    rig.combo()->setEditText(QStringLiteral("COM7"));
    rig.check("chkSignal")->setChecked(false);
    QString detail;
    if (fault == QLatin1String("longPath")) {
        h.vars().strNetz_Path = std::string(127, 'a');
        std::string image;
        // The expected detail line is taken from encode's own error for the same record, so this
        // check follows its wording.
        detail = QString::fromStdString(settingsfile::encode(h.vars(), image).error);
    } else {
        QVERIFY(QFile::remove(rig.iniPath()));
        QVERIFY(QDir(rig.folder()).mkdir(QStringLiteral("ZOZE.INI")));
    }

    h.ApplySettings();

    QCOMPARE(int(rig.boxes.shown.size()), 1);
    const auto& box = rig.boxes.shown.front();
    QCOMPARE(box.title, QStringLiteral("Fehler"));
    QCOMPARE(box.style, int(MessageBoxes::Critical));
    // The box text is exactly two lines: a fixed first line, then the save's error.
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Die Einstellungen wurden nicht gespeichert."));
    QVERIFY(!lines[1].isEmpty());
    if (!detail.isEmpty())
        QCOMPARE(lines[1], detail);

    // Nothing sent, nothing started, nothing armed; the form keeps the user's work.
    QCOMPARE(rig.closer.requests, 0);
    QVERIFY(!rig.timer("tmrKAL_Start")->isActive());
    QVERIFY(rig.launcher.nativeStarts.empty());
    QVERIFY(rig.autostart.created.empty());
    QVERIFY(h.isVisible());
    QVERIFY(h.isEnabled());
    QCOMPARE(rig.edit("txtNetz_verz")->text(), QStringLiteral("120"));
    QCOMPARE(rig.combo()->currentText(), QStringLiteral("COM7"));
    QVERIFY(!rig.check("chkSignal")->isChecked());
    // Only the case refused by encode can promise the old bytes are unchanged. In the folder case
    // there is no file to compare.
    if (fault == QLatin1String("longPath"))
        QCOMPARE(rig.readIni(), before);
    // The refusal leaves exactly one journal entry, which carries the reason shown to the user and
    // the file's path.
    QCOMPARE(rig.log.names(), QStringList{"save-refused"});
    QCOMPARE(rig.log.entries.front().field("REASON"), lines[1]);
    QCOMPARE(rig.log.entries.front().field("SETTINGS_FILE"), rig.iniPath());
    if (fault == QLatin1String("longPath")) {
        QCOMPARE(rig.log.entries.front().field("SETTING"), QStringLiteral("strNetz_Path"));
        // RECORD holds the 1-based record number of strNetz_Path.
        QCOMPARE(rig.log.entries.front().field("RECORD"), QStringLiteral("11"));
    }

    // Once the cause is gone the same work is applied.
    if (fault == QLatin1String("longPath"))
        h.vars().strNetz_Path = "/opt/usv";
    else
        QVERIFY(QDir(rig.folder()).rmdir(QStringLiteral("ZOZE.INI")));
    h.ApplySettings();
    // The box count stays at one from the refused attempt: the second apply succeeds without a box
    // and sends the close request.
    QCOMPARE(int(rig.boxes.shown.size()), 1);
    QCOMPARE(rig.closer.requests, 1);
    const QByteArray after = rig.readIni();
    QCOMPARE(recordAt(after, 1), int16_t(120));
    QCOMPARE(recordAt(after, 9), int16_t(7));
    QCOMPARE(recordAt(after, 10), int16_t(0));
    // The journal keeps the refused attempt ahead of the successful save and its close request.
    QCOMPARE(rig.log.names(), QStringList({"save-refused", "settings-saved", "close-request-sent"}));
}

void TestApply::secondApplyWithinTheSecond_data()
{
    QTest::addColumn<bool>("secondSaves");
    QTest::newRow("the second value is saved and the monitor asked again") << true;
    QTest::newRow("a second save that fails keeps the first values and the restart") << false;
}

void TestApply::secondApplyWithinTheSecond()
{
    QFETCH(bool, secondSaves);
    HauptRig rig;
    rig.writeIni(fullIni().bytes);
    rig.load();
    rig.edit("txtNetz_verz")->setText(QStringLiteral("90"));
    rig.haupt->ApplySettings();
    rig.edit("txtNetz_verz")->setText(QStringLiteral("300"));
    // This makes the second apply fail at encoding, after the first apply has already saved 90 and
    // armed the restart.
    if (!secondSaves)
        rig.haupt->vars().strNetz_Path = std::string(127, 'a');
    rig.haupt->ApplySettings();

    // A refused second save leaves the 90 from the first apply on disk and sends no second close
    // request.
    QCOMPARE(recordAt(rig.readIni(), 1), int16_t(secondSaves ? 300 : 90));
    QCOMPARE(rig.closer.requests, secondSaves ? 2 : 1);
    QCOMPARE(int(rig.boxes.shown.size()), secondSaves ? 0 : 1);
    // One restart for both, however the second went.
    QVERIFY(rig.timer("tmrKAL_Start")->isActive());
    QVERIFY(rig.launcher.nativeStarts.empty());
    rig.haupt->tmrKAL_Start_Timer();
    QCOMPARE(int(rig.launcher.nativeStarts.size()), 1);
    QVERIFY(!rig.haupt->isVisible());
}

void TestApply::closingWhileRestartPendingStillRestarts()
{
    HauptRig rig;
    rig.writeIni(IniImage(fullIni()).setInt(20, 1).bytes);
    rig.load();
    rig.haupt->ApplySettings();
    // cmdVerw closes the form while the restart is still pending.
    QTest::mouseClick(rig.button("cmdVerw"), Qt::LeftButton);

    // The old monitor was asked to close, so closing now must not leave none running.
    QVERIFY(!rig.haupt->isVisible());
    // Closing runs the pending restart at once: one start, the autostart entry written and the
    // timer stopped.
    QCOMPARE(int(rig.launcher.nativeStarts.size()), 1);
    QCOMPARE(int(rig.autostart.created.size()), 1);
    QVERIFY(!rig.timer("tmrKAL_Start")->isActive());
}

void TestApply::restartDiscardsFormOpenedMeanwhile()
{
    HauptRig rig;
    rig.writeIni(IniImage(fullIni()).setInt(20, 1).bytes);
    rig.load();
    // The failing autostart entry forces a message box during the restart, at a time when the open
    // Netz_Datei form has Haupt disabled.
    rig.autostart.succeed = false;
    bool ownerEnabledWhileBoxOpen = false;
    rig.boxes.whileOpen = [&](const QString&) { ownerEnabledWhileBoxOpen = rig.haupt->isEnabled(); };

    rig.haupt->ApplySettings();
    QTest::mouseClick(rig.button("cmdNetz_D"), Qt::LeftButton);
    QCOMPARE(rig.openedForms(), QStringList{QStringLiteral("Netz_Datei")});
    // Opening a secondary form disables Haupt until that form closes.
    QVERIFY(!rig.haupt->isEnabled());

    rig.haupt->tmrKAL_Start_Timer();
    bool formVisible = false;
    // The secondary form is searched for among all top-level widgets because it is a window of its
    // own, not a child of Haupt.
    for (auto* w : QApplication::topLevelWidgets())
        formVisible |= w->objectName() == QLatin1String("Netz_Datei") && w->isVisible();
    QVERIFY(!formVisible);
    QVERIFY(ownerEnabledWhileBoxOpen); // a box owned by a disabled window could not be answered
    QVERIFY(!rig.haupt->isVisible());
    QCOMPARE(int(rig.launcher.nativeStarts.size()), 1);
}

void TestApply::journal_data()
{
    QTest::addColumn<int>("autoVerk");
    QTest::addColumn<bool>("monitorRunning");
    QTest::addColumn<bool>("entryWritable");
    QTest::addColumn<bool>("monitorStarts");
    QTest::addColumn<QStringList>("events");

    // events lists the journal names in order. The apply writes the first two, and the restart
    // writes the rest.
    QTest::newRow("monitor running, no autostart entry asked for")
        << 0 << true << true << true
        << QStringList{"settings-saved", "close-request-sent", "monitor-launched"};
    QTest::newRow("no monitor running, autostart entry written")
        << 1 << false << true << true
        << QStringList{"settings-saved", "no-monitor-found", "autostart-written", "monitor-launched"};
    QTest::newRow("autostart entry and monitor start both fail")
        << 1 << true << false << false
        << QStringList{"settings-saved", "close-request-sent", "autostart-failed", "monitor-launch-failed"};
}

void TestApply::journal()
{
    QFETCH(int, autoVerk);
    QFETCH(bool, monitorRunning);
    QFETCH(bool, entryWritable);
    QFETCH(bool, monitorStarts);
    QFETCH(QStringList, events);

    HauptRig rig;
    rig.writeIni(IniImage(fullIni()).setInt(20, int16_t(autoVerk)).bytes);
    rig.load();
    rig.closer.monitorRunning = monitorRunning;
    rig.autostart.succeed = entryWritable;
    rig.launcher.succeed = monitorStarts;
    // Each failure is in the journal before its box waits for the user.
    QStringList lastEventWhileBoxOpen;
    // Records the newest journal name each time a box opens, which shows that every failure was
    // logged before the user was asked.
    rig.boxes.whileOpen = [&](const QString&) { lastEventWhileBoxOpen << rig.log.names().constLast(); };

    rig.haupt->ApplySettings();
    QCOMPARE(rig.log.names(), events.mid(0, 2));
    rig.haupt->tmrKAL_Start_Timer();
    QCOMPARE(rig.log.names(), events);

    QStringList failures;
    for (const QString& e : events) {
        if (e.endsWith(QLatin1String("-failed")))
            failures << e;
    }
    // Each "-failed" event must match one box, in order, and no success may have opened a box.
    QCOMPARE(lastEventWhileBoxOpen, failures);
    const QString monitor = QDir(rig.folder()).filePath(QStringLiteral("kal_con"));
    // The last entry, whether it records a launch or a failed launch, names the monitor's full
    // path.
    QCOMPARE(rig.log.entries.back().field("PROGRAM_PATH"), monitor);
    if (autoVerk == 1) {
        // With autoVerk 1 the autostart entry is the third one, at index 2, after settings-saved
        // and the close or no-monitor entry.
        const auto& entry = rig.log.entries[2];
        QCOMPARE(entry.field("ENTRY"), QStringLiteral("DODAra"));
        QCOMPARE(entry.field("PROGRAM_PATH"), monitor);
    }
}

void TestApply::journalNamesEachChange_data()
{
    QTest::addColumn<int>("delayInFile");
    QTest::addColumn<QString>("delayTyped");
    QTest::addColumn<QString>("portTyped");
    QTest::addColumn<QString>("netzPath");
    QTest::addColumn<QString>("message");
    // Holds every journal field except SETTINGS_FILE, written as NAME=value in the order they were
    // logged.
    QTest::addColumn<QStringList>("fields"); // NAME=value

    // Empty delay and port texts mean those fields keep the values they were loaded with.
    QTest::newRow("nothing changed") << 60 << ""
                                     << ""
                                     << "/opt/usv"
                                     << "Einstellungen unverändert gespeichert" << QStringList{"CHANGED="};
    // Each changed field appears as an _OLD and _NEW pair, in record order (1, 9, 11), and CHANGED
    // lists their names separated by spaces.
    QTest::newRow("delay, port and a folder changed")
        << 60 << "90"
        << "COM7"
        << "/opt/Übung"
        << "Einstellungen gespeichert: intNetz_verz 60 → 90, intCom 2 → 7, strNetz_Path \"/opt/usv\" → "
           "\"/opt/Übung\""
        << QStringList{"INTNETZ_VERZ_OLD=60",
                       "INTNETZ_VERZ_NEW=90",
                       "INTCOM_OLD=2",
                       "INTCOM_NEW=7",
                       "STRNETZ_PATH_OLD=/opt/usv",
                       "STRNETZ_PATH_NEW=/opt/Übung",
                       "CHANGED=intNetz_verz intCom strNetz_Path"};
    // The form corrects a stored 0 while loading; the file changes, so the journal says so.
    QTest::newRow("a delay of 0 in the file is saved as 1")
        << 0 << ""
        << ""
        << "/opt/usv"
        << "Einstellungen gespeichert: intNetz_verz 0 → 1"
        << QStringList{"INTNETZ_VERZ_OLD=0", "INTNETZ_VERZ_NEW=1", "CHANGED=intNetz_verz"};
}

void TestApply::journalNamesEachChange()
{
    QFETCH(int, delayInFile);
    QFETCH(QString, delayTyped);
    QFETCH(QString, portTyped);
    QFETCH(QString, netzPath);
    QFETCH(QString, message);
    QFETCH(QStringList, fields);

    HauptRig rig;
    // Only record 1 varies between rows. Everything else comes from fullIni.
    rig.writeIni(IniImage(fullIni()).setInt(1, int16_t(delayInFile)).bytes);
    Haupt& h = rig.load();
    if (!delayTyped.isEmpty())
        rig.edit("txtNetz_verz")->setText(delayTyped);
    if (!portTyped.isEmpty())
        rig.combo()->setEditText(portTyped);
    // The path is set even when it is unchanged, so the "nothing changed" row writes the same path
    // back.
    h.vars().strNetz_Path = netzPath.toStdString();
    h.ApplySettings();

    QCOMPARE(rig.log.names().value(0), QStringLiteral("settings-saved"));
    const auto& saved = rig.log.entries.front();
    QCOMPARE(saved.message, message);
    QStringList got;
    // SETTINGS_FILE is left out of the list and checked separately, because it holds the temporary
    // folder's path.
    for (const EventField& f : saved.fields) {
        if (f.name != "SETTINGS_FILE")
            got << QString::fromLatin1(f.name) + QLatin1Char('=') + f.value;
    }
    QCOMPARE(got, fields);
    QCOMPARE(saved.field("SETTINGS_FILE"), rig.iniPath());
}

// QTEST_MAIN creates a QApplication, which the form's widgets need.
QTEST_MAIN(TestApply)
#include "tst_apply.moc"
