/*
 * Works out where the close channel's socket lives and checks who may use it. location() takes
 * $XDG_RUNTIME_DIR only when it is absolute, leaves room for the socket name, and is a private
 * folder of this user; otherwise it names a per-uid folder in the temporary folder and marks it as
 * the fallback. prepareFolder() is meant to run before binding: lstat rejects symbolic links, and
 * the owner and mode are checked even for a folder that already existed. peerIsSameUser() compares
 * the kernel-reported uid of the peer with this process's uid.
 */
#include "monitorchannel.h"
#include "monitorchannel_linux_p.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kSocketName = QStringLiteral("kal_con.sock");

bool fitsSocketName(const QString& path)
{
    // The strict "<" keeps one byte of sun_path free for the terminating NUL that the bind and
    // connect calls copy along.
    return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

// Another user's runtime folder (after su or sudo), or one that others may
// enter, is no place to be told to close or to tell others to.
bool isPrivateFolderOfUser(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

QString systemError(int err)
{
    return QStringLiteral("Systemfehler %1").arg(err);
}

} // namespace

namespace closechannel {

Location location()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime)) {
        const QString folder = QDir::cleanPath(runtime);
        const QString socketPath = folder + QLatin1Char('/') + kSocketName;
        // Both tests must pass: a runtime folder with mode 0750, for example, sends the socket to
        // the fallback.
        if (fitsSocketName(socketPath) && isPrivateFolderOfUser(folder))
            return {folder, socketPath, false};
    }
    const QString folder = QDir::tempPath() + QStringLiteral("/kal_con-%1").arg(::getuid());
    return {folder, folder + QLatin1Char('/') + kSocketName, true};
}

bool prepareFolder(const Location& where, QString& reason)
{
    // The fallback lives in the temporary folder, usually world-writable
    // /tmp, where anybody may have made the name first.
    const QByteArray p = QFile::encodeName(where.folder);
    // EEXIST is not an error here; the checks below decide whether a folder that is already there
    // may be used.
    if (where.fallback && ::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        reason = QStringLiteral("Ordner \"%1\" kann nicht angelegt werden (%2)")
                     .arg(where.folder, systemError(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        reason = QStringLiteral("\"%1\" ist kein Ordner").arg(where.folder);
        return false;
    }
    if (st.st_uid != ::getuid()) {
        reason = QStringLiteral("Ordner \"%1\" gehört einem anderen Benutzer").arg(where.folder);
        return false;
    }
    // This only tightens the mode: 0755 becomes 0700, and 0700 needs no chmod call.
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0) {
        reason = QStringLiteral("Ordner \"%1\" kann nicht geschützt werden (%2)")
                     .arg(where.folder, systemError(errno));
        return false;
    }
    return true;
}

bool peerIsSameUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // A negative fd, a failed getsockopt, or a credential of unexpected size all count as another
    // user.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

} // namespace closechannel

QString monitorSocketPath()
{
    return closechannel::location().socketPath;
}
