// The main form: controls, load, check-box rules, delay and port boxes, the
// "Datei ..." buttons and "Verwerfen".
#include "hauptrig.h"
#include "versionlabel.h"

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

namespace {

// The check boxes' values and the enabled state of the controls the rules switch.
QString state(const HauptRig& r)
{
    // Builds one line from the four check-box values and five enabled states, so one QCOMPARE
    // checks the whole outcome of the rules. flag() returns a number, so stored values such as 2
    // or -1 appear as they are.
    auto bit = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    auto value = [&r](const char* name) { return QString::number(r.flag(name)); };
    return QStringLiteral("Netz=") + value("chkNetz") + QStringLiteral(" Batt=") + value("chkBatt") +
           QStringLiteral(" Shut=") + value("chkShutdown") + QStringLiteral(" Hint=") + value("chkHintergrund") +
           QStringLiteral(" | txtNetz=") +
           bit(r.edit("txtNetz_verz")->isEnabled()) + QStringLiteral(" cmdNetz=") +
           bit(r.button("cmdNetz_D")->isEnabled()) + QStringLiteral(" txtBatt=") +
           bit(r.edit("txtBatt_verz")->isEnabled()) + QStringLiteral(" cmdBatt=") +
           bit(r.button("cmdBatt_D")->isEnabled()) + QStringLiteral(" chkHint=") +
           bit(r.check("chkHintergrund")->isEnabled());
}

// Settings image with the design delays 60 and 15 in records 1 and 2. Records 3, 4, 5 and 8 take
// the mains, capacity, shutdown and background flags, matching how the rows read them through
// state(). All other records stay unset.
IniImage flags(int netz, int batt, int shutdown, int hintergrund)
{
    IniImage ini;
    ini.setInt(1, 60).setInt(2, 15).setInt(3, netz).setInt(4, batt).setInt(5, shutdown).setInt(8, hintergrund);
    return ini;
}

// Moves the focus to another control of the form, as Tab or a click does.
void moveFocus(QWidget* from, QWidget* to)
{
    // Gives the first widget the focus first, so that the second setFocus is a real move between
    // two controls of the form. The check also passes for a widget that hands its focus on through
    // a focus proxy.
    from->setFocus(Qt::OtherFocusReason);
    QVERIFY(from->hasFocus() || from->focusProxy());
    to->setFocus(Qt::TabFocusReason);
}

} // namespace

class TestHaupt : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // delayText and delayTyping set de_DE or en_US as the default locale, and number parsing
    // depends on it. Resetting to C after each test keeps the other tests locale-free.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void controls_data();
    void controls();
    void designStateBeforeLoad();
    void tabOrderFollowsTabIndex();

    void loadEmptyFolder();
    void loadFullFile();
    void loadUnreadableFile();
    void loadCheckBoxes_data();
    void loadCheckBoxes();
    void loadDelays_data();
    void loadDelays();
    void loadPortText_data();
    void loadPortText();

    void checkBoxRules_data();
    void checkBoxRules();

    void delayText_data();
    void delayText();
    void delayTyping_data();
    void delayTyping();
    void delayFocusLossOnlyBetweenControls();

    void portBox_data();
    void portBox();
    void portListIsNoFocusLoss();

    void fileButtons_data();
    void fileButtons();
    void discardWritesNothing_data();
    void discardWritesNothing();
    void closeBoxRefusedWhileSecondaryFormOpen();
};

// Positions are given in twips. The test divides by 15, so cboCom at 1800, 180, 855, 315 is
// expected at 120, 12, 57, 21 pixels.
void TestHaupt::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");

    auto row = [](const char* name, const QString& caption, int l, int t, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << caption << QRect(l, t, w, h);
    };
    row("Label3", QStringLiteral("USV verbunden mit"), 240, 240, 2055, 255);
    row("cboCom", QStringLiteral("Com1"), 1800, 180, 855, 315);
    // Label4 has no caption, so its expected text is empty.
    row("Label4", QString(), 120, 720, 5235, 1575);
    row("chkNetz", QStringLiteral("Netzausfall auswerten ?"), 240, 900, 1215, 495);
    row("txtNetz_verz", QStringLiteral("60"), 2160, 1020, 495, 285);
    row("cmdNetz_D", QStringLiteral("Datei ..."), 4500, 900, 735, 495);
    row("chkBatt", QStringLiteral("Geringe Restkapazität auswerten ?"), 240, 1620, 1695, 615);
    row("txtBatt_verz", QStringLiteral("15"), 2160, 1740, 495, 285);
    row("cmdBatt_D", QStringLiteral("Datei ..."), 4500, 1680, 735, 495);
    row("chkShutdown", QStringLiteral("Shutdown Signal erzeugen ?"), 240, 2640, 1935, 495);
    row("chkHintergrund", QStringLiteral("Überwachung im Hintergrund ?"), 2160, 2640, 1695, 495);
    row("chkSignal", QStringLiteral("Warnton erzeugen ?"), 4080, 2640, 1215, 495);
    row("chkN_Meldung", QStringLiteral("Meldung \"Netzausfall\" ausgeben ?"), 240, 3360, 1335, 615);
    row("chkB_Meldung", QStringLiteral("Meldung \"Geringe Restkapazität\" ausgeben ?"), 2160, 3360, 1815, 615);
    row("lblVersion", QStringLiteral("Version:"), 240, 4440, 1335, 255);
    row("cmdVerw", QStringLiteral("Verwerfen"), 2160, 4320, 1215, 495);
    row("cmdUeber", QStringLiteral("Übernehmen"), 4020, 4320, 1215, 495);
    row("Label2", QStringLiteral("Shutdown-Software für DC-USV"), 0, 5040, 5475, 375);
}

