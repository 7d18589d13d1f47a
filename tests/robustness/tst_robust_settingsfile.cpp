// Hostile and damaged settings files: every load gives what is there and zero
// for the rest, never more than a record holds; failures give a German message
// and never leave a changed or half-written ZOZE.INI behind.
#include "settingsfile.h"
#include "unprivileged.h"
#include "windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace settingsfile;

namespace {

constexpr int kStringRecords[] = {11, 12, 15, 16};

bool isStringRecord(int n)
{
    return n == 11 || n == 12 || n == 15 || n == 16;
}

// Independent reader of the layout: missing bytes read as zero, a string
// holds at most 126 bytes and never reaches past its record or the file.
struct Expected {
    QList<int> ints;            // records in file order, strings skipped
    QList<QByteArray> strings;  // records 11, 12, 15, 16 as Windows-1252 bytes
};

Expected expectedFrom(const QByteArray& bytes)
{
    auto byteAt = [&](qsizetype pos) { return pos < bytes.size() ? quint8(bytes[pos]) : 0; };
    Expected e;
    for (int n = 1; n <= 24; ++n) {
        const qsizetype off = qsizetype(n - 1) * 128;
        const int word = byteAt(off) | (byteAt(off + 1) << 8);
        if (!isStringRecord(n)) {
            e.ints << int(qint16(quint16(word)));
            continue;
        }
        const qsizetype len = qMin(word, 126);
        const qsizetype start = off + 2;
        const qsizetype avail = qMax<qsizetype>(0, qMin<qsizetype>(start + len, bytes.size()) - start);
        e.strings << bytes.mid(start, avail);
    }
    return e;
}

Expected actualFrom(const SettingsRecord& r)
{
    Expected a;
    a.ints = {r.intNetz_verz,  r.intBatt_verz,      r.intNetz,       r.intBatt,          r.intShutdown,
              r.intN_Meldung,  r.intB_Meldung,      r.intHintergrund, r.intCom,          r.intSignal,
              r.intNetz_Datei, r.intStart_Netz_Prg, r.intBatt_Datei, r.intBatt_Netz_Datei, r.intStart_Batt_Prg,
              r.intAuto_Verk,  r.intForce_Shut,     r.intInvert_Shut, r.intShut_Puls,    r.intBetrieb};
    for (const std::string* s : {&r.strNetz_Path, &r.strNetz_File, &r.strBatt_Path, &r.strBatt_File}) {
        const auto cp = kal::utf8ToCp1252(*s);
        a.strings << (cp ? QByteArray::fromStdString(*cp) : QByteArray("<not Windows-1252>"));
    }
    return a;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray le16(int v)
{
    return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF);
}

// 3200 bytes: 24 full records with garbage in every unused byte, then a tail.
// Strings of 126, 3, 0 and 60 bytes (the first touches the record end).
QByteArray busyFile()
{
    QRandomGenerator gen(1252);
    QByteArray b(3200, '\0');
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = char(gen.bounded(1, 256));
    const int lengths[] = {126, 3, 0, 60};
    for (int k = 0; k < 4; ++k)
        b.replace(qsizetype(kStringRecords[k] - 1) * 128, 2, le16(lengths[k]));
    return b;
}

// The record image printed by settingsprobe.
SettingsRecord probeRecord(const QByteArray& out)
{
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("image="))
            return decode(QByteArray::fromHex(line.mid(6)).toStdString());
    return {};
}

QByteArray probeValue(const QByteArray& out, const QByteArray& key)
{
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    return "<missing>";
}

QString probePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/robust_settingsprobe");
}

} // namespace

class TstRobustSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyLengthLoadsWhatIsThere();
    void storedLengthAbove126_data();
    void storedLengthAbove126();
    void oversizedFileLoadsItsRecords();
    void failedSaveLeavesFileAsItWas_data();
    void failedSaveLeavesFileAsItWas();
    void hostileProgramFolder_data();
    void hostileProgramFolder();

private:
    QString m_cwd;
};

void TstRobustSettingsFile::init()
{
    m_cwd = QDir::currentPath();
}

void TstRobustSettingsFile::cleanup()
{
    // Load and Save make the program folder current.
    QDir::setCurrent(m_cwd);
}

