// The hidden expert access on the apply button: hold, release, code, and what
// the keyboard must not do.
#include "hauptrig.h"

#include <QStandardPaths>
#include <QTest>

namespace {

// Caption of the apply button outside the expert states; the rows of ticks_data end on it once no
// hold or entry window is running.
const QString kNormal = QStringLiteral("Übernehmen");
// Caption once a left hold has lasted 19 ticks, and for as long as the entry window after the
// release lasts.
const QString kExpert = QStringLiteral("Expert.");

// Plays a script on the button's rules, tick by tick:
//   down/up (left), rdown/rup (right), mdown/mup (middle), tN = N timer ticks,
//   kDIGITS = typed characters, bs = backspace, focus = focus moved away,
//   =CAPTION checks the caption at that point.
void play(HauptRig& rig, const QString& script)
{
    // Calls Haupt's handlers directly rather than sending Qt events, so no window has to be shown
    // or active. Each tick is a direct tmrExpert_Timer call, which makes the count exact and
    // independent of the real timer's interval.
    Haupt& h = *rig.haupt;
    // Steps are split on blanks and SkipEmptyParts drops doubled blanks. "tN" takes its count from
    // step.mid(1).toInt(), so a step with no valid number gives no ticks. "kDIGITS" sends one key
    // press per character. "bs" sends QChar(8), the backspace character, as an ordinary typed key,
    // so it lands in the collected text like a digit.
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("down"))
            h.cmdUeber_MouseDown(Qt::LeftButton);
        else if (step == QLatin1String("up"))
            h.cmdUeber_MouseUp(Qt::LeftButton);
        else if (step == QLatin1String("rdown"))
            h.cmdUeber_MouseDown(Qt::RightButton);
        else if (step == QLatin1String("rup"))
            h.cmdUeber_MouseUp(Qt::RightButton);
        else if (step == QLatin1String("mdown"))
            h.cmdUeber_MouseDown(Qt::MiddleButton);
        else if (step == QLatin1String("mup"))
            h.cmdUeber_MouseUp(Qt::MiddleButton);
        else if (step == QLatin1String("bs"))
            h.cmdUeber_KeyPress(QChar(8));
        else if (step == QLatin1String("focus"))
            h.cmdUeber_LostFocus();
        else if (step.startsWith(QLatin1Char('t')))
            for (int i = step.mid(1).toInt(); i > 0; --i)
                h.tmrExpert_Timer();
        else if (step.startsWith(QLatin1Char('k')))
            for (const QChar c : step.mid(1))
                h.cmdUeber_KeyPress(c);
        else if (step.startsWith(QLatin1Char('=')))
            QCOMPARE(rig.button("cmdUeber")->text(), step.mid(1));
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

} // namespace

// Every test builds its own HauptRig, so no caption, timer or typed text carries over from one
// test or data row to the next.
class TestExpertAccess : public QObject {
    Q_OBJECT

private slots:
    // QStandardPaths test mode moves writable locations to test folders, so the rig's settings
    // file stays out of the user's real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void ticks_data();
    void ticks();
    void realMouseAndKeys();
    void shortClickApplies_data();
    void shortClickApplies();
    void rightButtonHeldDoesNothing();
    void keyboardActivationDoesNothing_data();
    void keyboardActivationDoesNothing();
    void tabAwayEndsTheEntryWindow();
    void timerKeepsRunningWhileExpertIsOpen();
};

