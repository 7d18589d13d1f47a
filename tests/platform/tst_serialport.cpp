/*
 * Exercises the Linux serial-port code: the COM-name-to-device mapping, LinuxSerialPort's opening,
 * line settings, exclusive use, closing and status reading, and the kernel-console check against a
 * fake sysfs tree. Port tests open a pseudo-terminal pair through Pty and give its slave path to
 * openDevice, then inspect the slave's termios through the port's handle or, after the port has
 * closed, through a fresh descriptor. Pty keeps the master side, so a test can write into the port
 * as a device would. Without modem lines the pty makes status reads fail, so tests there check
 * that this yields no value and that refused output changes leave the port open.
 */
#include "serialport_linux.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal stands in for a serial port. It has termios but no modem
// lines, so only opening, configuration and closing are tested on it.
struct Pty {
    int master = -1;
    QString slave;

    // posix_openpt, grantpt and unlockpt must all succeed before ptsname names a usable slave; on
    // any failure slave stays empty and ok() is false, while a master that did open is still
    // closed by the destructor.
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
    bool ok() const { return master >= 0 && !slave.isEmpty(); }

    // The slave's termios as the port left it, read through a fresh descriptor.
    bool slaveTermios(termios& tio) const
    {
        // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the slave from
        // becoming the test process's controlling terminal.
        const int fd =
            ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = ::tcgetattr(fd, &tio) == 0;
        ::close(fd);
        return ok;
    }
    // Switches HUPCL on from outside the port, so a later check that finds it off shows that the
    // port cleared it.
    bool setSlaveHangupOnClose()
    {
        const int fd =
            ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        termios tio{};
        bool ok = ::tcgetattr(fd, &tio) == 0;
        tio.c_cflag |= HUPCL;
        ok = ok && ::tcsetattr(fd, TCSANOW, &tio) == 0;
        ::close(fd);
        return ok;
    }
};

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT
private slots:
    void comDevicePath_data();
    void comDevicePath();
    void namesWithoutDeviceDoNotOpen_data();
    void namesWithoutDeviceDoNotOpen();

    void openSetsNineSixHundredEightNoneOneWithoutHandshake();
    void closeLeavesHangupOffSoTheOutputsStay();
    void portIsNotInheritedByStartedPrograms();
    void secondOpenOfTheSamePortFailsUntilTheFirstCloses();
    void devicesThatAreNoTerminalDoNotOpen_data();
    void devicesThatAreNoTerminalDoNotOpen();
    void failedStatusReadGivesNoInputs();
    void incomingBytesAreDrained();

    void kernelConsoleIsRecognised_data();
    void kernelConsoleIsRecognised();
};

// Only COM followed by one digit from 1 to 9, in any letter case, maps to /dev/ttyS with the digit
// minus one, e.g. com3 to /dev/ttyS2; zero, two digits, a leading zero, extra characters or
// another prefix give an empty path.
void TestSerialPort::comDevicePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("COM1 is the first UART") << "COM1"
                                            << "/dev/ttyS0"; // only the name; never opened
    QTest::newRow("COM2") << "COM2"
                          << "/dev/ttyS1";
    QTest::newRow("COM8 is the last one offered") << "COM8"
                                                  << "/dev/ttyS7";
    QTest::newRow("COM9") << "COM9"
                          << "/dev/ttyS8";
    QTest::newRow("lower case as on Windows") << "com3"
                                              << "/dev/ttyS2";
    QTest::newRow("COM0 names no device") << "COM0"
                                          << "";
    QTest::newRow("two digits name no device") << "COM10"
                                               << "";
    QTest::newRow("leading zero") << "COM03"
                                  << "";
    QTest::newRow("minus sign") << "COM-1"
                                << "";
    QTest::newRow("trailing colon") << "COM3:"
                                    << "";
    QTest::newRow("trailing line break") << "COM3\n"
                                         << "";
    QTest::newRow("mixed case") << "Com4"
                                << "/dev/ttyS3";
    QTest::newRow("blank inside") << "COM 3"
                                  << "";
    QTest::newRow("other device") << "LPT1"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("device path is not a COM name") << "/dev/ttyS1"
                                                   << "";
}

void TestSerialPort::comDevicePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(::comDevicePath(name), path);
}

void TestSerialPort::namesWithoutDeviceDoNotOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("COM0 from a port number of 10") << "COM0";
    QTest::newRow("empty") << "";
    QTest::newRow("garbage") << "COMX";
}

