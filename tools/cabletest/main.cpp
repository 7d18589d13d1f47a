// kal_cabletest: checks the UPS cable on real hardware. See cabletest::usage().
#include "appmetadata.h"
#include "cabletest.h"
#include "linewiring.h"
#include "serialport_linux.h"
#include "systemshutdown_logind.h"
#include "terminationsignals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

QTextStream& out()
{
    // One stream is shared by all output, so the UTF-8 encoding set in main applies everywhere;
    // say ends each line with Qt::endl, which also flushes.
    static QTextStream s(stdout);
    return s;
}

void say(const QString& line)
{
    out() << line << Qt::endl;
}

QString userName()
{
    const passwd* pw = ::getpwuid(::getuid());
    // Falls back to the numeric user id when the user database has no entry.
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::getuid());
}

// In the group now (this session) and in the user database (after the next login).
void reportDialout()
{
    const group* gr = ::getgrnam("dialout");
    if (!gr) {
        say(QStringLiteral("Gruppe dialout:   gibt es auf diesem System nicht"));
        return;
    }
    const gid_t dialout = gr->gr_gid;
    // Membership in this session counts the effective group and the process's supplementary
    // groups.
    bool now = ::getegid() == dialout;
    // getgroups(0, nullptr) returns the count, and a negative count becomes an empty list. If the
    // second call fails, only the effective-group check counts.
    std::vector<gid_t> groups(size_t(qMax(0, ::getgroups(0, nullptr))));
    if (!groups.empty() && ::getgroups(int(groups.size()), groups.data()) >= 0)
        for (gid_t g : groups)
            now = now || g == dialout;
    bool configured = false;
    if (const passwd* pw = ::getpwuid(::getuid())) {
        // getgrouplist reads the user database. If 64 slots are too few it returns -1 and sets n
        // to the needed count, so the list is resized and read again.
        int n = 64;
        std::vector<gid_t> list(static_cast<size_t>(n));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, list.data(), &n) < 0) {
            list.resize(size_t(n));
            ::getgrouplist(pw->pw_name, pw->pw_gid, list.data(), &n);
        }
        // Bounding i by the list size keeps the loop inside the allocated entries even if n is
        // larger.
        for (int i = 0; i < n && i < int(list.size()); ++i)
            configured = configured || list[size_t(i)] == dialout;
    }
    QString text = QStringLiteral("Gruppe dialout:   %1 ist %2").arg(userName(), now ? QStringLiteral("Mitglied") : QStringLiteral("NICHT Mitglied"));
    // A group that is configured but not active takes effect at the next login; otherwise a
    // non-root user is shown the command that adds it.
    if (!now && configured)
        text += QStringLiteral(" (eingetragen, wirkt erst nach neuer Anmeldung)");
    else if (!now && ::getuid() != 0)
        text += QStringLiteral(" (sudo adduser %1 dialout, dann neu anmelden)").arg(userName());
    if (::getuid() == 0)
        text += QStringLiteral(" (root braucht die Gruppe nicht)");
    say(text);
}

QString modeString(mode_t m)
{
    // Only character devices and directories get a type letter; anything else shows '-'. The bits
    // are tested from 0400 down to 0001, so mode 0660 gives "rw-rw----".
    QString s = S_ISCHR(m) ? QStringLiteral("c") : S_ISDIR(m) ? QStringLiteral("d") : QStringLiteral("-");
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        s += (m & (0400 >> i)) ? QLatin1Char(rwx[i]) : QLatin1Char('-');
    return s;
}

