/*
 * Checks LogindShutdown against python3-dbusmock's logind template running on a private
 * dbus-daemon that initTestCase starts and cleanupTestCase stops. Before every case, init waits
 * until the mock holds no inhibitor locks, resets PowerOff to a plain accepting method and clears
 * the mock's call log, so that callsOf sees only the current case's calls. Cases take inhibitor
 * locks or replace mock methods, call requestShutdown or canPowerOff, and then check both the
 * returned outcome and the calls the mock logged. All traffic goes over one named connection to
 * that private bus.
 */
#include "systemshutdown_logind.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

// Runs logind's shutdown calls against python3-dbusmock's logind template on
// a private bus that this test starts and ends; the real system bus is never
// touched.
class TestLogindShutdown : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void requestShutdown_data();
    void requestShutdown();
    void everyBlockingLockIsNamed();
    void refusalIsReportedWithLogindsError();
    void eachRequestAsksAgain();
    void canPowerOff_data();
    void canPowerOff();
    void withoutBusNothingHappens();

private:
    QDBusMessage mockCall(const QString& method, const QVariantList& args = {});
    QDBusUnixFileDescriptor takeLock(const QString& what, const QString& who, const QString& mode);
    QList<QVariantList> callsOf(const QString& method);

    // Holds the bus configuration file and the directory where the daemon creates its socket.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_mock;
    // Address printed by the private dbus-daemon; empty until initTestCase has read it.
    QString m_address;
    // Empty until the daemon's address is known; cleanupTestCase disconnects only when it was set.
    std::optional<QDBusConnection> m_bus;
};

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
// Control interface that dbusmock adds on the same object: AddMethod, ClearCalls and
// GetMethodCalls.
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

// %1 becomes the temporary directory; the system bus type and the allow-everything policy let the
// mock own org.freedesktop.login1 and let the test call any method on it.
const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

} // namespace

void TestLogindShutdown::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Missing packages must fail the run, not skip it.
    QProcess probe;
    // Importing both modules fails the run with an install hint when either package is missing.
    probe.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import dbusmock, gi")});
    QVERIFY2(probe.waitForFinished(20000) && probe.exitCode() == 0,
             "python3-dbusmock (with python3-gi) is needed: apt-get install python3-dbusmock");

    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    {
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString::fromLatin1(kBusConfig).arg(m_dir.path()).toUtf8());
    }
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    QVERIFY2(m_daemon.waitForStarted(10000), "dbus-daemon is needed: apt-get install dbus-daemon");
    // With --print-address the daemon writes its address as the first line on stdout; this waits
    // up to 100 × 100 ms for it.
    for (int i = 0; i < 100 && !m_daemon.canReadLine(); ++i)
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    // Anything other than a unix: address means the daemon did not start as configured; whatever
    // it printed becomes the failure message.
    QVERIFY2(m_address.startsWith(QLatin1String("unix:")), qPrintable(m_address));

    // A named connection, so that cleanupTestCase can disconnect it by name.
    m_bus.emplace(QDBusConnection::connectToBus(m_address, QStringLiteral("kal-test-private-system-bus")));
    QVERIFY(m_bus->isConnected());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // dbusmock --system connects to DBUS_SYSTEM_BUS_ADDRESS, so the mock appears on the private
    // bus and not on the machine's system bus.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_mock.setProcessEnvironment(env);
    m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_mock.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                  QStringLiteral("--template"), QStringLiteral("logind")});
    QVERIFY(m_mock.waitForStarted(10000));
    // The mock is ready only once it has claimed the login1 name; this waits up to 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->interface()->isServiceRegistered(kService), 20000);
}

void TestLogindShutdown::cleanupTestCase()
{
    // The mock is stopped before the daemon; a process that has not ended 5 s after terminate is
    // killed.
    for (QProcess* p : {&m_mock, &m_daemon}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_bus->name());
}