void TstRobustSettingsFile::everyLengthLoadsWhatIsThere()
{
    const QByteArray full = busyFile();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ZOZE.INI"));
    for (int len = 0; len <= full.size(); ++len) {
        const QByteArray bytes = full.left(len);
        QVERIFY(writeFile(file, bytes));
        SettingsRecord rec;
        rec.intNetz_verz = 4711; // stale values must not survive a load
        rec.strBatt_File = "stale";
        const LoadResult res = Load(dir.path().toStdString(), rec);
        const QByteArray where = "file of " + QByteArray::number(len) + " bytes";
        QVERIFY2(res.ok && res.error.empty(), where);
        const Expected want = expectedFrom(bytes);
        const Expected got = actualFrom(rec);
        QVERIFY2(got.ints == want.ints, where);
        for (int k = 0; k < 4; ++k)
            QVERIFY2(got.strings[k] == want.strings[k], where + ", record " + QByteArray::number(kStringRecords[k]));
        QVERIFY2(readFile(file) == bytes, where + ": loading changed the file");
    }
}

void TstRobustSettingsFile::storedLengthAbove126_data()
{
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("storedLength");
    QTest::addColumn<int>("fileLength");

    QTest::newRow("strNetz_Path claims 127 bytes") << 11 << 127 << 3072;
    QTest::newRow("strNetz_File claims 128 bytes, the next record's length") << 12 << 128 << 3072;
    QTest::newRow("strBatt_Path claims 255 bytes") << 15 << 255 << 3072;
    QTest::newRow("strBatt_File claims 32768 bytes") << 16 << 0x8000 << 3072;
    QTest::newRow("strNetz_Path claims 65535 bytes") << 11 << 0xFFFF << 3072;
    QTest::newRow("strBatt_File claims 65535 bytes in a file ending inside it") << 16 << 0xFFFF << 1920 + 50;
    QTest::newRow("strNetz_File claims 300 bytes in a file ending at its record") << 12 << 300 << 1536;
}

void TstRobustSettingsFile::storedLengthAbove126()
{
    QFETCH(int, record);
    QFETCH(int, storedLength);
    QFETCH(int, fileLength);

    // Every byte after the length is a letter, record by record, so a string
    // that reaches into the next record shows it.
    QByteArray bytes(3072, '\0');
    for (int n = 1; n <= 24; ++n) {
        const qsizetype off = qsizetype(n - 1) * 128;
        bytes.replace(off + 2, 126, QByteArray(126, char('A' + n)));
        bytes.replace(off, 2, isStringRecord(n) ? le16(10) : le16(n));
    }
    bytes.replace(qsizetype(record - 1) * 128, 2, le16(storedLength));
    bytes.truncate(fileLength);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("ZOZE.INI")), bytes));
    SettingsRecord rec;
    QVERIFY(Load(dir.path().toStdString(), rec).ok);

    const Expected got = actualFrom(rec);
    const int k = int(std::find(std::begin(kStringRecords), std::end(kStringRecords), record) -
                      std::begin(kStringRecords));
    const QByteArray own(126, char('A' + record));
    QVERIFY2(got.strings[k].size() <= 126, "a string longer than a record was read");
    QVERIFY2(own.startsWith(got.strings[k]), "the string holds bytes that are not its record's");
    QCOMPARE(got.strings[k], expectedFrom(bytes).strings[k]);
    // The record after it still reads its own value.
    QCOMPARE(got.ints, expectedFrom(bytes).ints);

    // What was loaded can be saved again, and the length on disk is a legal one.
    QVERIFY(Save(dir.path().toStdString(), rec).ok());
    const QByteArray saved = readFile(dir.filePath(QStringLiteral("ZOZE.INI")));
    QCOMPARE(saved.size(), 3072);
    const int len = quint8(saved[(record - 1) * 128]) | (quint8(saved[(record - 1) * 128 + 1]) << 8);
    QVERIFY(len <= 126);
    SettingsRecord again;
    QVERIFY(Load(dir.path().toStdString(), again).ok);
    QVERIFY(again == rec);
}

