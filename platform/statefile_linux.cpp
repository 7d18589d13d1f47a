#include "statefile_linux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions kMode0640 = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser |
                                               QFileDevice::ReadGroup;

bool inMemory(const QString& folder)
{
    // /run is emptied at every boot even where a container keeps it on disk.
    if (folder == QLatin1String("/run") || folder.startsWith(QLatin1String("/run/")))
        return true;
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

} // namespace

LinuxStateFile::LinuxStateFile(const QString& path) : m_path(QDir::cleanPath(path)) {}

QString LinuxStateFile::folderProblem() const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("Der Ordner %1 existiert nicht.").arg(folder);
    if (!info.isDir())
        return QStringLiteral("%1 ist kein Ordner.").arg(folder);
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("Keine Schreibrechte im Ordner %1.").arg(folder);
    if (!inMemory(folder))
        return QStringLiteral(
                   "Der Ordner %1 liegt nicht im Arbeitsspeicher (tmpfs wie /run): ein Zustand dort "
                   "überlebte einen Neustart.")
            .arg(folder);
    if (QFileInfo(m_path).isDir())
        return QStringLiteral("%1 ist ein Ordner.").arg(m_path);
    return {};
}

bool LinuxStateFile::write(const QByteArray& content)
{
    m_error = folderProblem();
    if (!m_error.isEmpty())
        return false;
    QSaveFile file(m_path);
    // Never fall back to rewriting the file in place: a reader could see half of it.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1 konnte nicht angelegt werden.").arg(m_path);
        return false;
    }
    // Explicitly, whatever the umask or an older file's mode: the reading
    // service gets in through the group, nobody else at all.
    if (!file.setPermissions(kMode0640) || file.write(content) != content.size() || !file.commit()) {
        file.cancelWriting();
        m_error = QStringLiteral("%1 konnte nicht ersetzt werden.").arg(m_path);
        return false;
    }
    return true;
}

bool LinuxStateFile::remove()
{
    m_error.clear();
    QFile file(m_path);
    if (!file.exists() || file.remove())
        return true;
    m_error = QStringLiteral("%1 konnte nicht entfernt werden.").arg(m_path);
    return false;
}
