#include "programlauncher_linux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isRunnableFile(const QFileInfo& info)
{
    return info.exists() && info.isFile() && info.isExecutable();
}

// One file directly in the current folder, whatever characters it holds.
bool isPlainName(const QString& fileName)
{
    return !fileName.isEmpty() && !fileName.contains(QLatin1Char('/')) && fileName != QLatin1String(".") &&
           fileName != QLatin1String("..");
}

} // namespace

bool LinuxProgramLauncher::startInFolder(const QString& folder, const QString& fileName)
{
    if (folder.isEmpty() || !QDir::setCurrent(folder))
        return false;
    if (!isPlainName(fileName))
        return false;
    const QString here = QDir::currentPath();
    const QFileInfo info(QDir(here).filePath(fileName));
    if (!isRunnableFile(info))
        return false;
    return QProcess::startDetached(info.absoluteFilePath(), {}, here);
}

bool LinuxProgramLauncher::startInFolder(const std::string& folder, const QString& fileName,
                                         const QStringList& arguments)
{
    if (folder.empty() || ::chdir(folder.c_str()) != 0)
        return false;
    if (!isPlainName(fileName))
        return false;
    // "./" keeps QProcess from searching PATH; the program inherits the current
    // folder, so its path never has to be spelt as text.
    const QString relative = QStringLiteral("./") + fileName;
    const QByteArray native = QFile::encodeName(relative);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(native.constData(), X_OK) != 0)
        return false;
    return QProcess::startDetached(relative, arguments);
}
