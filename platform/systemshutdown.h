#pragma once

#include <QList>
#include <QString>

#include <functional>

// What came of one shutdown request, for the record; the monitor acts the same
// way whatever it is.
struct ShutdownOutcome {
    enum Result {
        Sent,     // handed to the system; its answer follows separately
        Accepted, // the system's answer: it powers off
        Blocked,  // not requested: other programs hold block locks on shutdown
        Failed,   // not requested, or refused by the system
    };
    // A block lock that kept an ordinary request back.
    struct Lock {
        QString who;
        QString why;
        uint pid = 0;
        uint uid = 0;
        bool operator==(const Lock&) const = default;
    };

    Result result = Sent;
    QList<Lock> locks; // Blocked: every lock that blocks
    QString errorName; // Failed: e.g. org.freedesktop.DBus.Error.AccessDenied
    QString error;     // Failed: the error's text
};

// Asks the operating system to power off. Failures never stop the monitor;
// they are only reported for the record.
class SystemShutdown {
public:
    // Receives the system's later answer to a request that was Sent: Accepted
    // or Failed. Runs on the caller's thread, from its event loop; never after
    // the SystemShutdown is destroyed.
    using AnswerHandler = std::function<void(const ShutdownOutcome&)>;

    virtual ~SystemShutdown() = default;

    // Whether enablePrivilege() has to run before a request on this system.
    virtual bool needsPrivilege() = 0;
    virtual void enablePrivilege() = 0;

    // Ordinary: respects other programs' block locks on shutdown.
    // Forced: requests the power-off whatever locks are held.
    // Returns at once with Sent, Blocked or Failed; never waits for the answer.
    virtual ShutdownOutcome requestShutdown(bool force, AnswerHandler answered = {}) = 0;
};
