#pragma once

#include <QString>

#include <optional>

// The modem lines of one serial port; nothing else of the port is used.
class SerialPort {
public:
    struct Inputs {
        bool cts = false;
        bool dcd = false;
        bool dsr = false;
        bool ri = false;
    };

    virtual ~SerialPort() = default;

    // Opens "COMn" exclusively (9600 8N1, no flow control). False when the
    // port does not exist, is busy, or cannot be opened.
    virtual bool open(const QString& comName) = 0;
    // Closes the port without moving the output lines.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual void setDtr(bool on) = 0;
    virtual void setRts(bool on) = 0;
    virtual void setBreak(bool on) = 0;

    // A fresh read of the input lines; empty when the status read fails.
    virtual std::optional<Inputs> readInputs() = 0;
};

// "COMn" -> "/dev/ttyS<n-1>"; empty for names that select no device ("COM0").
QString comDevicePath(const QString& comName);
