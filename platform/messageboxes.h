#pragma once

#include <QString>

class QWidget;

// Modal message boxes with German buttons, in the style numbers the forms use.
class MessageBoxes {
public:
    enum Style { OkOnly = 0, YesNo = 4, Critical = 16 };
    enum Result { Ok = 1, Yes = 6, No = 7 };

    virtual ~MessageBoxes() = default;

    // Shows one box owned by owner (which may be hidden), kept in front of all
    // other windows while it is open, and returns the button pressed. Runs a
    // nested event loop: timers keep firing while the box waits.
    virtual int show(QWidget* owner, const QString& text, const QString& title, int style) = 0;
};
