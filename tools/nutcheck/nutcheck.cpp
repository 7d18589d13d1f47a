/*
 * Gathers and judges the facts on whether upsd sees the state file that kal_con writes. findSource
 * uses an injected upsc runner to list UPS names and read their variables, and picks the source
 * whose driver.parameter.port equals the state file. account, with getpwnam and getgrouplist, and
 * accessProblem, with stat along the path, decide whether the driver's user can reach and read
 * that file. statusInFile pulls ups.status from the file itself. judge then turns all of these
 * facts into report lines and an exit code, checking the causes in a fixed order.
 */
#include "nutcheck.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace nutcheck {
namespace {

// upsc prints "Error: Driver not connected" and the like; the TLS notice of
// its client library is no error.
QString upscError(const UpscRun& r)
{
    // "Error: " lines are searched in stderr first, then stdout. For example, "Error: Data stale"
    // gives "Data stale", which stateFor maps to DataStale.
    for (const QString& line : (r.err + QLatin1Char('\n') + r.out).split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1String("Error: ")))
            return l.mid(7);
    }
    // With no "Error: " line, the first non-empty stderr line that is not the TLS notice is used.
    // If there is none, the exit code is reported.
    for (const QString& line : r.err.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (!l.isEmpty() && !l.startsWith(QLatin1String("Init SSL")))
            return l;
    }
    return QStringLiteral("upsc endete mit %1").arg(r.exitCode);
}

// Only "Connection failure" is matched as a prefix; the other texts must match exactly. Any text
// that is not recognized becomes Failed.
Source::State stateFor(const QString& error)
{
    if (error.startsWith(QLatin1String("Connection failure")))
        return Source::State::NoServer;
    if (error == QLatin1String("Driver not connected"))
        return Source::State::DriverNotConnected;
    if (error == QLatin1String("Data stale"))
        return Source::State::DataStale;
    if (error == QLatin1String("Unknown UPS"))
        return Source::State::NotFound;
    return Source::State::Failed;
}

// Each line is split at its first ": ". colon > 0 skips lines with an empty key, and a repeated
// key keeps its last value because QMap::insert replaces.
QMap<QString, QString> variables(const QString& out)
{
    QMap<QString, QString> vars;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const int colon = line.indexOf(QLatin1String(": "));
        if (colon > 0)
            vars.insert(line.left(colon).trimmed(), line.mid(colon + 2).trimmed());
    }
    return vars;
}

QString modeText(mode_t mode)
{
    // Keeps the setuid, setgid and sticky bits as four octal digits. For example, a mode of 042750
    // prints as "2750".
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Shows "user:group", falling back to the numeric id when the name cannot be looked up.
QString ownerText(const struct stat& st)
{
    const passwd* pw = ::getpwuid(st.st_uid);
    const group* gr = ::getgrgid(st.st_gid);
    return (pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid)) + QLatin1Char(':') +
           (gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid));
}

