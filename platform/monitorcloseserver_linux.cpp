// The listening socket is handled here rather than by QLocalServer, which
// removes the socket file by name when it closes (also one a newer monitor
// has taken over since) and stops listening for good when an accept fails.
// Connections are plain descriptors too: reading one short line needs no
// QLocalSocket, and without it the monitor does not load QtNetwork.
#include "monitorchannel.h"
#include "monitorchannel_linux_p.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A line is read when shorter than this, its line end included.
constexpr qsizetype kMaxLine = 64;
constexpr int kBacklog = 16;
constexpr int kFirstRetryMs = 100;
constexpr int kLastRetryMs = 2000;
// A connection that came in during a flood is read before the next wake-up
// could push it out.
constexpr int kAcceptsPerWakeup = MonitorCloseServer::kMaxConnections / 2;

enum class Holder { Nobody, ThisUser, Other };

// Who answers at the socket's name: a monitor of this user that still runs,
// a listener of somebody else, or nobody (left by a monitor that died).
Holder holderOf(const sockaddr_un& addr)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Holder::ThisUser; // cannot tell, so do not take it away
    Holder holder = Holder::Nobody;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        holder = closechannel::peerIsSameUser(fd) ? Holder::ThisUser : Holder::Other;
    else if (errno == EAGAIN)
        holder = Holder::ThisUser; // alive, its queue full (or the process stopped)
    ::close(fd);
    return holder;
}

} // namespace

MonitorCloseServer::MonitorCloseServer(QObject* parent) : QObject(parent)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &MonitorCloseServer::retry);
}

MonitorCloseServer::~MonitorCloseServer()
{
    for (const Connection& c : m_connections) {
        delete c.notifier;
        ::close(c.fd);
    }
    m_connections.clear();
    stopListening();
}

bool MonitorCloseServer::listen()
{
    if (!isListening())
        retry();
    return isListening();
}

void MonitorCloseServer::retry()
{
    if (isListening()) {
        // Paused while the process was out of descriptors.
        m_notifier->setEnabled(true);
        return;
    }
    QString reason;
    switch (tryListen(reason)) {
    case Attempt::Listening:
        m_retryDelayMs = 0;
        m_outageReported = false;
        return;
    case Attempt::Failed:
        if (!m_outageReported) {
            m_outageReported = true;
            emit unavailable(reason);
        }
        break;
    case Attempt::Busy:
        // The previous monitor is still closing; its name is free soon.
        break;
    }
    scheduleRetry();
}

void MonitorCloseServer::scheduleRetry()
{
    m_retryDelayMs = m_retryDelayMs == 0 ? kFirstRetryMs : std::min(2 * m_retryDelayMs, kLastRetryMs);
    m_retryTimer.start(m_retryDelayMs);
}

MonitorCloseServer::Attempt MonitorCloseServer::tryListen(QString& reason)
{
    const closechannel::Location where = closechannel::location();
    if (!closechannel::prepareFolder(where, reason))
        return Attempt::Failed;
    const QByteArray path = QFile::encodeName(where.socketPath);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1); // location() checked the length

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto bindName = [&] {
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    };
    int err = fd < 0 ? errno : bindName();
    if (err == EADDRINUSE) {
        if (holderOf(addr) == Holder::ThisUser) {
            ::close(fd);
            return Attempt::Busy;
        }
        // The folder is this user's own: a name nobody answers at, or
        // somebody else's listener, is not kept.
        err = ::unlink(path.constData()) == 0 || errno == ENOENT ? bindName() : errno;
        if (err == EADDRINUSE) {
            ::close(fd); // another monitor was quicker
            return Attempt::Busy;
        }
    }
    const bool bound = fd >= 0 && err == 0;
    // The folder is private already; the socket is too.
    if (err == 0 && ::chmod(path.constData(), 0600) != 0)
        err = errno;
    if (err == 0 && ::listen(fd, kBacklog) != 0)
        err = errno;
    struct stat st {};
    if (err == 0 && ::lstat(path.constData(), &st) != 0)
        err = errno;
    if (err != 0) {
        if (bound)
            ::unlink(path.constData());
        if (fd >= 0)
            ::close(fd);
        reason = QStringLiteral("Socket \"%1\" kann nicht angelegt werden (Systemfehler %2)")
                     .arg(where.socketPath)
                     .arg(err);
        return Attempt::Failed;
    }

    m_listenFd = fd;
    m_path = path;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MonitorCloseServer::acceptPending);
    return Attempt::Listening;
}

void MonitorCloseServer::stopListening()
{
    if (m_listenFd < 0)
        return;
    // Possibly called from the notifier's own signal.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_listenFd);
    m_listenFd = -1;
    // Only while the name is still ours: a newer monitor may have taken it.
    struct stat st {};
    if (::lstat(m_path.constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlink(m_path.constData());
}

void MonitorCloseServer::acceptPending()
{
    for (int i = 0; i < kAcceptsPerWakeup && isListening(); ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            serve(fd);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
            continue;
        case EAGAIN:
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Make room with the oldest connection, or wait a moment.
            if (!m_connections.empty()) {
                drop(m_connections.front().notifier);
                continue;
            }
            m_notifier->setEnabled(false);
            scheduleRetry();
            return;
        default:
            // The listening socket itself broke: start over.
            stopListening();
            scheduleRetry();
            return;
        }
    }
}

void MonitorCloseServer::serve(int fd)
{
    m_retryDelayMs = 0;
    // Others are dropped before anything is read.
    if (!closechannel::peerIsSameUser(fd)) {
        ::close(fd);
        return;
    }
    if (int(m_connections.size()) >= kMaxConnections)
        drop(m_connections.front().notifier);
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_connections.push_back({fd, n, {}});
    connect(n, &QSocketNotifier::activated, this, [this, n] { readRequests(n); });
    // Nobody holds a connection open for long, request or not.
    QTimer::singleShot(m_requestTimeoutMs, n, [this, n] { drop(n); });
}

void MonitorCloseServer::readRequests(QSocketNotifier* n)
{
    char buffer[256];
    for (auto it = connectionOf(n); it != m_connections.end(); it = connectionOf(n)) {
        const ssize_t got = ::recv(it->fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // The client has hung up (or the connection broke); a line it
            // left unfinished is no request.
            drop(n);
            return;
        }
        QByteArray& pending = it->pending;
        pending.append(buffer, got);
        int requests = 0;
        bool junk = false;
        // A request is one short line; anything else is not from kal_ini.
        for (qsizetype end = pending.indexOf('\n'); end >= 0 && !junk; end = pending.indexOf('\n')) {
            junk = end + 1 >= kMaxLine;
            if (!junk && pending.first(end + 1) == closechannel::kCloseRequest)
                ++requests;
            pending.remove(0, end + 1);
        }
        junk = junk || pending.size() > kMaxLine;
        if (junk)
            drop(n);
        // Emitted once this connection is settled; it is looked up afresh after.
        for (int i = 0; i < requests; ++i)
            emit closeRequested();
        if (junk)
            return;
    }
}

std::deque<MonitorCloseServer::Connection>::iterator MonitorCloseServer::connectionOf(QSocketNotifier* n)
{
    return std::find_if(m_connections.begin(), m_connections.end(),
                        [n](const Connection& c) { return c.notifier == n; });
}

void MonitorCloseServer::drop(QSocketNotifier* n)
{
    const auto it = connectionOf(n);
    if (it == m_connections.end())
        return;
    const int fd = it->fd;
    m_connections.erase(it);
    // Possibly called from the notifier's own signal.
    n->setEnabled(false);
    n->deleteLater();
    ::close(fd);
}
