#pragma once

// Asks the operating system to power off. Every failure is silent.
class SystemShutdown {
public:
    virtual ~SystemShutdown() = default;

    // Whether enablePrivilege() has to run before a request on this system.
    virtual bool needsPrivilege() = 0;
    virtual void enablePrivilege() = 0;

    // Ordinary: respects other programs' block locks on shutdown.
    // Forced: requests the power-off whatever locks are held.
    virtual void requestShutdown(bool force) = 0;
};