// The rwx bits that apply to the user.
int bitsFor(const struct stat& st, const Account& user)
{
    // Picks one permission class as stat does: uid 0 gets everything, otherwise the owner bits,
    // then the group bits (primary or supplementary), then the other bits. For example, mode 0750
    // with group nut and the user in nut gives (0750>>3)&7 = 5, which allows entering and reading.
    if (user.uid == 0)
        return 7;
    if (st.st_uid == user.uid)
        return (st.st_mode >> 6) & 7;
    for (gid_t g : user.groups)
        if (g == st.st_gid)
            return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

// Translates NUT status words into German and keeps unknown words as they are. For example, "OL
// LB" becomes "Netzbetrieb, geringe Restkapazität".
QString statusMeaning(const QString& status)
{
    QStringList parts;
    for (const QString& word : status.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("OL"))
            parts << QStringLiteral("Netzbetrieb");
        else if (word == QLatin1String("OB"))
            parts << QStringLiteral("Netzausfall");
        else if (word == QLatin1String("LB"))
            parts << QStringLiteral("geringe Restkapazität");
        else if (word == QLatin1String("FSD"))
            parts << QStringLiteral("Shutdown der anderen Rechner angeordnet");
        else
            parts << word;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

// With an explicit ups name, only that name is asked. Otherwise "upsc -l server" lists the
// candidates. "Unknown UPS" from the listing is not about any one source, so it is reported as
// Failed, not NotFound.
Source findSource(const Upsc& upsc, const QString& server, const QString& stateFile, const QString& ups)
{
    Source s;
    QStringList names;
    if (!ups.isEmpty()) {
        names << ups;
    } else {
        const UpscRun list = upsc({QStringLiteral("-l"), server});
        if (!list.started) {
            s.state = Source::State::NoUpsc;
            return s;
        }
        if (list.exitCode != 0) {
            s.error = upscError(list);
            s.state = stateFor(s.error);
            if (s.state == Source::State::NotFound)
                s.state = Source::State::Failed;
            return s;
        }
        names = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Both sides go through cleanPath, so "/run//x/" and "/run/x" compare equal.
    const QString wanted = QDir::cleanPath(stateFile);
    // Sources where upsd answers "Driver not connected" or "Data stale" have no readable
    // driver.parameter.port, so they cannot be matched by port.
    std::vector<Source> silent; // known to upsd, but no driver to ask for its port
    for (QString name : names) {
        name = name.trimmed();
        Source c;
        c.name = name + QLatin1Char('@') + server;
        const UpscRun r = upsc({c.name});
        // If upsc is missing, the search ends at once, and the returned source still carries the
        // name it was asking about.
        if (!r.started) {
            c.state = Source::State::NoUpsc;
            return c;
        }
        if (r.exitCode == 0) {
            const auto vars = variables(r.out);
            // When the name was given explicitly, any successful answer counts as Seen and the
            // port is not compared.
            if (!ups.isEmpty() ||
                QDir::cleanPath(vars.value(QStringLiteral("driver.parameter.port"))) == wanted) {
                c.state = Source::State::Seen;
                c.status = vars.value(QStringLiteral("ups.status"));
                c.mode = vars.value(QStringLiteral("driver.parameter.mode"));
                return c;
            }
            continue;
        }
        c.error = upscError(r);
        c.state = stateFor(c.error);
        // With no server, every other name would fail the same way, so the search stops. An
        // explicit name is the only candidate, so its error is final.
        if (c.state == Source::State::NoServer || !ups.isEmpty())
            return c;
        if (c.state == Source::State::DriverNotConnected || c.state == Source::State::DataStale)
            silent.push_back(c);
    }
    // If exactly one source is silent, it is taken to be the one, and judge shows that this was a
    // guess. With none, or with several, the result is NotFound with an empty name, and error
    // lists the silent names.
    if (silent.size() == 1) {
        silent.front().guessed = true;
        return silent.front();
    }
    s.state = Source::State::NotFound;
    QStringList others;
    for (const Source& c : silent)
        others << c.name;
    s.error = others.join(QStringLiteral(", "));
    return s;
}

std::optional<Account> account(const QString& name)
{
    const QByteArray n = name.toLocal8Bit();
    const passwd* pw = ::getpwnam(n.constData());
    if (!pw)
        return std::nullopt;
    Account a;
    a.name = name;
    a.uid = pw->pw_uid;
    // getgrouplist returns -1 and sets count to the needed size when 64 slots are too few, so the
    // second call gets a buffer large enough. The primary group comes first in the list and is not
    // repeated.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(n.constData(), pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        ::getgrouplist(n.constData(), pw->pw_gid, groups.data(), &count);
    }
    groups.resize(size_t(count));
    a.groups.push_back(pw->pw_gid);
    for (gid_t g : groups)
        if (g != pw->pw_gid)
            a.groups.push_back(g);
    return a;
}

// Walks the cleaned path from "/" downward. Every folder needs the execute bit for the user, and
// the final name also needs the read bit. For /run/kal/state, the checks are "/", "/run" and
// "/run/kal" for execute, then the file for read. If stat fails on a folder, the result is an
// empty string, and a missing file is not reported.
QString accessProblem(const QString& path, const Account& user)
{
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const QString folder = prefix.isEmpty() ? QStringLiteral("/") : prefix;
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return {};
        if (!(bitsFor(st, user) & 1))
            return QStringLiteral("Der Ordner %1 (Rechte %2, %3) lässt den Benutzer %4 nicht hinein.")
                .arg(folder, modeText(st.st_mode), ownerText(st), user.name);
        prefix += QLatin1Char('/') + parts.at(i);
        if (last && ::stat(QFile::encodeName(prefix).constData(), &st) == 0 && !(bitsFor(st, user) & 4))
            return QStringLiteral("Die Datei %1 (Rechte %2, %3) ist für den Benutzer %4 nicht lesbar.")
                .arg(prefix, modeText(st.st_mode), ownerText(st), user.name);
    }
    return {};
}

// Uses the first line that starts with "ups.status:" after trimming; the 11 characters of that key
// are cut off. simplified() collapses repeated spaces, so "ups.status:  OL   LB" gives "OL LB".
QString statusInFile(const QByteArray& content)
{
    for (const QByteArray& line : content.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.startsWith("ups.status:"))
            return QString::fromLatin1(l.mid(11).trimmed()).simplified();
    }
    return {};
}

