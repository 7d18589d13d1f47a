#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// The running monitor is found and asked to close through a local socket that
// only the same user can reach ($XDG_RUNTIME_DIR/kal_con.sock, or a per-user
// fallback path when that variable is unset).
QString monitorSocketPath();

// True when a monitor of this user listens there; nothing is sent to it.
bool monitorIsRunning();

// Monitor side: listens and emits closeRequested() for every close request
// from a process of the same user; others are refused.
class MonitorCloseServer : public QObject {
    Q_OBJECT
public:
    explicit MonitorCloseServer(QObject* parent = nullptr);
    ~MonitorCloseServer() override;
    bool listen();

signals:
    void closeRequested();

private:
    QLocalServer* m_server = nullptr;
};

// Configuration side: posts a close request to a running monitor and returns at
// once, never waiting for it to end. True when a monitor was found.
class MonitorCloser {
public:
    virtual ~MonitorCloser() = default;
    virtual bool requestClose() = 0;
};

class LocalSocketMonitorCloser : public MonitorCloser {
public:
    bool requestClose() override;
};
