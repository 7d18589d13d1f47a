#include "monitorchannel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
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

// Writes the pieces one after the other on one raw connection to a fresh
// server, then sends a proper request: the server must have seen exactly
// `requests` close requests in the pieces.
void expectRequestsIn(const QList<QByteArray>& pieces, int requests)
{
    MonitorCloseServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &MonitorCloseServer::closeRequested);

    QLocalSocket raw;
    raw.connectToServer(monitorSocketPath());
    QVERIFY(raw.waitForConnected(1000));
    for (const QByteArray& piece : pieces) {
        raw.write(piece);
        raw.flush();
        QTRY_VERIFY(raw.bytesToWrite() == 0 || raw.state() != QLocalSocket::ConnectedState);
        // The server reads each piece on its own.
        QTest::qWait(50);
    }
    raw.disconnectFromServer();

    // Requests are served in order, so once this one is seen the pieces were read.
    QVERIFY(LocalSocketMonitorCloser().requestClose());
    QTRY_VERIFY(spy.count() >= requests + 1);
    QTest::qWait(50);
    QCOMPARE(spy.count(), requests + 1);
}

} // namespace

class TestMonitorChannel : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void socketPathFollowsOnlyAPrivateRuntimeFolder_data();
    void socketPathFollowsOnlyAPrivateRuntimeFolder();
    void eachRequestClosesOnce();
    void requestWithoutMonitorFailsFast();
    void staleSocketFileIsReplaced();
    void runningMonitorKeepsItsSocket();
    void newMonitorTakesOverOnceTheOldOneHasGone();
    void endingMonitorLeavesANewerSocketAlone();
    void otherLinesAreIgnored_data();
    void otherLinesAreIgnored();
    void requestsAreFoundHoweverTheBytesArrive_data();
    void requestsAreFoundHoweverTheBytesArrive();
    void socketIsPrivateToTheUser();
    void requestsFromOtherUsersAreRefused();
    void silentConnectionIsDropped();
    void thousandSilentConnectionsDoNotStopALaterRequest();
    void runningOutOfDescriptorsDoesNotCostTheSocket();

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

void TestMonitorChannel::socketPathFollowsOnlyAPrivateRuntimeFolder_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<bool>("used");

    // "@" stands for the test's runtime folder, set up as the row says.
    QTest::newRow("own folder that only the user may enter") << "@" << true;
    QTest::newRow("unset") << "" << false;
    QTest::newRow("relative") << "relative/dir" << false;
    QTest::newRow("open to others") << "@ 0755" << false;
    QTest::newRow("open to the group") << "@ 0770" << false;
    QTest::newRow("link to an own private folder") << "@ link" << false;
    QTest::newRow("folder of another user") << "@ nobody" << false;
    QTest::newRow("too long for a socket name") << "@ long" << false;
}

