#pragma once

#include <cstdint>

// What the monitor knows after a tick, a prompt's answer or the shutdown
// signal: the one record of "what changed" for everyone who follows the
// monitor (Network UPS Tools, the journal). The conditions are the indicators
// as the evaluation left them: a condition that is not evaluated, or a mode
// that evaluates nothing, never reads as present, and once a configured
// program has started, its indicator stays set, exactly as the countdown
// then goes on to the shutdown.
struct MonitorSnapshot {
    bool mainsFailure = false; // chkNetz
    bool lowCapacity = false;  // chkBatt
    // The condition that drives the countdown is present: the mains failure,
    // or low capacity when only low capacity is evaluated.
    bool countedCondition = false;
    int16_t secondsLeft = 0;      // intRestzeit: until the signal while counting, else the reload value
    bool shutdownEnabled = false; // intShutdown = 1: the countdown runs and the signal follows
    bool signalRaised = false;    // the shutdown signal is on the line: this PC is going down

    bool countdownRunning() const { return countedCondition && shutdownEnabled && !signalRaised; }

    friend bool operator==(const MonitorSnapshot&, const MonitorSnapshot&) = default;
};
