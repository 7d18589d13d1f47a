// The configuration side of the close channel, in a file of its own: the
// monitor only listens, and linking this would load QtNetwork into it.
#include "monitorchannel.h"
#include "monitorchannel_linux_p.h"

#include <QLocalSocket>

namespace {

constexpr int kClientTimeoutMs = 400; // connect and write each; the client never waits for the monitor

// Connected to a monitor of this user; another user's listener is left at once.
bool connectToMonitor(QLocalSocket& socket)
{
    socket.connectToServer(monitorSocketPath(), QIODevice::WriteOnly);
    if (!socket.waitForConnected(kClientTimeoutMs))
        return false;
    if (!closechannel::peerIsSameUser(int(socket.socketDescriptor()))) {
        socket.abort();
        return false;
    }
    return true;
}

} // namespace

bool monitorIsRunning()
{
    QLocalSocket probe;
    const bool running = connectToMonitor(probe);
    probe.abort();
    return running;
}

bool LocalSocketMonitorCloser::requestClose()
{
    QLocalSocket socket;
    // Only a monitor of this user is told anything.
    if (!connectToMonitor(socket))
        return false;
    socket.write(closechannel::kCloseRequest);
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(kClientTimeoutMs);
    socket.disconnectFromServer();
    return true;
}
