// The settings file is read by both programs and by earlier installations:
// every byte position is binding.
#include "settingsfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace settingsfile;

namespace {

// A failed open gives the same empty array as an empty file.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A failing QVERIFY here only returns from this helper; the failure is recorded but the calling
// test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// lstat reports a symbolic link's own mode instead of its target's. The mask keeps the permission
// and setuid, setgid and sticky bits, and a failed lstat gives 0.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Little-endian 16 bits, low byte first. For example, 600 = 0x0258 gives 58 02, and 300 gives 2C
// 01.
QByteArray le16(int v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char((v >> 8) & 0xFF);
    return b;
}

// A full record with every field set, used as a round-trip fixture.
SettingsRecord sampleRecord()
{
    // Ü and € in the strings test the single-byte Windows-1252 encoding used in the file.
    SettingsRecord r;
    r.intNetz_verz = 600;
    r.intBatt_verz = 120;
    r.intNetz = 1;
    r.intBatt = 1;
    r.intShutdown = 1;
    r.intN_Meldung = 1;
    r.intB_Meldung = 0;
    r.intHintergrund = 1;
    r.intCom = 3;
    r.intSignal = 1;
    r.strNetz_Path = "/opt/Übung";
    r.strNetz_File = "sichern.sh";
    r.intNetz_Datei = 1;
    r.intStart_Netz_Prg = 30;
    r.strBatt_Path = "/usr/local/bin";
    r.strBatt_File = "notfall €";
    r.intBatt_Datei = 1;
    r.intBatt_Netz_Datei = 1;
    r.intStart_Batt_Prg = 5;
    r.intAuto_Verk = 1;
    r.intForce_Shut = 1;
    r.intInvert_Shut = 0;
    r.intShut_Puls = 6;
    r.intBetrieb = 2;
    return r;
}

} // namespace

class TstSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void absentFileLoadsZerosAndIsCreatedEmpty();
    void savedBytes_data();
    void savedBytes();
    void saveWritesZeroPaddedRecords();
    void loadAcceptsShortAndPaddedFiles_data();
    void loadAcceptsShortAndPaddedFiles();
    void roundTrip();
    void damagedStringsStayInTheirRecord_data();
    void damagedStringsStayInTheirRecord();
    void refusedSaveLeavesFileUntouched_data();
    void refusedSaveLeavesFileUntouched();
    void saveKeepsBytesBeyondRecord24();
    void readOnlyFolderStillLoads();
    void folderInPlaceOfFileFails();
    void loadAndSaveMakeProgramFolderCurrent();
    void ownLinkIsKeptAndItsTargetReplaced_data();
    void ownLinkIsKeptAndItsTargetReplaced();
    void leftoverOfKilledSaveIsIgnoredAndRemoved();
    void newFileIsGroupWritableInSetgidFolder_data();
    void newFileIsGroupWritableInSetgidFolder();
};

// The record is filled with sample values first, so the zero check shows that Load clears it when
// the file is absent.
void TstSettingsFile::absentFileLoadsZerosAndIsCreatedEmpty()
{
    QTemporaryDir dir;
    SettingsRecord rec = sampleRecord();
    const LoadResult res = Load(dir.path().toStdString(), rec);
    QVERIFY(res.ok);
    QVERIFY(rec == SettingsRecord{});
    QFileInfo fi(dir.filePath("ZOZE.INI"));
    QVERIFY(fi.exists());
    QCOMPARE(fi.size(), 0);
}

