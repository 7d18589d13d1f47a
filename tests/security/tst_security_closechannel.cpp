// The running monitor can be closed through its local socket only by its own
// user; nobody else reaches it, and nothing but the exact request closes it.
#include "monitorchannel.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString clientPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sec_closeclient");
}

QByteArray value(const QByteArray& out, const QByteArray& key)
{
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    return "<missing>";
}

// Lets the event loop deliver what the client sent, then says how many
// requests the server saw.
int requestsAfter(QSignalSpy& spy, int ms = 300)
{
    QTest::qWait(ms);
    return int(spy.count());
}

} // namespace

class TstSecurityCloseChannel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sameUserCloses();
    void otherUserIsRefused_data();
    void otherUserIsRefused();
    void onlyTheExactRequestCloses_data();
    void onlyTheExactRequestCloses();
    void secondServerDoesNotTakeOver();
    void listenerOfAnotherUserIsToldNothingAndLosesTheName();
    void squattedFallbackFolderIsRefused_data();
    void squattedFallbackFolderIsRefused();

private:
    QTemporaryDir m_runtime;
    std::unique_ptr<MonitorCloseServer> m_server;
};

void TstSecurityCloseChannel::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void TstSecurityCloseChannel::init()
{
    m_server = std::make_unique<MonitorCloseServer>();
    QVERIFY(m_server->listen());
    QVERIFY(QFileInfo::exists(monitorSocketPath()));
}

void TstSecurityCloseChannel::cleanup()
{
    m_server.reset();
}

void TstSecurityCloseChannel::sameUserCloses()
{
    // Without this the refusals below would prove nothing.
    QSignalSpy spy(m_server.get(), &MonitorCloseServer::closeRequested);
    QProcess p;
    p.start(clientPath(), {QStringLiteral("close")});
    QVERIFY(p.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 5000);
    QCOMPARE(value(p.readAllStandardOutput(), "found"), QByteArray("1"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
}

void TstSecurityCloseChannel::otherUserIsRefused_data()
{
    QTest::addColumn<bool>("socketOpenToAll");
    QTest::newRow("another user asking the ordinary way") << false;
    QTest::newRow("another user reaching the socket opened to everybody through a link in an open folder")
        << true;
}

void TstSecurityCloseChannel::otherUserIsRefused()
{
    QFETCH(bool, socketOpenToAll);
    if (!unprivileged::runningAsRoot())
        QSKIP("needs a second account: run as root so that the client can run as nobody");
    const QString why = unprivileged::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    // The runtime folder is private; a hard link in an open folder lets the
    // other user reach the socket, so only the server's own check stands.
    const QByteArray sock = QFile::encodeName(monitorSocketPath());
    QTemporaryDir open;
    const QString link = open.filePath(QStringLiteral("kal_con.sock"));
    if (socketOpenToAll) {
        QVERIFY(unprivileged::openForOthers(open.path()));
        QVERIFY(::link(sock.constData(), QFile::encodeName(link).constData()) == 0);
        QVERIFY(::chmod(sock.constData(), 0777) == 0);
    }

    QSignalSpy spy(m_server.get(), &MonitorCloseServer::closeRequested);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // The client runs while this process keeps serving its event loop.
    QProcess p;
    p.setProcessEnvironment(env);
    QStringList cmd =
        unprivileged::command(clientPath(), socketOpenToAll ? QStringList{QStringLiteral("raw"), link}
                                                            : QStringList{QStringLiteral("close")});
    p.start(cmd.takeFirst(), cmd);
    QVERIFY(p.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 8000);
    const QByteArray out = p.readAllStandardOutput();
    QCOMPARE(requestsAfter(spy), 0);
    if (socketOpenToAll) {
        // It got through to the server, so the refusal is the server's own.
        QCOMPARE(value(out, "connected"), QByteArray("1"));
        QCOMPARE(value(out, "dropped"), QByteArray("1"));
    } else {
        QCOMPARE(value(out, "found"), QByteArray("0"));
    }
}

void TstSecurityCloseChannel::onlyTheExactRequestCloses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("requests");

    QTest::newRow("the request") << QByteArray("close\n") << 1;
    QTest::newRow("no line end") << QByteArray("close") << 0;
    QTest::newRow("capital letters") << QByteArray("CLOSE\n") << 0;
    QTest::newRow("leading blank") << QByteArray(" close\n") << 0;
    QTest::newRow("carriage return") << QByteArray("close\r\n") << 0;
    QTest::newRow("NUL inside") << QByteArray("clo\0se\n", 7) << 0;
    QTest::newRow("the request at the end of a megabyte-long line") << QByteArray(1 << 20, 'y') + "close\n" << 0;
}

void TstSecurityCloseChannel::onlyTheExactRequestCloses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, requests);

    QSignalSpy spy(m_server.get(), &MonitorCloseServer::closeRequested);
    QLocalSocket s;
    s.connectToServer(monitorSocketPath());
    QVERIFY(s.waitForConnected(2000));
    s.write(bytes);
    // Written piecewise while the server's loop runs; it may hang up early.
    QElapsedTimer t;
    t.start();
    while (s.bytesToWrite() > 0 && s.state() == QLocalSocket::ConnectedState && t.elapsed() < 5000) {
        s.waitForBytesWritten(10);
        QCoreApplication::processEvents();
    }
    QCOMPARE(requestsAfter(spy), requests);
    // The server is still there for the real request.
    s.abort();
    QLocalSocket again;
    again.connectToServer(monitorSocketPath());
    QVERIFY(again.waitForConnected(2000));
    again.write("close\n");
    again.flush();
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.count()), requests + 1, 2000);
}

