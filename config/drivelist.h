#pragma once

#include <QString>
#include <QStringList>

namespace kal {

// The "drives" of this system are the mount points of the mounted file systems,
// the root "/" first.
QStringList mountedDrives();

// Absolute, cleaned folder path as the folder list gives it: the root is "/",
// every other folder has no trailing "/".
QString cleanFolder(const QString& folder);

// The drive holding a path: the longest mount point that is the path itself or
// one of its parent folders. Empty when the path is relative or no drive holds it.
QString driveOf(const QString& path, const QStringList& drives);

} // namespace kal
