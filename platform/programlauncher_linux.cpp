#include "programlauncher_linux.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

bool isRunnableFile(const QFileInfo& info)
{
    return info.exists() && info.isFile() && info.isExecutable();
}

bool launch(const QString& absolutePath, const QString& workingDirectory)
{
    return QProcess::startDetached(absolutePath, {}, workingDirectory);
}

} // namespace

bool LinuxProgramLauncher::startInFolder(const QString& folder, const QString& fileName)
{
    if (folder.isEmpty() || !QDir::setCurrent(folder))
        return false;
    // The stored name is one file in that folder, whatever characters it holds.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QLatin1String(".") ||
        fileName == QLatin1String(".."))
        return false;
    const QString here = QDir::currentPath();
    const QFileInfo info(QDir(here).filePath(fileName));
    if (!isRunnableFile(info))
        return false;
    return launch(info.absoluteFilePath(), here);
}

bool LinuxProgramLauncher::startDetached(const QString& absolutePath)
{
    const QFileInfo info(absolutePath);
    if (!info.isAbsolute() || !isRunnableFile(info))
        return false;
    return launch(info.absoluteFilePath(), QDir::currentPath());
}