void TestLogindShutdown::init()
{
    // The mock drops a lock only when it notices the closed descriptor.
    auto locksHeld = [this] {
        const QDBusMessage m =
            QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListInhibitors"));
        const QDBusMessage reply = m_bus->call(m, QDBus::Block, 10000);
        // ListInhibitors returns an array of (what, who, why, mode, uid, pid) structures; the
        // fields are read only to step past each entry, and only the count matters.
        const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
        int n = 0;
        arg.beginArray();
        while (!arg.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            arg.beginStructure();
            arg >> what >> who >> why >> mode >> uid >> pid;
            arg.endStructure();
            ++n;
        }
        arg.endArray();
        return n;
    };
    // Locks from the previous case are released only after the mock notices their descriptors have
    // closed, hence the retry.
    QTRY_COMPARE(locksHeld(), 0);
    // PowerOff as the template has it: accepted, nothing else done.
    QCOMPARE(mockCall(QStringLiteral("AddMethod"),
                      {kManager, QStringLiteral("PowerOff"), QStringLiteral("b"), QString(), QString()})
                 .type(),
             QDBusMessage::ReplyMessage);
    // Clears the log, including the ListInhibitors calls made just above.
    QCOMPARE(mockCall(QStringLiteral("ClearCalls")).type(), QDBusMessage::ReplyMessage);
}

// A lock lasts as long as its descriptor is held.
QDBusUnixFileDescriptor TestLogindShutdown::takeLock(const QString& what, const QString& who,
                                                     const QString& mode)
{
    // Inhibit(what, who, why, mode); the why text reappears in the lock that
    // requestShutdown_data's blocked rows expect.
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    m << what << who << QStringLiteral("CD wird gebrannt") << mode;
    const QDBusMessage reply = m_bus->call(m, QDBus::Block, 10000);
    // On an error reply the descriptor stays invalid, so callers fail at their isValid() check.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
}

QDBusMessage TestLogindShutdown::mockCall(const QString& method, const QVariantList& args)
{
    // Blocks for up to 10 s; an error reply is returned as it came, so callers compare its type.
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kMock, method);
    m.setArguments(args);
    return m_bus->call(m, QDBus::Block, 10000);
}

// Arguments of every call of method that the mock has seen, in order. The
// query goes over the same connection as the calls under test, so anything
// sent before it has been logged.
QList<QVariantList> TestLogindShutdown::callsOf(const QString& method)
{
    QList<QVariantList> out;
    const QDBusMessage reply = mockCall(QStringLiteral("GetMethodCalls"), {method});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return out;
    // GetMethodCalls returns an array of (timestamp, array of variants); the timestamp is read
    // only to reach the arguments.
    const QDBusArgument arg = reply.arguments().constFirst().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        qulonglong stamp = 0;
        QVariantList args;
        arg.beginStructure();
        arg >> stamp;
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusVariant v;
            arg >> v;
            args << v.variant();
        }
        arg.endArray();
        arg.endStructure();
        out << args;
    }
    arg.endArray();
    return out;
}

void TestLogindShutdown::requestShutdown_data()
{
    QTest::addColumn<QString>("lockWhat");
    QTest::addColumn<QString>("lockMode");
    QTest::addColumn<bool>("force");
    // Number of PowerOff calls expected: an ordinary request is held back only by a block lock
    // whose what list contains shutdown, a forced one never is, and delay locks or block locks on
    // other kinds do not stop it.
    QTest::addColumn<int>("powerOffs");

    QTest::newRow("no lock, ordinary") << ""
                                       << "" << false << 1;
    QTest::newRow("no lock, forced") << ""
                                     << "" << true << 1;
    QTest::newRow("block lock on shutdown, ordinary: no request") << "shutdown"
                                                                  << "block" << false << 0;
    QTest::newRow("block lock on shutdown, forced") << "shutdown"
                                                    << "block" << true << 1;
    QTest::newRow("block lock on sleep:shutdown, ordinary: no request") << "sleep:shutdown"
                                                                        << "block" << false << 0;
    QTest::newRow("delay lock on shutdown, ordinary") << "shutdown"
                                                      << "delay" << false << 1;
    QTest::newRow("block lock on sleep only, ordinary") << "sleep:idle"
                                                        << "block" << false << 1;
}