// Builds the form without loading any settings, so every caption is checked in its design state.
void TestHaupt::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);

    HauptRig rig;
    rig.construct();
    auto* w = rig.haupt->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // The text is taken by widget kind. Check boxes are QAbstractButtons and go through text().
    // For the editable combo the text is currentText, which is "Com1" even though the list is
    // still empty.
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w))
        text = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        text = e->text();
    else if (auto* c = qobject_cast<QComboBox*>(w))
        text = c->currentText();
    QCOMPARE(text, caption);
    // Integer division truncates: the width 1695 of chkBatt gives 113, and 2055 gives 137.
    QCOMPARE(w->geometry(), QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
}

void TestHaupt::designStateBeforeLoad()
{
    HauptRig rig;
    Haupt& h = rig.construct();
    QCOMPARE(h.windowTitle(), QStringLiteral("RUDUzezava Initialisierung"));

    // Two labels share the name Label1. Their "index" property puts the captions in order: index 0
    // is the 600 s mains text, index 1 the 120 s capacity text.
    const auto labels = h.findChildren<QLabel*>(QStringLiteral("Label1"));
    QCOMPARE(labels.size(), 2);
    QStringList captions;
    for (auto* l : labels)
        captions.insert(l->property("index").toInt(), l->text());
    QCOMPARE(captions, (QStringList{QStringLiteral("Verzögerungszeit bis zum Shutdown (1 - 600 Sec.)"),
                                    QStringLiteral("Verzögerungszeit bis zum Shutdown (1 - 120 Sec.)")}));

    // In the design state six boxes are checked and the background box is unchecked but enabled,
    // before any load rule has run.
    for (const char* name : {"chkNetz", "chkBatt", "chkShutdown", "chkSignal", "chkN_Meldung", "chkB_Meldung"})
        QVERIFY2(rig.check(name)->isChecked(), name);
    QVERIFY(!rig.check("chkHintergrund")->isChecked());
    QVERIFY(rig.check("chkHintergrund")->isEnabled());
    QCOMPARE(rig.combo()->count(), 0);
    QVERIFY(rig.combo()->isEditable());

    // tmrExpert ticks every 200 ms. tmrKAL_Start is a single shot of 1000 ms and is not running
    // before an apply.
    QCOMPARE(rig.timer("tmrExpert")->interval(), 200);
    QCOMPARE(rig.timer("tmrKAL_Start")->interval(), 1000);
    QVERIFY(rig.timer("tmrKAL_Start")->isSingleShot());
    QVERIFY(!rig.timer("tmrKAL_Start")->isActive());

    // The colours of Label2 are compared with the form's highlight roles, so they follow the
    // style's palette rather than fixed values.
    auto* company = rig.child<QLabel>("Label2");
    QCOMPARE(company->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(company->font().pointSizeF(), 13.5);
    QCOMPARE(company->palette().color(QPalette::Window), h.palette().color(QPalette::Highlight));
    QCOMPARE(company->palette().color(QPalette::WindowText), h.palette().color(QPalette::HighlightedText));

    // Space and Enter must not click the apply button through Qt's default-button logic.
    QVERIFY(!rig.button("cmdUeber")->autoDefault());
    QVERIFY(!rig.button("cmdUeber")->isDefault());
}

// Walks the focus chain once round, starting and ending at the combo. It keeps each named widget
// that takes Tab focus, sits in the form's window and has no focus proxy, and the form itself is
// skipped. Leaving out proxied widgets keeps the inner parts of compound controls off the list,
// and the contains check keeps each name once.
void TestHaupt::tabOrderFollowsTabIndex()
{
    HauptRig rig;
    rig.load();
    // The order follows the tab index, not the position on screen: chkN_Meldung comes before
    // chkSignal, and chkB_Meldung is last, after cmdUeber.
    const QStringList expected{"cboCom",       "chkNetz",   "txtNetz_verz",   "cmdNetz_D",    "chkBatt",
                               "txtBatt_verz", "cmdBatt_D", "chkShutdown",    "chkHintergrund", "chkN_Meldung",
                               "chkSignal",    "cmdVerw",   "cmdUeber",       "chkB_Meldung"};
    QStringList chain;
    QWidget* w = rig.combo();
    do {
        if (w->focusPolicy() & Qt::TabFocus && w->window() == rig.haupt.get() && !w->focusProxy() &&
            w != rig.haupt.get()) {
            const QString name = w->objectName();
            if (!name.isEmpty() && !chain.contains(name))
                chain << name;
        }
        w = w->nextInFocusChain();
    } while (w != rig.combo());
    QCOMPARE(chain, expected);
    // The control with tab index 0 has the focus when the form is first shown.
    QCOMPARE(rig.haupt->focusWidget(), static_cast<QWidget*>(rig.combo()));
}

// With no settings file every record reads as 0. The load rules force chkNetz back on, shutdown 0
// disables both delay boxes and the background box, and both delays are clamped up to 1.
void TestHaupt::loadEmptyFolder()
{
    HauptRig rig;
    rig.load();

    QCOMPARE(state(rig), QStringLiteral("Netz=1 Batt=0 Shut=0 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=0 "
                                        "chkHint=0"));
    QCOMPARE(rig.edit("txtNetz_verz")->text(), QStringLiteral("1"));
    QCOMPARE(rig.edit("txtBatt_verz")->text(), QStringLiteral("1"));
    QCOMPARE(rig.haupt->vars().intNetz_verz, int16_t(1));
    QCOMPARE(rig.haupt->vars().intBatt_verz, int16_t(1));
    QVERIFY(!rig.check("chkN_Meldung")->isChecked());
    QVERIFY(!rig.check("chkB_Meldung")->isChecked());
    QVERIFY(!rig.check("chkSignal")->isChecked());
    // Records 3 to 10 stay as loaded until applied, whatever the boxes show.
    QCOMPARE(rig.haupt->vars().intNetz, int16_t(0));

    // Record 9 is 0, which gives "Com0". That item is not in the list of eight, and only a focus
    // move out of the combo turns it into "Com1".
    QCOMPARE(rig.combo()->currentText(), QStringLiteral("Com0"));
    QStringList items;
    for (int i = 0; i < rig.combo()->count(); ++i)
        items << rig.combo()->itemText(i);
    QCOMPARE(items, (QStringList{"Com1", "Com2", "Com3", "Com4", "Com5", "Com6", "Com7", "Com8"}));
    QVERIFY(rig.activate());
    moveFocus(rig.combo(), rig.check("chkNetz"));
    QCOMPARE(rig.combo()->currentText(), QStringLiteral("Com1"));

    QCOMPARE(rig.child<QLabel>("lblVersion")->text(), kal::versionLabel());
    QVERIFY(rig.haupt->isVisible());
    QVERIFY(rig.timerWasRunning);
    // Loading alone applies nothing, so the monitor's start timer does not run, and no message box
    // is shown.
    QVERIFY(!rig.timer("tmrKAL_Start")->isActive());
    QVERIFY(rig.boxes.shown.empty());
    QVERIFY(rig.closer.requests == 0 && rig.launcher.nativeStarts.empty());
}

// Fills every record the form reads plus some it only passes on. Record 9 = 5 selects Com5, and
// records 11, 14 and 24 are checked through vars().
void TestHaupt::loadFullFile()
{
    HauptRig rig;
    IniImage ini;
    ini.setInt(1, 240).setInt(2, 30);
    for (int rec = 3; rec <= 8; ++rec)
        ini.setInt(rec, 1);
    ini.setInt(9, 5).setInt(10, 1).setString(11, "/opt/usv").setString(12, "save.sh").setInt(13, 1);
    ini.setInt(14, 120).setInt(20, 1).setInt(23, 6).setInt(24, 2);
    rig.writeIni(ini.bytes);
    rig.load();

    QCOMPARE(state(rig), QStringLiteral("Netz=1 Batt=1 Shut=1 Hint=1 | txtNetz=1 cmdNetz=1 txtBatt=1 cmdBatt=1 "
                                        "chkHint=1"));
    // With every flag on, no rule disables anything, so every child widget of the form is enabled.
    for (auto* w : rig.haupt->findChildren<QWidget*>())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QCOMPARE(rig.edit("txtNetz_verz")->text(), QStringLiteral("240"));
    QCOMPARE(rig.edit("txtBatt_verz")->text(), QStringLiteral("30"));
    QVERIFY(rig.check("chkN_Meldung")->isChecked());
    QVERIFY(rig.check("chkB_Meldung")->isChecked());
    QVERIFY(rig.check("chkSignal")->isChecked());
    QCOMPARE(rig.combo()->currentText(), QStringLiteral("Com5"));
    // Records the form does not show are kept for the secondary forms.
    QCOMPARE(rig.haupt->vars().strNetz_Path, std::string("/opt/usv"));
    QCOMPARE(rig.haupt->vars().intStart_Netz_Prg, int16_t(120));
    QCOMPARE(rig.haupt->vars().intBetrieb, int16_t(2));
}

// A directory with the settings file's name makes the read fail. The failure is shown in a
// Critical box titled "Fehler" and logged with the file path and a non-empty reason.
void TestHaupt::loadUnreadableFile()
{
    HauptRig rig;
    QVERIFY(QDir(rig.folder()).mkdir(QStringLiteral("ZOZE.INI")));
    rig.load();
    // The user is told, and the form shows what an empty file gives.
    QCOMPARE(int(rig.boxes.shown.size()), 1);
    QVERIFY(rig.boxes.shown.front().text.startsWith(QStringLiteral("Die Einstellungen konnten nicht gelesen werden.")));
    QCOMPARE(rig.boxes.shown.front().title, QStringLiteral("Fehler"));
    QCOMPARE(rig.boxes.shown.front().style, int(MessageBoxes::Critical));
    QCOMPARE(rig.log.names(), QStringList{"settings-unreadable"});
    QCOMPARE(rig.log.entries.front().field("SETTINGS_FILE"), rig.iniPath());
    QVERIFY(!rig.log.entries.front().field("REASON").isEmpty());
    // After the failed read the form falls back to the same state the empty folder gives.
    QCOMPARE(state(rig), QStringLiteral("Netz=1 Batt=0 Shut=0 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=0 "
                                        "chkHint=0"));
    QVERIFY(rig.haupt->isVisible());
}

// Each row loads stored flags and compares the state after the load rules. With all four flags 0,
// for example, chkNetz is forced to 1, which keeps cmdNetz enabled, and shutdown 0 disables both
// delay boxes and the background box.
void TestHaupt::loadCheckBoxes_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("expected");

    QTest::newRow("all off: chkNetz is forced back on, the shutdown switch disables both delays")
        << flags(0, 0, 0, 0).bytes << "Netz=1 Batt=0 Shut=0 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=0";
    QTest::newRow("both evaluations off, shutdown on: the nested rule re-enables the mains delay")
        << flags(0, 0, 1, 0).bytes << "Netz=1 Batt=0 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=1";
    QTest::newRow("mains off, capacity on")
        << flags(0, 1, 1, 0).bytes << "Netz=0 Batt=1 Shut=1 Hint=0 | txtNetz=0 cmdNetz=0 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("capacity off, mains on")
        << flags(1, 0, 1, 0).bytes << "Netz=1 Batt=0 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=1";
    QTest::newRow("only capacity, shutdown off")
        << flags(0, 1, 0, 0).bytes << "Netz=0 Batt=1 Shut=0 Hint=0 | txtNetz=0 cmdNetz=0 txtBatt=0 cmdBatt=1 chkHint=0";
    // The background flag is set after the shutdown rule has disabled its box, so the box ends up
    // checked but disabled.
    QTest::newRow("background set after the shutdown rule: checked but disabled")
        << flags(1, 1, 0, 1).bytes << "Netz=1 Batt=1 Shut=0 Hint=1 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=1 chkHint=0";
    QTest::newRow("everything on")
        << flags(1, 1, 1, 1).bytes << "Netz=1 Batt=1 Shut=1 Hint=1 | txtNetz=1 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
    // A stored 2 is kept as the box value. The mains and capacity rules treat it as on.
    QTest::newRow("a stored 2 for mains is kept and counts as on: its button and delay stay enabled")
        << flags(2, 1, 1, 0).bytes << "Netz=2 Batt=1 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("a stored 2 for mains with shutdown off: button enabled, delay disabled by the shutdown rule")
        << flags(2, 1, 0, 0).bytes << "Netz=2 Batt=1 Shut=0 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=1 chkHint=0";
    QTest::newRow("a stored 2 for capacity counts as on: mains stays off")
        << flags(0, 2, 1, 0).bytes << "Netz=0 Batt=2 Shut=1 Hint=0 | txtNetz=0 cmdNetz=0 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("a stored 2 for mains with capacity off: the capacity rule sets mains to 1")
        << flags(2, 0, 1, 0).bytes << "Netz=1 Batt=0 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=1";
    // Shutdown values other than 0 and 1 run neither branch of the shutdown rule, so the delay
    // boxes and the background box keep the enabled state the evaluation rules gave them.
    QTest::newRow("a stored 2 for shutdown runs neither branch: delays and background box stay enabled")
        << flags(1, 1, 2, 0).bytes << "Netz=1 Batt=1 Shut=2 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("a stored -1 for shutdown runs neither branch either")
        << flags(1, 1, -1, 1).bytes << "Netz=1 Batt=1 Shut=-1 Hint=1 | txtNetz=1 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("a stored 2 for shutdown leaves a delay the evaluation rule disabled")
        << flags(1, 0, 2, 0).bytes << "Netz=1 Batt=0 Shut=2 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=1";
}