// Where the port is and who may use it; after a failed open, why it failed.
void reportDevice(const QString& path, bool opened)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    // stat can fail even though the open succeeded, so an opened path is still reported, just
    // without owner and mode.
    const bool exists = ::stat(p.constData(), &st) == 0;
    if (exists) {
        const group* gr = ::getgrgid(st.st_gid);
        const passwd* pw = ::getpwuid(st.st_uid);
        say(QStringLiteral("Gerät:            %1 vorhanden (%2 %3:%4)")
                .arg(path, modeString(st.st_mode),
                     pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid),
                     gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid)));
    } else if (!opened) {
        say(QStringLiteral("Gerät:            %1 gibt es nicht").arg(path));
        return;
    } else {
        say(QStringLiteral("Gerät:            %1").arg(path));
    }
    if (opened) {
        say(QStringLiteral("Zugriff:          ja, geöffnet zum Lesen und Schreiben"));
        return;
    }
    // After a failed open the reason is judged in this order: not a character device, the kernel
    // console, no read/write permission, and otherwise busy.
    if (!S_ISCHR(st.st_mode)) {
        say(QStringLiteral("Zugriff:          NEIN – das ist keine serielle Schnittstelle"));
    } else if (isKernelConsole(path)) {
        say(QStringLiteral("Zugriff:          NEIN – %1 ist die Konsole dieses Rechners und wird nie geöffnet").arg(path));
    } else if (::access(p.constData(), R_OK | W_OK) != 0) {
        say(QStringLiteral("Zugriff:          NEIN – keine Rechte (Gruppe dialout?)"));
    } else {
        say(QStringLiteral("Zugriff:          NEIN – belegt? (läuft kal_con noch? dann erst beenden)"));
    }
}

bool outputLevel(int fd, int bit)
{
    int bits = 0;
    // Reads the modem control bits; an invalid handle and a failed ioctl both read as off.
    return fd >= 0 && ::ioctl(fd, TIOCMGET, &bits) == 0 && (bits & bit);
}

QString onOff(bool on)
{
    return on ? QStringLiteral("an") : QStringLiteral("aus");
}

class CableTest : public QObject {
public:
    CableTest(const cabletest::Options& o, LinuxSerialPort& port) : m_o(o), m_port(port)
    {
        // Highlighting uses ANSI codes only on a terminal and only while NO_COLOR is unset.
        m_ansi = ::isatty(STDOUT_FILENO) && qEnvironmentVariableIsEmpty("NO_COLOR");
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(o.intervalMs);
        connect(&m_timer, &QTimer::timeout, this, &CableTest::reading);
        // The pulse timer fires once, to restore the line after pulseSeconds.
        m_pulseTimer.setSingleShot(true);
        m_pulseTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_pulseTimer, &QTimer::timeout, this, &CableTest::endPulse);
    }

    // The repeating timer gives its first reading after one interval; main takes the very first
    // reading itself before calling start.
    void start(bool pulseConfirmed)
    {
        m_pulse = pulseConfirmed;
        m_timer.start();
        if (m_pulse)
            beginPulse();
    }

    // Ctrl+C, logout: a running pulse ends first.
    void stop()
    {
        // Ending a pulse early still restores the line, so an interrupt does not leave the output
        // at the pulse level.
        if (m_pulseTimer.isActive()) {
            m_pulseTimer.stop();
            endPulse();
        }
        m_timer.stop();
        QCoreApplication::quit();
    }

    void reading()
    {
        const auto now = m_port.readInputs();
        say(cabletest::readingLine(QTime::currentTime(), now, m_last, m_ansi));
        if (now)
            m_last = now;
        ++m_readings;
        // With a count, the run stops when the count is reached, pulse or not. Without one, a
        // pulse run stops later: m_afterPulse is checked before it is raised, so the run stops on
        // the third reading after endPulse.
        const bool countDone = m_o.count > 0 && m_readings >= m_o.count;
        const bool pulseDone = m_pulse && m_o.count == 0 && m_afterPulse >= 2;
        if (m_pulseEnded)
            ++m_afterPulse;
        if (countDone || pulseDone)
            stop();
    }