void TestSerialPort::namesWithoutDeviceDoNotOpen()
{
    QFETCH(QString, name);
    LinuxSerialPort port;
    // open takes a COM name rather than a path; when the name maps to no device the port stays
    // closed with handle -1 and readInputs gives no value.
    QVERIFY(!port.open(name));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.handle(), -1);
    QVERIFY(!port.readInputs());
}

void TestSerialPort::openSetsNineSixHundredEightNoneOneWithoutHandshake()
{
    Pty pty;
    QVERIFY(pty.ok());
    LinuxSerialPort port;
    QVERIFY(port.openDevice(pty.slave));
    QVERIFY(port.isOpen());

    termios tio{};
    QCOMPARE(::tcgetattr(port.handle(), &tio), 0);
    // 9600 baud both ways, 8 data bits, no parity, one stop bit, and neither RTS/CTS nor XON/XOFF
    // flow control.
    QCOMPARE(cfgetispeed(&tio), speed_t(B9600));
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(tio.c_cflag & PARENB));
    QVERIFY(!(tio.c_cflag & CSTOPB));
    QVERIFY(!(tio.c_cflag & CRTSCTS));
    QVERIFY(!(tio.c_iflag & (IXON | IXOFF | IXANY)));
    // CLOCAL makes the line ignore modem status, so opening and I/O do not wait for carrier
    // detect.
    QVERIFY(tio.c_cflag & CLOCAL);
    QVERIFY2(!(tio.c_cflag & HUPCL), "a hang-up on the last close would drop DTR and RTS");
}

void TestSerialPort::closeLeavesHangupOffSoTheOutputsStay()
{
    Pty pty;
    QVERIFY(pty.ok());
    // A port as the system leaves it: hang-up on close switched on.
    QVERIFY(pty.setSlaveHangupOnClose());

    {
        LinuxSerialPort port;
        QVERIFY(port.openDevice(pty.slave));
        port.close();
        QVERIFY(!port.isOpen());
        termios tio{};
        QVERIFY(pty.slaveTermios(tio));
        QVERIFY2(!(tio.c_cflag & HUPCL), "closing put the hang-up back: a monitor restart pulses the UPS");
    }
    {
        // The destructor closes the same way.
        QVERIFY(pty.setSlaveHangupOnClose());
        // Held in a unique_ptr so reset() runs the destructor at a chosen point, before the
        // termios is read.
        auto port = std::make_unique<LinuxSerialPort>();
        QVERIFY(port->openDevice(pty.slave));
        port.reset();
        termios tio{};
        QVERIFY(pty.slaveTermios(tio));
        QVERIFY(!(tio.c_cflag & HUPCL));
    }
}

void TestSerialPort::portIsNotInheritedByStartedPrograms()
{
    // A program the monitor starts must not keep the port (and its lock) open.
    Pty pty;
    QVERIFY(pty.ok());
    LinuxSerialPort port;
    QVERIFY(port.openDevice(pty.slave));
    // With FD_CLOEXEC set, the descriptor is closed in any program this process starts through
    // exec.
    const int flags = ::fcntl(port.handle(), F_GETFD);
    QVERIFY(flags != -1);
    QVERIFY(flags & FD_CLOEXEC);
}

void TestSerialPort::secondOpenOfTheSamePortFailsUntilTheFirstCloses()
{
    Pty pty;
    QVERIFY(pty.ok());
    LinuxSerialPort first;
    LinuxSerialPort second;
    QVERIFY(first.openDevice(pty.slave));
    // A second object cannot open a device while another holds it, and the failed open leaves that
    // object closed without disturbing the first.
    QVERIFY(!second.openDevice(pty.slave));
    QVERIFY(!second.isOpen());
    QVERIFY(first.isOpen());

    first.close();
    QVERIFY(second.openDevice(pty.slave));
    // Opening again on the same object first lets go of the old port.
    QVERIFY(second.openDevice(pty.slave));
    QVERIFY(!first.openDevice(pty.slave));
}

void TestSerialPort::devicesThatAreNoTerminalDoNotOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing device") << "missing";
    QTest::newRow("regular file") << "file";
    QTest::newRow("folder") << "folder";
}

