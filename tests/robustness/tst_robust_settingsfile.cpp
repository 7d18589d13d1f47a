// Hostile and damaged settings files: every load gives what is there and zero
// for the rest, never more than a record holds; failures give a German message
// and never leave a changed or half-written ZOZE.INI behind.
#include "settingsfile.h"
#include "unprivileged.h"
#include "windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace settingsfile;

namespace {

// The four string records, in the same order as the string fields in actualFrom.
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

// Each record starts at (n - 1) * 128 with a little-endian length or value word. For example,
// record 11 starts at 1280; in a 1300-byte file that claims 60 bytes, its string starts at 1282
// and holds 18 bytes.
Expected expectedFrom(const QByteArray& bytes)
{
    // Bytes past the end read as 0, so a short file gives zeros for the records it lacks.
    auto byteAt = [&](qsizetype pos) { return pos < bytes.size() ? quint8(bytes[pos]) : 0; };
    Expected e;
    for (int n = 1; n <= 24; ++n) {
        const qsizetype off = qsizetype(n - 1) * 128;
        const int word = byteAt(off) | (byteAt(off + 1) << 8);
        if (!isStringRecord(n)) {
            // The word is read as signed 16-bit, so 0xFFFF gives -1 and 0x8000 gives -32768.
            e.ints << int(qint16(quint16(word)));
            continue;
        }
        // 126 is the record size minus the length word, so even the largest length never reaches
        // the next record.
        const qsizetype len = qMin(word, 126);
        const qsizetype start = off + 2;
        // Zero when the file ends before the string starts; otherwise the string is cut at the end
        // of the file.
        const qsizetype avail = qMax<qsizetype>(0, qMin<qsizetype>(start + len, bytes.size()) - start);
        e.strings << bytes.mid(start, avail);
    }
    return e;
}

// Lists the 20 integer fields in record order, leaving out the string records, and turns the
// strings back into Windows-1252 bytes so they compare with the raw file.
Expected actualFrom(const SettingsRecord& r)
{
    Expected a;
    a.ints = {r.intNetz_verz,  r.intBatt_verz,      r.intNetz,       r.intBatt,          r.intShutdown,
              r.intN_Meldung,  r.intB_Meldung,      r.intHintergrund, r.intCom,          r.intSignal,
              r.intNetz_Datei, r.intStart_Netz_Prg, r.intBatt_Datei, r.intBatt_Netz_Datei, r.intStart_Batt_Prg,
              r.intAuto_Verk,  r.intForce_Shut,     r.intInvert_Shut, r.intShut_Puls,    r.intBetrieb};
    for (const std::string* s : {&r.strNetz_Path, &r.strNetz_File, &r.strBatt_Path, &r.strBatt_File}) {
        const auto cp = kal::utf8ToCp1252(*s);
        // A string that cannot be converted back becomes a readable marker, which makes the
        // comparison fail visibly.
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
    // True only if the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray le16(int v)
{
    // Low byte first: 300 gives 0x2C, 0x01.
    return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF);
}

// 3200 bytes: 24 full records with garbage in every unused byte, then a tail.
// Strings of 126, 3, 0 and 60 bytes (the first touches the record end).
QByteArray busyFile()
{
    // A fixed seed and bytes from 1 to 255: no byte of the file is zero, so a load that takes a
    // real byte for missing file (which reads as zero) shows up.
    QRandomGenerator gen(1252);
    QByteArray b(3200, '\0');
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = char(gen.bounded(1, 256));
    const int lengths[] = {126, 3, 0, 60};
    // Only the four string lengths are set; every other record keeps a random word, so the
    // integers are random too. Record 11 claims 126 bytes, which fills it up to the next record.
    for (int k = 0; k < 4; ++k)
        b.replace(qsizetype(kStringRecords[k] - 1) * 128, 2, le16(lengths[k]));
    return b;
}

// The record image printed by settingsprobe.
SettingsRecord probeRecord(const QByteArray& out)
{
    // Decodes the hex after "image="; without that line the result is a default record.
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
    // A missing key never equals "0", "1" or an empty message, so an absent line fails every
    // check.
    return "<missing>";
}

QString probePath()
{
    // The probe program is expected beside the test program.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/robust_settingsprobe");
}

QByteArray imageOf(const SettingsRecord& rec)
{
    std::string image;
    encode(rec, image);
    return QByteArray::fromStdString(image);
}

QString imageArg(const SettingsRecord& rec)
{
    return QStringLiteral("image=") + QString::fromLatin1(imageOf(rec).toHex());
}

// Temporary files of a save beside ZOZE.INI (a kill leaves one behind).
QStringList leftovers(const QString& folder)
{
    // Matches the temporary names for both the plain file and the link target. Hidden takes in
    // names starting with a dot, and System takes in broken links and special files.
    return QDir(folder).entryList({QStringLiteral(".ZOZE.INI.*"), QStringLiteral(".settings.ini.*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// lstat describes a link itself, not its target. Only the permission bits, including setuid,
// setgid and sticky, are returned; 0 stands for a missing path.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

gid_t groupOf(const QString& path)
{
    struct stat st {};
    // gid_t(-1) stands for a missing path.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_gid : gid_t(-1);
}

bool chown(const QString& path, uid_t uid, gid_t gid)
{
    // lchown changes the owner of a link itself rather than of its target.
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

bool symlink(const QString& text, const QString& path)
{
    // The text is stored as given; a relative one is resolved from the folder holding the link.
    return ::symlink(QFile::encodeName(text).constData(), QFile::encodeName(path).constData()) == 0;
}

// The probe as the current user.
unprivileged::Result runProbe(const QStringList& args)
{
    // Runs the probe as the current user; an Identity is given only in runAs.
    return unprivileged::runHere(QStringList{probePath()} + args);
}

// The probe under ptrace, killed with SIGKILL on entry to the n-th system call
// after its marker (n from 1): the moment after every step of the operation.
struct Traced {
    QString unavailable; // why tracing is impossible here (for QSKIP)
    bool killed = false; // false: the probe ran to its end
    long syscall = -1;   // number of the system call it was killed on
    QByteArray out;
};

Traced runKilledAt(const QStringList& args, int n)
{
    Traced t;
    // store owns the argument bytes, and argv points into it. argv is filled only after store is
    // complete, because a push_back could move the bytes.
    std::vector<QByteArray> store{QFile::encodeName(probePath())};
    for (const QString& a : args)
        store.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // LeakSanitizer cannot work under a tracer; a sanitizer build's probe runs without it.
    std::vector<QByteArray> envStore;
    bool asanOptions = false;
    // The whole environment is passed on. detect_leaks=0 is appended to an existing ASAN_OPTIONS
    // entry, or added as a new one.
    for (char** e = environ; *e; ++e) {
        QByteArray entry(*e);
        if (entry.startsWith("ASAN_OPTIONS=")) {
            entry += ":detect_leaks=0";
            asanOptions = true;
        }
        envStore.push_back(entry);
    }
    if (!asanOptions)
        envStore.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2];
    // Both pipe ends close on exec, so in the probe only the dup2 copy on stdout refers to the
    // pipe, and the read loop gets end-of-file once the probe has died.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        t.unavailable = QStringLiteral("no pipe");
        return t;
    }
    const pid_t pid = ::fork();
    // The child asks to be traced before execve. It then stops with SIGTRAP at the start of the
    // new program, before any code of the probe runs.
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // No stop after exec means tracing was refused, for example by the system's ptrace rules; the
    // test then skips instead of failing.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        t.unavailable = QStringLiteral("the probe cannot be traced here (ptrace refused)");
        ::close(pipeFds[0]);
        return t;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool armed = false;
    int count = 0;
    long deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        // A stop for a real signal: the signal goes to the probe on the next resume instead of
        // being swallowed.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        // Each call stops once on entry and once on exit; only entry stops are counted.
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY)
            continue;
        // Counting starts with the first call after getppid, which the probe makes right before
        // Load or Save. Calls made while the program starts are never counted, and n = 1 is the
        // first call of the operation itself.
        if (!armed) {
            armed = info.entry.nr == SYS_getppid;
            continue;
        }
        // Killing on entry means the n-th call never runs, so the file shows the state after the
        // first n - 1 calls.
        if (++count == n) {
            t.killed = true;
            t.syscall = long(info.entry.nr);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    char buf[4096];
    ssize_t got;
    // Reads until end-of-file. A killed probe usually leaves nothing here, because its stdout goes
    // to a pipe through a stdio buffer that is flushed only at exit.
    while ((got = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        t.out.append(buf, got);
    ::close(pipeFds[0]);
    return t;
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
    void saveKilledAtEverySystemCall_data();
    void saveKilledAtEverySystemCall();
    void writeErrorLeavesCompleteOldFile_data();
    void writeErrorLeavesCompleteOldFile();
    void fullDiskLeavesCompleteOldFile_data();
    void fullDiskLeavesCompleteOldFile();
    void symbolicLinks_data();
    void symbolicLinks();
    void replacementModeAndGroup_data();
    void replacementModeAndGroup();
    void setgidFolderLetsEveryMemberSave();

private:
    QString m_cwd;
};

void TstRobustSettingsFile::init()
{
    // Remembered because Load and Save change the current directory.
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
    // Every prefix of the 3200-byte file, from empty to complete: 3201 loads.
    for (int len = 0; len <= full.size(); ++len) {
        const QByteArray bytes = full.left(len);
        QVERIFY(writeFile(file, bytes));
        SettingsRecord rec;
        // Values that are not in the file must come out as zero, not survive from before the load.
        rec.intNetz_verz = 4711; // stale values must not survive a load
        rec.strBatt_File = "stale";
        const LoadResult res = Load(dir.path().toStdString(), rec);
        const QByteArray where = "file of " + QByteArray::number(len) + " bytes";
        // Every length, even 0, loads without a failure or a message.
        QVERIFY2(res.ok && res.error.empty(), where);
        const Expected want = expectedFrom(bytes);
        const Expected got = actualFrom(rec);
        QVERIFY2(got.ints == want.ints, where);
        for (int k = 0; k < 4; ++k)
            QVERIFY2(got.strings[k] == want.strings[k], where + ", record " + QByteArray::number(kStringRecords[k]));
        // A load never writes to the file.
        QVERIFY2(readFile(file) == bytes, where + ": loading changed the file");
    }
}

void TstRobustSettingsFile::storedLengthAbove126_data()
{
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("storedLength");
    QTest::addColumn<int>("fileLength");

    // 127 is one byte more than a record can hold.
    QTest::newRow("strNetz_Path claims 127 bytes") << 11 << 127 << 3072;
    // 128 bytes would end exactly at the next record's word.
    QTest::newRow("strNetz_File claims 128 bytes, the next record's length") << 12 << 128 << 3072;
    QTest::newRow("strBatt_Path claims 255 bytes") << 15 << 255 << 3072;
    // 0x8000 is -32768 when read as signed, so the length must be taken as unsigned before it is
    // capped.
    QTest::newRow("strBatt_File claims 32768 bytes") << 16 << 0x8000 << 3072;
    QTest::newRow("strNetz_Path claims 65535 bytes") << 11 << 0xFFFF << 3072;
    // Record 16 starts at 1920. Its string starts at 1922, and the file ends 48 bytes into it.
    QTest::newRow("strBatt_File claims 65535 bytes in a file ending inside it") << 16 << 0xFFFF << 1920 + 50;
    // Record 12 spans 1408 to 1535, so the file ends exactly where that record ends and all 126 of
    // its bytes are present.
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
        // The letter 'A' + n marks record n; for example, record 11 gets 'L'. Strings claim 10
        // bytes and integers hold their record number.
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
    // Position of the record in kStringRecords, which is the index of its field in got.strings.
    const int k = int(std::find(std::begin(kStringRecords), std::end(kStringRecords), record) -
                      std::begin(kStringRecords));
    const QByteArray own(126, char('A' + record));
    QVERIFY2(got.strings[k].size() <= 126, "a string longer than a record was read");
    // Every byte read comes from the string's own record.
    QVERIFY2(own.startsWith(got.strings[k]), "the string holds bytes that are not its record's");
    QCOMPARE(got.strings[k], expectedFrom(bytes).strings[k]);
    // The record after it still reads its own value.
    QCOMPARE(got.ints, expectedFrom(bytes).ints);

    // What was loaded can be saved again, and the length on disk is a legal one.
    QVERIFY(Save(dir.path().toStdString(), rec).ok());
    const QByteArray saved = readFile(dir.filePath(QStringLiteral("ZOZE.INI")));
    // Save always writes the full 3072 bytes, even when the file it loaded was shorter.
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
    // The file grows to 4 GiB as a sparse file, whose holes read as zeros without taking disk
    // space.
    QVERIFY(::truncate(QFile::encodeName(file).constData(), qint64(1) << 32) == 0);
    SettingsRecord rec;
    QElapsedTimer t;
    t.start();
    QVERIFY(Load(dir.path().toStdString(), rec).ok);
    // Two seconds are far too short to read 4 GiB, so a load that reads the whole file fails here.
    QVERIFY2(t.elapsed() < 2000, "a load read far more than 24 records");
    QCOMPARE(actualFrom(rec).ints, expectedFrom(head).ints);
    // The size is unchanged: the load neither cut the file nor grew it.
    QCOMPARE(QFileInfo(file).size(), qint64(1) << 32);
}

void TstRobustSettingsFile::failedSaveLeavesFileAsItWas_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("messagePart");

    // A slash and 126 letters give 127 bytes, one more than a record holds.
    const QString path127 = QStringLiteral("/") + QString(126, QLatin1Char('x'));
    QTest::newRow("folder path of 127 bytes") << "strNetz_Path" << path127 << int(SaveFailure::StringTooLong)
                                              << "zu lang";
    // Ü is one byte in Windows-1252 but two in UTF-8, so this row fails only if the limit is
    // counted in Windows-1252 bytes: 64 + 63 = 127.
    QTest::newRow("file name of 64 umlauts plus 63 letters (127 bytes in Windows-1252)")
        << "strBatt_File" << QString(64, QChar(0xDC)) + QString(63, QLatin1Char('a')) << int(SaveFailure::StringTooLong)
        << "zu lang";
    // The arrow U+2192 has no Windows-1252 code.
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
    // toStdString gives UTF-8, the encoding the record's strings hold.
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
    // The result names the kind of failure and the field; the message is German text containing
    // messagePart.
    QCOMPARE(int(res.failure), failure);
    QCOMPARE(QString::fromStdString(res.fieldName), field);
    const QString msg = QString::fromStdString(res.error);
    QVERIFY2(msg.contains(messagePart), qPrintable(msg));
    // The 3200-byte file is still byte for byte as it was, tail included.
    QVERIFY2(readFile(file) == before, "a refused save changed ZOZE.INI");
}

void TstRobustSettingsFile::hostileProgramFolder_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("messagePart"); // empty: no message at all
    QTest::addColumn<bool>("valuesLoaded");

    // A read-only folder with no file loads zeros without any message.
    QTest::newRow("read-only folder without ZOZE.INI loads zeros silently")
        << "ro-folder-empty" << "load" << true << "" << false;
    QTest::newRow("read-only folder with ZOZE.INI loads its values silently")
        << "ro-folder" << "load" << true << "" << true;
    QTest::newRow("read-only folder refuses a save with a message")
        << "ro-folder" << "save" << false << "gespeichert" << false;
    // The file itself is writable, but the folder is not; the save must be refused rather than
    // written in place.
    QTest::newRow("read-only folder refuses a save to a writable ZOZE.INI: no in-place write")
        << "ro-folder-rw-file"
        << "save" << false << "beschreibbar" << false;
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
    // A pipe with no writer would block a plain open for reading; the probe's 5 second limit turns
    // a hang into a failure.
    QTest::newRow("ZOZE.INI as a pipe nobody writes to neither hangs nor loads")
        << "ro-fifo" << "load" << false << "Einstellungsdatei" << false;
    // /dev/zero never ends, so reading it to the end would never finish.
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

    // Record 1 holds 123 and record 24, at offset 2944, holds 2: intNetz_verz and intBetrieb,
    // checked after a load.
    QByteArray content(3072, '\0');
    content.replace(0, 2, le16(123));
    content.replace(23 * 128, 2, le16(2));
    const QByteArray fileBytes = content;
    const QByteArray folderBytes = QFile::encodeName(folder);
    const QByteArray fileName = QFile::encodeName(file);

    // The file is written before chmod makes the folder read-only, since afterwards it could not
    // be created.
    if (setup == QLatin1String("ro-folder") || setup == QLatin1String("ro-file") ||
        setup == QLatin1String("no-access") || setup == QLatin1String("ro-folder-rw-file"))
        QVERIFY(writeFile(file, content));
    if (setup == QLatin1String("ro-folder") || setup == QLatin1String("ro-folder-empty") ||
        setup == QLatin1String("ro-folder-rw-file"))
        QVERIFY(::chmod(folderBytes.constData(), 0555) == 0);
    if (setup == QLatin1String("ro-folder-rw-file"))
        QVERIFY(::chmod(fileName.constData(), 0666) == 0);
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

    // The probe runs with a limit of 5000 ms, and r.finished reports whether it ended in time.
    const auto r = unprivileged::run(probePath(), {verb, folder}, 5000);
    QVERIFY2(r.finished, "the settings probe hung (killed after 5 s)");
    // The probe exits with 0 even when the operation fails; the outcome is in its ok line.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(probeValue(r.out, "ok"), QByteArray(ok ? "1" : "0"));
    const QString msg = QString::fromUtf8(probeValue(r.out, "error"));
    if (messagePart.isEmpty())
        QVERIFY2(msg.isEmpty(), qPrintable(msg));
    else
        QVERIFY2(msg.contains(messagePart), qPrintable(msg));

    if (verb == QLatin1String("load")) {
        const SettingsRecord rec = probeRecord(r.out);
        // Only a load that read the file gives 123 and 2; every other load gives zeros.
        QCOMPARE(rec.intNetz_verz, int16_t(valuesLoaded ? 123 : 0));
        QCOMPARE(rec.intBetrieb, int16_t(valuesLoaded ? 2 : 0));
    }

    // Nothing was created, changed or replaced. (Without root this test can
    // read an unreadable file only once it is readable again.)
    if (setup == QLatin1String("no-access"))
        ::chmod(fileName.constData(), 0600);
    // The fifo and the device link are left out of the content check, since reading them would
    // block or never end.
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

void TstRobustSettingsFile::saveKilledAtEverySystemCall_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("ZOZE.INI with bytes beyond record 24") << "tail";
    QTest::newRow("no ZOZE.INI yet") << "absent";
    QTest::newRow("ZOZE.INI is the user's link into another folder") << "link";
}

// A power failure or kill at any moment of a save leaves the complete old or
// the complete new file, never a mix; what a killed save leaves behind
// neither confuses the next load or save nor piles up.
void TstRobustSettingsFile::saveKilledAtEverySystemCall()
{
    QFETCH(QString, layout);

    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("prog"));
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
    QString file = folder + QStringLiteral("/ZOZE.INI");
    QString tempFolder = folder;
    // ZOZE.INI is a relative link into the sibling folder. The save must write settings.ini there
    // and put its temporary file beside it, which is why tempFolder moves.
    if (layout == QLatin1String("link")) {
        QVERIFY(symlink(QStringLiteral("../elsewhere/settings.ini"), file));
        file = elsewhere + QStringLiteral("/settings.ini");
        tempFolder = elsewhere;
    }

    SettingsRecord oldRec;
    oldRec.intNetz_verz = 111;
    oldRec.strBatt_Path = "/alt";
    SettingsRecord newRec;
    newRec.intNetz_verz = 222;
    newRec.strBatt_Path = "/neu/pfad";
    newRec.intBetrieb = 2;
    // The tail spans pages, so the new file is written in more than one step.
    const QByteArray tail = layout == QLatin1String("absent") ? QByteArray() : busyFile() + busyFile();
    const QByteArray oldBytes = layout == QLatin1String("absent") ? QByteArray() : imageOf(oldRec) + tail;
    // The new file keeps the old file's bytes after record 24; with no old file, it is only the
    // records.
    const QByteArray newBytes = imageOf(newRec) + tail;
    // Puts the old state back: with layout "absent" it removes the file, otherwise it writes the
    // old bytes through the link, if there is one, with mode 0640.
    const auto restoreOld = [&] {
        if (layout == QLatin1String("absent"))
            return QFile::remove(file) || !QFileInfo::exists(file);
        // Mode 0640 is set so the checks below can tell whether a replacement kept the old file's
        // mode.
        return writeFile(file, oldBytes) && ::chmod(QFile::encodeName(file).constData(), 0640) == 0;
    };
    QVERIFY(restoreOld());

    bool sawLeftover = false;
    bool sawNewAfterKill = false;
    // Each pass kills a fresh save one system call later, until a save runs to its end.
    for (int n = 1;; ++n) {
        QVERIFY2(n < 500, "the save never ended");
        const Traced t = runKilledAt({QStringLiteral("save"), folder, imageArg(newRec)}, n);
        if (!t.unavailable.isEmpty())
            QSKIP(qPrintable(t.unavailable));
        const QByteArray where = "killed on system call " + QByteArray::number(n) + " of the save (number " +
                                 QByteArray::number(t.syscall) + ")";
        const bool exists = QFileInfo::exists(file);
        const QByteArray now = readFile(file);
        // With layout "absent", the old state is that no file exists at all.
        const bool isOld = layout == QLatin1String("absent") ? !exists : now == oldBytes;
        const bool isNew = exists && now == newBytes;
        QVERIFY2(isOld || isNew, where + ": ZOZE.INI is neither the complete old nor the complete new file");
        if (layout != QLatin1String("absent"))
            QVERIFY2(modeOf(file) == 0640, where + ": the mode changed");
        if (layout == QLatin1String("link"))
            QVERIFY2(QFileInfo(folder + QStringLiteral("/ZOZE.INI")).symLinkTarget() == file,
                     where + ": the link was replaced");
        const QStringList left = leftovers(tempFolder);
        // At most one temporary file may exist, so each save must deal with the one a killed save
        // left behind.
        QVERIFY2(left.size() <= 1, where + ": temporary files pile up: " + left.join(' ').toUtf8());
        if (exists) {
            SettingsRecord rec;
            // A load after any kill must read exactly the old or the new record.
            QVERIFY2(Load(folder.toStdString(), rec).ok, where);
            QVERIFY2(rec == (isNew ? newRec : oldRec), where + ": a load after the kill read something else");
        }
        // A run that was not killed finished the save within n - 1 calls; it must report success,
        // leave the new file and leave no temporary file.
        if (!t.killed) {
            QVERIFY2(probeValue(t.out, "ok") == "1", t.out.constData());
            QVERIFY2(isNew, "the save that ran to its end did not write the new file");
            QVERIFY2(left.isEmpty(), "a finished save left its temporary file or an older one");
            break;
        }
        sawLeftover = sawLeftover || !left.isEmpty();
        // Once a kill came after the new file was in place, the old file is restored so the next n
        // starts from the same state.
        if (isNew) {
            sawNewAfterKill = true;
            QVERIFY(restoreOld());
        }
    }
    // The kills fell while the new file was being written, and after it had
    // taken the old one's place.
    QVERIFY(sawLeftover);
    QVERIFY(sawNewAfterKill);
}

void TstRobustSettingsFile::writeErrorLeavesCompleteOldFile_data()
{
    QTest::addColumn<int>("oldSize");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("saved");

    // 2946 = 23 * 128 + 2, so the old file ends right after record 24's length word, and the new
    // 3072-byte file needs a limit of 3072.
    QTest::newRow("earlier installation's 2946 bytes, no byte may be written") << 2946 << 0 << false;
    // Record 11 spans bytes 1280 to 1407, so a limit of 1300 stops the write inside it.
    QTest::newRow("earlier installation's 2946 bytes, the write stops in record 11") << 2946 << 1300 << false;
    QTest::newRow("earlier installation's 2946 bytes, the write stops in record 24") << 2946 << 3000 << false;
    QTest::newRow("earlier installation's 2946 bytes, one byte short") << 2946 << 3071 << false;
    QTest::newRow("earlier installation's 2946 bytes, room for the records") << 2946 << 3072 << true;
    // 4072 is the 3072 bytes of records plus 1000 bytes of tail, all of which the new file must
    // keep.
    QTest::newRow("bytes beyond record 24, the write stops in them") << 4072 << 3500 << false;
    QTest::newRow("bytes beyond record 24, room for all") << 4072 << 4072 << true;
}

// A write that stops partway (here the file size limit, EFBIG) leaves the
// complete old file and says so.
void TstRobustSettingsFile::writeErrorLeavesCompleteOldFile()
{
    QFETCH(int, oldSize);
    QFETCH(int, limit);
    QFETCH(bool, saved);

    SettingsRecord oldRec;
    oldRec.intNetz_verz = 300;
    oldRec.strNetz_Path = "/alt/programme";
    oldRec.intBetrieb = 1;
    SettingsRecord newRec;
    newRec.intNetz_verz = 60;
    newRec.strNetz_Path = "/neu";
    newRec.intBetrieb = 2;
    // The records are followed by 1000 'T' bytes, and the result is cut to oldSize. A 2946-byte
    // old file therefore has no tail, and the new file is only the records.
    const QByteArray oldBytes = (imageOf(oldRec) + QByteArray(1000, 'T')).left(oldSize);
    const QByteArray newBytes = imageOf(newRec) + oldBytes.mid(3072);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ZOZE.INI"));
    QVERIFY(writeFile(file, oldBytes));
    // With fsize the probe sets a file size limit and ignores SIGXFSZ, so a write past the limit
    // fails with EFBIG.
    const auto r = runProbe({QStringLiteral("save"), dir.path(), imageArg(newRec),
                             QStringLiteral("fsize=") + QString::number(limit)});
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    QCOMPARE(probeValue(r.out, "ok"), QByteArray(saved ? "1" : "0"));
    const QByteArray after = readFile(file);
    if (saved) {
        QVERIFY2(after == newBytes, "the saved file is not the complete new one");
    } else {
        QVERIFY2(after == oldBytes, "a failed save changed ZOZE.INI");
        const QString msg = QString::fromUtf8(probeValue(r.out, "error"));
        // The message must say both that the file got larger than allowed and that ZOZE.INI stayed
        // unchanged.
        QVERIFY2(msg.contains(QStringLiteral("größer als erlaubt")) &&
                     msg.contains(QStringLiteral("unverändert")),
                 qPrintable(msg));
    }
    // A failed save also removes its temporary file.
    QVERIFY2(leftovers(dir.path()).isEmpty(), qPrintable(leftovers(dir.path()).join(QLatin1Char(' '))));
}

void TstRobustSettingsFile::fullDiskLeavesCompleteOldFile_data()
{
    QTest::addColumn<int>("freePages");
    QTest::addColumn<QString>("expect"); // refused, saved or either

    QTest::newRow("disk full") << 0 << "refused";
    // One free 4096-byte page cannot hold the 8072 bytes of the new file.
    QTest::newRow("one page free: the new file stops halfway") << 1 << "refused";
    // Whether two or three pages are enough depends on the file system's own use of space, so both
    // outcomes are accepted.
    QTest::newRow("two pages free") << 2 << "either";
    QTest::newRow("three pages free") << 3 << "either";
    QTest::newRow("room enough") << 64 << "saved";
}

// A real full disk: a 64 KiB tmpfs in a private mount namespace, filled up
// but for a few pages. The old file holds 8072 bytes (two pages).
void TstRobustSettingsFile::fullDiskLeavesCompleteOldFile()
{
    QFETCH(int, freePages);
    QFETCH(QString, expect);

    SettingsRecord newRec;
    newRec.intNetz_verz = 77;
    newRec.strBatt_File = "voll.sh";
    // 3200 + 3200 + 1672 = 8072 bytes, which fit in two 4096-byte pages.
    const QByteArray oldBytes = busyFile() + busyFile() + busyFile().left(1672);
    const QByteArray newBytes = imageOf(newRec) + oldBytes.mid(3072);

    QTemporaryDir tmp;
    const QString mnt = tmp.filePath(QStringLiteral("mnt"));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(mnt) && QDir().mkpath(out));
    QVERIFY(writeFile(out + QStringLiteral("/old"), oldBytes));
    // dd fills the file system until it fails, which is why its failure is ignored. truncate then
    // frees the wanted number of pages. All results are copied to out, outside the mount, because
    // the mount disappears when its namespace ends.
    const QString script = QStringLiteral(R"sh(
        set -eu
        mnt=$1 out=$2 probe=$3 free=$4 image=$5
        mount -t tmpfs -o size=64k,mode=0755 tmpfs "$mnt"
        echo mounted >"$out/mounted"
        mkdir "$mnt/prog"
        cp "$out/old" "$mnt/prog/ZOZE.INI"
        dd if=/dev/zero of="$mnt/fill" bs=4096 2>/dev/null || true
        truncate -s "-$((free * 4096))" "$mnt/fill"
        "$probe" save "$mnt/prog" "$image" >"$out/probe"
        cat "$mnt/prog/ZOZE.INI" >"$out/after"
        ls -A "$mnt/prog" >"$out/list"
    )sh");
    // The word after the script becomes $0, so mnt, out, probe, free and image are $1 to $5.
    const QStringList scriptArgs{
        QStringLiteral("sh"), QStringLiteral("-c"),       script,          QStringLiteral("sh"), mnt, out,
        probePath(),          QString::number(freePages), imageArg(newRec)};
    // A private mount namespace, as root or else inside a user namespace.
    QProcess p;
    QString failures;
    // First a private mount namespace alone, which needs root. Then one inside a user namespace
    // that maps the current user to root.
    for (const QStringList& unshare : {QStringList{QStringLiteral("-m")},
                                       QStringList{QStringLiteral("-r"), QStringLiteral("-m")}}) {
        p.start(QStringLiteral("unshare"),
                unshare + QStringList{QStringLiteral("--propagation"), QStringLiteral("private")} + scriptArgs);
        QVERIFY(p.waitForFinished(20000));
        // The marker file shows that the mount worked; otherwise the error text is kept and the
        // next variant is tried.
        if (QFileInfo::exists(out + QStringLiteral("/mounted")))
            break;
        failures += QString::fromLocal8Bit(p.readAllStandardError());
    }
    if (!QFileInfo::exists(out + QStringLiteral("/mounted")))
        QSKIP(qPrintable(QStringLiteral("no private tmpfs here: ") + failures));
    // Once mounted, the rest of the script must run without error.
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

    const QByteArray probeOut = readFile(out + QStringLiteral("/probe"));
    const QByteArray after = readFile(out + QStringLiteral("/after"));
    const bool saved = probeValue(probeOut, "ok") == "1";
    if (saved) {
        QVERIFY2(after == newBytes, "the saved file is not the complete new one");
    } else {
        QVERIFY2(after == oldBytes, "a failed save changed ZOZE.INI");
        const QString msg = QString::fromUtf8(probeValue(probeOut, "error"));
        // The message for a full disk mentions missing storage space.
        QVERIFY2(msg.contains(QStringLiteral("Speicherplatz")), qPrintable(msg));
    }
    if (expect != QLatin1String("either"))
        QCOMPARE(saved, expect == QLatin1String("saved"));
    // Only ZOZE.INI remains in the program folder: no temporary file, whether the save failed or
    // not.
    QCOMPARE(readFile(out + QStringLiteral("/list")).trimmed(), QByteArray("ZOZE.INI"));
}

void TstRobustSettingsFile::symbolicLinks_data()
{
    QTest::addColumn<QString>("linkOwner"); // self, root or other
    QTest::addColumn<QString>("target");    // file, dangling, hop (another user's link to the file) or loop
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("messagePart"); // empty: no message
    QTest::addColumn<QString>("fileAfter");   // unchanged, new or absent

    const QString foreign = QStringLiteral("anderer Benutzer");
    QTest::newRow("another user's link to my file: save refused, the file untouched")
        << "other"
        << "file"
        << "save" << false << foreign << "unchanged";
    QTest::newRow("another user's link to my file: load refused, nothing read")
        << "other"
        << "file"
        << "load" << false << foreign << "unchanged";
    QTest::newRow("another user's dangling link: load creates nothing")
        << "other"
        << "dangling"
        << "load" << false << foreign << "absent";
    QTest::newRow("another user's dangling link: save creates nothing")
        << "other"
        << "dangling"
        << "save" << false << foreign << "absent";
    QTest::newRow("my link through another user's link: save refused")
        << "self"
        << "hop"
        << "save" << false << foreign << "unchanged";
    QTest::newRow("root's link to a file: save replaces the file, the link stays") << "root"
                                                                                   << "file"
                                                                                   << "save" << true << ""
                                                                                   << "new";
    QTest::newRow("my link to a file: load reads through it") << "self"
                                                              << "file"
                                                              << "load" << true << ""
                                                              << "unchanged";
    QTest::newRow("my link to a file: save replaces the file, the link stays") << "self"
                                                                               << "file"
                                                                               << "save" << true << ""
                                                                               << "new";
    QTest::newRow("my dangling link: load creates nothing and says so")
        << "self"
        << "dangling"
        << "load" << false << "nicht vorhanden"
        << "absent";
    QTest::newRow("my dangling link: save creates the file, the link stays") << "self"
                                                                             << "dangling"
                                                                             << "save" << true << ""
                                                                             << "new";
    QTest::newRow("a loop of links: save refused") << "self"
                                                   << "loop"
                                                   << "save" << false << "Verknüpfungen"
                                                   << "absent";
}

// A link in the program folder is followed only when it belongs to the user
// or to root; nothing is ever created through a link, and a link is never
// replaced by a plain file.
void TstRobustSettingsFile::symbolicLinks()
{
    QFETCH(QString, linkOwner);
    QFETCH(QString, target);
    QFETCH(QString, verb);
    QFETCH(bool, ok);
    QFETCH(QString, messagePart);
    QFETCH(QString, fileAfter);

    // Links owned by root or by another user can only be made by root; without root, only the rows
    // for the user's own links run.
    const bool root = unprivileged::runningAsRoot();
    if (!root && linkOwner != QLatin1String("self"))
        QSKIP("links of root or another user need root to set up");
    if (!root && target == QLatin1String("hop"))
        QSKIP("links of another user need root to set up");
    const QString why = unprivileged::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    // As root the probe runs as nobody; "self" is then nobody, "other" a third user.
    const uid_t selfUid = root ? 65534 : ::geteuid();
    const gid_t selfGid = root ? 65534 : ::getegid();
    const uid_t otherUid = 20003;

    QTemporaryDir tmp;
    QVERIFY(unprivileged::openForOthers(tmp.path()));
    const QString folder = tmp.filePath(QStringLiteral("prog"));
    const QString other = tmp.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(other));
    // As root, both folders are given to self, as the program folder and the other folder would
    // belong to the user.
    for (const QString& d : {folder, other})
        QVERIFY(!root || chown(d, selfUid, selfGid));
    const QString link = folder + QStringLiteral("/ZOZE.INI");
    const QString file = other + QStringLiteral("/settings.ini");

    QByteArray content(3072, '\0');
    content.replace(0, 2, le16(123));
    if (target != QLatin1String("dangling") && target != QLatin1String("loop")) {
        QVERIFY(writeFile(file, content));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
        // The target file belongs to self, mode 0640, so refusing it can only be because of who
        // owns the link.
        QVERIFY(!root || chown(file, selfUid, selfGid));
    }
    QString linkText = file;
    // hop: the user's own link points at another user's link, which points at the file.
    if (target == QLatin1String("hop")) {
        linkText = other + QStringLiteral("/hop");
        QVERIFY(symlink(file, linkText));
        QVERIFY(chown(linkText, otherUid, otherUid));
    } else if (target == QLatin1String("loop")) {
        // loop: ZOZE.INI points at ZOZE2.INI, which points back at ZOZE.INI; both are relative to
        // the folder.
        linkText = QStringLiteral("ZOZE2.INI");
        QVERIFY(symlink(QStringLiteral("ZOZE.INI"), folder + QStringLiteral("/ZOZE2.INI")));
        QVERIFY(!root || chown(folder + QStringLiteral("/ZOZE2.INI"), selfUid, selfGid));
    }
    QVERIFY(symlink(linkText, link));
    const uid_t owner = linkOwner == QLatin1String("other")  ? otherUid
                        : linkOwner == QLatin1String("root") ? 0
                                                             : selfUid;
    // other gets 20003:20003 and root gets 0:0; self keeps its own group.
    QVERIFY(!root || chown(link, owner, owner == selfUid ? selfGid : owner));

    SettingsRecord newRec;
    newRec.intNetz_verz = 42;
    newRec.strNetz_Path = "/opt/neu";
    const auto r = unprivileged::run(probePath(), {verb, folder, imageArg(newRec)}, 5000);
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    QCOMPARE(probeValue(r.out, "ok"), QByteArray(ok ? "1" : "0"));
    const QString msg = QString::fromUtf8(probeValue(r.out, "error"));
    if (messagePart.isEmpty())
        QVERIFY2(msg.isEmpty(), qPrintable(msg));
    else
        QVERIFY2(msg.contains(messagePart), qPrintable(msg));
    // A load that read through the link gives 123; a refused load gives zeros.
    if (verb == QLatin1String("load"))
        QCOMPARE(probeRecord(r.out).intNetz_verz, int16_t(ok ? 123 : 0));

    // The link is unchanged; symLinkTarget gives an absolute path, so linkText is resolved against
    // the folder first.
    QCOMPARE(QFile::symLinkTarget(link), QFileInfo(QDir(folder), linkText).absoluteFilePath());
    if (fileAfter == QLatin1String("absent")) {
        QVERIFY2(!QFileInfo::exists(file), "a file was created through a link");
    } else if (fileAfter == QLatin1String("unchanged")) {
        QVERIFY2(readFile(file) == content, "the file behind the link was changed");
    } else {
        QVERIFY2(readFile(file) == imageOf(newRec), "the file behind the link holds something else");
        // A file replaced through the link keeps its mode of 0640.
        if (target == QLatin1String("file"))
            QCOMPARE(modeOf(file), mode_t(0640));
    }
    // No temporary file is left in either folder.
    QVERIFY(leftovers(folder).isEmpty() && leftovers(other).isEmpty());
}

void TstRobustSettingsFile::replacementModeAndGroup_data()
{
    QTest::addColumn<int>("folderGroup");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileGroup");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QString>("memberOf"); // the saving user's supplementary groups
    QTest::addColumn<int>("groupAfter");
    QTest::addColumn<int>("modeAfter");

    // The saving user is nobody (65534, group 65534); 4321 is a group.
    QTest::newRow("mode 0600 stays") << 65534 << 0755 << 65534 << 0600 << "" << 65534 << 0600;
    QTest::newRow("a group the user belongs to stays")
        << 65534 << 0755 << 4321 << 0660 << "4321" << 4321 << 0660;
    // Nobody cannot give a file to a group it is not in, so the replacement falls back to nobody's
    // own group 65534.
    QTest::newRow("a group the user does not belong to gives way to the user's")
        << 65534 << 0755 << 4321 << 0666 << "" << 65534 << 0666;
    // In a setgid folder the file becomes group-writable, 0644 to 0664, so other members of 4321
    // can save.
    QTest::newRow("setgid folder: the file becomes group-writable")
        << 4321 << 02775 << 4321 << 0644 << "4321" << 4321 << 0664;
}

void TstRobustSettingsFile::replacementModeAndGroup()
{
    QFETCH(int, folderGroup);
    QFETCH(int, folderMode);
    QFETCH(int, fileGroup);
    QFETCH(int, fileMode);
    QFETCH(QString, memberOf);
    QFETCH(int, groupAfter);
    QFETCH(int, modeAfter);

    if (!unprivileged::runningAsRoot())
        QSKIP("groups of other users need root to set up");
    QTemporaryDir tmp;
    QVERIFY(unprivileged::openForOthers(tmp.path()));
    const QString folder = tmp.filePath(QStringLiteral("prog"));
    const QString file = folder + QStringLiteral("/ZOZE.INI");
    QVERIFY(QDir().mkpath(folder));
    // The folder belongs to nobody, so nobody may create the replacement in it.
    QVERIFY(chown(folder, 65534, gid_t(folderGroup)));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
    QVERIFY(writeFile(file, QByteArray(3072, '\0')));
    QVERIFY(chown(file, 65534, gid_t(fileGroup)));
    QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(fileMode)) == 0);

