/*
 * Checks ComModule against FakeSerialPort: which device name OpenCom opens and what it returns,
 * that SetDTR, SetRTS and SetBreak each make exactly one change and set their line only for state
 * 1, and that GetCTS and GetDCD read the port afresh on every call. Each _data slot fills the rows
 * that the test of the same name fetches.
 */
#include "commodule.h"
#include "fakes.h"

#include <QTest>

class TestComModule : public QObject {
    Q_OBJECT
private slots:
    void openCom_data();
    void openCom();
    void outputs_data();
    void outputs();
    void inputs_data();
    void inputs();
    void everyReadIsFresh();
};

void TestComModule::openCom_data()
{
    QTest::addColumn<QString>("strPort");
    QTest::addColumn<bool>("portOpens");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("result");

    QTest::newRow("COM3 opens") << "COM3" << true << "COM3" << 1;
    // The line parameters after the first four characters never reach the port.
    QTest::newRow("only the first four characters name the device") << "COM5 : 96,n,8,1" << true << "COM5" << 1;
    QTest::newRow("a port that cannot be opened gives 0") << "COM4" << false << "COM4" << 0;
}

void TestComModule::openCom()
{
    QFETCH(QString, strPort);
    QFETCH(bool, portOpens);
    QFETCH(QString, device);
    QFETCH(int, result);

    FakeSerialPort port;
    // The fake answers the single open attempt with this value.
    port.openAnswers = {portOpens};
    ComModule com(port);
    QCOMPARE(int(com.OpenCom(strPort)), result);
    // Exactly one open attempt, made with the trimmed name.
    QCOMPARE(port.openedNames, QStringList{device});
}

void TestComModule::outputs_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("logged");

    // Only 1 sets a line; 0, -1 and 2 all clear it, so every other value counts as off.
    for (const char* line : {"DTR", "RTS", "BREAK"}) {
        const QString l = QString::fromLatin1(line);
        QTest::addRow("%s with 1 sets it", line) << l << 1 << l + "=1";
        QTest::addRow("%s with 0 clears it", line) << l << 0 << l + "=0";
        QTest::addRow("%s with -1 (True) clears it", line) << l << -1 << l + "=0";
        QTest::addRow("%s with 2 clears it", line) << l << 2 << l + "=0";
    }
}

void TestComModule::outputs()
{
    QFETCH(QString, line);
    QFETCH(int, state);
    QFETCH(QString, logged);

    FakeSerialPort port;
    // Start from the opposite level so that a missing call shows.
    port.dtr = port.rts = port.brk = logged.endsWith("=0");
    ComModule com(port);
    const auto s = static_cast<int16_t>(state);
    if (line == "DTR")
        com.SetDTR(s);
    else if (line == "RTS")
        com.SetRTS(s);
    else
        com.SetBreak(s);
    // A single "NAME=level" entry means one change to the chosen line and none to the other
    // outputs.
    QCOMPARE(port.outputLog, QStringList{logged});
}

void TestComModule::inputs_data()
{
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("dcd");
    QTest::addColumn<bool>("dsrAndRi");
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<int>("expectedCts");
    QTest::addColumn<int>("expectedDcd");

    QTest::newRow("CTS on, DCD off") << true << false << false << false << 1 << 0;
    QTest::newRow("CTS off, DCD on") << false << true << false << false << 0 << 1;
    QTest::newRow("both on") << true << true << false << false << 1 << 1;
    QTest::newRow("both off, DSR and RI on change nothing") << false << false << true << false << 0 << 0;
    // A failed read gives 0 for both, even with both lines on.
    QTest::newRow("a failed read gives both off") << true << true << false << true << 0 << 0;
}

void TestComModule::inputs()
{
    QFETCH(bool, cts);
    QFETCH(bool, dcd);
    QFETCH(bool, dsrAndRi);
    QFETCH(bool, readFails);
    QFETCH(int, expectedCts);
    QFETCH(int, expectedDcd);

    FakeSerialPort port;
    // DSR and RI get the same value; the rows check that they never leak into CTS or DCD.
    port.inputs = {cts, dcd, dsrAndRi, dsrAndRi};
    port.failStatusRead = readFails;
    ComModule com(port);
    QCOMPARE(int(com.GetCTS()), expectedCts);
    QCOMPARE(int(com.GetDCD()), expectedDcd);
}

// Changing the lines between reads must change the results, so nothing may be cached; once the
// read fails, lines that are on no longer count.
void TestComModule::everyReadIsFresh()
{
    FakeSerialPort port;
    ComModule com(port);
    port.setLines(true, true);
    QCOMPARE(int(com.GetCTS()), 1);
    QCOMPARE(int(com.GetDCD()), 1);
    port.setLines(false, false);
    QCOMPARE(int(com.GetCTS()), 0);
    QCOMPARE(int(com.GetDCD()), 0);
    port.failStatusRead = true;
    port.setLines(true, true);
    QCOMPARE(int(com.GetCTS()), 0);
}

QTEST_GUILESS_MAIN(TestComModule)
#include "tst_monitor_commodule.moc"