Verdict judge(const Facts& f)
{
    Verdict v;
    // Pads the label and its colon to 16 characters, left-aligned (a negative field width), so the
    // values line up in one column.
    auto say = [&v](const QString& what, const QString& text) {
        v.lines << QStringLiteral("%1 %2").arg(what + QLatin1Char(':'), -16).arg(text);
    };
    // Sets the exit code, adds an empty line and the conclusion, and returns a copy of the
    // collected lines.
    auto result = [&v](int code, const QString& text) {
        v.exitCode = code;
        v.lines << QString() << text;
        return v;
    };

    say(QStringLiteral("NUT.INI"), f.iniPath);
    // A read error in NUT.INI gives exit code 1. A file that is missing or has no StateFile gives
    // 3, as the help text lists.
    if (!f.settings.error.isEmpty())
        return result(1, f.settings.error);
    if (!f.settings.enabled())
        return result(3,
                      QStringLiteral("Die Weitergabe an Network UPS Tools ist aus: NUT.INI fehlt oder nennt "
                                     "keine StateFile."));

    say(QStringLiteral("Zustandsdatei"),
        QStringLiteral("%1 (Vorlaufzeit %2 s)").arg(f.settings.stateFile).arg(f.settings.leadSeconds));
    say(QStringLiteral("kal_con"),
        f.monitorRunning ? QStringLiteral("läuft") : QStringLiteral("läuft nicht"));
    say(QStringLiteral("Datei"),
        f.fileExists ? QStringLiteral("vorhanden, Zustand „%1“").arg(f.fileStatus) : QStringLiteral("fehlt"));
    // Without the user, the access result is meaningless. Without the file, only the folders could
    // be checked, so the text says just that the user may enter the folder.
    say(QStringLiteral("Benutzer ") + f.driverUser,
        !f.driverUserExists ? QStringLiteral("gibt es nicht")
        : f.accessProblem.isEmpty()
            ? (f.fileExists ? QStringLiteral("darf die Datei lesen") : QStringLiteral("darf in den Ordner"))
            : QStringLiteral("darf die Datei nicht lesen"));

    const Source& s = f.source;
    const QString name =
        s.name + (s.guessed ? QStringLiteral(" (vermutlich: der einzige ohne Treiber)") : QString());
    switch (s.state) {
    case Source::State::NoUpsc:
        say(QStringLiteral("upsd"), QStringLiteral("nicht gefragt, upsc fehlt"));
        break;
    case Source::State::NoServer:
        say(QStringLiteral("upsd"), QStringLiteral("antwortet nicht (%1)").arg(s.error));
        break;
    case Source::State::NotFound:
        say(QStringLiteral("upsd"),
            s.name.isEmpty() ? QStringLiteral("kennt keine Quelle mit port = %1").arg(f.settings.stateFile)
                             : QStringLiteral("kennt keine USV %1").arg(s.name));
        break;
    case Source::State::DriverNotConnected:
        say(QStringLiteral("upsd"), QStringLiteral("%1: Treiber nicht verbunden").arg(name));
        break;
    case Source::State::DataStale:
        say(QStringLiteral("upsd"), QStringLiteral("%1: Daten veraltet").arg(name));
        break;
    case Source::State::Seen:
        say(QStringLiteral("upsd"),
            QStringLiteral("%1: Zustand „%2“ (%3)").arg(name, s.status, statusMeaning(s.status)));
        break;
    case Source::State::Failed:
        say(QStringLiteral("upsd"), QStringLiteral("Fehler: %1").arg(s.error));
        break;
    }

    // Without upsc or a reachable upsd, nothing about the source is known, so the file and user
    // facts are not weighed.
    if (s.state == Source::State::NoUpsc)
        return result(1,
                      QStringLiteral("upsc fehlt: das Paket nut-client installieren, dann erneut prüfen."));
    if (s.state == Source::State::NoServer)
        return result(1,
                      QStringLiteral("upsd antwortet nicht: läuft nut-server? In nut.conf MODE=netserver, in "
                                     "upsd.conf LISTEN für diese Adresse."));

    const QString accessCause =
        f.accessProblem + QStringLiteral(" Der Ordner braucht die Gruppe nut und die Rechte "
                                         "2750 (siehe das Beispiel für tmpfiles.d); die "
                                         "Datei schreibt kal_con mit 0640.");
    // Even when the source is seen, exit code 0 needs all of these: no access problem, mode
    // dummy-loop, the same status in upsd and in the file, and kal_con running. They are checked
    // in that order.
    if (s.state == Source::State::Seen) {
        if (!f.accessProblem.isEmpty())
            return result(1,
                          QStringLiteral("upsd sieht die Quelle noch, doch beim nächsten Lesen scheitert der "
                                         "Treiber: ") +
                              accessCause);
        if (s.mode != QLatin1String("dummy-loop"))
            return result(
                1, QStringLiteral("Der Treiber liest die Datei nicht in jeder Runde (mode = %1): in ups.conf "
                                  "mode = dummy-loop setzen, sonst gehen Änderungen verloren.")
                       .arg(s.mode.isEmpty() ? QStringLiteral("?") : s.mode));
        if (!f.fileExists || s.status != f.fileStatus)
            return result(
                1, QStringLiteral("upsd meldet „%1“, die Datei sagt „%2“: eben geändert? Nochmals prüfen; "
                                  "bleibt es so, pollinterval = 1 in ups.conf prüfen.")
                       .arg(s.status, f.fileExists ? f.fileStatus : QStringLiteral("nichts (fehlt)")));
        if (!f.monitorRunning)
            return result(
                1, QStringLiteral("upsd sieht die Quelle, aber kal_con läuft nicht: der Zustand stammt aus "
                                  "einem früheren Lauf, und niemand steht mehr dafür ein."));
        return result(
            0, QStringLiteral("In Ordnung: upsd sieht den Zustand dieses Rechners als %1.").arg(s.name));
    }

    // upsd does not see it: the likeliest cause first.
    const QString cause = QStringLiteral("Wahrscheinliche Ursache: ");
    // A NotFound with a name comes only from an explicit --ups that upsd does not know. section()
    // splits "name@server" into the section name and the server for the hint.
    if (s.state == Source::State::NotFound && !s.name.isEmpty())
        return result(
            1, cause + QStringLiteral("in ups.conf gibt es keinen Abschnitt [%1]; alle Namen zeigt "
                                      "upsc -l %2.")
                           .arg(s.name.section(QLatin1Char('@'), 0, 0), s.name.section(QLatin1Char('@'), 1)));
    // Local causes that explain a missing source come before the NotFound hint, because the driver
    // of a source that exists would also fail in these cases.
    if (!f.fileExists && !f.monitorRunning)
        return result(
            1, cause + QStringLiteral("kal_con läuft nicht. Ohne kal_con gibt es keine Zustandsdatei, und "
                                      "der Treiber beendet sich; systemd startet ihn alle 15 s neu, sobald "
                                      "kal_con läuft."));
    if (!f.fileExists)
        return result(1, cause + QStringLiteral("kal_con läuft, hat die Datei aber nicht geschrieben: seine "
                                                "Fehlermeldung beachten (fehlt der Ordner?)."));
    if (!f.driverUserExists)
        return result(
            1, cause + QStringLiteral("den Benutzer %1 gibt es nicht. Ist Network UPS Tools installiert? "
                                      "Läuft der Treiber unter einem anderen Benutzer, diesen mit "
                                      "--benutzer angeben.")
                           .arg(f.driverUser));
    if (!f.accessProblem.isEmpty())
        return result(1, cause + accessCause);
    if (s.state == Source::State::NotFound)
        return result(
            1, cause +
                   QStringLiteral("upsd kennt keine Quelle mit dieser Datei. In ups.conf einen Abschnitt "
                                  "mit driver = dummy-ups und port = %1 anlegen und upsd neu laden.")
                       .arg(f.settings.stateFile) +
                   (s.error.isEmpty()
                        ? QString()
                        : QStringLiteral(" (Ohne Treiber und daher nicht erkennbar: %1.)").arg(s.error)));
    // The part before "@" is the UPS section name, used in the nut-driver@ unit.
    const QString unit = s.name.section(QLatin1Char('@'), 0, 0);
    if (s.state == Source::State::DriverNotConnected)
        return result(
            1, cause + QStringLiteral("der Treiber hat sich beendet, als die Datei fehlte oder nicht lesbar "
                                      "war. systemd startet ihn alle 15 s neu; sofort: sudo systemctl "
                                      "restart nut-driver@%1")
                           .arg(unit));
    if (s.state == Source::State::DataStale)
        return result(1,
                      cause + QStringLiteral("der Treiber antwortet nicht mehr. Neu starten: sudo systemctl "
                                             "restart nut-driver@%1")
                                  .arg(unit));
    // Only the Failed state reaches this point.
    return result(1, QStringLiteral("upsc meldet einen unerwarteten Fehler: %1").arg(s.error));
}

} // namespace nutcheck
