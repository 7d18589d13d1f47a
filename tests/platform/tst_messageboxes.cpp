/*
 * Tests that QtMessageBoxes::show opens a modal QMessageBox over the owner widget it is given and
 * turns the user's answer into an int. Because show blocks in the box's own event loop, each test
 * first queues an action with whenOpen and only then calls show. The action inspects or answers
 * the box and writes what it saw into locals captured by reference. The test compares those locals
 * once show has returned. One test swaps the application style for a proxy that forces a dialog
 * button layout, and restores the old style afterwards.
 */
#include "messageboxes_qt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace {

// Runs `act` on the box once it is open; the box's own nested event loop
// delivers the timer.
void whenOpen(std::function<void(QMessageBox*)> act)
{
    // The timer has no parent and an interval of 0, so it fires on every pass of whatever event
    // loop is running until a box turns up.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        // Another modal widget, or a box not yet shown, returns early and leaves the timer polling
        // on the next pass.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // deleteLater rather than delete, because this runs inside the timer's own slot; it also
        // ensures act runs once per whenOpen call.
        poll->deleteLater();
        // A box that ignores what the test does would hang the run.
        QTimer::singleShot(5000, box, [box] { box->done(0); });
        // A QVERIFY inside act returns only from the lambda, so show still has to end; the test's
        // own comparisons after show then report the recorded failure.
        act(box);
    });
    poll->start(0);
}

QStringList buttonTexts(QMessageBox* box)
{
    QStringList out;
    for (QAbstractButton* b : box->buttons())
        out << b->text();
    // Sorting makes the comparison ignore the order the buttons were added in; their on-screen
    // order is checked in jaStandsLeftOfNeinOnEveryDesktop.
    out.sort();
    return out;
}

// A desktop whose dialogs order their buttons the given way.
class ButtonLayoutStyle : public QProxyStyle {
public:
    // Fusion is the base, so every row starts from the same style whatever the platform default
    // is; the proxy owns the style it is given.
    explicit ButtonLayoutStyle(int layout)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_layout(layout)
    {
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Only the button layout hint is overridden. For example, passing
        // QDialogButtonBox::MacLayout makes the box arrange its buttons as on macOS.
        if (hint == SH_DialogButtonLayout)
            return m_layout;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    int m_layout;
};

QString shownText(QMessageBox* box)
{
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // An empty string if the box has no label with that object name.
    return label ? label->text() : QString();
}

} // namespace

class TestMessageBoxes : public QObject {
    Q_OBJECT
private slots:
    void buttonsIconAndResult_data();
    void buttonsIconAndResult();
    void keys_data();
    void keys();
    void jaStandsLeftOfNeinOnEveryDesktop_data();
    void jaStandsLeftOfNeinOnEveryDesktop();
    void yesNoBoxCannotBeDismissedWithoutAnAnswer();
    void okBoxClosesAsOk();
    void carriageReturnBreaksTheLineAndMarkupStaysText();
    void staysOnTopAndShowsWhileTheOwnerIsHidden();
    void otherTimersKeepRunningWhileTheBoxWaits();
    void ownerDestroyedWhileOpenGivesNoAnswer();
};

void TestMessageBoxes::buttonsIconAndResult_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");

    const QStringList ok{QStringLiteral("OK")};
    const QStringList yesNo{QStringLiteral("Ja"), QStringLiteral("Nein")};
    // Columns are the style passed to show, the expected button texts, the expected icon, the
    // object name of the button to click, and the return value. For example, style 4 with
    // "yesButton" clicked must return 6, and with "noButton" clicked must return 7.
    QTest::newRow("style 0: OK only, no icon") << 0 << ok << int(QMessageBox::NoIcon) << "okButton" << 1;
    QTest::newRow("style 4: Ja pressed") << 4 << yesNo << int(QMessageBox::NoIcon) << "yesButton" << 6;
    QTest::newRow("style 4: Nein pressed") << 4 << yesNo << int(QMessageBox::NoIcon) << "noButton" << 7;
    QTest::newRow("style 16: critical icon and OK")
        << 16 << ok << int(QMessageBox::Critical) << "okButton" << 1;
}

