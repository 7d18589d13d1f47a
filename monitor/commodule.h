#pragma once

#include <QString>

#include <cstdint>

class SerialPort;

// The monitor's serial module: open/close one port, switch DTR, RTS and break,
// read CTS and DCD. Knows nothing about what the lines mean.
class ComModule {
public:
    explicit ComModule(SerialPort& port) : m_port(port) {}

    // Opens the device named by the first four characters of strPort.
    // 1 when open, 0 when not.
    int16_t OpenCom(const QString& strPort);
    void CloseCom();

    // Exactly 1 sets the output; every other value clears it.
    void SetDTR(int16_t intState);
    void SetRTS(int16_t intState);
    void SetBreak(int16_t intState);

    // 1 while the input is on, else 0. Every call reads the port afresh; a
    // failed read counts as both inputs off.
    int16_t GetCTS();
    int16_t GetDCD();

private:
    SerialPort& m_port;
};