void TstRobustSettingsFile::oversizedFileLoadsItsRecords()
{
    // A huge (sparse) file is neither read whole nor cut short by a load.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ZOZE.INI"));
    QByteArray head = busyFile().left(3072);
    QVERIFY(writeFile(file, head));
    QVERIFY(::truncate(QFile::encodeName(file).constData(), qint64(1) << 32) == 0);
    SettingsRecord rec;
    QElapsedTimer t;
    t.start();
    QVERIFY(Load(dir.path().toStdString(), rec).ok);
    QVERIFY2(t.elapsed() < 2000, "a load read far more than 24 records");
    QCOMPARE(actualFrom(rec).ints, expectedFrom(head).ints);
    QCOMPARE(QFileInfo(file).size(), qint64(1) << 32);
}

void TstRobustSettingsFile::failedSaveLeavesFileAsItWas_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("messagePart");

    const QString path127 = QStringLiteral("/") + QString(126, QLatin1Char('x'));
    QTest::newRow("folder path of 127 bytes") << "strNetz_Path" << path127 << int(SaveFailure::StringTooLong)
                                              << "zu lang";
    QTest::newRow("file name of 64 umlauts plus 63 letters (127 bytes in Windows-1252)")
        << "strBatt_File" << QString(64, QChar(0xDC)) + QString(63, QLatin1Char('a')) << int(SaveFailure::StringTooLong)
        << "zu lang";
    QTest::newRow("folder path with a character Windows-1252 lacks")
        << "strBatt_Path" << QStringLiteral("/opt/\u2192pfeil") << int(SaveFailure::NotEncodable) << "Zeichen";
    QTest::newRow("file name with an emoji") << "strNetz_File" << QStringLiteral("start\U0001F50B.sh")
                                             << int(SaveFailure::NotEncodable) << "Zeichen";
}

void TstRobustSettingsFile::failedSaveLeavesFileAsItWas()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, failure);
    QFETCH(QString, messagePart);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ZOZE.INI"));
    const QByteArray before = busyFile();
    QVERIFY(writeFile(file, before));

    SettingsRecord rec;
    rec.intNetz_verz = 99;
    rec.strNetz_Path = "/opt/ok";
    const std::string v = value.toStdString();
    if (field == QLatin1String("strNetz_Path"))
        rec.strNetz_Path = v;
    else if (field == QLatin1String("strNetz_File"))
        rec.strNetz_File = v;
    else if (field == QLatin1String("strBatt_Path"))
        rec.strBatt_Path = v;
    else
        rec.strBatt_File = v;

    const SaveResult res = Save(dir.path().toStdString(), rec);
    QCOMPARE(int(res.failure), failure);
    QCOMPARE(QString::fromStdString(res.fieldName), field);
    const QString msg = QString::fromStdString(res.error);
    QVERIFY2(msg.contains(messagePart), qPrintable(msg));
    QVERIFY2(readFile(file) == before, "a refused save changed ZOZE.INI");
}

void TstRobustSettingsFile::hostileProgramFolder_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("messagePart"); // empty: no message at all
    QTest::addColumn<bool>("valuesLoaded");

    QTest::newRow("read-only folder without ZOZE.INI loads zeros silently")
        << "ro-folder-empty" << "load" << true << "" << false;
    QTest::newRow("read-only folder with ZOZE.INI loads its values silently")
        << "ro-folder" << "load" << true << "" << true;
    QTest::newRow("read-only folder refuses a save with a message")
        << "ro-folder" << "save" << false << "gespeichert" << false;
    QTest::newRow("read-only ZOZE.INI loads its values silently") << "ro-file" << "load" << true << "" << true;
    QTest::newRow("read-only ZOZE.INI refuses a save with a message")
        << "ro-file" << "save" << false << "gespeichert" << false;
    QTest::newRow("unreadable ZOZE.INI gives a message") << "no-access" << "load" << false << "Einstellungsdatei"
                                                         << false;
    QTest::newRow("vanished program folder gives a message on load")
        << "vanished" << "load" << false << "Programmordner" << false;
    QTest::newRow("vanished program folder gives a message on save")
        << "vanished" << "save" << false << "Programmordner" << false;
    QTest::newRow("ZOZE.INI replaced by a folder gives a message on load")
        << "is-folder" << "load" << false << "Einstellungsdatei" << false;
    QTest::newRow("ZOZE.INI replaced by a folder gives a message on save")
        << "is-folder" << "save" << false << "gespeichert" << false;
    QTest::newRow("ZOZE.INI as a pipe nobody writes to neither hangs nor loads")
        << "ro-fifo" << "load" << false << "Einstellungsdatei" << false;
    QTest::newRow("ZOZE.INI as a link to a device neither hangs nor loads")
        << "device-link" << "load" << false << "Einstellungsdatei" << false;
}

