/*
 * Builds a Form1 monitor over fakes and drives it one second at a time. A Monitor writes a
 * settings record as ZOZE.INI into its own temporary folder, builds Form1 on the fakes and that
 * folder, and runs Form_Load; tests then call openPort, set the UPS lines per tick with setUps,
 * and fire tmrSek and tmrMeldung by hand through sek, meldung, run or runWithNotices. run records
 * what the form showed in each tick as a Trace. The kFields table serves both the file layout and
 * the names applySettings accepts.
 */
#include "monitorfixture.h"

#include "windows1252.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <variant>

namespace {

using IntField = int16_t SettingsRecord::*;
using StrField = std::string SettingsRecord::*;
// The variant alternative decides whether the field is a 2-byte integer record or a string record.
struct Field {
    const char* name;
    std::variant<IntField, StrField> member;
};

// File order.
const Field kFields[] = {
    {"intNetz_verz", &SettingsRecord::intNetz_verz},
    {"intBatt_verz", &SettingsRecord::intBatt_verz},
    {"intNetz", &SettingsRecord::intNetz},
    {"intBatt", &SettingsRecord::intBatt},
    {"intShutdown", &SettingsRecord::intShutdown},
    {"intN_Meldung", &SettingsRecord::intN_Meldung},
    {"intB_Meldung", &SettingsRecord::intB_Meldung},
    {"intHintergrund", &SettingsRecord::intHintergrund},
    {"intCom", &SettingsRecord::intCom},
    {"intSignal", &SettingsRecord::intSignal},
    {"strNetz_Path", &SettingsRecord::strNetz_Path},
    {"strNetz_File", &SettingsRecord::strNetz_File},
    {"intNetz_Datei", &SettingsRecord::intNetz_Datei},
    {"intStart_Netz_Prg", &SettingsRecord::intStart_Netz_Prg},
    {"strBatt_Path", &SettingsRecord::strBatt_Path},
    {"strBatt_File", &SettingsRecord::strBatt_File},
    {"intBatt_Datei", &SettingsRecord::intBatt_Datei},
    {"intBatt_Netz_Datei", &SettingsRecord::intBatt_Netz_Datei},
    {"intStart_Batt_Prg", &SettingsRecord::intStart_Batt_Prg},
    {"intAuto_Verk", &SettingsRecord::intAuto_Verk},
    {"intForce_Shut", &SettingsRecord::intForce_Shut},
    {"intInvert_Shut", &SettingsRecord::intInvert_Shut},
    {"intShut_Puls", &SettingsRecord::intShut_Puls},
    {"intBetrieb", &SettingsRecord::intBetrieb},
};
// Keeps the table in step with the 24 records writeZozeIni writes.
static_assert(std::size(kFields) == 24);

} // namespace