// Each field is one 128-byte record, so the offset is the record index times 128. Record 1 starts
// at 128, record 10 at 1280, record 14 at 1792, record 15 at 1920 and record 23 at 2944. A string
// is a little-endian byte count followed by its bytes: "C:\Tools" is 08 00 and then eight
// characters.
void TstSettingsFile::savedBytes_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("intNetz_verz 600 at offset 0") << "intNetz_verz" << "600" << 0 << QByteArray::fromHex("5802");
    QTest::newRow("an Integer of -1 is FF FF") << "intBatt_verz" << "-1" << 128 << QByteArray::fromHex("ffff");
    QTest::newRow("intBetrieb is the last record") << "intBetrieb" << "2" << 2944 << QByteArray::fromHex("0200");
    QTest::newRow("C:\\Tools at offset 1280") << "strNetz_Path" << "C:\\Tools" << 1280
                                              << QByteArray::fromHex("0800433a5c546f6f6c73");
    // Ü becomes the single byte DC, so the length is 2, counting encoded bytes rather than the
    // three UTF-8 bytes.
    QTest::newRow("Ü is the single byte DC") << "strBatt_Path" << "/Ü" << 1792 << QByteArray::fromHex("02002fdc");
    QTest::newRow("euro sign from the 0x80 block") << "strBatt_File" << "€" << 1920 << QByteArray::fromHex("010080");
}

void TstSettingsFile::savedBytes()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, offset);
    QFETCH(QByteArray, expected);

    SettingsRecord rec;
    const std::string v = value.toStdString();
    // Only the fields named in the data rows are set; all others stay at their defaults.
    if (field == "intNetz_verz")
        rec.intNetz_verz = int16_t(value.toInt());
    else if (field == "intBatt_verz")
        rec.intBatt_verz = int16_t(value.toInt());
    else if (field == "intBetrieb")
        rec.intBetrieb = int16_t(value.toInt());
    else if (field == "strNetz_Path")
        rec.strNetz_Path = v;
    else if (field == "strBatt_Path")
        rec.strBatt_Path = v;
    else if (field == "strBatt_File")
        rec.strBatt_File = v;

    QTemporaryDir dir;
    QVERIFY(Save(dir.path().toStdString(), rec).ok());
    const QByteArray bytes = readFile(dir.filePath("ZOZE.INI"));
    // 24 records of 128 bytes each.
    QCOMPARE(bytes.size(), 3072);
    QCOMPARE(bytes.mid(offset, expected.size()), expected);
    // The rest of the record is zero.
    const int recordEnd = (offset / 128 + 1) * 128;
    QCOMPARE(bytes.mid(offset + expected.size(), recordEnd - offset - expected.size()),
             QByteArray(recordEnd - offset - expected.size(), '\0'));

    SettingsRecord back;
    QVERIFY(Load(dir.path().toStdString(), back).ok);
    QVERIFY(back == rec);
}

void TstSettingsFile::saveWritesZeroPaddedRecords()
{
    // An empty file before, garbage nowhere after: every byte is value or zero.
    QTemporaryDir dir;
    writeFile(dir.filePath("ZOZE.INI"), QByteArray());
    const SettingsRecord rec = sampleRecord();
    QVERIFY(Save(dir.path().toStdString(), rec).ok());
    const QByteArray bytes = readFile(dir.filePath("ZOZE.INI"));
    QCOMPARE(bytes.size(), 3072);

    std::string image;
    // encode builds the same image in memory that Save writes, so the whole file can be compared
    // byte for byte.
    QVERIFY(encode(rec, image).ok());
    QCOMPARE(bytes, QByteArray::fromStdString(image));
    // "/opt/Übung" is 10 bytes once Ü is the single byte DC.
    QCOMPARE(bytes.mid(1280, 2), le16(10));
    QCOMPARE(bytes.mid(1282, 10), QByteArray("/opt/\xDC" "bung"));
    // "notfall €" is 9 bytes: the length 09 00, then "notfall " and 80. The other 117 bytes of
    // record 15 must be zero.
    QCOMPARE(bytes.mid(1920, 11), QByteArray::fromHex("09006e6f7466616c6c2080"));
    QCOMPARE(bytes.mid(1931, 128 - 11), QByteArray(117, 0));
}

