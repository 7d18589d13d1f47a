#include "autostartentry_xdg.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

bool hasControlCharacter(const QString& s)
{
    for (const QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Backslash escaping of string values, applied last when writing.
QString escapeStringValue(const QString& s)
{
    QString out = s;
    return out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

} // namespace

XdgAutostartEntry::XdgAutostartEntry(const QString& folder) : m_folder(folder) {}

QString XdgAutostartEntry::folderPath() const
{
    if (!m_folder.isEmpty())
        return m_folder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

QString XdgAutostartEntry::folderName()
{
    return QFileInfo(QDir::cleanPath(folderPath())).fileName();
}

QString XdgAutostartEntry::execValue(const QString& programPath)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString arg = programPath;
    bool quote = false;
    for (const QChar c : programPath) {
        if (reserved.contains(c)) {
            quote = true;
            break;
        }
    }
    if (quote) {
        QString quoted;
        for (const QChar c : programPath) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        arg = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escapeStringValue(arg);
}

bool XdgAutostartEntry::create(const QString& name, const QString& targetPath)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
        hasControlCharacter(name))
        return false;
    if (!QDir::isAbsolutePath(targetPath) || hasControlCharacter(targetPath))
        return false;

    const QString folder = folderPath();
    if (!QDir().mkpath(folder))
        return false;

    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + escapeStringValue(name) + QLatin1Char('\n');
    text += QStringLiteral("Comment=Shutdown-Software für DC-USV\n");
    text += QStringLiteral("Exec=") + execValue(targetPath) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");

    QSaveFile file(QDir(folder).filePath(name + QStringLiteral(".desktop")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
