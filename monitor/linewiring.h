#pragma once

#include <cstdint>

// What the UPS lines mean in each operating mode: mode 1 for the standard
// cable, mode 2 for the one-to-one cable. Any other mode evaluates nothing.
namespace linewiring {

enum class Input { Cts, Dcd };
enum class Output { Rts, Dtr };

struct Wiring {
    Input mainsInput;   // the mains-failure reading holds while this input...
    int16_t mainsLevel; // ...reads this level
    Input lowInput;
    int16_t lowLevel;
    Output signalOutput;  // carries the shutdown signal; the other output stays on
    int16_t signalLevel;  // its level while signalling, not inverted
};

inline constexpr Wiring kMode1{Input::Dcd, 0, Input::Cts, 0, Output::Rts, 1};
inline constexpr Wiring kMode2{Input::Cts, 1, Input::Dcd, 1, Output::Dtr, 0};

constexpr const Wiring* forMode(int16_t intBetrieb)
{
    return intBetrieb == 1 ? &kMode1 : intBetrieb == 2 ? &kMode2 : nullptr;
}

// Inversion swaps idle and signal level of the signal line.
constexpr int16_t signalLevel(const Wiring& w, int16_t intInvert_Shut)
{
    return intInvert_Shut == 0 ? w.signalLevel : int16_t(1 - w.signalLevel);
}

constexpr int16_t idleLevel(const Wiring& w, Output out, int16_t intInvert_Shut)
{
    if (out != w.signalOutput)
        return 1;
    return int16_t(1 - signalLevel(w, intInvert_Shut));
}

} // namespace linewiring