// Writes the image before loading, so the rules act on the stored values.
void TestHaupt::loadCheckBoxes()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    HauptRig rig;
    rig.writeIni(ini);
    rig.load();
    QCOMPARE(state(rig), expected);
}

// The mains delay is clamped to 1 to 600 and the capacity delay to 1 to 120, the ranges named in
// the two Label1 captions.
void TestHaupt::loadDelays_data()
{
    QTest::addColumn<int>("netz");
    QTest::addColumn<int>("batt");
    QTest::addColumn<int>("expectedNetz");
    QTest::addColumn<int>("expectedBatt");

    QTest::newRow("in range") << 300 << 60 << 300 << 60;
    QTest::newRow("the design texts themselves") << 60 << 15 << 60 << 15;
    QTest::newRow("700 and 150 become the upper limits") << 700 << 150 << 600 << 120;
    QTest::newRow("0 becomes 1") << 0 << 0 << 1 << 1;
    QTest::newRow("negative becomes 1") << -5 << -32768 << 1 << 1;
    QTest::newRow("largest 16-bit value becomes the limit") << 32767 << 32767 << 600 << 120;
    QTest::newRow("limits stay") << 600 << 120 << 600 << 120;
}

void TestHaupt::loadDelays()
{
    QFETCH(int, netz);
    QFETCH(int, batt);
    QFETCH(int, expectedNetz);
    QFETCH(int, expectedBatt);
    HauptRig rig;
    IniImage ini = flags(1, 1, 1, 0);
    // Records are 16-bit, so the values are cast to int16_t. -32768 and 32767 are the two ends of
    // that range.
    ini.setInt(1, int16_t(netz)).setInt(2, int16_t(batt));
    rig.writeIni(ini.bytes);
    rig.load();
    QCOMPARE(rig.edit("txtNetz_verz")->text(), QString::number(expectedNetz));
    QCOMPARE(rig.edit("txtBatt_verz")->text(), QString::number(expectedBatt));
    // The clamped values reach vars() as well, not only the text boxes.
    QCOMPARE(int(rig.haupt->vars().intNetz_verz), expectedNetz);
    QCOMPARE(int(rig.haupt->vars().intBatt_verz), expectedBatt);
}