void TestSerialPort::devicesThatAreNoTerminalDoNotOpen()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Named like a serial device, so the name alone does not make it a port; a missing path, a
    // regular file and a folder must all fail.
    QString path = dir.filePath(QStringLiteral("ttyS9"));
    if (kind == QLatin1String("file")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    }
    LinuxSerialPort port;
    QVERIFY(!port.openDevice(path));
    QVERIFY(!port.isOpen());
}

void TestSerialPort::failedStatusReadGivesNoInputs()
{
    // TIOCMGET fails on a pseudo-terminal: that must not read as "all lines off".
    Pty pty;
    QVERIFY(pty.ok());
    LinuxSerialPort port;
    QVERIFY(port.openDevice(pty.slave));
    QVERIFY(!port.readInputs().has_value());
    // Output changes that the device refuses are ignored.
    port.setDtr(true);
    port.setRts(false);
    port.setBreak(false);
    QVERIFY(port.isOpen());
}

void TestSerialPort::incomingBytesAreDrained()
{
    // Nothing reads the port; a stuck reader would fill the buffers and stop
    // the writer after a few KiB.
    Pty pty;
    QVERIFY(pty.ok());
    LinuxSerialPort port;
    QVERIFY(port.openDevice(pty.slave));
    const int flags = ::fcntl(pty.master, F_GETFL);
    // With the master non-blocking, write returns -1 at once when the pty buffers are full instead
    // of hanging, and the loop then lets the event loop run for 10 ms before trying again.
    QVERIFY(::fcntl(pty.master, F_SETFL, flags | O_NONBLOCK) == 0);

    const QByteArray chunk(4096, 'x');
    qint64 written = 0;
    // 1 MiB in 4096-byte chunks is 256 full writes, far more than the pty buffers hold, so the
    // total is only reached if the port keeps reading; the loop gives up after 5 seconds.
    const qint64 total = 1024 * 1024;
    QElapsedTimer timer;
    timer.start();
    while (written < total && timer.elapsed() < 5000) {
        const ssize_t n = ::write(pty.master, chunk.constData(), chunk.size());
        if (n > 0)
            written += n;
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QVERIFY2(written >= total, qPrintable(QStringLiteral("only %1 bytes went in").arg(written)));
}

void TestSerialPort::kernelConsoleIsRecognised_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("sameDevice");
    QTest::addColumn<bool>("console");
    // A device counts as a console when a name in console/active has a dev file whose major:minor
    // equals the device's number; only the first row lists ttyFAKE with the pty's own number.
    QTest::newRow("listed console with this device number") << "tty0 ttyFAKE" << true << true;
    QTest::newRow("listed console with another device number") << "ttyFAKE" << false << false;
    QTest::newRow("device not listed as console") << "tty0" << true << false;
    QTest::newRow("no console list") << "" << true << false;
}

void TestSerialPort::kernelConsoleIsRecognised()
{
    QFETCH(QString, active);
    QFETCH(bool, sameDevice);
    QFETCH(bool, console);

    Pty pty;
    QVERIFY(pty.ok());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(pty.slave).constData(), &st), 0);

    // A fake /sys/class/tty: console/active and <name>/dev.
    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    // QVERIFY inside the lambda returns only from the lambda, but the failure is still recorded
    // for the test.
    auto write = [&](const QString& rel, const QByteArray& data) {
        QVERIFY(QDir().mkpath(QFileInfo(sys.filePath(rel)).path()));
        QFile f(sys.filePath(rel));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    if (!active.isEmpty())
        write(QStringLiteral("console/active"), active.toLatin1() + '\n');
    // In the other-number row the minor is one higher, e.g. a device at 5:3 gets ttyFAKE/dev 5:4,
    // so the name is listed but the number does not match.
    const unsigned minorNo = sameDevice ? minor(st.st_rdev) : minor(st.st_rdev) + 1;
    write(QStringLiteral("ttyFAKE/dev"),
          QByteArray::number(major(st.st_rdev)) + ':' + QByteArray::number(minorNo) + '\n');
    // tty0's dev entry gives a fixed number that the rows listing only tty0 rely on not being the
    // pty's.
    write(QStringLiteral("tty0/dev"), "4:0\n");

    QCOMPARE(isKernelConsole(pty.slave, sys.path()), console);
    // A regular file has no device number to match, so even a path inside the fake tree is not a
    // console.
    QVERIFY(!isKernelConsole(sys.filePath(QStringLiteral("console/active")), sys.path()));
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