void TstRobustSettingsFile::hostileProgramFolder()
{
    QFETCH(QString, setup);
    QFETCH(QString, verb);
    QFETCH(bool, ok);
    QFETCH(QString, messagePart);
    QFETCH(bool, valuesLoaded);

    const QString why = unprivileged::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    QTemporaryDir tmp;
    QVERIFY(unprivileged::openForOthers(tmp.path()));
    const QString folder = tmp.filePath(QStringLiteral("prog"));
    const QString file = folder + QStringLiteral("/ZOZE.INI");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(unprivileged::openForOthers(folder));

    QByteArray content(3072, '\0');
    content.replace(0, 2, le16(123));
    content.replace(23 * 128, 2, le16(2));
    const QByteArray fileBytes = content;
    const QByteArray folderBytes = QFile::encodeName(folder);
    const QByteArray fileName = QFile::encodeName(file);

    if (setup == QLatin1String("ro-folder") || setup == QLatin1String("ro-file") ||
        setup == QLatin1String("no-access"))
        QVERIFY(writeFile(file, content));
    if (setup == QLatin1String("ro-folder") || setup == QLatin1String("ro-folder-empty"))
        QVERIFY(::chmod(folderBytes.constData(), 0555) == 0);
    if (setup == QLatin1String("ro-file"))
        QVERIFY(::chmod(fileName.constData(), 0444) == 0);
    if (setup == QLatin1String("no-access"))
        QVERIFY(::chmod(fileName.constData(), 0000) == 0);
    if (setup == QLatin1String("vanished"))
        QVERIFY(QDir(folder).removeRecursively());
    if (setup == QLatin1String("is-folder"))
        QVERIFY(QDir().mkpath(file));
    if (setup == QLatin1String("ro-fifo"))
        QVERIFY(::mkfifo(fileName.constData(), 0444) == 0);
    if (setup == QLatin1String("device-link"))
        QVERIFY(::symlink("/dev/zero", fileName.constData()) == 0);

    const auto r = unprivileged::run(probePath(), {verb, folder}, 5000);
    QVERIFY2(r.finished, "the settings probe hung (killed after 5 s)");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(probeValue(r.out, "ok"), QByteArray(ok ? "1" : "0"));
    const QString msg = QString::fromUtf8(probeValue(r.out, "error"));
    if (messagePart.isEmpty())
        QVERIFY2(msg.isEmpty(), qPrintable(msg));
    else
        QVERIFY2(msg.contains(messagePart), qPrintable(msg));

    if (verb == QLatin1String("load")) {
        const SettingsRecord rec = probeRecord(r.out);
        QCOMPARE(rec.intNetz_verz, int16_t(valuesLoaded ? 123 : 0));
        QCOMPARE(rec.intBetrieb, int16_t(valuesLoaded ? 2 : 0));
    }

    // Nothing was created, changed or replaced.
    if (setup == QLatin1String("vanished"))
        QVERIFY(!QFileInfo::exists(folder));
    else if (setup == QLatin1String("is-folder"))
        QVERIFY(QFileInfo(file).isDir());
    else if (setup == QLatin1String("ro-folder-empty"))
        QVERIFY(!QFileInfo::exists(file));
    else if (setup != QLatin1String("ro-fifo") && setup != QLatin1String("device-link"))
        QCOMPARE(readFile(file), fileBytes);
    ::chmod(folderBytes.constData(), 0755);
}

QTEST_GUILESS_MAIN(TstRobustSettingsFile)
#include "tst_robust_settingsfile.moc"