void TstSettingsFile::loadAcceptsShortAndPaddedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expectedBetrieb");
    QTest::addColumn<bool>("fullRecord");

    std::string image;
    // The result is not checked: the sample record is known to encode.
    encode(sampleRecord(), image);
    const QByteArray full = QByteArray::fromStdString(image);

    QByteArray garbage = full;
    for (int n = 0; n < 24; ++n) {
        // Fill everything after each value with non-zero bytes.
        const int used = (n == 10 || n == 11 || n == 14 || n == 15) ? 2 + uchar(full[n * 128]) : 2;
        for (int i = n * 128 + used; i < (n + 1) * 128; ++i)
            garbage[i] = char(0xA5 ^ i);
    }

    QTest::newRow("3072 bytes") << full << 2 << true;
    // 2944 + 2 bytes: the file ends right after intBetrieb's value.
    QTest::newRow("2946 bytes ending after record 24's value") << full.left(2946) << 2 << true;
    QTest::newRow("3072 bytes with garbage padding") << garbage << 2 << true;
    QTest::newRow("longer file with trailing bytes") << (full + QByteArray(500, 'x')) << 2 << true;
    // Only the low byte 02 of intBetrieb is present, and the value still loads as 2. The
    // full-record check is skipped for this row.
    QTest::newRow("2945 bytes: half of record 24") << full.left(2945) << 2 << false;
    // With record 24 gone, intBetrieb stays 0 while every other field must still load.
    QTest::newRow("2944 bytes: record 24 missing") << full.left(2944) << 0 << false;
}

void TstSettingsFile::loadAcceptsShortAndPaddedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expectedBetrieb);
    QFETCH(bool, fullRecord);

    QTemporaryDir dir;
    writeFile(dir.filePath("ZOZE.INI"), bytes);
    SettingsRecord rec;
    QVERIFY(Load(dir.path().toStdString(), rec).ok);
    QCOMPARE(int(rec.intBetrieb), expectedBetrieb);
    SettingsRecord want = sampleRecord();
    // Whatever intBetrieb became, every other field must match the sample.
    want.intBetrieb = rec.intBetrieb;
    QVERIFY(rec == want);
    if (fullRecord)
        QVERIFY(rec == sampleRecord());
    // Loading never changes the file.
    QCOMPARE(readFile(dir.filePath("ZOZE.INI")), bytes);
}

void TstSettingsFile::roundTrip()
{
    QTemporaryDir dir;
    SettingsRecord rec = sampleRecord();
    // 126 bytes is the longest string a record holds: 2 length bytes + 126 = 128. The two integers
    // below are the int16 limits.
    rec.strNetz_Path = std::string(126, 'a');
    rec.intStart_Batt_Prg = -32768;
    rec.intShut_Puls = 32767;
    QVERIFY(Save(dir.path().toStdString(), rec).ok());
    SettingsRecord back;
    QVERIFY(Load(dir.path().toStdString(), back).ok);
    QVERIFY(back == rec);
}

void TstSettingsFile::damagedStringsStayInTheirRecord_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<QString>("expectedFile");

    QByteArray big(3072, '\0');
    // The stored length of 300 exceeds the 126 bytes left in record 10. Reading stops at the
    // record's end, so record 11 at 1408 still loads as its own string "f".
    big.replace(1280, 2, le16(300));
    for (int i = 1282; i < 1408; ++i)
        big[i] = 'p';
    big.replace(1408, 2, le16(1));
    big[1410] = 'f';
    QTest::newRow("stored length 300 reads only its record") << big << QString(126, 'p') << "f";

    // The length says 20 but the file ends after 8 bytes. The 8 bytes read are kept, and record 11
    // lies past the end, so it loads as empty.
    QByteArray cut(1290, '\0');
    cut.replace(1280, 2, le16(20));
    cut.replace(1282, 8, "/tmp/abc");
    QTest::newRow("file ends inside the string") << cut << "/tmp/abc" << "";

    // Only the low byte of the length is present, so the path loads as empty.
    QByteArray odd(1281, '\0');
    odd[1280] = 5;
    QTest::newRow("file ends inside the length") << odd << "" << "";
}

