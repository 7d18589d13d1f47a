// A client of the monitor's close channel, run as another user by the tests.
//   sec_closeclient close         the configuration program's request
//   sec_closeclient raw <socket>  connects, sends a request, reports whether the server dropped it
//   sec_closeclient listen        tries to become the monitor's server
// Prints key=value lines; exit status 0 unless the arguments are wrong.
#include "monitorchannel.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString verb = args.value(0);
    if (verb == QLatin1String("close")) {
        LocalSocketMonitorCloser closer;
        std::printf("found=%d\n", closer.requestClose() ? 1 : 0);
        return 0;
    }
    if (verb == QLatin1String("raw") && args.size() == 2) {
        QLocalSocket s;
        s.connectToServer(args[1]);
        const bool connected = s.waitForConnected(2000);
        bool dropped = false;
        if (connected) {
            s.write("close\n");
            s.waitForBytesWritten(1000);
            dropped = s.state() != QLocalSocket::ConnectedState || s.waitForDisconnected(1500);
        }
        std::printf("connected=%d\ndropped=%d\n", connected ? 1 : 0, dropped ? 1 : 0);
        return 0;
    }
    if (verb == QLatin1String("listen")) {
        MonitorCloseServer server;
        std::printf("listen=%d\n", server.listen() ? 1 : 0);
        return 0;
    }
    return 2;
}
