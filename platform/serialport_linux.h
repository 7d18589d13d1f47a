#pragma once

#include "serialport.h"

#include <QString>

#include <memory>

class QSerialPort;

// The modem lines of a Linux tty through QSerialPort. Underneath are plain libc
// open/ioctl/tcgetattr/tcsetattr calls on the port's descriptor.
class LinuxSerialPort : public SerialPort {
public:
    LinuxSerialPort();
    ~LinuxSerialPort() override;

    bool open(const QString& comName) override;
    void close() override;
    bool isOpen() const override;

    void setDtr(bool on) override;
    void setRts(bool on) override;
    void setBreak(bool on) override;

    std::optional<Inputs> readInputs() override;

    // Opens a device by its path, for tests and tools that need a device
    // outside /dev/ttyS*. Same rules as open().
    bool openDevice(const QString& devicePath);

    // The open port's file descriptor, -1 while closed.
    int handle() const;

private:
    std::unique_ptr<QSerialPort> m_port;
};

// True when devicePath is a tty that the kernel uses as a console (listed in
// <sysClassTty>/console/active). Such a port is never opened: its lines belong
// to the console, not to a UPS cable.
bool isKernelConsole(const QString& devicePath,
                     const QString& sysClassTty = QStringLiteral("/sys/class/tty"));
