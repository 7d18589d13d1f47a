/*
 * Builds and runs command lines that start a helper program as another identity through setpriv
 * when the tests run as root, and start it unchanged as the current user otherwise. command() puts
 * the setpriv options for user, group and supplementary groups in front of the program. run, runAs
 * and runHere all go through runCommand, which starts the first list entry with the rest as
 * arguments, waits, kills on timeout and collects the output. unavailableReason checks the
 * prerequisites for dropping to nobody, and openForOthers widens one path's mode.
 */
#include "unprivileged.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unprivileged {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

QString unavailableReason()
{
    if (!runningAsRoot())
        return {};
    // Only the default Identity is checked here; a caller passing numeric ids needs no such
    // accounts.
    if (!::getpwnam("nobody") || !::getgrnam("nogroup"))
        return QStringLiteral("running as root, and there is no user nobody / group nogroup to drop to");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("running as root, and setpriv (util-linux) is missing");
    return {};
}

QStringList command(const QString& program, const QStringList& args, const Identity& who)
{
    if (!runningAsRoot())
        return QStringList{program} + args;
    // An empty list drops every supplementary group inherited from root; {"audio","video"} becomes
    // "--groups=audio,video".
    const QString groups = who.groups.isEmpty()
                               ? QStringLiteral("--clear-groups")
                               : QStringLiteral("--groups=") + who.groups.join(QLatin1Char(','));
    return QStringList{QStringLiteral("setpriv"),
                       QStringLiteral("--reuid=") + who.user,
                       QStringLiteral("--regid=") + who.group,
                       groups,
                       QStringLiteral("--"),
                       program} +
           args;
}

namespace {

Result runCommand(QStringList cmd, int timeoutMs, const QProcessEnvironment& env)
{
    Result r;
    QProcess p;
    p.setProcessEnvironment(env);
    // takeFirst removes the program from the copy, so cmd then holds only the arguments.
    p.start(cmd.takeFirst(), cmd);
    // A helper that fails to start returns the default Result: finished false and exitCode -1.
    if (!p.waitForStarted(5000))
        return r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(2000);
    }
    // A crash or a kill after the timeout reports -1 rather than a meaningless exit code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

Result runHere(const QStringList& cmd, int timeoutMs, const QProcessEnvironment& env)
{
    return runCommand(cmd, timeoutMs, env);
}

Result run(const QString& program, const QStringList& args, int timeoutMs, const QProcessEnvironment& env)
{
    return runCommand(command(program, args), timeoutMs, env);
}

Result runAs(const Identity& who, const QString& program, const QStringList& args, int timeoutMs)
{
    return runCommand(command(program, args, who), timeoutMs, QProcessEnvironment::systemEnvironment());
}

bool openForOthers(const QString& path)
{
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if (::stat(p.constData(), &st) != 0)
        return false;
    // Keeps the permission and special bits and adds r-x for others, so 0700 becomes 0705.
    return ::chmod(p.constData(), (st.st_mode & 07777) | 0005) == 0;
}

} // namespace unprivileged
