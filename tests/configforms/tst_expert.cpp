/*
 * Drives the form returned by openExpert through its named child widgets and checks what ends up
 * in the SettingsRecord it was handed and whether the parent widget haupt is enabled again. Each
 * test builds a record from storedVars, opens the form over a local haupt, edits txtShut_Puls, the
 * mode boxes chkBetrieb1 and chkBetrieb2 or the three flag boxes, then closes it and compares the
 * record with a copy taken before. FormGuard deletes a form that is still open when the test ends.
 * Tests that expect the form to close and delete itself hold a QPointer instead and flush deferred
 * deletes before checking it is gone.
 */
#include "formtestutil.h"
#include "secondaryforms.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {
// Baseline record for every test; rows overwrite only the fields they exercise, so comparing with
// a copy taken before the form opens shows every field the form changed.
SettingsRecord storedVars()
{
    SettingsRecord vars;
    vars.intNetz_verz = 60;
    vars.intBatt_verz = 15;
    vars.intAuto_Verk = 1;
    vars.intForce_Shut = 0;
    vars.intInvert_Shut = 1;
    // Pulse 6 is what loadsTheStoredMode expects in the box and what flagsAreWrittenAsShown
    // expects to be written back untouched.
    vars.intShut_Puls = 6;
    vars.intBetrieb = 1;
    return vars;
}
} // namespace

class TestExpert : public QObject {
    Q_OBJECT

private slots:
    // Runs before every data row, so rows that switch to de_DE through LocaleScope never leave the
    // next row in that locale.
    void init() { QLocale::setDefault(QLocale::c()); }

    void acceptsPulseStrictlyBetween2And31_data();
    void acceptsPulseStrictlyBetween2And31();
    void pulseBoxDropsTheSign_data();
    void pulseBoxDropsTheSign();
    void typingIntoThePulseBox_data();
    void typingIntoThePulseBox();
    void loadsTheStoredMode_data();
    void loadsTheStoredMode();
    void modeBoxClickAlwaysSwitchesTheMode_data();
    void modeBoxClickAlwaysSwitchesTheMode();
    void flagsAreWrittenAsShown_data();
    void flagsAreWrittenAsShown();
    void everyWayOfClosingEnablesHaupt_data();
    void everyWayOfClosingEnablesHaupt();
    void opensOnUebernehmen();
    void closesWhenHauptGoes();
};

// stored is the value expected in intShut_Puls after cmdUeber, or -1 when the form must stay open
// with the record unchanged. Text is accepted only if its number lies strictly between 2 and 31,
// and is then rounded half to even: 2.4 → 2, 2.5 → 2, 2.6 → 3, 30.5 → 30, 30.6 → 31. So the whole
// numbers 2 and 31 are refused, while fractions just inside the range store 2 or 31. The decimal
// separator follows the default locale.
void TestExpert::acceptsPulseStrictlyBetween2And31_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("pulse");
    QTest::addColumn<int>("stored"); // -1: refused

    QTest::newRow("3 is the lowest whole pulse") << "C"
                                                 << "3" << 3;
    QTest::newRow("30 is the highest whole pulse") << "C"
                                                   << "30" << 30;
    QTest::newRow("2 is refused") << "C"
                                  << "2" << -1;
    QTest::newRow("31 is refused") << "C"
                                   << "31" << -1;
    QTest::newRow("just above 2 is accepted and stored as 2") << "C"
                                                              << "2.01" << 2;
    QTest::newRow("2.4 is stored as 2") << "C"
                                        << "2.4" << 2;
    QTest::newRow("2.5 ties to even 2") << "C"
                                        << "2.5" << 2;
    QTest::newRow("2.6 is stored as 3") << "C"
                                        << "2.6" << 3;
    QTest::newRow("30.5 ties to even 30") << "C"
                                          << "30.5" << 30;
    QTest::newRow("30.6 is stored as 31") << "C"
                                          << "30.6" << 31;
    QTest::newRow("just below 31 is stored as 31") << "C"
                                                   << "30.99" << 31;
    // 1.2e1 parses as 12, which lies inside the range and is stored unchanged.
    QTest::newRow("exponent notation counts as a number") << "C"
                                                          << "1.2e1" << 12;
    QTest::newRow("German 2,5 ties to even 2") << "de_DE"
                                               << "2,5" << 2;
    QTest::newRow("German 30,6 is stored as 31") << "de_DE"
                                                 << "30,6" << 31;
    QTest::newRow("German 2,6 is stored as 3") << "de_DE"
                                               << "2,6" << 3;
    QTest::newRow("empty text is refused") << "C"
                                           << "" << -1;
    QTest::newRow("letters are refused") << "C"
                                         << "abc" << -1;
    QTest::newRow("digits with a letter are refused") << "C"
                                                      << "12s" << -1;
    // The test starts from a pulse of 0, so this row shows that the loaded value, left as it is,
    // fails the same check as typed text.
    QTest::newRow("a stored 0 is refused until changed") << "C"
                                                         << "0" << -1;
    // setText already passes through the box's sign removal (see pulseBoxDropsTheSign), so the
    // accept check sees 12.
    QTest::newRow("pasted -12 loses its sign and is accepted") << "C"
                                                               << "-12" << 12;
    QTest::newRow("pasted German -2,5 loses its sign and is stored as 2") << "de_DE"
                                                                          << "-2,5" << 2;
}