void TstSecurityCloseChannel::secondServerDoesNotTakeOver()
{
    // A second monitor must not steal the socket of the one that runs.
    MonitorCloseServer second;
    QVERIFY(!second.listen());
    QSignalSpy first(m_server.get(), &MonitorCloseServer::closeRequested);
    QSignalSpy other(&second, &MonitorCloseServer::closeRequested);
    QVERIFY(LocalSocketMonitorCloser().requestClose());
    QTRY_COMPARE_WITH_TIMEOUT(first.count(), 1, 2000);
    QCOMPARE(other.count(), 0);
}

void TstSecurityCloseChannel::listenerOfAnotherUserIsToldNothingAndLosesTheName()
{
    if (!unprivileged::runningAsRoot())
        QSKIP("needs a second account: run as root so that the listener can run as nobody");
    const QString why = unprivileged::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    // Only root can put another user's socket into the private runtime
    // folder: it binds in an open folder and root moves it in.
    m_server.reset();
    QTemporaryDir open;
    QVERIFY(unprivileged::openForOthers(open.path()));
    QVERIFY(::chmod(QFile::encodeName(open.path()).constData(), 0777) == 0);
    const QString foreign = open.filePath(QStringLiteral("foreign.sock"));
    QStringList cmd =
        unprivileged::command(clientPath(), {QStringLiteral("serve"), foreign, QStringLiteral("3000")});
    QProcess listener;
    listener.start(cmd.takeFirst(), cmd);
    QVERIFY(listener.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(listener.canReadLine() || listener.state() == QProcess::NotRunning, 5000);
    QCOMPARE(listener.readLine(), QByteArray("listening=1\n"));
    QVERIFY(::rename(QFile::encodeName(foreign).constData(),
                     QFile::encodeName(monitorSocketPath()).constData()) == 0);

    // kal_ini sees who listens and sends nothing.
    QVERIFY(!LocalSocketMonitorCloser().requestClose());

    // A monitor starting now does not leave the name to it.
    MonitorCloseServer server;
    QSignalSpy spy(&server, &MonitorCloseServer::closeRequested);
    QVERIFY(server.listen());
    QVERIFY(LocalSocketMonitorCloser().requestClose());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);

    QVERIFY(listener.waitForFinished(8000));
    QCOMPARE(value(listener.readAllStandardOutput(), "received"), QByteArray());
}

void TstSecurityCloseChannel::squattedFallbackFolderIsRefused_data()
{
    QTest::addColumn<QString>("squat");
    QTest::newRow("folder of another user, open to all") << "folder";
    QTest::newRow("link to a folder of another user") << "link";
}

void TstSecurityCloseChannel::squattedFallbackFolderIsRefused()
{
    QFETCH(QString, squat);
    // Without XDG_RUNTIME_DIR the monitor falls back to /tmp/kal_con-<uid>,
    // which another user could create first. Root plays that user here and
    // the monitor runs as nobody.
    if (!unprivileged::runningAsRoot())
        QSKIP("needs a second account: run as root so that the monitor can run as nobody");
    const QString why = unprivileged::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    const QString fallback = QStringLiteral("/tmp/kal_con-65534");
    if (QFileInfo(fallback).exists() || QFileInfo(fallback).isSymLink())
        QSKIP("/tmp/kal_con-65534 exists already; not touching it");
    QTemporaryDir target;
    QVERIFY(::chmod(QFile::encodeName(target.path()).constData(), 0777) == 0);
    if (squat == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(fallback));
        QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0777) == 0);
    } else {
        QVERIFY(QFile::link(target.path(), fallback));
    }
    auto removeSquat = qScopeGuard([&] {
        if (QFileInfo(fallback).isSymLink())
            QFile::remove(fallback);
        else
            QDir(fallback).removeRecursively();
    });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("TMPDIR"));
    const auto r = unprivileged::run(clientPath(), {QStringLiteral("listen")}, 8000, env);
    QVERIFY(r.finished);
    QCOMPARE(value(r.out, "listen"), QByteArray("0"));
    // The monitor says why nobody can close it.
    const QString reason = QString::fromUtf8(value(r.out, "unavailable"));
    QVERIFY2(reason.contains(fallback) && (reason.contains(QStringLiteral("gehört einem anderen Benutzer")) ||
                                           reason.contains(QStringLiteral("ist kein Ordner"))),
             qPrintable(reason));
    QVERIFY(!QFileInfo::exists(fallback + QStringLiteral("/kal_con.sock")));
    QVERIFY(!QFileInfo::exists(target.filePath(QStringLiteral("kal_con.sock"))));
}

QTEST_GUILESS_MAIN(TstSecurityCloseChannel)
#include "tst_security_closechannel.moc"