// Each row is a play script with four expectations: the final caption, the number of apply
// requests seen by the rig's closer, and the number of Expert forms opened. The rows fix the
// timeline. A release up to tick 18 applies. Tick 19 shows Expert. A release between tick 19 and
// tick 20 still applies. A release after tick 20 applies nothing and opens an entry window for the
// code. That window closes on the 19th tick after the release.
void TestExpertAccess::ticks_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("applies");
    QTest::addColumn<int>("opens");

    QTest::newRow("a 0.5 s click applies and keeps the caption") << "down t2 =Übernehmen up" << kNormal << 1 << 0;
    QTest::newRow("a release before any tick applies") << "down up" << kNormal << 1 << 0;
    QTest::newRow("a release after the 18th tick applies") << "down t18 =Übernehmen up" << kNormal << 1 << 0;
    QTest::newRow("the 19th tick while held shows Expert.") << "down t19 =Expert." << kExpert << 0 << 0;
    QTest::newRow("a release between the 19th and 20th tick still applies") << "down t19 up" << kExpert << 1 << 0;
    QTest::newRow("a release after the 20th tick applies nothing") << "down t20 up" << kExpert << 0 << 0;
    // With the 200 ms interval that tst_haupt checks, t25 is five seconds of holding. Only the
    // digits typed after the release count.
    QTest::newRow("held 5 s, then the code opens Expert") << "down t25 up k3917" << kExpert << 0 << 1;
    QTest::newRow("the code on the 18th tick after the release still opens")
        << "down t20 up t18 =Expert. k3917" << kExpert << 0 << 1;
    QTest::newRow("the entry window ends on the 19th tick after the release")
        << "down t20 up t19 =Übernehmen k3917" << kNormal << 0 << 0;
    // The collected text has to match the code as a whole. A wrong first digit stays in front of
    // "3917", so typing more never fixes the attempt.
    QTest::newRow("a wrong digit first spoils the attempt") << "down t20 up k13917" << kExpert << 0 << 0;
    QTest::newRow("backspace is collected and spoils the attempt") << "down t20 up k3 bs k3917" << kExpert << 0 << 0;
    // The focus loss resets the caption and throws the typed "39" away, so the following "17"
    // matches nothing.
    QTest::newRow("a focus loss drops the typed digits") << "down t20 up k39 focus =Übernehmen k17" << kNormal << 0
                                                         << 0;
    QTest::newRow("after a focus loss a new long press gives a fresh attempt")
        << "down t20 up k1 focus down t20 up k3917" << kExpert << 0 << 1;
    QTest::newRow("a new long press clears a spoiled attempt") << "down t20 up k1 down t20 up k3917" << kExpert << 0
                                                               << 1;
    // The entry window already starts at tick 19 while the button is held, so the code works even
    // with no release.
    QTest::newRow("the code typed still holding after the 19th tick opens") << "down t19 k3917" << kExpert << 0 << 1;
    // Expert opens, the countdown goes on, and after 19 more ticks the caption goes back to
    // normal.
    QTest::newRow("the entry countdown goes on after Expert opened") << "down t20 up k3917 t19" << kNormal << 0 << 1;
    // A short press inside the window applies as usual. The caption stays Expert. because only 7
    // ticks have passed since the long release.
    QTest::newRow("a short press during the entry window applies") << "down t20 up t5 down t2 up" << kExpert << 1
                                                                   << 0;
    QTest::newRow("the right button held long does nothing") << "rdown t30 rup k3917" << kNormal << 0 << 0;
    QTest::newRow("the middle button does nothing") << "mdown t30 mup k3917" << kNormal << 0 << 0;
    QTest::newRow("keys without a long press are not collected") << "k3917" << kNormal << 0 << 0;
    // The right release is ignored. 5 + 15 = 20 ticks of the left hold elapse, so the final left
    // release comes after tick 20 and applies nothing.
    QTest::newRow("a right release does not end a left hold") << "down t5 rup t15 up" << kExpert << 0 << 0;
}

// After the script, the test checks how the run ended. tmrKAL_Start must be running exactly when
// an apply happened. The Expert count must equal the total of opened forms, so no other form was
// opened.
void TestExpertAccess::ticks()
{
    QFETCH(QString, script);
    QFETCH(QString, caption);
    QFETCH(int, applies);
    QFETCH(int, opens);

    HauptRig rig;
    rig.load();
    play(rig, script);
    QCOMPARE(rig.button("cmdUeber")->text(), caption);
    QCOMPARE(rig.closer.requests, applies);
    QCOMPARE(rig.timer("tmrKAL_Start")->isActive(), applies > 0);
    QCOMPARE(int(rig.openedForms().count(QStringLiteral("Expert"))), opens);
    QCOMPARE(int(rig.opened.size()), opens);
    if (opens) {
        // A false flag means Haupt was already disabled at the moment the Expert form was opened.
        QVERIFY(!rig.opened.front().hauptEnabledWhenOpened);
        // Pointers are compared, so Expert works on the same settings object that vars() returns,
        // not on a copy of it.
        QCOMPARE(rig.opened.front().vars, &rig.haupt->vars());
        QVERIFY(!rig.haupt->isEnabled());
    }
}

// Runs the same path through real Qt mouse and key events. The form is activated and the button
// given focus so that keyClicks reach it.
void TestExpertAccess::realMouseAndKeys()
{
    HauptRig rig;
    rig.load();
    QVERIFY(rig.activate());
    auto* button = rig.button("cmdUeber");
    button->setFocus(Qt::TabFocusReason);

    // Calling the "timeout" signal by name makes it fire at once in this thread, so the connected
    // slot gets 20 ticks and the release that follows comes after tick 20.
    QTest::mousePress(button, Qt::LeftButton);
    // The timer's own signal drives the ticks.
    for (int i = 0; i < 20; ++i)
        QVERIFY(QMetaObject::invokeMethod(rig.timer("tmrExpert"), "timeout"));
    QCOMPARE(button->text(), kExpert);
    QTest::mouseRelease(button, Qt::LeftButton);
    QCOMPARE(rig.closer.requests, 0);

    QTest::keyClicks(button, QStringLiteral("3917"));
    QCOMPARE(rig.openedForms(), QStringList{QStringLiteral("Expert")});
    QVERIFY(!rig.haupt->isEnabled());
    QCOMPARE(rig.closer.requests, 0);
}

void TestExpertAccess::shortClickApplies_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("single click") << false;
    QTest::newRow("double click") << true;
}