void TestExpert::acceptsPulseStrictlyBetween2And31()
{
    QFETCH(QString, locale);
    QFETCH(QString, pulse);
    QFETCH(int, stored);
    LocaleScope scope{QLocale(locale)};

    QWidget haupt;
    // haupt starts disabled, so a refused row can check that nothing enabled it and an accepted
    // row that the accept path did.
    haupt.setEnabled(false);
    SettingsRecord vars = storedVars();
    // Starts from a pulse outside the accepted range, so the text set below decides alone whether
    // the form accepts.
    vars.intShut_Puls = 0;
    // Taken after the pulse is zeroed, so a refused row must leave every field, the pulse
    // included, as it was loaded.
    const SettingsRecord before = vars;
    FormGuard form(openExpert(vars, &haupt));
    form.get()->findChild<QLineEdit*>("txtShut_Puls")->setText(pulse);
    form.get()->findChild<QPushButton*>("cmdUeber")->click();

    if (stored < 0) {
        QCOMPARE(vars, before);
        QVERIFY(form.get()->isVisible());
        QVERIFY(!haupt.isEnabled());
    } else {
        QCOMPARE(int(vars.intShut_Puls), stored);
        QVERIFY(!form.get()->isVisible());
        QVERIFY(haupt.isEnabled());
    }
}

// The box rewrites text that parses as a number into its unsigned form: signs and a leading zero
// go (-7 → 7, 07 → 7, +5 → 5, -0.5 → 0.5). Text that does not parse, such as letters, 1e or a lone
// minus, stays as typed. Range is not enforced while editing; that check happens only on accept.
void TestExpert::pulseBoxDropsTheSign_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");

    QTest::newRow("-7 becomes 7") << "C"
                                  << "-7"
                                  << "7";
    QTest::newRow("a leading zero is dropped") << "C"
                                               << "07"
                                               << "7";
    QTest::newRow("-12 becomes 12") << "C"
                                    << "-12"
                                    << "12";
    QTest::newRow("a plus sign is dropped") << "C"
                                            << "+5"
                                            << "5";
    QTest::newRow("-0 becomes 0") << "C"
                                  << "-0"
                                  << "0";
    QTest::newRow("a negative fraction loses its sign") << "C"
                                                        << "-0.5"
                                                        << "0.5";
    QTest::newRow("German negative fraction loses its sign") << "de_DE"
                                                             << "-2,5"
                                                             << "2,5";
    // 250 is kept although acceptsPulseStrictlyBetween2And31 would refuse it.
    QTest::newRow("out of range numbers are not limited") << "C"
                                                          << "250"
                                                          << "250";
    QTest::newRow("letters stay as typed") << "C"
                                           << "ab"
                                           << "ab";
    QTest::newRow("a half typed exponent stays") << "C"
                                                 << "1e"
                                                 << "1e";
    QTest::newRow("a lone minus stays") << "C"
                                        << "-"
                                        << "-";
}