// The combo shows "Com" followed by the last digit of the stored number. 12 gives "Com2" and -3
// gives "Com3", so the sign is lost.
void TestHaupt::loadPortText_data()
{
    QTest::addColumn<int>("intCom");
    QTest::addColumn<QString>("text");
    QTest::newRow("3") << 3 << "Com3";
    QTest::newRow("8") << 8 << "Com8";
    QTest::newRow("12 shows its last digit") << 12 << "Com2";
    QTest::newRow("-3 shows its last digit") << -3 << "Com3";
    QTest::newRow("0 is not in the list") << 0 << "Com0";
}

void TestHaupt::loadPortText()
{
    QFETCH(int, intCom);
    QFETCH(QString, text);
    HauptRig rig;
    rig.writeIni(IniImage().setInt(9, int16_t(intCom)).bytes);
    rig.load();
    QCOMPARE(rig.combo()->currentText(), text);
    // Loading any port number leaves the list at its eight fixed items and adds nothing to it.
    QCOMPARE(rig.combo()->count(), 8);
}

// Clicks run in the listed order on the loaded state, and each click fires the rules of the box
// clicked. The rows cover boxes that are greyed with a stored 2 and shutdown values outside 0 and
// 1.
void TestHaupt::checkBoxRules_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unchecking mains while capacity is off checks capacity and enables its box")
        << flags(1, 0, 1, 0).bytes << QStringList{"chkNetz"}
        << "Netz=0 Batt=1 Shut=1 Hint=0 | txtNetz=0 cmdNetz=0 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("the same with shutdown off enables only the capacity button")
        << flags(1, 0, 0, 0).bytes << QStringList{"chkNetz"}
        << "Netz=0 Batt=1 Shut=0 Hint=0 | txtNetz=0 cmdNetz=0 txtBatt=0 cmdBatt=1 chkHint=0";
    QTest::newRow("unchecking capacity while mains is off checks mains")
        << flags(0, 1, 1, 0).bytes << QStringList{"chkBatt"}
        << "Netz=1 Batt=0 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=1";
    // Unchecking mains checks capacity. Unchecking capacity then checks mains again, so one
    // evaluation always stays on.
    QTest::newRow("unchecking both in turn leaves the last one on")
        << flags(1, 1, 1, 0).bytes << QStringList{"chkNetz", "chkBatt"}
        << "Netz=1 Batt=0 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=1";
    QTest::newRow("unchecking shutdown disables both delays and unchecks the background box")
        << flags(1, 1, 1, 1).bytes << QStringList{"chkShutdown"}
        << "Netz=1 Batt=1 Shut=0 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=1 chkHint=0";
    QTest::newRow("checking shutdown again enables the background box, still unchecked")
        << flags(1, 1, 1, 1).bytes << QStringList{"chkShutdown", "chkShutdown"}
        << "Netz=1 Batt=1 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("checking shutdown enables only the delay of the checked evaluation")
        << flags(1, 0, 0, 0).bytes << QStringList{"chkShutdown"}
        << "Netz=1 Batt=0 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=1";
    QTest::newRow("checking capacity with shutdown off enables its button only")
        << flags(1, 0, 0, 0).bytes << QStringList{"chkBatt"}
        << "Netz=1 Batt=1 Shut=0 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=1 chkHint=0";
    QTest::newRow("checking capacity with shutdown on enables button and delay")
        << flags(1, 0, 1, 0).bytes << QStringList{"chkBatt"}
        << "Netz=1 Batt=1 Shut=1 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("the background box has no rule of its own")
        << flags(1, 1, 1, 0).bytes << QStringList{"chkHintergrund"}
        << "Netz=1 Batt=1 Shut=1 Hint=1 | txtNetz=1 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("checking mains while shutdown holds a stored 2 enables its button, not its delay")
        << flags(0, 1, 2, 0).bytes << QStringList{"chkNetz"}
        << "Netz=1 Batt=1 Shut=2 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("checking capacity while shutdown holds a stored 2 enables its button, not its delay")
        << flags(1, 0, 2, 0).bytes << QStringList{"chkBatt"}
        << "Netz=1 Batt=1 Shut=2 Hint=0 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=1 chkHint=1";
    // From a stored 2 the first click gives 1 and a second click gives 0. The rules then treat the
    // box like any plain check box.
    QTest::newRow("a greyed mains box clicked once becomes 1")
        << flags(2, 1, 0, 0).bytes << QStringList{"chkNetz"}
        << "Netz=1 Batt=1 Shut=0 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=1 chkHint=0";
    QTest::newRow("a greyed mains box clicked twice becomes 0 and disables its button and delay")
        << flags(2, 1, 1, 0).bytes << QStringList{"chkNetz", "chkNetz"}
        << "Netz=0 Batt=1 Shut=1 Hint=0 | txtNetz=0 cmdNetz=0 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("unchecking mains turns a greyed capacity box into 1")
        << flags(1, 2, 1, 0).bytes << QStringList{"chkNetz"}
        << "Netz=0 Batt=1 Shut=1 Hint=0 | txtNetz=0 cmdNetz=0 txtBatt=1 cmdBatt=1 chkHint=1";
    QTest::newRow("a greyed shutdown box clicked once becomes 1")
        << flags(1, 0, 2, 1).bytes << QStringList{"chkShutdown"}
        << "Netz=1 Batt=0 Shut=1 Hint=1 | txtNetz=1 cmdNetz=1 txtBatt=0 cmdBatt=0 chkHint=1";
    QTest::newRow("a greyed shutdown box clicked twice unchecks and disables the background box")
        << flags(1, 1, 2, 1).bytes << QStringList{"chkShutdown", "chkShutdown"}
        << "Netz=1 Batt=1 Shut=0 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=0 cmdBatt=1 chkHint=0";
    // Checking shutdown enables only the delay box whose evaluation value is exactly 1, so mains
    // with 2 stays disabled.
    QTest::newRow("checking shutdown leaves the delay of a greyed evaluation disabled")
        << flags(2, 1, 0, 0).bytes << QStringList{"chkShutdown"}
        << "Netz=2 Batt=1 Shut=1 Hint=0 | txtNetz=0 cmdNetz=1 txtBatt=1 cmdBatt=1 chkHint=1";
}