private:
    void setLine(bool on)
    {
        // Any pulseLine other than "RTS" drives DTR; parseOptions lets through only RTS or DTR.
        if (m_o.pulseLine == QLatin1String("RTS"))
            m_port.setRts(on);
        else
            m_port.setDtr(on);
    }

    void beginPulse()
    {
        const int bit = m_o.pulseLine == QLatin1String("RTS") ? TIOCM_RTS : TIOCM_DTR;
        // The level before the pulse is read back from the driver, so endPulse restores exactly
        // that level rather than an idle level.
        m_levelBefore = outputLevel(m_port.handle(), bit);
        setLine(m_o.pulseLevel);
        say(QStringLiteral("%1  %2 → %3 (Puls, %4 s)")
                .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), m_o.pulseLine,
                     onOff(m_o.pulseLevel))
                .arg(m_o.pulseSeconds));
        // pulseSeconds is at most 600, so the value in milliseconds fits easily in an int.
        m_pulseTimer.start(m_o.pulseSeconds * 1000);
    }

    void endPulse()
    {
        setLine(m_levelBefore);
        // This starts the count of readings that reading uses to end a pulse run.
        m_pulseEnded = true;
        say(QStringLiteral("%1  %2 → %3 (Puls zu Ende)")
                .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), m_o.pulseLine, onOff(m_levelBefore)));
    }

    cabletest::Options m_o;
    LinuxSerialPort& m_port;
    QTimer m_timer;
    QTimer m_pulseTimer;
    bool m_ansi = false;
    bool m_pulse = false;
    bool m_pulseEnded = false;
    bool m_levelBefore = false;
    int m_readings = 0;
    int m_afterPulse = 0;
    // Holds the last successful reading. Failed reads do not replace it, so the next good reading
    // is compared with the one before the failure.
    std::optional<SerialPort::Inputs> m_last;
};

// Which configurations read this level of this line as the shutdown signal.
QStringList modesSignalledBy(const QString& line, bool level)
{
    QStringList modes;
    for (int mode : {1, 2})
        for (int16_t inv : {int16_t(0), int16_t(1)}) {
            const auto& w = *linewiring::forMode(int16_t(mode));
            const bool isRts = w.signalOutput == linewiring::Output::Rts;
            // A configuration matches when its signal output is the pulsed line and its shutdown
            // level equals the pulse level. For example, pulsing DTR to on lists every mode whose
            // DTR signal level is 1, plain or inverted.
            if ((line == QLatin1String("RTS")) == isRts && linewiring::signalLevel(w, inv) == (level ? 1 : 0))
                modes << QStringLiteral("Betriebsart %1%2").arg(mode).arg(inv ? QStringLiteral(" invertiert") : QString());
        }
    return modes;
}