// Checks the text right after setText, with no key events, so the rewriting must happen on every
// text change and not only on typing.
void TestExpert::pulseBoxDropsTheSign()
{
    QFETCH(QString, locale);
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    LocaleScope scope{QLocale(locale)};

    QWidget haupt;
    SettingsRecord vars = storedVars();
    FormGuard form(openExpert(vars, &haupt));
    auto* box = form.get()->findChild<QLineEdit*>("txtShut_Puls");
    box->setText(pasted);
    QCOMPARE(box->text(), shown);
}

// caret is the cursor position before typing and caretAfter the position expected afterwards.
// QTest::keyClicks sends one key at a time, so every intermediate text passes through the box's
// rewriting: for "-15" from empty, "-" stays, "-1" becomes "1", then "15" with the caret at 2.
void TestExpert::typingIntoThePulseBox_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("caretAfter");

    // Rewriting "2," to "2" would make the next digit give 25.
    QTest::newRow("German fraction can be typed") << "de_DE"
                                                  << "" << 0 << "2,5"
                                                  << "2,5" << 3;
    // "30." is an unfinished number and must survive so that the 6 can follow.
    QTest::newRow("fraction can be typed") << "C"
                                           << "" << 0 << "30.6"
                                           << "30.6" << 4;
    // Typing "-" in front of "12" gives "-12", which is rewritten to "12" with the caret kept
    // before the first digit rather than moved to the end.
    QTest::newRow("minus typed in front is dropped, caret stays in front") << "C"
                                                                           << "12" << 0 << "-"
                                                                           << "12" << 0;
    // "07" is rewritten to "7" and the caret stays at 0, as with the minus above.
    QTest::newRow("zero typed in front is dropped") << "C"
                                                    << "7" << 0 << "0"
                                                    << "7" << 0;
    QTest::newRow("minus then digits at the end") << "C"
                                                  << "" << 0 << "-15"
                                                  << "15" << 2;
}

void TestExpert::typingIntoThePulseBox()
{
    QFETCH(QString, locale);
    QFETCH(QString, start);
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(int, caretAfter);
    LocaleScope scope{QLocale(locale)};

    QWidget haupt;
    SettingsRecord vars = storedVars();
    FormGuard form(openExpert(vars, &haupt));
    auto* box = form.get()->findChild<QLineEdit*>("txtShut_Puls");
    // setText moves the cursor to the end, so the caret is placed afterwards.
    box->setText(start);
    box->setCursorPosition(caret);
    QTest::keyClicks(box, keys);
    QCOMPARE(box->text(), shown);
    QCOMPARE(box->cursorPosition(), caretAfter);
}

// Only a stored 2 opens with chkBetrieb2 checked; 0, 1 and any other value open with chkBetrieb1
// checked and, after accept, are written back as 1.
void TestExpert::loadsTheStoredMode_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("mode1");
    QTest::addColumn<bool>("mode2");
    QTest::addColumn<int>("written");

    QTest::newRow("mode 0 opens as mode 1 and is written as 1") << 0 << true << false << 1;
    QTest::newRow("mode 1") << 1 << true << false << 1;
    QTest::newRow("mode 2") << 2 << false << true << 2;
    QTest::newRow("any other mode opens as mode 1") << 7 << true << false << 1;
}

void TestExpert::loadsTheStoredMode()
{
    QFETCH(int, stored);
    QFETCH(bool, mode1);
    QFETCH(bool, mode2);
    QFETCH(int, written);

    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intBetrieb = int16_t(stored);
    FormGuard form(openExpert(vars, &haupt));
    QCOMPARE(form.get()->findChild<QCheckBox*>("chkBetrieb1")->isChecked(), mode1);
    QCOMPARE(form.get()->findChild<QCheckBox*>("chkBetrieb2")->isChecked(), mode2);
    // The pulse box shows the stored 6 whatever the mode.
    QCOMPARE(form.get()->findChild<QLineEdit*>("txtShut_Puls")->text(), QString("6"));

    form.get()->findChild<QPushButton*>("cmdUeber")->click();
    QCOMPARE(int(vars.intBetrieb), written);
}