void TstSettingsFile::damagedStringsStayInTheirRecord()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expectedPath);
    QFETCH(QString, expectedFile);

    QTemporaryDir dir;
    writeFile(dir.filePath("ZOZE.INI"), bytes);
    SettingsRecord rec;
    QVERIFY(Load(dir.path().toStdString(), rec).ok);
    QCOMPARE(QString::fromStdString(rec.strNetz_Path), expectedPath);
    QCOMPARE(QString::fromStdString(rec.strNetz_File), expectedFile);
    // Record 12 at 1536 is zero or past the end in every row.
    QCOMPARE(int(rec.intNetz_Datei), 0);
}

void TstSettingsFile::refusedSaveLeavesFileUntouched_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("record");

    // The record is counted from 1: strNetz_Path is index 10 and reports 11, and likewise
    // strBatt_Path reports 15, strBatt_File 16 and strNetz_File 12.
    QTest::newRow("127 bytes in strNetz_Path") << 0 << int(SaveFailure::StringTooLong) << 11;
    // Each Ü is one byte in Windows-1252, so 127 of them are 127 bytes, one more than a record
    // holds.
    QTest::newRow("64 umlauts are 64 bytes, 127 are too many") << 1 << int(SaveFailure::StringTooLong) << 15;
    QTest::newRow("a character Windows-1252 lacks") << 2 << int(SaveFailure::NotEncodable) << 16;
    QTest::newRow("invalid UTF-8") << 3 << int(SaveFailure::NotEncodable) << 12;
}

void TstSettingsFile::refusedSaveLeavesFileUntouched()
{
    QFETCH(int, which);
    QFETCH(int, failure);
    QFETCH(int, record);

    SettingsRecord rec = sampleRecord();
    switch (which) {
    case 0: rec.strNetz_Path = std::string(127, 'a'); break;
    case 1: {
        std::string s;
        for (int i = 0; i < 127; ++i)
            s += "Ü";
        rec.strBatt_Path = s;
        break;
    }
    // U+0416 has no byte in Windows-1252.
    case 2: rec.strBatt_File = "prog\u0416.sh"; break;
    // 0xFF never appears in valid UTF-8.
    case 3: rec.strNetz_File = "bad\xff"; break;
    }

    QTemporaryDir dir;
    // A file filled with 0x5A would show any partial write.
    const QByteArray before = QByteArray(3072, char(0x5A));
    writeFile(dir.filePath("ZOZE.INI"), before);
    const SaveResult res = Save(dir.path().toStdString(), rec);
    QVERIFY(!res.ok());
    QCOMPARE(int(res.failure), failure);
    QCOMPARE(res.record, record);
    QVERIFY(!res.error.empty());
    QVERIFY(!res.fieldName.empty());
    QCOMPARE(readFile(dir.filePath("ZOZE.INI")), before);
}

// The first 3072 bytes are replaced by the record image, while everything after them must survive
// the save.
void TstSettingsFile::saveKeepsBytesBeyondRecord24()
{
    QTemporaryDir dir;
    const QByteArray tail("tail bytes of some other tool");
    writeFile(dir.filePath("ZOZE.INI"), QByteArray(3072, 'x') + tail);
    QVERIFY(Save(dir.path().toStdString(), sampleRecord()).ok());
    const QByteArray bytes = readFile(dir.filePath("ZOZE.INI"));
    QCOMPARE(bytes.size(), 3072 + tail.size());
    QCOMPARE(bytes.mid(3072), tail);
}

void TstSettingsFile::readOnlyFolderStillLoads()
{
    if (::geteuid() == 0)
        QSKIP("root ignores permission bits");
    QTemporaryDir dir;
    std::string image;
    encode(sampleRecord(), image);
    writeFile(dir.filePath("ZOZE.INI"), QByteArray::fromStdString(image));
    // The folder keeps only read and execute for its owner, so nothing new can be created in it.
    // Load must still succeed and report readOnly, and Save must fail with CannotOpen.
    QFile::setPermissions(dir.filePath("ZOZE.INI"), QFile::ReadOwner);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);

    SettingsRecord rec;
    const LoadResult res = Load(dir.path().toStdString(), rec);
    QVERIFY(res.ok);
    QVERIFY(res.readOnly);
    QVERIFY(rec == sampleRecord());

    const SaveResult saved = Save(dir.path().toStdString(), rec);
    QCOMPARE(int(saved.failure), int(SaveFailure::CannotOpen));
    QVERIFY(!saved.error.empty());
    // Restores write permission so QTemporaryDir can delete the folder.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A folder named ZOZE.INI makes Load fail, but the record is still cleared. Save fails with
