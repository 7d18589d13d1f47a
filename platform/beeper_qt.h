#pragma once

#include "beeper.h"

// The desktop's bell through QApplication::beep(). Silent where the platform
// has no bell (e.g. some Wayland sessions).
class QtBeeper : public Beeper {
public:
    void beep() override;
};