void TestMessageBoxes::buttonsIconAndResult()
{
    QFETCH(int, style);
    QFETCH(QStringList, buttons);
    QFETCH(int, icon);
    QFETCH(QString, press);
    QFETCH(int, result);

    QWidget owner;
    QStringList seenButtons;
    int seenIcon = -1;
    QString seenTitle;
    bool ownerIsParent = false;
    whenOpen([&](QMessageBox* box) {
        seenButtons = buttonTexts(box);
        seenIcon = box->icon();
        seenTitle = box->windowTitle();
        // The owner passed to show must become the box's parent widget.
        ownerIsParent = box->parentWidget() == &owner;
        // The implementation must give its buttons these object names, or the lookup returns null
        // and the test fails.
        auto* b = box->findChild<QPushButton*>(press);
        QVERIFY(b);
        b->click();
    });
    QtMessageBoxes boxes;
    QCOMPARE(boxes.show(&owner, QStringLiteral("Netzausfall"), QStringLiteral("RUDUzezava"), style), result);
    QStringList sorted = buttons;
    sorted.sort();
    QCOMPARE(seenButtons, sorted);
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenTitle, QStringLiteral("RUDUzezava"));
    QVERIFY(ownerIsParent);
}

void TestMessageBoxes::keys_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("result");

    QTest::newRow("Return on an OK box") << 0 << int(Qt::Key_Return) << 0 << 1;
    // On a box with only OK, Escape gives the same 1 as Return.
    QTest::newRow("Escape on an OK box") << 0 << int(Qt::Key_Escape) << 0 << 1;
    QTest::newRow("Return answers Ja, the default") << 4 << int(Qt::Key_Return) << 0 << 6;
    QTest::newRow("J answers Ja") << 4 << int(Qt::Key_J) << 0 << 6;
    QTest::newRow("N answers Nein") << 4 << int(Qt::Key_N) << 0 << 7;
    // Both the bare letter and Alt plus the letter must answer, so the buttons need a mnemonic on
    // J and N.
    QTest::newRow("Alt+J answers Ja") << 4 << int(Qt::Key_J) << int(Qt::AltModifier) << 6;
    QTest::newRow("Alt+N answers Nein") << 4 << int(Qt::Key_N) << int(Qt::AltModifier) << 7;
    QTest::newRow("Return on a critical box") << 16 << int(Qt::Key_Return) << 0 << 1;
}

void TestMessageBoxes::keys()
{
    QFETCH(int, style);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, result);

    QWidget owner;
    whenOpen([&](QMessageBox* box) {
        box->activateWindow();
        QTest::keyClick(box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    });
    QtMessageBoxes boxes;
    QCOMPARE(boxes.show(&owner, QStringLiteral("Frage"), QStringLiteral("RUDUzezava"), style), result);
}

void TestMessageBoxes::jaStandsLeftOfNeinOnEveryDesktop_data()
{
    QTest::addColumn<int>("layout");
    QTest::newRow("GNOME, Debian's default desktop") << int(QDialogButtonBox::GnomeLayout);
    QTest::newRow("KDE") << int(QDialogButtonBox::KdeLayout);
    QTest::newRow("Windows") << int(QDialogButtonBox::WinLayout);
    QTest::newRow("macOS") << int(QDialogButtonBox::MacLayout);
}