// A click on either box switches to the other mode, including a click on the box already checked,
// so after any click exactly the box of the new mode is checked. clickBox clicks inside the
// style's click rect, as a user would.
void TestExpert::modeBoxClickAlwaysSwitchesTheMode_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<int>("mode");

    QTest::newRow("mode 1: clicking the checked box 1 gives mode 2") << 1 << "chkBetrieb1" << 2;
    QTest::newRow("mode 1: clicking box 2 gives mode 2") << 1 << "chkBetrieb2" << 2;
    QTest::newRow("mode 2: clicking the checked box 2 gives mode 1") << 2 << "chkBetrieb2" << 1;
    QTest::newRow("mode 2: clicking box 1 gives mode 1") << 2 << "chkBetrieb1" << 1;
    // A stored 0 opens with box 1 checked (see loadsTheStoredMode), so clicking it behaves like
    // the first row.
    QTest::newRow("mode 0: clicking box 1 gives mode 2") << 0 << "chkBetrieb1" << 2;
}

void TestExpert::modeBoxClickAlwaysSwitchesTheMode()
{
    QFETCH(int, stored);
    QFETCH(QString, clicked);
    QFETCH(int, mode);

    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intBetrieb = int16_t(stored);
    FormGuard form(openExpert(vars, &haupt));
    auto* box1 = form.get()->findChild<QCheckBox*>("chkBetrieb1");
    auto* box2 = form.get()->findChild<QCheckBox*>("chkBetrieb2");
    auto* box = form.get()->findChild<QCheckBox*>(clicked);
    clickBox(box);
    QCOMPARE(box1->isChecked(), mode == 1);
    QCOMPARE(box2->isChecked(), mode == 2);

    form.get()->findChild<QPushButton*>("cmdUeber")->click();
    QCOMPARE(int(vars.intBetrieb), mode);
}

// stored and written hold intAuto_Verk, intForce_Shut and intInvert_Shut in that order; clicked
// names the single box to click, or is empty for none.
void TestExpert::flagsAreWrittenAsShown_data()
{
    QTest::addColumn<QList<int>>("stored"); // intAuto_Verk, intForce_Shut, intInvert_Shut
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QList<int>>("written");

    QTest::newRow("untouched flags are written back as loaded")
        << QList<int>{1, 0, 1} << "" << QList<int>{1, 0, 1};
    QTest::newRow("clicking one flag changes only that one")
        << QList<int>{1, 0, 1} << "chkForce_Shut" << QList<int>{1, 1, 1};
    QTest::newRow("unchecking the autostart entry")
        << QList<int>{1, 0, 0} << "chkAuto_Verk" << QList<int>{0, 0, 0};
    // A stored 2 goes back into the record unchanged as long as its box is not clicked; the next
    // row shows one click turning it into 1.
    QTest::newRow("a stored 2 is kept while untouched") << QList<int>{2, 0, 0} << "" << QList<int>{2, 0, 0};
    QTest::newRow("clicking a greyed box checks it")
        << QList<int>{2, 0, 0} << "chkAuto_Verk" << QList<int>{1, 0, 0};
}

void TestExpert::flagsAreWrittenAsShown()
{
    QFETCH(QList<int>, stored);
    QFETCH(QString, clicked);
    QFETCH(QList<int>, written);

    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intAuto_Verk = int16_t(stored[0]);
    vars.intForce_Shut = int16_t(stored[1]);
    vars.intInvert_Shut = int16_t(stored[2]);
    FormGuard form(openExpert(vars, &haupt));
    if (!clicked.isEmpty()) {
        auto* box = form.get()->findChild<QCheckBox*>(clicked);
        clickBox(box);
    }
    form.get()->findChild<QPushButton*>("cmdUeber")->click();
    QCOMPARE((QList<int>{vars.intAuto_Verk, vars.intForce_Shut, vars.intInvert_Shut}), written);
    // Accepting with only a flag changed leaves the loaded pulse of 6 in place.
    QCOMPARE(int(vars.intShut_Puls), 6);
}