void TestLogindShutdown::requestShutdown()
{
    QFETCH(QString, lockWhat);
    QFETCH(QString, lockMode);
    QFETCH(bool, force);
    QFETCH(int, powerOffs);

    QDBusUnixFileDescriptor lock;
    if (!lockWhat.isEmpty()) {
        lock = takeLock(lockWhat, QStringLiteral("Brennprogramm"), lockMode);
        QVERIFY(lock.isValid());
    }

    LogindShutdown shutdown(*m_bus);
    // The logind route needs no extra privilege.
    QVERIFY(!shutdown.needsPrivilege());
    QList<ShutdownOutcome> answers;
    const ShutdownOutcome outcome =
        shutdown.requestShutdown(force, [&](const ShutdownOutcome& a) { answers << a; });

    const QList<QVariantList> calls = callsOf(QStringLiteral("PowerOff"));
    QCOMPARE(calls.size(), powerOffs);
    for (const QVariantList& args : calls)
        QCOMPARE(args, QVariantList{false}); // never interactive
    QVERIFY(callsOf(QStringLiteral("Reboot")).isEmpty());
    // Only an ordinary request asks for the inhibitors, and it asks exactly once.
    if (!force)
        QCOMPARE(callsOf(QStringLiteral("ListInhibitors")).size(), 1);

    // What the monitor records: sent and then accepted, or held back and by whom.
    if (powerOffs == 1) {
        QCOMPARE(outcome.result, ShutdownOutcome::Sent);
        QVERIFY(outcome.locks.isEmpty());
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.front().result, ShutdownOutcome::Accepted);
        QVERIFY(answers.front().error.isEmpty());
    } else {
        QCOMPARE(outcome.result, ShutdownOutcome::Blocked);
        const QList<ShutdownOutcome::Lock> expected{
            {QStringLiteral("Brennprogramm"), QStringLiteral("CD wird gebrannt"), 123456, 1000}};
        QCOMPARE(outcome.locks, expected);
        // A wrong answer would arrive asynchronously, so the test waits briefly before checking
        // that the callback never ran for a blocked request.
        QTest::qWait(50);
        QVERIFY(answers.isEmpty());
    }
}

void TestLogindShutdown::everyBlockingLockIsNamed()
{
    const QDBusUnixFileDescriptor locks[] = {
        takeLock(QStringLiteral("shutdown"), QStringLiteral("Brennprogramm"), QStringLiteral("block")),
        takeLock(QStringLiteral("shutdown"), QStringLiteral("Editor"), QStringLiteral("delay")),
        takeLock(QStringLiteral("sleep:shutdown"), QStringLiteral("Paketverwaltung"),
                 QStringLiteral("block")),
    };
    for (const auto& l : locks)
        QVERIFY(l.isValid());

    LogindShutdown shutdown(*m_bus);
    const ShutdownOutcome outcome = shutdown.requestShutdown(false);
    QCOMPARE(outcome.result, ShutdownOutcome::Blocked);
    QStringList who;
    for (const auto& l : outcome.locks)
        who << l.who;
    // Only block-mode locks covering shutdown are named, in the order they were taken; the delay
    // lock of Editor is left out.
    QCOMPARE(who, QStringList({"Brennprogramm", "Paketverwaltung"}));
}