void TestMessageBoxes::jaStandsLeftOfNeinOnEveryDesktop()
{
    QFETCH(int, layout);
    const QString previousStyle = QApplication::style()->name();
    // QApplication takes ownership of the new style. The scope guard restores the old one by name
    // even when a check returns early.
    QApplication::setStyle(new ButtonLayoutStyle(layout));
    auto restore = qScopeGuard([&] { QApplication::setStyle(previousStyle); });

    QWidget owner;
    int jaLeft = -1;
    int neinLeft = -1;
    bool sameRow = false;
    whenOpen([&](QMessageBox* box) {
        auto* ja = box->findChild<QPushButton*>(QStringLiteral("yesButton"));
        auto* nein = box->findChild<QPushButton*>(QStringLiteral("noButton"));
        QVERIFY(ja && nein);
        // Where they stand on the screen, not the order they were made in.
        jaLeft = ja->mapTo(box, QPoint(0, 0)).x();
        neinLeft = nein->mapTo(box, QPoint(0, 0)).x();
        // Comparing x positions only means something if both buttons share a row; a stacked layout
        // would fail here.
        sameRow = ja->mapTo(box, QPoint(0, 0)).y() == nein->mapTo(box, QPoint(0, 0)).y();
        // Return still answers with the default, "Ja".
        box->activateWindow();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QtMessageBoxes boxes;
    QCOMPARE(boxes.show(&owner, QStringLiteral("System-Shutdown durchführen ?"), QStringLiteral("RUDUzezava"),
                        MessageBoxes::YesNo),
             6);
    QVERIFY(sameRow);
    QVERIFY2(jaLeft < neinLeft,
             qPrintable(QStringLiteral("Ja at x=%1, Nein at x=%2").arg(jaLeft).arg(neinLeft)));
}

void TestMessageBoxes::yesNoBoxCannotBeDismissedWithoutAnAnswer()
{
    // "System-Shutdown durchführen ?" must not be answered by Escape or by
    // closing the window: only Ja or Nein count.
    QWidget owner;
    bool stillOpenAfterEscape = false;
    bool stillOpenAfterClose = false;
    whenOpen([&](QMessageBox* box) {
        QTest::keyClick(box, Qt::Key_Escape);
        // keyClick and close are handled synchronously, so isVisible right after each call shows
        // whether the box ignored it.
        stillOpenAfterEscape = box->isVisible();
        box->close();
        stillOpenAfterClose = box->isVisible();
        // Without this click the box would stay open until the five-second fallback in whenOpen.
        box->findChild<QPushButton*>(QStringLiteral("noButton"))->click();
    });
    QtMessageBoxes boxes;
    QCOMPARE(boxes.show(&owner, QStringLiteral("Frage"), QStringLiteral("RUDUzezava"), MessageBoxes::YesNo),
             7);
    QVERIFY(stillOpenAfterEscape);
    QVERIFY(stillOpenAfterClose);
}

void TestMessageBoxes::okBoxClosesAsOk()
{
    QWidget owner;
    // Closing an OK-only box gives the same result as pressing OK.
    whenOpen([](QMessageBox* box) { box->close(); });
    QtMessageBoxes boxes;
    QCOMPARE(
        boxes.show(&owner, QStringLiteral("Netzbetrieb"), QStringLiteral("RUDUzezava"), MessageBoxes::OkOnly),
        1);
}

void TestMessageBoxes::carriageReturnBreaksTheLineAndMarkupStaysText()
{
    QWidget owner;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    whenOpen([&](QMessageBox* box) {
        text = shownText(box);
        format = box->textFormat();
        box->findChild<QPushButton*>(QStringLiteral("yesButton"))->click();
    });
    QtMessageBoxes boxes;
    boxes.show(&owner, QStringLiteral("Verbindung VOLTANO - PC o.k.\rSystem-Shutdown freigeben <b>?</b>"),
               QStringLiteral("RUDUzezava"), MessageBoxes::YesNo);
    // The carriage return must reach the label as a newline, and the tags must stay literal
    // because the format is plain text.
    QCOMPARE(text, QStringLiteral("Verbindung VOLTANO - PC o.k.\nSystem-Shutdown freigeben <b>?</b>"));
    QCOMPARE(format, Qt::PlainText);
}

void TestMessageBoxes::staysOnTopAndShowsWhileTheOwnerIsHidden()
{
    QWidget owner; // never shown, as in the monitor's background mode
    bool onTop = false;
    bool visible = false;
    whenOpen([&](QMessageBox* box) {
        onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        visible = box->isVisible();
        box->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    QtMessageBoxes boxes;
    boxes.show(&owner, QStringLiteral("Netzausfall"), QStringLiteral("RUDUzezava"), MessageBoxes::OkOnly);
    QVERIFY(onTop);
    QVERIFY(visible);
    // Showing the box must not make its hidden owner visible.
    QVERIFY(!owner.isVisible());
}

void TestMessageBoxes::otherTimersKeepRunningWhileTheBoxWaits()
{
    QWidget owner;
    int ticks = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, &other, [&] {
        ++ticks;
        // Nothing runs an event loop between start and show, so every tick fires inside show's
        // loop; reaching the third one proves the timer kept running while the box waited.
        if (ticks == 3) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        }
    });
    other.start(0);
    QtMessageBoxes boxes;
    QCOMPARE(
        boxes.show(&owner, QStringLiteral("Netzausfall"), QStringLiteral("RUDUzezava"), MessageBoxes::OkOnly),
        1);
    QVERIFY(ticks >= 3);
}

void TestMessageBoxes::ownerDestroyedWhileOpenGivesNoAnswer()
{
    // The QPointer becomes null when the widget is deleted, which lets the final check confirm the
    // deletion.
    QPointer<QWidget> owner = new QWidget;
    // Deleting the parent also destroys the box as its child, so show must return 0 rather than
    // any answer.
    whenOpen([&](QMessageBox*) { delete owner.data(); });
    QtMessageBoxes boxes;
    QCOMPARE(
        boxes.show(owner, QStringLiteral("Netzausfall"), QStringLiteral("RUDUzezava"), MessageBoxes::YesNo),
        0);
    QVERIFY(!owner);
}

// QTEST_MAIN creates a QApplication, which the widget tests need.
QTEST_MAIN(TestMessageBoxes)
#include "tst_messageboxes.moc"