void TestMonitorChannel::socketPathFollowsOnlyAPrivateRuntimeFolder()
{
    QFETCH(QString, runtime);
    QFETCH(bool, used);

    QString dir = m_runtime->path();
    const QByteArray d = QFile::encodeName(dir);
    if (runtime == QLatin1String("@ 0755"))
        QCOMPARE(::chmod(d.constData(), 0755), 0);
    else if (runtime == QLatin1String("@ 0770"))
        QCOMPARE(::chmod(d.constData(), 0770), 0);
    else if (runtime == QLatin1String("@ link")) {
        QVERIFY(QFile::link(dir, m_runtime->filePath(QStringLiteral("../")) + QFileInfo(dir).fileName() +
                                     "-link"));
        dir += QStringLiteral("-link");
    } else if (runtime == QLatin1String("@ nobody")) {
        if (::geteuid() != 0)
            QSKIP("needs root to hand the folder to another user");
        QCOMPARE(::chown(d.constData(), 65534, 65534), 0);
    } else if (runtime == QLatin1String("@ long")) {
        dir += QLatin1Char('/') + QString(100, QLatin1Char('d'));
        QVERIFY(QDir().mkdir(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    auto removeLink = qScopeGuard([&] {
        if (dir.endsWith(QLatin1String("-link")))
            QFile::remove(dir);
    });
    if (runtime.startsWith(QLatin1Char('@')))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
    else if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

    const QString fallback = QDir::tempPath() + QStringLiteral("/kal_con-%1/kal_con.sock").arg(::getuid());
    QCOMPARE(monitorSocketPath(), used ? dir + QStringLiteral("/kal_con.sock") : fallback);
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

void TestMonitorChannel::newMonitorTakesOverOnceTheOldOneHasGone()
{
    // kal_ini starts the new monitor one second after its request; the old
    // one may not have ended by then.
    auto old = std::make_unique<MonitorCloseServer>();
    QVERIFY(old->listen());
    MonitorCloseServer restarted;
    QSignalSpy spy(&restarted, &MonitorCloseServer::closeRequested);
    QVERIFY(!restarted.listen());
    QTest::qWait(300);
    old.reset();

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(monitorSocketPath()), 3000);
    QVERIFY(LocalSocketMonitorCloser().requestClose());
    QTRY_COMPARE(spy.count(), 1);
}

void TestMonitorChannel::endingMonitorLeavesANewerSocketAlone()
{
    // The name passed to a newer monitor while the old one still ran (its
    // file was removed from under it): the old one must not take it along.
    auto old = std::make_unique<MonitorCloseServer>();
    QVERIFY(old->listen());
    QVERIFY(QFile::remove(monitorSocketPath()));
    MonitorCloseServer newer;
    QVERIFY(newer.listen());
    QSignalSpy spy(&newer, &MonitorCloseServer::closeRequested);
    old.reset();

    QVERIFY(QFileInfo::exists(monitorSocketPath()));
    QVERIFY(LocalSocketMonitorCloser().requestClose());
    QTRY_COMPARE(spy.count(), 1);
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
    expectRequestsIn({junk}, 0);
}

void TestMonitorChannel::requestsAreFoundHoweverTheBytesArrive_data()
{
    // Pieces written one after the other on one connection, and the close
    // requests they hold. A line of up to 63 bytes (its line end included) is
    // read; a longer one, ended or not, drops the connection unread.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("requests");
    QTest::newRow("split request") << QList<QByteArray>{"clo", "se\n"} << 1;
    QTest::newRow("two requests in one write") << QList<QByteArray>{"close\nclose\n"} << 2;
    QTest::newRow("request after another line") << QList<QByteArray>{"quit\nclose\n"} << 1;
    QTest::newRow("longest line, then a request")
        << QList<QByteArray>{QByteArray(62, 'a') + "\n", "close\n"} << 1;
    QTest::newRow("line one byte too long") << QList<QByteArray>{QByteArray(63, 'a') + "\nclose\n"} << 0;
    QTest::newRow("too long before its line end arrives")
        << QList<QByteArray>{QByteArray(65, 'a'), "\nclose\n"} << 0;
    QTest::newRow("request before a line too long")
        << QList<QByteArray>{"close\n" + QByteArray(1000, 'a') + "\nclose\n"} << 1;
}

void TestMonitorChannel::requestsAreFoundHoweverTheBytesArrive()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, requests);
    expectRequestsIn(pieces, requests);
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

void TestMonitorChannel::silentConnectionIsDropped()
{
    MonitorCloseServer server;
    server.setRequestTimeout(200);
    QVERIFY(server.listen());

    QLocalSocket silent;
    silent.connectToServer(monitorSocketPath());
    QVERIFY(silent.waitForConnected(1000));
    QElapsedTimer t;
    t.start();
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 3000);
    QVERIFY(t.elapsed() >= 150);
}

void TestMonitorChannel::thousandSilentConnectionsDoNotStopALaterRequest()
{
    // A desktop session's usual limit would be 1024; a smaller one makes the
    // point with a thousand connections all the same.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY(saved.rlim_max >= 2048);
    rlimit low = saved;
    low.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    MonitorCloseServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &MonitorCloseServer::closeRequested);
    const QByteArray path = QFile::encodeName(monitorSocketPath());

    // Another process of the same user opens them and never sends.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setrlimit(RLIMIT_NOFILE, &saved);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        int opened = 0;
        for (int tries = 0; opened < 1000 && tries < 20000; ++tries) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                ++opened;
                continue;
            }
            ::close(fd);
            ::usleep(500); // the queue is full; the server takes some in a moment
        }
        const char done = opened == 1000 ? 'y' : 'n';
        [[maybe_unused]] const auto n = ::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    auto endChild = qScopeGuard([&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
    });
    ::fcntl(ready[0], F_SETFL, O_NONBLOCK);
    char done = 0;
    auto childDone = [&] { return done != 0 || ::read(ready[0], &done, 1) == 1; };
    QTRY_VERIFY_WITH_TIMEOUT(childDone(), 30000);
    QCOMPARE(done, 'y');
    // The client below blocks this thread, and with it the server: let the
    // server take what still waits in its queue first.
    QTest::qWait(300);

    QVERIFY(LocalSocketMonitorCloser().requestClose());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    // The connections it serves at once stay few.
    QVERIFY(QDir(QStringLiteral("/proc/self/fd")).count() < 2 + 200);
}

void TestMonitorChannel::runningOutOfDescriptorsDoesNotCostTheSocket()
{
    MonitorCloseServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &MonitorCloseServer::closeRequested);

    // A client socket made while descriptors are left; then none are.
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    QVERIFY(client >= 0);
    auto closeClient = qScopeGuard([&] { ::close(client); });
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    // A new descriptor takes the lowest free number, which must lie below the limit.
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
    QCOMPARE(::dup(0), -1);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ::strncpy(addr.sun_path, QFile::encodeName(monitorSocketPath()).constData(), sizeof addr.sun_path - 1);
    QCOMPARE(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The server cannot take the connection for a while.
    QTest::qWait(500);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    QCOMPARE(::send(client, "close\n", 6, MSG_NOSIGNAL), ssize_t(6));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QVERIFY(LocalSocketMonitorCloser().requestClose());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 3000);
}

QTEST_GUILESS_MAIN(TestMonitorChannel)
#include "tst_monitorchannel.moc"
