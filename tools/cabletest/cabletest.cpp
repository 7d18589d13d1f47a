/*
 * Turns serial line levels and command-line words into the text the cable test prints, without
 * touching a port or terminal itself. conditionFor and outputVerdicts read the per-mode wiring
 * from linewiring to say what an input pair means, or what a pair of output levels does, in modes
 * 1 and 2. readingLine combines the current and previous reading into one status line.
 * parseOptions checks each argument and then cross-checks the pulse options as a set.
 * devicePathFor and canPowerOffText map a port name and a logind answer to text.
 */
#include "cabletest.h"

#include "linewiring.h"

namespace cabletest {

Condition conditionFor(int mode, bool cts, bool dcd)
{
    // A mode with no wiring reads as Normal, whatever the lines show.
    const auto* w = linewiring::forMode(int16_t(mode));
    if (!w)
        return Condition::Normal;
    // Each wiring input is either CTS or DCD; its level becomes 1 or 0 so it can be compared with
    // the wiring's int16_t levels.
    auto level = [&](linewiring::Input in) { return int16_t((in == linewiring::Input::Cts ? cts : dcd) ? 1 : 0); };
    // A condition holds when its input sits at the level the wiring names for it. For example, a
    // wiring that names DCD at 0 for mains failure gives mains true when dcd is false.
    const bool mains = level(w->mainsInput) == w->mainsLevel;
    const bool low = level(w->lowInput) == w->lowLevel;
    // Both conditions together become Both, which conditionText reports as a possibly pulled
    // cable.
    return mains && low ? Condition::Both
           : mains      ? Condition::MainsFailure
           : low        ? Condition::LowCapacity
                        : Condition::Normal;
}

QString conditionText(Condition c)
{
    switch (c) {
    case Condition::Normal:
        return QStringLiteral("normal (Netzbetrieb, Ladezustand o.k.)");
    case Condition::MainsFailure:
        return QStringLiteral("Netzausfall");
    case Condition::LowCapacity:
        return QStringLiteral("Geringe Restkapazität");
    case Condition::Both:
        return QStringLiteral("Netzausfall + Geringe Restkapazität (Kabel gezogen?)");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

namespace {

// "an " is padded to the three characters of "aus", and the trailing space or '*' keeps the
// columns aligned when colour is off. With ANSI, the escape codes wrap only the text and are
// followed by a plain space.
QString level(const char* name, bool on, bool changed, bool ansi)
{
    QString text = QStringLiteral("%1 %2").arg(QLatin1String(name), on ? QStringLiteral("an ") : QStringLiteral("aus"));
    if (!changed)
        return text + QLatin1Char(' ');
    if (ansi)
        return QStringLiteral("\x1b[1;33m") + text + QStringLiteral("\x1b[0m ");
    return text + QLatin1Char('*');
}

} // namespace

QString readingLine(const QTime& time, const std::optional<SerialPort::Inputs>& now,
                    const std::optional<SerialPort::Inputs>& before, bool ansi)
{
    const QString stamp = time.toString(QStringLiteral("HH:mm:ss"));
    // A failed read cannot be judged line by line. The text therefore states fixed conclusions,
    // Both for mode 1 and Normal for mode 2, instead of deriving them from the wiring.
    if (!now) {
        return stamp + QStringLiteral("  Lesefehler: die Eingänge lassen sich nicht lesen (der Monitor sähe darin in "
                                      "Betriebsart 1 ") +
               conditionText(Condition::Both) + QStringLiteral(", in Betriebsart 2 ") +
               conditionText(Condition::Normal) + QLatin1Char(')');
    }
    const auto& n = *now;
    // A line counts as changed only when a previous reading exists and that member differs, so the
    // first reading highlights nothing. The pointer-to-member lets one lambda serve all four
    // inputs.
    auto changed = [&](bool SerialPort::Inputs::*line) { return before && (*before).*line != n.*line; };
    QString out = stamp + QStringLiteral("  ");
    out += level("CTS", n.cts, changed(&SerialPort::Inputs::cts), ansi) + QLatin1Char(' ');
    out += level("DCD", n.dcd, changed(&SerialPort::Inputs::dcd), ansi) + QLatin1Char(' ');
    out += level("DSR", n.dsr, changed(&SerialPort::Inputs::dsr), ansi) + QLatin1Char(' ');
    out += level("RI", n.ri, changed(&SerialPort::Inputs::ri), ansi);
    out += QStringLiteral(" | Betriebsart 1: ") + conditionText(conditionFor(1, n.cts, n.dcd));
    out += QStringLiteral(" | Betriebsart 2: ") + conditionText(conditionFor(2, n.cts, n.dcd));
    return out;
}

QStringList outputVerdicts(bool rts, bool dtr)
{
    QStringList out;
    // This gives four rows in a fixed order: mode 1 plain, mode 1 inverted, mode 2 plain, mode 2
    // inverted.
    for (int mode : {1, 2}) {
        for (int16_t inv : {int16_t(0), int16_t(1)}) {
            // The result is dereferenced without a check, so linewiring must supply a wiring for
            // both modes 1 and 2.
            const auto& w = *linewiring::forMode(int16_t(mode));
            const bool signalIsRts = w.signalOutput == linewiring::Output::Rts;
            const bool signalLine = signalIsRts ? rts : dtr;
            const bool otherLine = signalIsRts ? dtr : rts;
            const char* signalName = signalIsRts ? "RTS" : "DTR";
            const char* otherName = signalIsRts ? "DTR" : "RTS";
            QString verdict;
            // The signal line is compared with the shutdown level for this mode and inversion; any
            // other level counts as the idle level.
            if (int16_t(signalLine ? 1 : 0) == linewiring::signalLevel(w, inv))
                verdict = QStringLiteral("SHUTDOWN-SIGNAL (%1 %2)")
                              .arg(QLatin1String(signalName), signalLine ? QStringLiteral("an") : QStringLiteral("aus"));
            else
                verdict = QStringLiteral("Ruhepegel");
            // The other output is reported whenever it is off, in addition to the verdict on the
            // signal line.
            if (!otherLine)
                verdict += QStringLiteral("; %1 ist aus, der Monitor hält ihn an").arg(QLatin1String(otherName));
            out << QStringLiteral("Betriebsart %1%2: %3")
                       .arg(mode)
                       .arg(inv ? QStringLiteral(", invertiert") : QString())
                       .arg(verdict);
        }
    }
    return out;
}

bool isSignalSomewhere(bool rts, bool dtr)
{
    // This matches on the marker text that outputVerdicts writes, so that wording and this check
    // must change together.
    for (const QString& v : outputVerdicts(rts, dtr))
        if (v.contains(QStringLiteral("SHUTDOWN-SIGNAL")))
            return true;
    return false;
}

QString devicePathFor(const QString& port)
{
    // Any absolute path is accepted as given; whether the device exists only shows when it is
    // opened.
    if (port.startsWith(QLatin1Char('/')))
        return port;
    // The product offers Com1 to Com8 only.
    const QString name = port.trimmed().toUpper();
    // Trimming and upper-casing let " com3 " through as "COM3". Length and the final digit 1 to 8
    // are the only checks made here.
    if (name.size() != 4 || name.at(3) < QLatin1Char('1') || name.at(3) > QLatin1Char('8'))
        return {};
    return comDevicePath(name);
}

QString canPowerOffText(const QString& answer)
{
    if (answer == QLatin1String("yes"))
        return QStringLiteral("\"yes\": der Monitor darf den PC ohne Passwort ausschalten");
    if (answer == QLatin1String("challenge"))
        return QStringLiteral("\"challenge\": nur mit Passwort – der Monitor kann den PC so NICHT ausschalten "
                              "(Regel für polkit anlegen, siehe README)");
    if (answer == QLatin1String("no"))
        return QStringLiteral("\"no\": dieser Benutzer darf den PC nicht ausschalten");
    if (answer == QLatin1String("na"))
        return QStringLiteral("\"na\": Ausschalten wird auf diesem System nicht unterstützt");
    // An empty answer is checked after the known words and stands for logind being unreachable.
    if (answer.isEmpty())
        return QStringLiteral("unbekannt: logind ist über den Systembus nicht erreichbar");
    return QStringLiteral("\"%1\": unbekannte Antwort von logind").arg(answer);
}

namespace {

// German, English and numeric forms are accepted in any case. On an unknown word, out is left
// untouched and false is returned.
bool parseOnOff(const QString& v, bool& out)
{
    const QString l = v.toLower();
    if (l == QLatin1String("an") || l == QLatin1String("on") || l == QLatin1String("1")) {
        out = true;
        return true;
    }
    if (l == QLatin1String("aus") || l == QLatin1String("off") || l == QLatin1String("0")) {
        out = false;
        return true;
    }
    return false;
}

} // namespace

Options parseOptions(const QStringList& args, QString& error)
{
    Options o;
    error.clear();
    bool pulseLevelGiven = false;
    // needValue consumes the next argument by advancing i, so the main loop skips it. At the end
    // of the list it sets error and returns an empty string.
    auto needValue = [&](int& i, const QString& name) -> QString {
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1 braucht einen Wert.").arg(name);
            return {};
        }
        return args[++i];
    };
    // number does nothing once error is set, so a missing value reports only that error, not also
    // a range error for the empty string.
    auto number = [&](const QString& v, const QString& name, int lo, int hi, int& out) {
        if (!error.isEmpty())
            return;
        bool ok = false;
        const int n = v.toInt(&ok);
        if (!ok || n < lo || n > hi)
            error = QStringLiteral("%1: %2 bis %3 erwartet, nicht \"%4\".").arg(name).arg(lo).arg(hi).arg(v);
        else
            out = n;
    };
    // The loop stops at the first error, so only one message is ever reported.
    for (int i = 0; i < args.size() && error.isEmpty(); ++i) {
        const QString a = args[i];
        if (a == QLatin1String("--anzahl") || a == QLatin1String("--count")) {
            // For example, "--intervall-ms 20" falls below 50 and produces an error that names the
            // option and the allowed range.
            number(needValue(i, a), a, 1, 1000000, o.count);
        } else if (a == QLatin1String("--intervall-ms")) {
            number(needValue(i, a), a, 50, 60000, o.intervalMs);
        } else if (a == QLatin1String("--ruhepegel") || a == QLatin1String("--idle")) {
            number(needValue(i, a), a, 1, 2, o.idleMode);
        } else if (a == QLatin1String("--invertiert") || a == QLatin1String("--inverted")) {
            o.inverted = true;
        } else if (a == QLatin1String("--puls") || a == QLatin1String("--pulse")) {
            // The value is upper-cased so that "rts" and "Rts" match, but the error quotes the
            // argument as typed.
            const QString v = needValue(i, a).toUpper();
            if (error.isEmpty() && v != QLatin1String("RTS") && v != QLatin1String("DTR"))
                error = QStringLiteral("%1: rts oder dtr erwartet, nicht \"%2\".").arg(a, args[i]);
            o.pulseLine = v;
        } else if (a == QLatin1String("--pegel") || a == QLatin1String("--level")) {
            const QString v = needValue(i, a);
            if (error.isEmpty() && !parseOnOff(v, o.pulseLevel))
                error = QStringLiteral("%1: an oder aus erwartet, nicht \"%2\".").arg(a, v);
            // This is set even when the value was invalid, which is harmless because the error
            // ends parsing.
            pulseLevelGiven = true;
        } else if (a == QLatin1String("--sekunden") || a == QLatin1String("--seconds")) {
            number(needValue(i, a), a, 1, 600, o.pulseSeconds);
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            error = QStringLiteral("Unbekannte Option \"%1\".").arg(a);
        } else if (o.port.isEmpty()) {
            o.port = a;
        } else {
            error = QStringLiteral("Nur ein Anschluss kann getestet werden (\"%1\" und \"%2\").").arg(o.port, a);
        }
    }
    if (!error.isEmpty())
        return o;
    // These cross-checks run only after the whole list parsed cleanly. A port is required and must
    // map to a device path, and the three pulse options must come together. pulseSeconds of 0
    // means "not given", because the 1 to 600 range never lets 0 through.
    if (o.port.isEmpty())
        error = QStringLiteral("Welcher Anschluss? Com1 bis Com8 oder ein Gerätepfad wie /dev/ttyUSB0.");
    else if (devicePathFor(o.port).isEmpty())
        error = QStringLiteral("\"%1\" ist kein Anschluss: Com1 bis Com8 oder ein Gerätepfad wie /dev/ttyUSB0.")
                    .arg(o.port);
    else if (!o.pulseLine.isEmpty() && (!pulseLevelGiven || o.pulseSeconds == 0))
        error = QStringLiteral("Ein Puls braucht alle drei Angaben: --puls rts|dtr --pegel an|aus --sekunden N.");
    else if (o.pulseLine.isEmpty() && (pulseLevelGiven || o.pulseSeconds != 0))
        error = QStringLiteral("--pegel und --sekunden gehören zu --puls rts|dtr.");
    return o;
}

QString usage()
{
    return QStringLiteral(
        "Aufruf: kal_cabletest [Optionen] ANSCHLUSS\n"
        "\n"
        "Prüft das Kabel zwischen USV und PC: zeigt einmal pro Sekunde CTS, DCD, DSR und RI\n"
        "(Änderungen hervorgehoben) und was Betriebsart 1 und 2 daraus machen. Ziehen Sie den\n"
        "Netzstecker der USV und stecken Sie ihn wieder ein, um die passende Betriebsart zu finden.\n"
        "Ohne --ruhepegel oder --puls verändert das Programm die Ausgänge RTS und DTR nie\n"
        "(das Öffnen durch den Treiber schaltet sie allerdings ein, siehe Ausgabe).\n"
        "\n"
        "ANSCHLUSS          Com1 bis Com8 (= /dev/ttyS0 bis /dev/ttyS7) oder ein Gerätepfad\n"
        "--anzahl N         nach N Messungen enden (sonst bis Strg+C)\n"
        "--ruhepegel 1|2    nach dem Öffnen die Ruhepegel dieser Betriebsart setzen, wie kal_con\n"
        "--invertiert       Shutdown-Signal invertiert (zu --ruhepegel und für die Warnung beim Puls)\n"
        "--puls rts|dtr --pegel an|aus --sekunden N\n"
        "                   die Leitung N Sekunden auf den Pegel setzen und danach zurück;\n"
        "                   nur nach Bestätigung mit \"ja\". ACHTUNG: die USV kann den PC abschalten.\n"
        "\n"
        "Beendigung: 0 fertig, 1 Anschluss nicht nutzbar, 2 falscher Aufruf, 3 Puls nicht bestätigt.\n");
}

} // namespace cabletest
