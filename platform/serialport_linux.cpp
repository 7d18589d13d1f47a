#include "serialport_linux.h"

#include <QFile>
#include <QSerialPort>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Nothing is ever read from the UPS; whatever arrives is dropped.
constexpr qint64 kReadBufferBytes = 256;

void clearHangupOnClose(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0 && (tio.c_cflag & HUPCL)) {
        tio.c_cflag &= ~HUPCL;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}

QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096).trimmed();
}

} // namespace

QString comDevicePath(const QString& comName)
{
    // "COM" in any case and one digit 1-9. Compared by hand: a regular
    // expression would keep PCRE2 and its compiled pattern in the monitor's
    // memory for its whole run.
    if (comName.size() != 4 || !comName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return {};
    const char16_t digit = comName.at(3).unicode();
    if (digit < u'1' || digit > u'9')
        return {};
    return QStringLiteral("/dev/ttyS%1").arg(digit - u'1');
}

bool isKernelConsole(const QString& devicePath, const QString& sysClassTty)
{
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const QList<QByteArray> names =
        readSmallFile(sysClassTty + QStringLiteral("/console/active")).simplified().split(' ');
    for (const QByteArray& name : names) {
        if (name.isEmpty() || name.contains('/'))
            continue;
        const QList<QByteArray> dev =
            readSmallFile(sysClassTty + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral("/dev"))
                .split(':');
        bool okMajor = false, okMinor = false;
        if (dev.size() != 2)
            continue;
        const unsigned major = dev[0].toUInt(&okMajor);
        const unsigned minor = dev[1].toUInt(&okMinor);
        if (okMajor && okMinor && st.st_rdev == makedev(major, minor))
            return true;
    }
    return false;
}

LinuxSerialPort::LinuxSerialPort() = default;

LinuxSerialPort::~LinuxSerialPort()
{
    close();
}

bool LinuxSerialPort::open(const QString& comName)
{
    const QString path = comDevicePath(comName);
    if (path.isEmpty()) {
        close();
        return false;
    }
    return openDevice(path);
}

bool LinuxSerialPort::openDevice(const QString& devicePath)
{
    close();
    if (devicePath.isEmpty() || isKernelConsole(devicePath))
        return false;

    auto port = std::make_unique<QSerialPort>();
    port->setPortName(devicePath);
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setReadBufferSize(kReadBufferBytes);
    // QSerialPort takes the lock file and TIOCEXCL, so a second opener fails.
    if (!port->open(QIODevice::ReadWrite))
        return false;

    // The last close must leave the outputs alone, also when the program
    // dies: a hang-up drops DTR and RTS, which in some wirings is the
    // shutdown level.
    clearHangupOnClose(static_cast<int>(port->handle()));

    QSerialPort* raw = port.get();
    QObject::connect(raw, &QSerialPort::readyRead, raw, [raw] { raw->readAll(); });
    m_port = std::move(port);
    return true;
}

void LinuxSerialPort::close()
{
    if (!m_port)
        return;
    // QSerialPort (Qt 6) always puts back the termios it found at open, HUPCL
    // included. A second descriptor keeps its close from being the last one,
    // and HUPCL is cleared again before that last close.
    const int keep = isOpen() ? ::fcntl(handle(), F_DUPFD_CLOEXEC, 0) : -1;
    m_port->close();
    m_port.reset();
    if (keep != -1) {
        clearHangupOnClose(keep);
        ::close(keep);
    }
}

bool LinuxSerialPort::isOpen() const
{
    return m_port && m_port->isOpen();
}

int LinuxSerialPort::handle() const
{
    return isOpen() ? static_cast<int>(m_port->handle()) : -1;
}

void LinuxSerialPort::setDtr(bool on)
{
    if (!isOpen())
        return;
    int bits = TIOCM_DTR;
    ::ioctl(handle(), on ? TIOCMBIS : TIOCMBIC, &bits);
}

void LinuxSerialPort::setRts(bool on)
{
    if (!isOpen())
        return;
    int bits = TIOCM_RTS;
    ::ioctl(handle(), on ? TIOCMBIS : TIOCMBIC, &bits);
}

void LinuxSerialPort::setBreak(bool on)
{
    if (isOpen())
        m_port->setBreakEnabled(on);
}

std::optional<SerialPort::Inputs> LinuxSerialPort::readInputs()
{
    if (!isOpen())
        return std::nullopt;
    int bits = 0;
    if (::ioctl(handle(), TIOCMGET, &bits) == -1)
        return std::nullopt;
    Inputs in;
    in.cts = bits & TIOCM_CTS;
    in.dcd = bits & TIOCM_CAR;
    in.dsr = bits & TIOCM_DSR;
    in.ri = bits & TIOCM_RNG;
    return in;
}
