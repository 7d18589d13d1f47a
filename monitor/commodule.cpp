/*
 * Turns the monitor's 1/0 int16_t calls into calls on the shared SerialPort. It keeps no state of
 * its own.
 */
#include "commodule.h"

#include "serialport.h"

int16_t ComModule::OpenCom(const QString& strPort)
{
    // Only four characters are kept: "COM12" opens "COM1".
    return m_port.open(strPort.left(4)) ? 1 : 0;
}

void ComModule::CloseCom()
{
    m_port.close();
}

void ComModule::SetDTR(int16_t intState)
{
    m_port.setDtr(intState == 1);
}

void ComModule::SetRTS(int16_t intState)
{
    m_port.setRts(intState == 1);
}

void ComModule::SetBreak(int16_t intState)
{
    m_port.setBreak(intState == 1);
}

int16_t ComModule::GetCTS()
{
    const auto in = m_port.readInputs();
    // An empty read result counts as the line being off.
    return in && in->cts ? 1 : 0;
}

int16_t ComModule::GetDCD()
{
    const auto in = m_port.readInputs();
    return in && in->dcd ? 1 : 0;
}