void TestHaupt::checkBoxRules()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, clicks);
    QFETCH(QString, expected);
    HauptRig rig;
    rig.writeIni(ini);
    rig.load();
    for (const QString& name : clicks) {
        auto* box = rig.check(qPrintable(name));
        // A real mouse click fires the box's click handling, which is where the rules run.
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    }
    QCOMPARE(state(rig), expected);
}

// For each text put into a delay box, the row gives what the box shows at once, the value stored
// in vars() and the text shown after the focus leaves.
void TestHaupt::delayText_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("afterFocusLoss");

    const QString netz = QStringLiteral("txtNetz_verz");
    const QString batt = QStringLiteral("txtBatt_verz");
    QTest::newRow("letters bring the previous value back") << netz << "de_DE" << "abc" << "60" << 60 << "60";
    QTest::newRow("a number with a letter is no number") << netz << "de_DE" << "6x" << "60" << 60 << "60";
    QTest::newRow("0 shows 1") << netz << "de_DE" << "0" << "1" << 1 << "1";
    QTest::newRow("-5 shows 1") << netz << "de_DE" << "-5" << "1" << 1 << "1";
    QTest::newRow("700 shows the mains limit 600") << netz << "de_DE" << "700" << "600" << 600 << "600";
    QTest::newRow("150 shows the capacity limit 120") << batt << "de_DE" << "150" << "120" << 120 << "120";
    // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The decimal separator
    // follows the default locale.
    QTest::newRow("2,5 in German rounds to even 2") << netz << "de_DE" << "2,5" << "2" << 2 << "2";
    QTest::newRow("3,5 in German rounds to even 4") << netz << "de_DE" << "3,5" << "4" << 4 << "4";
    QTest::newRow("7,6 in German rounds up") << netz << "de_DE" << "7,6" << "8" << 8 << "8";
    QTest::newRow("2.5 in English rounds to even 2") << batt << "en_US" << "2.5" << "2" << 2 << "2";
    QTest::newRow("an exponent is a number") << netz << "en_US" << "1e2" << "100" << 100 << "100";
    // Values outside the 16-bit range are clamped to the limits rather than wrapping around.
    QTest::newRow("a pasted 40000 counts as the upper limit") << netz << "de_DE" << "40000" << "600" << 600 << "600";
    QTest::newRow("a pasted -40000 counts as the lower limit") << batt << "de_DE" << "-40000" << "1" << 1 << "1";
    QTest::newRow("1e300 counts as the upper limit") << netz << "en_US" << "1e300" << "600" << 600 << "600";
    // An emptied box keeps its empty text while it has the focus but already stores 1. It shows
    // "1" once the focus moves to another control.
    QTest::newRow("emptied: stays empty and counts as 1 until the focus leaves")
        << netz << "de_DE" << "" << "" << 1 << "1";
}

