/*
 * Writes a per-user XDG autostart Desktop Entry that starts a program at login. create() rejects
 * names and targets that cannot appear in such a file, decodes the target as UTF-8, makes the
 * folder, builds the entry text with execValue() for the Exec line, and writes it through
 * QSaveFile, so an unfinished write leaves any earlier entry untouched. folderPath() picks the
 * folder given at construction or the user's configuration folder.
 */
#include "autostartentry_xdg.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>

namespace {

// Any C0 control character or DEL counts; a newline in a name, for example, would start a new key
// in the entry.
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

// One argument of an Exec value: as it is, or in double quotes with " ` $ \
// escaped when it holds a character the format reserves.
QString quoteArgument(const QString& arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Any one reserved character forces quoting: /opt/kal/kal_con comes back bare, while /opt/my
    // app/kal_con is wrapped in double quotes.
    if (std::none_of(arg.begin(), arg.end(), [](QChar c) { return reserved.contains(c); }))
        return arg;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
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
    QString exec = quoteArgument(programPath);
    // A path holding % becomes the argument after a /bin/sh -c script that execs $0, so the first
    // word of Exec is /bin/sh, which holds no %.
    if (programPath.contains(QLatin1Char('%')))
        exec = QStringLiteral("/bin/sh -c ") + quoteArgument(QStringLiteral("exec \"$0\"")) +
               QLatin1Char(' ') + exec;
    exec.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Backslashes are doubled last because the quoting above adds its own, which the reader must
    // first unescape at string level.
    return escapeStringValue(exec);
}

bool XdgAutostartEntry::create(const QString& name, const std::string& targetPath)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
        hasControlCharacter(name))
        return false;
    // An entry is UTF-8 text: a path spelt in another encoding cannot be named in it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // hasError catches any invalid sequence, so a path spelt in another encoding is refused rather
    // than written with replacement characters.
    const QString target = utf8(QByteArrayView(targetPath.data(), qsizetype(targetPath.size())));
    if (utf8.hasError() || !QDir::isAbsolutePath(target) || hasControlCharacter(target))
        return false;

    const QString folder = folderPath();
    if (!QDir().mkpath(folder))
        return false;

    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + escapeStringValue(name) + QLatin1Char('\n');
    text += QStringLiteral("Comment=Shutdown-Software für DC-USV\n");
    text += QStringLiteral("Exec=") + execValue(target) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");

    QSaveFile file(QDir(folder).filePath(name + QStringLiteral(".desktop")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    // Returning before commit() lets QSaveFile discard its temporary file, leaving an existing
    // entry unchanged.
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
