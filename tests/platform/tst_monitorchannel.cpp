#include "monitorchannel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A socket file with nobody behind it, as a crashed monitor leaves it.
bool makeStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    ::strncpy(addr.sun_path, p.constData(), sizeof addr.sun_path - 1);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TestMonitorChannel : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void socketPathFollowsXdgRuntimeDir();
    void eachRequestClosesOnce();
    void requestWithoutMonitorFailsFast();
    void staleSocketFileIsReplaced();
    void runningMonitorKeepsItsSocket();
    void otherLinesAreIgnored_data();
    void otherLinesAreIgnored();
    void socketIsPrivateToTheUser();
    void requestsFromOtherUsersAreRefused();

private:
    QTemporaryDir* m_runtime = nullptr;
    QByteArray m_savedRuntime;
};

void TestMonitorChannel::init()
{
    m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_runtime = new QTemporaryDir;
    QVERIFY(m_runtime->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
}

void TestMonitorChannel::cleanup()
{
    delete m_runtime;
    m_runtime = nullptr;
    if (m_savedRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
}

void TestMonitorChannel::socketPathFollowsXdgRuntimeDir()
{
    QCOMPARE(monitorSocketPath(), m_runtime->path() + QStringLiteral("/kal_con.sock"));
    const QString fallback = QStringLiteral("/tmp/kal_con-%1/kal_con.sock").arg(::getuid());
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(monitorSocketPath(), fallback);
    qputenv("XDG_RUNTIME_DIR", "relative/dir");
    QCOMPARE(monitorSocketPath(), fallback);
}

void TestMonitorChannel::eachRequestClosesOnce()
{
    MonitorCloseServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &MonitorCloseServer::closeRequested);
    LocalSocketMonitorCloser closer;

    QVERIFY(closer.requestClose());
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY(closer.requestClose());
    QTRY_COMPARE(spy.count(), 2);
}

void TestMonitorChannel::requestWithoutMonitorFailsFast()
{
    LocalSocketMonitorCloser closer;
    QElapsedTimer t;
    t.start();
    QVERIFY(!closer.requestClose());
    QVERIFY(t.elapsed() < 1000);

    // A monitor that has ended removed its socket.
    {
        MonitorCloseServer server;
        QVERIFY(server.listen());
    }
    QVERIFY(!QFileInfo::exists(monitorSocketPath()));
    QVERIFY(!closer.requestClose());
}

void TestMonitorChannel::staleSocketFileIsReplaced()
{
    QVERIFY(makeStaleSocket(monitorSocketPath()));
    LocalSocketMonitorCloser closer;
    QVERIFY(!closer.requestClose());

    MonitorCloseServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &MonitorCloseServer::closeRequested);
    QVERIFY(closer.requestClose());
    QTRY_COMPARE(spy.count(), 1);
}

void TestMonitorChannel::runningMonitorKeepsItsSocket()
{
    MonitorCloseServer first;
    QVERIFY(first.listen());
    QSignalSpy firstSpy(&first, &MonitorCloseServer::closeRequested);

    MonitorCloseServer second;
    QSignalSpy secondSpy(&second, &MonitorCloseServer::closeRequested);
    QVERIFY(!second.listen());

    LocalSocketMonitorCloser closer;
    QVERIFY(closer.requestClose());
    QTRY_COMPARE(firstSpy.count(), 1);
    QCOMPARE(secondSpy.count(), 0);
}

void TestMonitorChannel::otherLinesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("junk");
    QTest::newRow("other word") << QByteArray("quit\n");
    QTest::newRow("close without line end") << QByteArray("close");
    QTest::newRow("close with more after it") << QByteArray("close now\n");
    QTest::newRow("upper case") << QByteArray("CLOSE\n");
    QTest::newRow("long line") << QByteArray(100000, 'a');
}

void TestMonitorChannel::otherLinesAreIgnored()
{
    QFETCH(QByteArray, junk);
    MonitorCloseServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &MonitorCloseServer::closeRequested);

    QLocalSocket raw;
    raw.connectToServer(monitorSocketPath());
    QVERIFY(raw.waitForConnected(1000));
    raw.write(junk);
    raw.flush();
    QTRY_VERIFY(raw.bytesToWrite() == 0 || raw.state() != QLocalSocket::ConnectedState);
    raw.disconnectFromServer();

    // Requests are served in order, so once this one is seen the junk was read.
    LocalSocketMonitorCloser closer;
    QVERIFY(closer.requestClose());
    QTRY_VERIFY(spy.count() >= 1);
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);
}

void TestMonitorChannel::socketIsPrivateToTheUser()
{
    MonitorCloseServer server;
    QVERIFY(server.listen());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(monitorSocketPath()).constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(st.st_mode & 077, mode_t(0));
    QCOMPARE(st.st_uid, ::getuid());
}

void TestMonitorChannel::requestsFromOtherUsersAreRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to connect as another user");

    MonitorCloseServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &MonitorCloseServer::closeRequested);
    // Let the other user reach the socket, so only the server's own check stands.
    const QByteArray path = QFile::encodeName(monitorSocketPath());
    QCOMPARE(::chmod(QFile::encodeName(m_runtime->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(path.constData(), 0777), 0);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(3);
        if (::write(fd, "close\n", 6) != 6)
            ::_exit(4);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        // The server hangs up on us (end of file, or a reset as our request
        // was never read); a time-out means it kept the connection.
        const ssize_t n = ::read(fd, &c, 1);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 5);
    }
    int status = -1;
    bool reaped = false;
    auto childDone = [&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); };
    QTRY_VERIFY_WITH_TIMEOUT(childDone(), 10000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(spy.count(), 0);
}

QTEST_GUILESS_MAIN(TestMonitorChannel)
#include "tst_monitorchannel.moc"