// CannotOpen and leaves the folder in place.
void TstSettingsFile::folderInPlaceOfFileFails()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("ZOZE.INI"));
    SettingsRecord rec = sampleRecord();
    const LoadResult res = Load(dir.path().toStdString(), rec);
    QVERIFY(!res.ok);
    QVERIFY(!res.error.empty());
    QVERIFY(rec == SettingsRecord{});
    const SaveResult saved = Save(dir.path().toStdString(), sampleRecord());
    QCOMPARE(int(saved.failure), int(SaveFailure::CannotOpen));
    QVERIFY(QFileInfo(dir.filePath("ZOZE.INI")).isDir());
}

void TstSettingsFile::loadAndSaveMakeProgramFolderCurrent()
{
    QTemporaryDir program;
    QTemporaryDir elsewhere;
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    SettingsRecord rec;
    QVERIFY(Load(program.path().toStdString(), rec).ok);
    // Both paths are made canonical, since the temporary path may go through a symbolic link.
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(), QFileInfo(program.path()).canonicalFilePath());
    // Nothing was created in the former working directory.
    QVERIFY(!QFileInfo::exists(elsewhere.filePath("ZOZE.INI")));

    QVERIFY(QDir::setCurrent(elsewhere.path()));
    QVERIFY(Save(program.path().toStdString(), rec).ok());
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(), QFileInfo(program.path()).canonicalFilePath());
    // Leaves the working directory outside both temporary folders before they are removed.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
}

void TstSettingsFile::ownLinkIsKeptAndItsTargetReplaced_data()
{
    QTest::addColumn<QString>(
        "linkText");                     // relative to the program folder, or absolute when it starts with /
    QTest::addColumn<QString>("second"); // a second link in between, empty for none

    // The relative link text resolves from prog to root/etc/usv.ini.
    QTest::newRow("relative link into another folder") << "../etc/usv.ini"
                                                       << "";
    QTest::newRow("absolute link into another folder") << "/etc/usv.ini"
                                                       << "";
    // The first link names zwischen in etc, which in turn names usv.ini beside it.
    QTest::newRow("link to a link to the file") << "../etc/zwischen"
                                                << "usv.ini";
}

// The user's own link (or root's) is followed: the file it points to is
// replaced beside itself, the link stays a link with the same text.
void TstSettingsFile::ownLinkIsKeptAndItsTargetReplaced()
{
    QFETCH(QString, linkText);
    QFETCH(QString, second);

    QTemporaryDir root;
    const QString prog = root.filePath("prog");
    const QString etc = root.filePath("etc");
    QVERIFY(QDir().mkpath(prog) && QDir().mkpath(etc));
    // The absolute row is placed under the temporary root so that the link stays inside it.
    const QString text = linkText.startsWith('/') ? root.path() + linkText : linkText;
    const QString link = prog + "/ZOZE.INI";
    const QString target = etc + "/usv.ini";
    QVERIFY(::symlink(QFile::encodeName(text), QFile::encodeName(link)) == 0);
    if (!second.isEmpty())
        QVERIFY(::symlink(QFile::encodeName(second), QFile::encodeName(etc + "/zwischen")) == 0);
    // The tail past 3072 bytes shows that the target's extra bytes survive a save made through the
    // link.
    writeFile(target, QByteArray(3072, '\0') + "tail");
    // The replaced target must keep this 0600 mode.
    QVERIFY(::chmod(QFile::encodeName(target), 0600) == 0);

    QVERIFY(Save(prog.toStdString(), sampleRecord()).ok());
    std::string image;
    encode(sampleRecord(), image);
    QCOMPARE(readFile(target), QByteArray::fromStdString(image) + "tail");
    QCOMPARE(modeOf(target), mode_t(0600));
    QVERIFY(QFileInfo(link).isSymLink());
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link), buf, sizeof buf);
    // The link's text is unchanged, byte for byte.
    QCOMPARE(QByteArray(buf, int(n)), QFile::encodeName(text));

    SettingsRecord back;
    QVERIFY(Load(prog.toStdString(), back).ok);
    QVERIFY(back == sampleRecord());
    // etc holds only the target, plus the zwischen link when there is one, so no temporary file is
    // left beside the target.
    QCOMPARE(QDir(etc).entryList(QDir::Files | QDir::Hidden).size(), second.isEmpty() ? 1 : 2);
}