// A mouse click is a press and a release with no timer tick in between, the same as the "down up"
// script.
void TestExpertAccess::shortClickApplies()
{
    QFETCH(bool, doubleClick);
    HauptRig rig;
    rig.load();
    auto* button = rig.button("cmdUeber");
    QTest::mouseClick(button, Qt::LeftButton);
    if (doubleClick) {
        // Qt turns the second press of a double click into a double-click event.
        QTest::mouseDClick(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
    }
    // Each click of a double click applies; the monitor restarts once.
    QCOMPARE(rig.closer.requests, doubleClick ? 2 : 1);
    QCOMPARE(rig.readIni().size(), 3072);
    QVERIFY(rig.timer("tmrKAL_Start")->isActive());
    QCOMPARE(button->text(), kNormal);
    // The single-shot handler is called directly rather than waiting its 1000 ms. It makes exactly
    // one native start through the rig's launcher.
    rig.haupt->tmrKAL_Start_Timer();
    QCOMPARE(int(rig.launcher.nativeStarts.size()), 1);
}

// A real right press held for 30 direct ticks. The caption never changes, and readIni stays empty
// because no apply wrote the settings file.
void TestExpertAccess::rightButtonHeldDoesNothing()
{
    HauptRig rig;
    rig.load();
    auto* button = rig.button("cmdUeber");
    QTest::mousePress(button, Qt::RightButton);
    for (int i = 0; i < 30; ++i)
        rig.haupt->tmrExpert_Timer();
    QTest::mouseRelease(button, Qt::RightButton);
    QCOMPARE(button->text(), kNormal);
    QCOMPARE(rig.closer.requests, 0);
    QCOMPARE(rig.readIni().size(), 0);
}

// Keys that would normally activate a push button, tried both outside and inside the entry window.
void TestExpertAccess::keyboardActivationDoesNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("entryWindow");
    QTest::newRow("Space") << int(Qt::Key_Space) << false;
    QTest::newRow("Return") << int(Qt::Key_Return) << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << false;
    QTest::newRow("Space during the entry window") << int(Qt::Key_Space) << true;
    QTest::newRow("Return during the entry window") << int(Qt::Key_Return) << true;
}

// Neither the focused button nor the form may treat these keys as a click. Nothing is applied,
// written, started or opened, and the form stays visible.
void TestExpertAccess::keyboardActivationDoesNothing()
{
    QFETCH(int, key);
    QFETCH(bool, entryWindow);
    HauptRig rig;
    rig.load();
    QVERIFY(rig.activate());
    auto* button = rig.button("cmdUeber");
    button->setFocus(Qt::TabFocusReason);
    // The entry window is opened through the handlers so that the key arrives while digits are
    // being collected.
    if (entryWindow)
        play(rig, QStringLiteral("down t20 up"));

    QTest::keyClick(button, Qt::Key(key));
    QTest::keyClick(rig.haupt.get(), Qt::Key(key)); // the form has no default button either

    QCOMPARE(rig.closer.requests, 0);
    QCOMPARE(rig.readIni().size(), 0);
    QVERIFY(!rig.timer("tmrKAL_Start")->isActive());
    QVERIFY(rig.opened.empty());
    QVERIFY(rig.haupt->isVisible());
    // A key is no focus change, so inside the entry window the caption stays Expert.
    QCOMPARE(button->text(), entryWindow ? kExpert : kNormal);
    // The key went into the collected text, so the code no longer matches.
    if (entryWindow) {
        QTest::keyClicks(button, QStringLiteral("3917"));
        QVERIFY(rig.opened.empty());
    }
}

// A real Tab moves the focus off the button, which must close the entry window just as
// cmdUeber_LostFocus does in the ticks rows.
void TestExpertAccess::tabAwayEndsTheEntryWindow()
{
    HauptRig rig;
    rig.load();
    QVERIFY(rig.activate());
    auto* button = rig.button("cmdUeber");
    button->setFocus(Qt::TabFocusReason);
    play(rig, QStringLiteral("down t20 up"));
    QTest::keyClicks(button, QStringLiteral("39"));

    QTest::keyClick(button, Qt::Key_Tab);
    QVERIFY(!button->hasFocus());
    QCOMPARE(button->text(), kNormal);

    // With the window closed, "17" does not finish the code, and "3917" is not collected at all,
    // as the "keys without a long press" row shows.
    button->setFocus(Qt::BacktabFocusReason);
    QTest::keyClicks(button, QStringLiteral("17"));
    QTest::keyClicks(button, QStringLiteral("3917"));
    QVERIFY(rig.opened.empty());
}

// Builds the form and runs Form_Load itself instead of calling rig.load, then opens Expert through
// the handlers.
void TestExpertAccess::timerKeepsRunningWhileExpertIsOpen()
{
    HauptRig rig;
    rig.construct();
    rig.haupt->Form_Load();
    play(rig, QStringLiteral("down t20 up k3917"));
    QVERIFY(!rig.haupt->isEnabled());
    // Disabling Haupt while Expert is open does not stop tmrExpert. The test stops it by hand
    // before the rig is destroyed.
    QVERIFY(rig.timer("tmrExpert")->isActive());
    rig.timer("tmrExpert")->stop();
}

QTEST_MAIN(TestExpertAccess)
#include "tst_expertaccess.moc"
