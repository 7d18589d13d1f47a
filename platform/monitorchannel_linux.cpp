#include "monitorchannel.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kCloseRequest = QByteArrayLiteral("close\n");
constexpr qint64 kMaxLine = 64;
constexpr int kClientTimeoutMs = 400; // connect and write each; the client never waits for the monitor

QString fallbackFolder()
{
    return QStringLiteral("/tmp/kal_con-%1").arg(::getuid());
}

// The fallback folder lives in world-writable /tmp: it must be a real folder
// of ours that nobody else can enter.
bool ensurePrivateFolder(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

bool peerIsSameUser(QLocalSocket* socket)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

bool someoneListens(const QString& path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool up = probe.waitForConnected(kClientTimeoutMs);
    probe.abort();
    return up;
}

// Requests from other users are dropped before anything is read.
void watchRequests(MonitorCloseServer* server, QLocalSocket* s)
{
    QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    if (!peerIsSameUser(s)) {
        s->abort();
        s->deleteLater();
        return;
    }
    QObject::connect(s, &QLocalSocket::readyRead, server, [server, s] {
        while (s->canReadLine()) {
            if (s->readLine(kMaxLine) == kCloseRequest)
                emit server->closeRequested();
        }
        // A request is one short line; anything else is not from kal_ini.
        if (s->bytesAvailable() > kMaxLine) {
            s->abort();
            s->deleteLater();
        }
    });
}

bool usesRuntimeDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QDir::isAbsolutePath(runtime);
}

} // namespace

QString monitorSocketPath()
{
    if (usesRuntimeDir())
        return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("kal_con.sock"));
    return fallbackFolder() + QStringLiteral("/kal_con.sock");
}

bool monitorIsRunning()
{
    return someoneListens(monitorSocketPath());
}

MonitorCloseServer::MonitorCloseServer(QObject* parent) : QObject(parent) {}

MonitorCloseServer::~MonitorCloseServer() = default;

bool MonitorCloseServer::listen()
{
    if (m_server && m_server->isListening())
        return true;
    if (!usesRuntimeDir() && !ensurePrivateFolder(fallbackFolder()))
        return false;

    // QLocalServer would silently replace any file at the path, also the
    // socket of a monitor that still runs; only one left by a dead one goes.
    const QString path = monitorSocketPath();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        if (someoneListens(path))
            return false;
        QLocalServer::removeServer(path);
    }

    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = m_server->nextPendingConnection())
                watchRequests(this, s);
        });
    }
    return m_server->listen(path);
}

bool LocalSocketMonitorCloser::requestClose()
{
    QLocalSocket socket;
    socket.connectToServer(monitorSocketPath(), QIODevice::WriteOnly);
    if (!socket.waitForConnected(kClientTimeoutMs))
        return false;
    socket.write(kCloseRequest);
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(kClientTimeoutMs);
    socket.disconnectFromServer();
    return true;
}
