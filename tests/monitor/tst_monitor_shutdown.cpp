/*
 * Checks the shutdown request that follows the signal. With a 1 s mains delay the signal comes in
 * tick 1, then tmrShutdown, whose interval is intShut_Puls in milliseconds, asks the fake for a
 * shutdown. The request is forced only for intForce_Shut 1 and comes after enabling the privilege
 * when the fake needs it. A pulse of zero or a close during the pulse must request nothing.
 */
#include "monitorfixture.h"

#include <QTest>

class TestMonitorShutdown : public QObject {
    Q_OBJECT
private slots:
    void request_data();
    void request();
    void refusedRequestIsRepeated();
    void pulseOfZeroNeverShutsDown();
    void closingDuringThePulseRequestsNothing();
};

void TestMonitorShutdown::request_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("needsPrivilege");
    QTest::addColumn<QStringList>("calls");

    // Only an intForce_Shut of exactly 1 forces; 2 gives the ordinary request.
    QTest::newRow("ordinary shutdown") << "intForce_Shut=0" << false << QStringList{"shutdown"};
    QTest::newRow("intForce_Shut 1 forces") << "intForce_Shut=1" << false << QStringList{"forced"};
    QTest::newRow("intForce_Shut 2 does not force") << "intForce_Shut=2" << false << QStringList{"shutdown"};
    QTest::newRow("privilege enabled before the request") << "intForce_Shut=0" << true
                                                          << QStringList{"privilege", "shutdown"};
    QTest::newRow("privilege enabled before a forced request") << "intForce_Shut=1" << true
                                                               << QStringList{"privilege", "forced"};
}

void TestMonitorShutdown::request()
{
    QFETCH(QString, settings);
    QFETCH(bool, needsPrivilege);
    QFETCH(QStringList, calls);

    Monitor m(settings + " intNetz_verz=1 intShut_Puls=5");
    m.shutdown.privilegeNeeded = needsPrivilege;
    m.openPort();
    // The signal comes in tick 1, and intShut_Puls 5 gives 5000 ms, so no request is made before
    // the timer fires.
    QCOMPARE(m.run("M").signalTick, 1);
    QVERIFY(m.shutdown.calls.isEmpty());
    QCOMPARE(m.form->tmrShutdown.interval(), 5000);

    m.form->tmrShutdown_Timer();
    QCOMPARE(m.shutdown.calls, calls);
    QVERIFY(m.boxes.shown.empty());
}

void TestMonitorShutdown::refusedRequestIsRepeated()
{
    Monitor m(QStringLiteral("intNetz_verz=1 intShut_Puls=3"));
    m.shutdown.privilegeNeeded = true;
    m.openPort();
    m.run("M");
    // The timer keeps running at 3000 ms after a request, so each further firing enables the
    // privilege and asks again.
    m.form->tmrShutdown_Timer();
    QVERIFY(m.form->tmrShutdown.isActive());
    QCOMPARE(m.form->tmrShutdown.interval(), 3000);
    m.form->tmrShutdown_Timer();
    QCOMPARE(m.shutdown.calls, QStringList({"privilege", "shutdown", "privilege", "shutdown"}));
}

void TestMonitorShutdown::pulseOfZeroNeverShutsDown()
{
    // An interval of 0 would fire at once and without end; it is never started.
    Monitor m(QStringLiteral("intNetz_verz=1 intShut_Puls=0"));
    m.openPort();
    QCOMPARE(m.run("M").signalTick, 1);
    QVERIFY(m.port.rts);
    QVERIFY(!m.form->tmrShutdown.isActive());
    QVERIFY(!m.form->tmrSek.isActive());
}

void TestMonitorShutdown::closingDuringThePulseRequestsNothing()
{
    Monitor m(QStringLiteral("intNetz_verz=1"));
    m.openPort();
    m.run("M");
    QVERIFY(m.form->tmrShutdown.isActive());
    // Closing stops the pending pulse and closes the port once, without touching RTS or requesting
    // a shutdown.
    m.form->close();
    QCOMPARE(m.port.closeCount, 1);
    QVERIFY(!m.form->tmrShutdown.isActive());
    // The signal line stays where it was.
    QVERIFY(m.port.rts);
    QVERIFY(m.shutdown.calls.isEmpty());
}

QTEST_MAIN(TestMonitorShutdown)
#include "tst_monitor_shutdown.moc"
