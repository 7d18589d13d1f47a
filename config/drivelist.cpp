/*
 * Lists the mount points as drives, cleans folder paths, and finds the drive that holds a path.
 */
#include "drivelist.h"

#include <QDir>
#include <QStorageInfo>

#include <algorithm>

namespace kal {

QStringList mountedDrives()
{
    QStringList drives;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid())
            drives << cleanFolder(volume.rootPath());
    }
    // The same root path can appear for several volumes, so duplicates are removed before sorting.
    drives.removeDuplicates();
    std::sort(drives.begin(), drives.end(), [](const QString& a, const QString& b) {
        // "/" sorts before everything else, and all other paths compare as plain QString order.
        if (a == QLatin1String("/") || b == QLatin1String("/"))
            return a == QLatin1String("/") && b != QLatin1String("/");
        return a < b;
    });
    return drives;
}

QString cleanFolder(const QString& folder)
{
    // An empty folder stays empty instead of becoming the current folder, which is what QDir("")
    // gives.
    if (folder.isEmpty())
        return {};
    return QDir::cleanPath(QDir(folder).absolutePath());
}

QString driveOf(const QString& path, const QStringList& drives)
{
    if (!QDir::isAbsolutePath(path))
        return {};
    const QString p = QDir::cleanPath(path);
    QString best;
    for (const QString& d : drives) {
        const QString drive = cleanFolder(d);
        // Whole path components only: "/mnt/a" does not hold "/mnt/ab".
        const bool holds =
            p == drive || drive == QLatin1String("/") || p.startsWith(drive + QLatin1Char('/'));
        // The root holds every absolute path and so is the fallback; the longest holder wins. For
        // "/mnt/ab/x" with "/", "/mnt/a" and "/mnt/ab", the result is "/mnt/ab".
        if (holds && drive.size() > best.size())
            best = drive;
    }
    return best;
}

} // namespace kal
