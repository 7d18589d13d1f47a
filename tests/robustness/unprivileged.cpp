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
    if (!::getpwnam("nobody") || !::getgrnam("nogroup"))
        return QStringLiteral("running as root, and there is no user nobody / group nogroup to drop to");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("running as root, and setpriv (util-linux) is missing");
    return {};
}

QStringList command(const QString& program, const QStringList& args)
{
    if (!runningAsRoot())
        return QStringList{program} + args;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
           args;
}

Result run(const QString& program, const QStringList& args, int timeoutMs, const QProcessEnvironment& env)
{
    Result r;
    QStringList cmd = command(program, args);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(cmd.takeFirst(), cmd);
    if (!p.waitForStarted(5000))
        return r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool openForOthers(const QString& path)
{
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if (::stat(p.constData(), &st) != 0)
        return false;
    return ::chmod(p.constData(), (st.st_mode & 07777) | 0005) == 0;
}

} // namespace unprivileged
