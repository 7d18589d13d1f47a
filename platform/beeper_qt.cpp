/*
 * Rings the desktop bell once for each beep() call, through Qt.
 */
#include "beeper_qt.h"

#include <QApplication>

void QtBeeper::beep()
{
    QApplication::beep();
}