void TestHaupt::delayText()
{
    QFETCH(QString, box);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, value);
    QFETCH(QString, afterFocusLoss);

    // The default locale is set before the rig builds the form, and cleanup sets it back to C.
    QLocale::setDefault(QLocale(locale));
    HauptRig rig;
    IniImage ini = flags(1, 1, 1, 0);
    // Both delays start at 60, so "the previous value" is 60 in the capacity rows too.
    ini.setInt(1, 60).setInt(2, 60);
    rig.writeIni(ini.bytes);
    rig.load();
    QVERIFY(rig.activate());
    auto* edit = rig.edit(qPrintable(box));
    edit->setFocus(Qt::TabFocusReason);
    // A reference into vars(), so each read sees the stored value after every change.
    const int16_t& v = box == QLatin1String("txtNetz_verz") ? rig.haupt->vars().intNetz_verz
                                                              : rig.haupt->vars().intBatt_verz;
    edit->setText(text);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(int(v), value);
    // Moving the focus to cmdVerw is the focus loss between controls that fills an empty box.
    rig.button("cmdVerw")->setFocus(Qt::TabFocusReason);
    QCOMPARE(edit->text(), afterFocusLoss);
    QCOMPARE(int(v), value);
}

void TestHaupt::delayTyping_data()
{
    QTest::addColumn<QString>("typed"); // after selecting the whole text "60"
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("value");

    QTest::newRow("a letter restores the previous number") << "a" << "60" << 60;
    QTest::newRow("0 shows 1") << "0" << "1" << 1;
    QTest::newRow("the third digit of 700 shows the limit") << "700" << "600" << 600;
    // Every keystroke is evaluated on its own. "2," is rewritten straight away, so the comma is
    // gone before "5" arrives and the result reads 25.
    QTest::newRow("a typed comma is rewritten at once, so 2,5 reads 25") << "2,5" << "25" << 25;
    QTest::newRow("a minus alone is no number") << "-" << "60" << 60;
}

