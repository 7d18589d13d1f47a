// Drives a serial port through QSerialPort, one step per argument, and prints
// what each step saw; shows that Qt's port handling works on the simulated
// cable (lock files, exclusive open, termios, modem lines).
//   qserialprobe open:/dev/ttyS2 hupcl:0 dtr:1 rts:0 break:0 get close
#include <QCoreApplication>
#include <QSerialPort>
#include <QThread>

#include <cstdio>
#include <termios.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QSerialPort port;
    // Drops the program name; each remaining argument is one step.
    const QStringList steps = app.arguments().mid(1);
    for (const QString& step : steps) {
        // Everything after the first colon, so a device path may itself hold colons; empty for
        // "get" and "close".
        const QString value = step.section(QLatin1Char(':'), 1);
        bool ok = true;
        if (step.startsWith(QLatin1String("open:"))) {
            port.setPortName(value);
            // The line settings are applied only after a successful open, and their results are
            // not checked; a failed open prints the port's error string.
            ok = port.open(QIODevice::ReadWrite);
            if (ok) {
                port.setBaudRate(QSerialPort::Baud9600);
                port.setDataBits(QSerialPort::Data8);
                port.setParity(QSerialPort::NoParity);
                port.setStopBits(QSerialPort::OneStop);
                port.setFlowControl(QSerialPort::NoFlowControl);
            }
        } else if (step.startsWith(QLatin1String("hupcl:"))) {
            termios t;
            // HUPCL is changed through the native descriptor with termios, keeping every other
            // c_cflag bit.
            ok = tcgetattr(port.handle(), &t) == 0;
            if (ok) {
                t.c_cflag = value.toInt() ? (t.c_cflag | HUPCL) : (t.c_cflag & ~tcflag_t(HUPCL));
                ok = tcsetattr(port.handle(), TCSANOW, &t) == 0;
            }
        } else if (step.startsWith(QLatin1String("dtr:"))) {
            // Any nonzero number raises the line and 0 lowers it; the same holds for RTS and
            // break.
            ok = port.setDataTerminalReady(value.toInt() != 0);
        } else if (step.startsWith(QLatin1String("rts:"))) {
            ok = port.setRequestToSend(value.toInt() != 0);
        } else if (step.startsWith(QLatin1String("break:"))) {
            ok = port.setBreakEnabled(value.toInt() != 0);
        } else if (step == QLatin1String("get")) {
            // Clearing first makes the check below reflect only this read, not an error left by an
            // earlier step.
            port.clearError();
            const QSerialPort::PinoutSignals s = port.pinoutSignals();
            ok = port.error() == QSerialPort::NoError;
            if (ok)
                std::printf("get CTS=%d DCD=%d DSR=%d RI=%d DTR=%d RTS=%d\n", !!(s & QSerialPort::ClearToSendSignal),
                            !!(s & QSerialPort::DataCarrierDetectSignal), !!(s & QSerialPort::DataSetReadySignal),
                            !!(s & QSerialPort::RingIndicatorSignal), !!(s & QSerialPort::DataTerminalReadySignal),
                            !!(s & QSerialPort::RequestToSendSignal));
        } else if (step == QLatin1String("close")) {
            // close() returns nothing, so this step always prints ok.
            port.close();
        } else if (step.startsWith(QLatin1String("sleep:"))) {
            // Milliseconds; a non-number gives 0.
            QThread::msleep(value.toULong());
        } else {
            std::fprintf(stderr, "unknown step %s\n", qPrintable(step));
            return 2;
        }
        // On failure the port's last error text stands in place of "ok".
        std::printf("%s %s\n", qPrintable(step), ok ? "ok" : qPrintable(port.errorString()));
        std::fflush(stdout);
    }
    return 0;
}
