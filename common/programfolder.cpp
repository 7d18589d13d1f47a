#include "programfolder.h"

#include <QCoreApplication>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace kal {

std::string programFolder()
{
    // The kernel's link to the running file keeps the name's bytes; Qt's own
    // answer is text and loses a name that is not UTF-8.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && self.is_absolute())
        return self.parent_path().native();
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

} // namespace kal