bool confirmPulse(const cabletest::Options& o)
{
    const QStringList modes = modesSignalledBy(o.pulseLine, o.pulseLevel);
    say(QString());
    say(QStringLiteral("ACHTUNG: %1 wird für %2 Sekunden auf %3 gesetzt.")
            .arg(o.pulseLine)
            .arg(o.pulseSeconds)
            .arg(onOff(o.pulseLevel)));
    if (!modes.isEmpty())
        say(QStringLiteral("Für %1 ist das das Shutdown-Signal: die USV kann den PC danach abschalten. "
                           "Offene Arbeit vorher sichern.")
                .arg(modes.join(QStringLiteral(", "))));
    out() << QStringLiteral("Zum Auslösen \"ja\" eingeben: ") << Qt::flush;
    // Reads one line of at most 63 characters; end of input or a read error counts as not
    // confirmed.
    char buf[64] = {};
    if (!std::fgets(buf, sizeof buf, stdin))
        return false;
    // Only "ja" confirms, in any case and with any surrounding whitespace.
    return QString::fromLocal8Bit(buf).trimmed().compare(QLatin1String("ja"), Qt::CaseInsensitive) == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    kal::applyApplicationMetadata(app, "kal_cabletest");
    out().setEncoding(QStringConverter::Utf8);

    QString error;
    const QStringList args = app.arguments().mid(1);
    // Help is checked before parsing, so it wins even next to otherwise invalid arguments.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out() << cabletest::usage() << Qt::flush;
        return 0;
    }
    const cabletest::Options o = cabletest::parseOptions(args, error);
    if (!error.isEmpty()) {
        // Usage errors go to stderr, followed by the usage text, with exit code 2.
        QTextStream(stderr) << error << "\n\n" << cabletest::usage();
        return 2;
    }

    // The path cannot be empty here, because parseOptions already rejected any port that
    // devicePathFor cannot map.
    const QString path = cabletest::devicePathFor(o.port);
    say(QStringLiteral("Kabeltest für die USV an %1").arg(o.port));
    reportDialout();
    LogindShutdown logind;
    say(QStringLiteral("Ausschalten:      %1").arg(cabletest::canPowerOffText(logind.canPowerOff())));
    LinuxSerialPort port;
    // The group and power-off checks run before the open, so they are printed even when the port
    // cannot be used.
    const bool opened = port.openDevice(path);
    reportDevice(path, opened);
    if (!opened) {
        say(QStringLiteral("Der Kabeltest ist nicht möglich."));
        return 1;
    }

    // These levels are read right after opening, before anything is changed, so they show what the
    // driver set.
    bool rts = outputLevel(port.handle(), TIOCM_RTS);
    bool dtr = outputLevel(port.handle(), TIOCM_DTR);
    say(QStringLiteral("Ausgänge:         RTS %1, DTR %2 (nach dem Öffnen, vom Treiber gesetzt)").arg(onOff(rts), onOff(dtr)));
    if (o.idleMode) {
        const auto& w = *linewiring::forMode(int16_t(o.idleMode));
        const int16_t inv = o.inverted ? 1 : 0;
        // Setting the idle levels clears break, sets each output to the wiring's idle level, and
        // reads both back so the verdicts below show the real state.
        port.setBreak(false);
        port.setRts(linewiring::idleLevel(w, linewiring::Output::Rts, inv) == 1);
        port.setDtr(linewiring::idleLevel(w, linewiring::Output::Dtr, inv) == 1);
        rts = outputLevel(port.handle(), TIOCM_RTS);
        dtr = outputLevel(port.handle(), TIOCM_DTR);
        say(QStringLiteral("Ruhepegel:        Betriebsart %1%2 gesetzt: RTS %3, DTR %4")
                .arg(o.idleMode)
                .arg(o.inverted ? QStringLiteral(" invertiert") : QString())
                .arg(onOff(rts), onOff(dtr)));
    }
    for (const QString& v : cabletest::outputVerdicts(rts, dtr))
        say(QStringLiteral("                  ") + v);
    if (!o.idleMode && cabletest::isSignalSomewhere(rts, dtr))
        say(QStringLiteral("Hinweis:          Steht die USV auf einer Betriebsart, für die das ein Shutdown-Signal ist, "
                           "kann sie abschalten. Mit --ruhepegel 1|2 [--invertiert] setzt der Test die Ruhepegel "
                           "wie kal_con."));
    say(QString());
    say(QStringLiteral("Im Netzbetrieb mit voller Batterie: CTS an + DCD an => Betriebsart 1, CTS aus + DCD aus => "
                       "Betriebsart 2. Netzstecker der USV ziehen: DCD bzw. CTS muss wechseln. Ende mit Strg+C."));

    CableTest test(o, port);
    test.reading();
    // A single reading without a pulse needs no event loop; a count above 0 and at most 1 means
    // exactly one reading.
    if (o.count > 0 && o.count <= 1 && o.pulseLine.isEmpty())
        return 0;
    bool pulse = false;
    if (!o.pulseLine.isEmpty()) {
        pulse = confirmPulse(o);
        if (!pulse) {
            say(QStringLiteral("Abgebrochen: die Ausgänge bleiben, wie sie sind."));
            return 3;
        }
    }
    // The handlers are installed just before the event loop starts, so stop runs for termination
    // requests that arrive while readings or a pulse are running.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &test, &CableTest::stop);
    termination.install();
    test.start(pulse);
    // exec returns after stop calls quit, whether the count was reached, the pulse run finished or
    // termination was requested.
    const int rc = app.exec();
    // Closing keeps the output levels: the port's hang-up on close is off.
    port.close();
    return rc;
}