// how names the button, or "close box" for closing the window; press is the way pressButton uses.
// Return and keypad Enter act on the button that holds the focus, so each key is tried on both
// buttons. Only cmdUeber writes.
void TestExpert::everyWayOfClosingEnablesHaupt_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("writes");

    QTest::newRow("Übernehmen writes") << "cmdUeber"
                                       << "click" << true;
    QTest::newRow("Return on the focused Übernehmen writes") << "cmdUeber"
                                                             << "Return" << true;
    QTest::newRow("Verwerfen writes nothing") << "cmdVerw"
                                              << "click" << false;
    QTest::newRow("keypad Enter on the focused Verwerfen writes nothing") << "cmdVerw"
                                                                          << "Enter" << false;
    QTest::newRow("close box writes nothing") << "close box"
                                              << "" << false;
}

void TestExpert::everyWayOfClosingEnablesHaupt()
{
    QFETCH(QString, how);
    QFETCH(QString, press);
    QFETCH(bool, writes);

    QWidget haupt;
    SettingsRecord vars = storedVars();
    const SettingsRecord before = vars;
    // A QPointer rather than FormGuard, because the form is expected to delete itself once closed
    // and the pointer turns null when it does.
    QPointer<QWidget> form = openExpert(vars, &haupt);
    // Opening the form disables haupt; every way of closing must enable it again.
    QVERIFY(!haupt.isEnabled());
    // Three edits: pulse, a flag and the mode, so a writing close shows up in three fields and a
    // discarding one must leave all three as before.
    form->findChild<QLineEdit*>("txtShut_Puls")->setText("12");
    form->findChild<QCheckBox*>("chkForce_Shut")->click();
    form->findChild<QCheckBox*>("chkBetrieb2")->click();

    if (how == "close box")
        form->close();
    else
        pressButton(form->findChild<QPushButton*>(how), press);

    QVERIFY(haupt.isEnabled());
    // The closed form deletes itself through a posted DeferredDelete; this flush makes the null
    // check below meaningful.
    runDeferredDeletes();
    QVERIFY(form.isNull());
    if (writes) {
        // Expected after cmdUeber: the pulse 12, intForce_Shut 1 (stored 0, clicked once) and mode
        // 2; all other fields as before.
        SettingsRecord expected = before;
        expected.intShut_Puls = 12;
        expected.intForce_Shut = 1;
        expected.intBetrieb = 2;
        QCOMPARE(vars, expected);
    } else {
        QCOMPARE(vars, before);
    }
}

// Checks the object name and title, that the focus starts on cmdUeber, and the Tab sequence from
// there. activate is needed because the focus widget is only reported for the active window.
void TestExpert::opensOnUebernehmen()
{
    QWidget haupt;
    SettingsRecord vars = storedVars();
    FormGuard form(openExpert(vars, &haupt));
    QCOMPARE(form.get()->objectName(), QString("Expert"));
    QCOMPARE(form.get()->windowTitle(), QString("Expert."));
    QVERIFY(activate(form.get()));
    auto* uebernehmen = form.get()->findChild<QPushButton*>("cmdUeber");
    QCOMPARE(QApplication::focusWidget(), uebernehmen);
    // tabOrder follows nextInFocusChain from cmdUeber and keeps named widgets that take Tab focus,
    // so this is the exact Tab sequence: both buttons, the flags, the pulse box, then the mode
    // boxes.
    QCOMPARE(tabOrder(uebernehmen),
             (QStringList{"cmdUeber", "cmdVerw", "chkAuto_Verk", "chkForce_Shut", "chkInvert_Shut",
                          "txtShut_Puls", "chkBetrieb1", "chkBetrieb2"}));
}

// Destroying haupt while the form is open must close it: right away the form is either already
// deleted or hidden, and after the deferred deletes run it must be gone.
void TestExpert::closesWhenHauptGoes()
{
    auto haupt = std::make_unique<QWidget>();
    SettingsRecord vars = storedVars();
    QPointer<QWidget> form = openExpert(vars, haupt.get());
    haupt.reset();
    QVERIFY(form.isNull() || !form->isVisible());
    runDeferredDeletes();
    QVERIFY(form.isNull());
}

// Called by main, which takes ownership of the returned object.
QObject* makeExpertTest()
{
    return new TestExpert;
}

#include "tst_expert.moc"
