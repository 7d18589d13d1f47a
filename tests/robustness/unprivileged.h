#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Running a helper program as a user without privileges. Tests run as root in
// CI, where permission bits stop nobody; the helper then runs as "nobody" through
// setpriv. As an ordinary user the helper simply runs as that user.
namespace unprivileged {

bool runningAsRoot();

// Empty when a helper can run without privileges here; otherwise why not
// (for QSKIP).
QString unavailableReason();

// Who a helper runs as when the tests run as root: a user and group (names or
// numeric ids, which need no account) and supplementary groups.
struct Identity {
    QString user = QStringLiteral("nobody");
    QString group = QStringLiteral("nogroup");
    QStringList groups; // none when empty
};

// The command line that runs program with args without privileges.
QStringList command(const QString& program, const QStringList& args, const Identity& who = {});

struct Result {
    bool finished = false; // false: killed after the timeout (a hang)
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program without privileges and waits at most timeoutMs; a helper that
// has not ended by then is killed (by its own PID) and reported as not finished.
Result run(const QString& program, const QStringList& args, int timeoutMs = 10000,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// Runs cmd as the current user, with the same timeout rule.
Result runHere(const QStringList& cmd, int timeoutMs = 10000,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The same as who (as root; otherwise as the current user).
Result runAs(const Identity& who, const QString& program, const QStringList& args, int timeoutMs = 10000);

// Lets the unprivileged user reach path: r-x for others on it (not recursive).
bool openForOthers(const QString& path);

} // namespace unprivileged