    unprivileged::Identity nobody;
    // The only supplementary group given is the row's memberOf, if any.
    if (!memberOf.isEmpty())
        nobody.groups = QStringList{memberOf};
    // Without an image argument the probe saves its built-in record.
    const auto r = unprivileged::runAs(nobody, probePath(), {QStringLiteral("save"), folder}, 5000);
    QVERIFY2(r.finished && probeValue(r.out, "ok") == "1", r.out.constData());
    QCOMPARE(int(groupOf(file)), groupAfter);
    QCOMPARE(int(modeOf(file)), modeAfter);
}

// The program folder of the package: root, group dialout (here 4321), 2775.
// Whoever of the group loads or saves first, every other member can save.
void TstRobustSettingsFile::setgidFolderLetsEveryMemberSave()
{
    if (!unprivileged::runningAsRoot())
        QSKIP("two users of a group need root to set up");
    // The users' usual umask, under which a file is created 0644.
    const struct UmaskScope {
        mode_t old = ::umask(022);
        ~UmaskScope() { ::umask(old); }
    } umaskScope;
    QTemporaryDir tmp;
    QVERIFY(unprivileged::openForOthers(tmp.path()));
    const QString folder = tmp.filePath(QStringLiteral("kal"));
    const QString file = folder + QStringLiteral("/ZOZE.INI");
    QVERIFY(QDir().mkpath(folder));
    // Owned by root, group 4321, setgid and group-writable, so new files in it get group 4321.
    QVERIFY(chown(folder, 0, 4321));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 02775) == 0);

    // Two users, each with a primary group of their own, who share only group 4321.
    unprivileged::Identity anna{QStringLiteral("20001"), QStringLiteral("20001"), {QStringLiteral("4321")}};
    unprivileged::Identity bernd{QStringLiteral("20002"), QStringLiteral("20002"), {QStringLiteral("4321")}};
    const struct {
        unprivileged::Identity who;
        const char* verb;
    } steps[] = {{anna, "load"}, {bernd, "save"}, {anna, "save"}, {bernd, "save"}};
    for (const auto& step : steps) {
        const QByteArray where = step.who.user.toLatin1() + ' ' + step.verb;
        const auto r = unprivileged::runAs(step.who, probePath(), {QLatin1String(step.verb), folder}, 5000);
        QVERIFY2(r.finished && probeValue(r.out, "ok") == "1", where + ": " + r.out);
        // Under umask 022 a new file would be 0644, which would lock the next member out.
        QVERIFY2(modeOf(file) == 0664, where + ": mode " + QByteArray::number(modeOf(file), 8));
        // Group 4321 comes from the setgid folder and must survive every replacement.
        QVERIFY2(groupOf(file) == 4321, where);
    }
}

QTEST_GUILESS_MAIN(TstRobustSettingsFile)
#include "tst_robust_settingsfile.moc"