void TestHaupt::delayTyping()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, value);

    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    HauptRig rig;
    rig.writeIni(flags(1, 1, 1, 0).bytes);
    rig.load();
    auto* edit = rig.edit("txtNetz_verz");
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(int(rig.haupt->vars().intNetz_verz), value);

    // Deleting the digits empties the box; it shows 1 once the focus moves on.
    edit->end(false);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString());
    QCOMPARE(rig.haupt->vars().intNetz_verz, int16_t(1));
}

// Activating another window takes the focus away from the box, yet the box stays empty both then
// and after coming back. Only a move to another control of the same form fills in "1".
void TestHaupt::delayFocusLossOnlyBetweenControls()
{
    HauptRig rig;
    rig.writeIni(flags(1, 1, 1, 0).bytes);
    rig.load();
    QVERIFY(rig.activate());

    auto* edit = rig.edit("txtBatt_verz");
    edit->setFocus(Qt::TabFocusReason);
    QVERIFY(edit->hasFocus());
    edit->clear();
    // Another window taking the focus is no focus loss of the box.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(edit->text(), QString());
    QVERIFY(rig.activate());
    QVERIFY(edit->hasFocus());
    QCOMPARE(edit->text(), QString());
    // A move to the next control of the form is.
    rig.button("cmdBatt_D")->setFocus(Qt::TabFocusReason);
    QCOMPARE(edit->text(), QStringLiteral("1"));
}

// "Com" in any letter case followed by one digit from 1 to 8, with nothing else, is kept as typed.
// Anything else, including blanks, 0, 9 or two digits, becomes "Com1" once the focus leaves.
void TestHaupt::portBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::newRow("com7 stays as typed") << "com7" << "com7";
    QTest::newRow("COM5 stays as typed") << "COM5" << "COM5";
    QTest::newRow("Com8 stays") << "Com8" << "Com8";
    QTest::newRow("COM9 becomes Com1") << "COM9" << "Com1";
    QTest::newRow("Com 3 with a blank becomes Com1") << "Com 3" << "Com1";
    QTest::newRow("empty becomes Com1") << "" << "Com1";
    QTest::newRow("Com0 becomes Com1") << "Com0" << "Com1";
    QTest::newRow("Com12 becomes Com1") << "Com12" << "Com1";
    QTest::newRow("a trailing blank becomes Com1") << "com2 " << "Com1";
}