void TestLogindShutdown::refusalIsReportedWithLogindsError()
{
    // What logind answers when polkit wants a password it may not ask for.
    const QDBusMessage set = mockCall(
        QStringLiteral("AddMethod"),
        {kManager, QStringLiteral("PowerOff"), QStringLiteral("b"), QString(),
         QStringLiteral("raise dbus.exceptions.DBusException('Interactive authentication required.', "
                        "name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')")});
    QCOMPARE(set.type(), QDBusMessage::ReplyMessage);

    LogindShutdown shutdown(*m_bus);
    QList<ShutdownOutcome> answers;
    const ShutdownOutcome outcome =
        shutdown.requestShutdown(true, [&](const ShutdownOutcome& a) { answers << a; });
    // The refusal comes in the asynchronous reply, so the immediate result is still Sent; the
    // callback then reports Failed with logind's error name and message.
    QCOMPARE(outcome.result, ShutdownOutcome::Sent);
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.front().result, ShutdownOutcome::Failed);
    QCOMPARE(answers.front().errorName,
             QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"));
    QCOMPARE(answers.front().error, QStringLiteral("Interactive authentication required."));
    QCOMPARE(callsOf(QStringLiteral("PowerOff")).size(), 1);
}

void TestLogindShutdown::eachRequestAsksAgain()
{
    // The pulse timer repeats the request while the machine keeps running.
    LogindShutdown shutdown(*m_bus);
    shutdown.requestShutdown(false);
    shutdown.requestShutdown(false);
    shutdown.requestShutdown(true);
    // No result is cached: three requests give three PowerOff calls, including the ordinary ones
    // with no lock present; no callback is needed.
    QCOMPARE(callsOf(QStringLiteral("PowerOff")).size(), 3);
}

void TestLogindShutdown::canPowerOff_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("withoutPassword");
    QTest::newRow("yes") << "yes" << true;
    QTest::newRow("challenge: a password would be asked") << "challenge" << false;
    QTest::newRow("no") << "no" << false;
    QTest::newRow("na") << "na" << false;
}

void TestLogindShutdown::canPowerOff()
{
    QFETCH(QString, answer);
    QFETCH(bool, withoutPassword);
    // Replaces CanPowerOff with a method that returns the row's answer string.
    const QDBusMessage set = mockCall(QStringLiteral("AddMethod"),
                                      {kManager, QStringLiteral("CanPowerOff"), QString(),
                                       QStringLiteral("s"), QStringLiteral("ret = '%1'").arg(answer)});
    QCOMPARE(set.type(), QDBusMessage::ReplyMessage);

    LogindShutdown shutdown(*m_bus);
    QCOMPARE(shutdown.canPowerOff(), answer);
    // Only "yes" counts as powering off without a password; "challenge" would ask for one.
    QCOMPARE(shutdown.canPowerOffWithoutPassword(), withoutPassword);
    QVERIFY(callsOf(QStringLiteral("PowerOff")).isEmpty());
}

void TestLogindShutdown::withoutBusNothingHappens()
{
    // A connection name that was never connected, so every call fails at once.
    LogindShutdown shutdown(QDBusConnection(QStringLiteral("no such connection")));
    bool answered = false;
    for (bool force : {false, true}) {
        const ShutdownOutcome outcome =
            shutdown.requestShutdown(force, [&](const ShutdownOutcome&) { answered = true; });
        QCOMPARE(outcome.result, ShutdownOutcome::Failed);
        QVERIFY(!outcome.error.isEmpty());
    }
    // With no bus, canPowerOff gives an empty string instead of one of logind's answers.
    QCOMPARE(shutdown.canPowerOff(), QString());
    QVERIFY(!shutdown.canPowerOffWithoutPassword());
    // Checked over the private bus: nothing reached the mock.
    QVERIFY(callsOf(QStringLiteral("PowerOff")).isEmpty());
    // Gives a late callback time to arrive before checking that none came.
    QTest::qWait(50);
    QVERIFY(!answered);
}

QTEST_GUILESS_MAIN(TestLogindShutdown)
#include "tst_logindshutdown.moc"
