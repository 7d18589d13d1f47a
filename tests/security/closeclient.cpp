// A client of the monitor's close channel, run as another user by the tests.
//   sec_closeclient close               the configuration program's request
//   sec_closeclient raw <socket>        connects, sends a request, reports whether the server dropped it
//   sec_closeclient listen              tries to become the monitor's server
//   sec_closeclient serve <socket> <ms> a listener that is no monitor: prints what one connection sent
// Prints key=value lines; exit status 0 unless the arguments are wrong.
#include "monitorchannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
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
        QObject::connect(&server, &MonitorCloseServer::unavailable, [](const QString& reason) {
            std::printf("unavailable=%s\n", reason.toUtf8().constData());
        });
        std::printf("listen=%d\n", server.listen() ? 1 : 0);
        return 0;
    }
    if (verb == QLatin1String("serve") && args.size() == 3) {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        if (!server.listen(args[1]))
            return 3;
        std::printf("listening=1\n");
        std::fflush(stdout);
        const int ms = args[2].toInt();
        QElapsedTimer t;
        t.start();
        QByteArray received;
        if (server.waitForNewConnection(ms)) {
            QLocalSocket* s = server.nextPendingConnection();
            while (s->state() == QLocalSocket::ConnectedState && t.elapsed() < ms) {
                s->waitForReadyRead(50);
                received += s->readAll();
            }
            received += s->readAll();
        }
        std::printf("received=%s\n", received.toHex().constData());
        return 0;
    }
    return 2;
}