void writeZozeIni(const QString& folder, const SettingsRecord& rec)
{
    // Zero-filled, so the unused tail of every 128-byte record is zero.
    QByteArray bytes(24 * 128, '\0');
    for (int n = 0; n < 24; ++n) {
        const int off = n * 128;
        if (auto im = std::get_if<IntField>(&kFields[n].member)) {
            // Stored as two's-complement little-endian: 60 becomes 3C 00 and -1 becomes FF FF.
            const auto v = static_cast<uint16_t>(rec.*(*im));
            bytes[off] = char(v & 0xFF);
            bytes[off + 1] = char(v >> 8);
        } else {
            const auto cp = kal::utf8ToCp1252(rec.*std::get<StrField>(kFields[n].member));
            // Text that cannot be converted to Windows-1252, or is longer than 126 bytes, fails
            // with the field name; 126 bytes plus the 2-byte length fill a record.
            QVERIFY2(cp && cp->size() <= 126, kFields[n].name);
            // Low length byte, then 0: "netz" is written as 04 00 followed by the four letters.
            bytes[off] = char(cp->size());
            bytes[off + 1] = 0;
            bytes.replace(off + 2, int(cp->size()), QByteArray::fromStdString(*cp));
        }
    }
    QFile f(folder + QStringLiteral("/ZOZE.INI"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Fields not set here keep the values SettingsRecord gives them.
SettingsRecord typicalSettings()
{
    SettingsRecord r;
    r.intNetz_verz = 60;
    r.intBatt_verz = 20;
    r.intNetz = 1;
    r.intBatt = 1;
    r.intShutdown = 1;
    r.intN_Meldung = 1;
    r.intB_Meldung = 1;
    r.intCom = 2;
    r.strNetz_Path = "/opt/netz";
    r.strNetz_File = "netz";
    r.strBatt_Path = "/opt/batt";
    r.strBatt_File = "batt";
    r.intShut_Puls = 5;
    r.intBetrieb = 1;
    return r;
}

void applySettings(SettingsRecord& rec, const QString& assignments)
{
    const auto parts = assignments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Without an '=' the value is empty, which sets an integer to 0 or a string to empty; text
        // after a second '=' is dropped.
        const auto kv = part.split(QLatin1Char('='));
        bool found = false;
        for (const auto& f : kFields) {
            if (kv.value(0) != QLatin1String(f.name))
                continue;
            found = true;
            if (auto im = std::get_if<IntField>(&f.member))
                rec.*(*im) = static_cast<int16_t>(kv.value(1).toInt());
            else
                rec.*std::get<StrField>(f.member) = kv.value(1).toStdString();
        }
        // A misspelt name stops the whole test run instead of being ignored.
        if (!found)
            qFatal("unknown setting in test: %s", qPrintable(part));
    }
}

// Each non-space character may be followed by a decimal count, default 1; a count of 0 gives
// nothing.
QString expandScript(const QString& script)
{
    QString out;
    for (int i = 0; i < script.size();) {
        const QChar c = script.at(i++);
        if (c == QLatin1Char(' '))
            continue;
        int j = i;
        while (j < script.size() && script.at(j).isDigit())
            ++j;
        const int count = j > i ? script.mid(i, j - i).toInt() : 1;
        out += QString(count, c);
        i = j;
    }
    return out;
}

Monitor::Monitor(const SettingsRecord& rec)
{
    init(rec);
}

Monitor::Monitor(const QString& assignments)
{
    SettingsRecord rec = typicalSettings();
    applySettings(rec, assignments);
    init(rec);
}

// The current folder is saved before Form_Load changes it, and ZOZE.INI must exist before the form
// is built; the fakes belong to the base class, so they exist before the form and outlive it.
void Monitor::init(const SettingsRecord& rec)
{
    m_oldCwd = QDir::currentPath();
    writeZozeIni(dir.path(), rec);
    form = std::make_unique<Form1>(platform(dir.path()));
    form->Form_Load();
}

Monitor::~Monitor()
{
    // The form goes first, so it no longer uses the fakes or the folder when the old folder
    // becomes current and the temporary one is removed.
    form.reset();
    // Loading made the temporary program folder current.
    QDir::setCurrent(m_oldCwd);
}

void Monitor::openPort()
{
    // The open attempt sees an all-well UPS, so the first status read after it is calm.
    setUps(QLatin1Char('.'));
    form->tmrOPENCOM_Timer();
    QVERIFY(form->tmrSek.isActive());
}

void Monitor::setUps(QChar state)
{
    // Read from the form on every call, so a changed mode counts from the next tick. '.' gives CTS
    // and DCD on in mode 1 but off in mode 2, and 'B' gives both off in mode 1 but on in mode 2;
    // 'M' (CTS on, DCD off) and 'L' (CTS off, DCD on) are the same in both modes.
    const bool mode2 = form->intBetrieb == 2;
    // Mode 1 holds both inputs on while all is well and drops one per
    // condition; mode 2 raises one.
    bool mains = false, low = false;
    // Cleared on every call, so 'X' fails the status read of one tick only, with the lines of '.'.
    port.failStatusRead = false;
    switch (state.toLatin1()) {
    case '.':
    case 'C':
        break;
    case 'M':
        mains = true;
        break;
    case 'L':
        low = true;
        break;
    case 'B':
    case 'U':
        mains = low = true;
        break;
    case 'X':
        port.failStatusRead = true;
        break;
    default:
        qFatal("unknown line state in test: %c", state.toLatin1());
    }
    if (mode2)
        port.setLines(/*cts*/ mains, /*dcd*/ low);
    else
        port.setLines(/*cts*/ !low, /*dcd*/ !mains);
}

bool Monitor::sek()
{
    // A stopped timer delivers no ticks, so neither does the fixture.
    if (!form->tmrSek.isActive())
        return false;
    form->tmrSek_Timer();
    return true;
}

bool Monitor::meldung()
{
    if (!form->tmrMeldung.isActive())
        return false;
    form->tmrMeldung_Timer();
    return true;
}

Trace Monitor::run(const QString& script)
{
    Trace t;
    for (QChar c : expandScript(script)) {
        setUps(c);
        // Snapshots are taken before the tick, so only the beeps and starts this tick caused are
        // given its number.
        const int beepsBefore = beeper.count;
        const size_t startsBefore = launcher.starts.size();
        if (!sek())
            break;
        // tick counts across runs of the same monitor, so beeps, starts and signalTick are
        // numbered from its creation, not from the start of this script.
        ++tick;
        t.netz += form->chkNetz->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        t.batt += form->chkBatt->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        t.verz << (form->txtVerz->text().isEmpty() ? QStringLiteral("_") : form->txtVerz->text());
        // A tick is listed once, however many beeps it caused.
        if (beeper.count > beepsBefore)
            t.beeps << tick;
        for (size_t i = startsBefore; i < launcher.starts.size(); ++i)
            t.starts << QStringLiteral("%1@%2").arg(launcher.starts[i].file).arg(tick);
        // tmrSek switching off inside a tick is taken as the shutdown signal; the rest of the
        // script does not run.
        if (!form->tmrSek.isActive()) {
            t.signalTick = tick;
            break;
        }
    }
    return t;
}

void Monitor::runWithNotices(const QString& script)
{
    for (QChar c : expandScript(script)) {
        setUps(c);
        // Only ticks that ran are counted; meldung is tried for every character, after the tick,
        // whether or not tmrSek ran.
        if (sek())
            ++tick;
        meldung();
    }
}
