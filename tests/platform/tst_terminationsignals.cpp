/*
 * Checks that TerminationSignals turns SIGTERM, SIGINT and SIGHUP into its terminationRequested
 * signal, and that the signal is emitted later from the event loop rather than inside the handler.
 * Each test installs an instance, raises a signal in its own process with raise(), and waits with
 * QTRY_COMPARE until a QSignalSpy counts one emission. Other tests require that a second
 * instance's install() fails while the first holds the handlers. They also require that a handler
 * set earlier with sigaction is not called while an instance is installed, and runs again once
 * that instance is destroyed.
 */
#include "terminationsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

// Counts calls of previousHandler; a volatile sig_atomic_t is the type a signal handler may write
// and the test can then read.
volatile sig_atomic_t g_previousCalls = 0;
void previousHandler(int)
{
    g_previousCalls = g_previousCalls + 1;
}

} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT
private slots:
    void signalBecomesTerminationRequest_data();
    void signalBecomesTerminationRequest();
    void onlyOneInstanceHoldsTheHandlers();
    void previousHandlerComesBack();
};

void TestTerminationSignals::signalBecomesTerminationRequest_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM: system shutdown or kill") << SIGTERM;
    QTest::newRow("SIGINT: Ctrl+C") << SIGINT;
    QTest::newRow("SIGHUP: session ended") << SIGHUP;
}

void TestTerminationSignals::signalBecomesTerminationRequest()
{
    QFETCH(int, signalNumber);
    TerminationSignals signalsToQt;
    QVERIFY(signalsToQt.install());
    QSignalSpy spy(&signalsToQt, &TerminationSignals::terminationRequested);
    QCOMPARE(::raise(signalNumber), 0);
    // Delivered through the event loop, not inside the handler.
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE(spy.count(), 1);
}

void TestTerminationSignals::onlyOneInstanceHoldsTheHandlers()
{
    TerminationSignals first;
    QVERIFY(first.install());
    TerminationSignals second;
    QVERIFY(!second.install());
    QSignalSpy spy(&first, &TerminationSignals::terminationRequested);
    QCOMPARE(::raise(SIGTERM), 0);
    QTRY_COMPARE(spy.count(), 1);
}

void TestTerminationSignals::previousHandlerComesBack()
{
    struct sigaction sa {
    }, old{};
    sa.sa_handler = previousHandler;
    sigemptyset(&sa.sa_mask);
    QCOMPARE(::sigaction(SIGTERM, &sa, &old), 0);
    g_previousCalls = 0;
    {
        TerminationSignals s;
        QVERIFY(s.install());
        QSignalSpy spy(&s, &TerminationSignals::terminationRequested);
        ::raise(SIGTERM);
        QTRY_COMPARE(spy.count(), 1);
        // Zero: while the instance is installed, SIGTERM is not passed on to the handler it
        // replaced.
        QCOMPARE(int(g_previousCalls), 0);
    }
    ::raise(SIGTERM);
    // raise() runs the restored handler before it returns, so the count is compared directly
    // without waiting.
    QCOMPARE(int(g_previousCalls), 1);
    ::sigaction(SIGTERM, &old, nullptr);

    // A new instance can take the handlers again.
    TerminationSignals again;
    // Succeeds only if the destroyed instance gave up its claim on the handlers.
    QVERIFY(again.install());
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
