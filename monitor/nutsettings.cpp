/*
 * Reads NUT.INI into bridge settings. A missing file gives the defaults with no error; any other
 * problem gives settings whose error text names it and whose stateFile stays empty. Validation is
 * strict: only a [Bridge] section with StateFile and LeadSeconds is accepted.
 */
#include "nutsettings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

// Starts with a space because it is appended straight after the reason's sentence.
const QString kOff = QStringLiteral(" Die Weitergabe des USV-Zustands an Network UPS Tools bleibt aus.");

// QSettings turns an unquoted comma into a list; a list is no single value.
bool singleText(const QVariant& v, QString& out)
{
    if (v.userType() == QMetaType::QStringList)
        return false;
    out = v.toString();
    return true;
}

} // namespace

NutBridgeSettings readNutIni(const QString& iniPath)
{
    NutBridgeSettings s;
    const QFileInfo info(iniPath);
    if (!info.exists())
        return s;
    // Returns a copy of s carrying the error; stateFile is assigned only at the end, so a failed
    // read never names a file.
    auto fail = [&](const QString& why) {
        s.error = why + kOff;
        return s;
    };
    if (!info.isFile() || !info.isReadable())
        return fail(QStringLiteral("%1 kann nicht gelesen werden.").arg(iniPath));

    QSettings ini(iniPath, QSettings::IniFormat);
    // Checked before the general status, so a malformed file gets its own message.
    if (ini.status() == QSettings::FormatError)
        return fail(QStringLiteral("%1 ist keine gültige INI-Datei.").arg(iniPath));
    if (ini.status() != QSettings::NoError)
        return fail(QStringLiteral("%1 kann nicht gelesen werden.").arg(iniPath));

    // A misspelt section or key would switch the bridge off without a word.
    for (const QString& group : ini.childGroups()) {
        if (group != QLatin1String("Bridge"))
            return fail(QStringLiteral("%1: unbekannter Abschnitt [%2] (erwartet wird [Bridge]).")
                            .arg(iniPath, group));
    }
    // Keys at top level, outside any section, are refused by naming the first one.
    if (!ini.childKeys().isEmpty())
        return fail(QStringLiteral("%1: Eintrag „%2“ steht außerhalb des Abschnitts [Bridge].")
                        .arg(iniPath, ini.childKeys().constFirst()));
    ini.beginGroup(QStringLiteral("Bridge"));
    const QString where = QStringLiteral("%1, Abschnitt [Bridge]: ").arg(iniPath);
    // Subgroups inside [Bridge] count as entries too, so they are refused like unknown keys.
    const QStringList entries = ini.childKeys() + ini.childGroups();
    for (const QString& key : entries) {
        if (key != QLatin1String("StateFile") && key != QLatin1String("LeadSeconds"))
            return fail(where +
                        QStringLiteral("unbekannter Eintrag „%1“ (erlaubt sind StateFile und LeadSeconds).")
                            .arg(key));
    }

    QString path;
    if (!singleText(ini.value(QStringLiteral("StateFile")), path))
        return fail(where +
                    QStringLiteral("StateFile enthält ein Komma; den Pfad in Anführungszeichen setzen."));
    path = path.trimmed();
    // An empty path passes; otherwise "/run/ups.state" passes while "ups.state" or "/run/" are
    // refused.
    if (!path.isEmpty() && (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/'))))
        return fail(
            where +
            QStringLiteral("StateFile muss der absolute Pfad einer Datei sein, gelesen: „%1“.").arg(path));

    const QVariant leadValue = ini.value(QStringLiteral("LeadSeconds"));
    // "1,5" arrives as a list; shown as typed, it is refused below.
    QString lead = leadValue.userType() == QMetaType::QStringList
                       ? leadValue.toStringList().join(QLatin1Char(','))
                       : leadValue.toString();
    lead = lead.trimmed();
    if (!lead.isEmpty()) {
        bool ok = false;
        // Base 10 only; "1,5" arrives as a list, is joined back to "1,5", fails to convert and is
        // shown as typed. Empty keeps the default lead.
        const int seconds = lead.toInt(&ok, 10);
        if (!ok || seconds < 0 || seconds > kMaxLeadSeconds)
            return fail(where +
                        QStringLiteral("LeadSeconds muss eine ganze Zahl von 0 bis %1 sein, gelesen: „%2“.")
                            .arg(kMaxLeadSeconds)
                            .arg(lead));
        s.leadSeconds = seconds;
    }
    s.stateFile = path;
    return s;
}
