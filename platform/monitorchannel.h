#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <sys/types.h>

class QSocketNotifier;

// The running monitor is found and asked to close through a local socket in a
// folder only its user can enter: $XDG_RUNTIME_DIR/kal_con.sock when that
// folder is the user's own and private, else kal_con-<uid>/kal_con.sock in the
// temporary folder ($TMPDIR or /tmp), made private by the monitor.
QString monitorSocketPath();

// True when a monitor of this user listens there; nothing is sent to it.
bool monitorIsRunning();

// Monitor side: listens and emits closeRequested() for every close request
// from a process of the same user; others are dropped unread. Wakes the
// process only while a connection is open or while it waits to listen.
class MonitorCloseServer : public QObject {
    Q_OBJECT
public:
    // Connections served at once; a further one pushes out the oldest.
    static constexpr int kMaxConnections = 32;

    explicit MonitorCloseServer(QObject* parent = nullptr);
    ~MonitorCloseServer() override;

    // Takes the socket and returns true. Otherwise (another monitor still
    // holds it, or the channel cannot be set up) returns false and keeps
    // trying in the background until it listens; it also listens again
    // whenever listening has stopped.
    bool listen();
    bool isListening() const { return m_listenFd >= 0; }

    // A connection that has not sent a request by then is dropped.
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }

signals:
    void closeRequested();
    // The channel cannot be set up, so kal_ini cannot close this monitor;
    // reason in German. Once per outage; not while another monitor of this
    // user still holds the socket.
    void unavailable(const QString& reason);

private:
    enum class Attempt { Listening, Busy, Failed };
    Attempt tryListen(QString& reason);
    void retry();
    void scheduleRetry();
    void stopListening();
    void acceptPending();
    void serve(int fd);
    // A connection is known by its notifier, which lives until the event loop
    // has finished with it; its descriptor is closed when it is dropped.
    struct Connection {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QByteArray pending; // received bytes not yet ending a line
    };
    std::deque<Connection>::iterator connectionOf(QSocketNotifier* n);
    void readRequests(QSocketNotifier* n);
    void drop(QSocketNotifier* n);

    int m_listenFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    std::deque<Connection> m_connections; // oldest first
    int m_requestTimeoutMs = 3000;
    QTimer m_retryTimer;
    int m_retryDelayMs = 0;
    bool m_outageReported = false;
};

// Configuration side: posts a close request to a running monitor and returns at
// once, never waiting for it to end. True when a monitor was found.
class MonitorCloser {
public:
    virtual ~MonitorCloser() = default;
    virtual bool requestClose() = 0;
};

// Sends nothing unless the process listening on the socket is of this user.
class LocalSocketMonitorCloser : public MonitorCloser {
public:
    bool requestClose() override;
};