// A save killed before its rename leaves a hidden temporary file beside
// ZOZE.INI: loads do not read it, the next save removes it.
void TstSettingsFile::leftoverOfKilledSaveIsIgnoredAndRemoved()
{
    QTemporaryDir dir;
    std::string image;
    encode(sampleRecord(), image);
    writeFile(dir.filePath("ZOZE.INI"), QByteArray::fromStdString(image));
    // Filled with 0x7F, so the record check below would fail if Load read this file.
    writeFile(dir.filePath(".ZOZE.INI.a1B2c3"), QByteArray(3072, char(0x7F)));
    // A folder with the same prefix must survive the save.
    QVERIFY(QDir(dir.path()).mkdir(".ZOZE.INI.Ordnr")); // not a file: left alone

    SettingsRecord rec;
    QVERIFY(Load(dir.path().toStdString(), rec).ok);
    QVERIFY(rec == sampleRecord());

    rec.intNetz_verz = 5;
    QVERIFY(Save(dir.path().toStdString(), rec).ok());
    // After the save only the folder and the file remain; in the sorted list the name starting
    // with '.' comes first.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({".ZOZE.INI.Ordnr", "ZOZE.INI"}));
    SettingsRecord back;
    QVERIFY(Load(dir.path().toStdString(), back).ok);
    QVERIFY(back == rec);
}

void TstSettingsFile::newFileIsGroupWritableInSetgidFolder_data()
{
    QTest::addColumn<bool>("setgid");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<int>("mode");

    // In a setgid folder, the new file gets group write despite the umask of 022: 0664 instead of
    // 0644.
    QTest::newRow("setgid folder: load creates the file group-writable") << true << "load" << 0664;
    QTest::newRow("setgid folder: save creates the file group-writable") << true << "save" << 0664;
    QTest::newRow("ordinary folder: load creates it as the umask says") << false << "load" << 0644;
    QTest::newRow("ordinary folder: save creates it as the umask says") << false << "save" << 0644;
}

void TstSettingsFile::newFileIsGroupWritableInSetgidFolder()
{
    QFETCH(bool, setgid);
    QFETCH(QString, verb);
    QFETCH(int, mode);

    QTemporaryDir dir;
    // chmod can refuse to set the setgid bit, so the row is skipped rather than failed.
    if (setgid && ::chmod(QFile::encodeName(dir.path()), 02755) != 0)
        QSKIP("this user cannot make a setgid folder here");
    // The umask is fixed so the expected modes do not depend on the environment. It is restored
    // before QVERIFY, which returns early on failure.
    const mode_t oldMask = ::umask(022);
    SettingsRecord rec;
    // Either verb must create the missing file.
    const bool ok =
        verb == "load" ? Load(dir.path().toStdString(), rec).ok : Save(dir.path().toStdString(), rec).ok();
    ::umask(oldMask);
    QVERIFY(ok);
    QCOMPARE(int(modeOf(dir.filePath("ZOZE.INI"))), mode);
}

QTEST_GUILESS_MAIN(TstSettingsFile)
#include "tst_settingsfile.moc"