void TestHaupt::portBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, after);
    HauptRig rig;
    rig.load();
    QVERIFY(rig.activate());
    auto* combo = rig.combo();
    combo->setFocus(Qt::OtherFocusReason);
    combo->lineEdit()->selectAll();
    if (typed.isEmpty())
        QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
    else
        QTest::keyClicks(combo->lineEdit(), typed);
    // While the combo has the focus, its text stays exactly as typed.
    QCOMPARE(combo->currentText(), typed);
    rig.check("chkNetz")->setFocus(Qt::TabFocusReason);
    QCOMPARE(combo->currentText(), after);
}

// Opening and closing the combo's own list is no focus loss, so "COM9" is not replaced. Return
// neither completes the text nor adds an item.
void TestHaupt::portListIsNoFocusLoss()
{
    HauptRig rig;
    rig.load();
    QVERIFY(rig.activate());
    auto* combo = rig.combo();
    combo->setFocus(Qt::OtherFocusReason);
    combo->setEditText(QStringLiteral("COM9"));
    combo->showPopup();
    combo->hidePopup();
    QCOMPARE(combo->currentText(), QStringLiteral("COM9"));
    // Enter in the box neither completes nor adds to the list.
    combo->setEditText(QStringLiteral("com4"));
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QCOMPARE(combo->currentText(), QStringLiteral("com4"));
    QCOMPARE(combo->count(), 8);
}

void TestHaupt::fileButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("form");
    // A key of 0 makes rig.press click the button with the mouse instead of pressing the key.
    QTest::addColumn<int>("key"); // 0: a mouse click
    QTest::newRow("mains failure") << "cmdNetz_D"
                                   << "Netz_Datei" << 0;
    QTest::newRow("low capacity") << "cmdBatt_D"
                                  << "Batt_Datei" << 0;
    QTest::newRow("mains failure: Return on the focused button") << "cmdNetz_D"
                                                                 << "Netz_Datei" << int(Qt::Key_Return);
    QTest::newRow("low capacity: keypad Enter on the focused button") << "cmdBatt_D"
                                                                      << "Batt_Datei" << int(Qt::Key_Enter);
}

void TestHaupt::fileButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, form);
    QFETCH(int, key);
    HauptRig rig;
    rig.writeIni(flags(1, 1, 1, 0).bytes);
    rig.load();
    rig.press(rig.button(qPrintable(button)), key);

    QCOMPARE(rig.openedForms(), QStringList{form});
    const auto& opened = rig.opened.front();
    // The rig records Haupt's enabled state at the moment the form is opened.
    QVERIFY(!opened.hauptEnabledWhenOpened); // disabled before the form opens
    QCOMPARE(opened.vars, &rig.haupt->vars());
    QCOMPARE(opened.haupt, static_cast<QWidget*>(rig.haupt.get()));
    if (form == QLatin1String("Batt_Datei"))
        QCOMPARE(opened.chkNetz, static_cast<const QCheckBox*>(rig.check("chkNetz")));
    QVERIFY(!rig.haupt->isEnabled());

    // The secondary form is found among the top-level widgets by its object name. Closing it must
    // enable Haupt again and leave it visible.
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == form)
            w->close();
    }
    QVERIFY(rig.haupt->isEnabled());
    QVERIFY(rig.haupt->isVisible());
}

void TestHaupt::discardWritesNothing_data()
{
    QTest::addColumn<int>("key"); // 0: a mouse click
    QTest::newRow("click") << 0;
    QTest::newRow("Return on the focused button") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on the focused button") << int(Qt::Key_Enter);
}

// Changes are made directly with setChecked and setText. After Verwerfen the form is hidden, the
// file keeps its bytes, and no apply, native start or autostart entry happens.
void TestHaupt::discardWritesNothing()
{
    QFETCH(int, key);
    HauptRig rig;
    rig.writeIni(flags(1, 1, 1, 0).bytes);
    rig.load();
    const QByteArray before = rig.readIni();
    rig.check("chkSignal")->setChecked(false);
    rig.edit("txtNetz_verz")->setText(QStringLiteral("300"));
    rig.press(rig.button("cmdVerw"), key);
    QVERIFY(!rig.haupt->isVisible());
    QCOMPARE(rig.readIni(), before);
    QCOMPARE(rig.closer.requests, 0);
    QVERIFY(rig.launcher.nativeStarts.empty());
    QVERIFY(rig.autostart.created.empty());
}

// While Netz_Datei is open, close() on Haupt is refused and returns false. Once the secondary form
// is closed, the same call succeeds.
void TestHaupt::closeBoxRefusedWhileSecondaryFormOpen()
{
    HauptRig rig;
    rig.writeIni(flags(1, 1, 1, 0).bytes);
    rig.load();
    QTest::mouseClick(rig.button("cmdNetz_D"), Qt::LeftButton);
    QVERIFY(!rig.haupt->close());
    QVERIFY(rig.haupt->isVisible());
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("Netz_Datei"))
            w->close();
    }
    QVERIFY(rig.haupt->close());
}

QTEST_MAIN(TestHaupt)
#include "tst_haupt.moc"
