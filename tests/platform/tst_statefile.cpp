/*
 * Tests LinuxStateFile: it is built with a path, write receives the whole new content, and the
 * test then checks content, mode, group and inode on disk, or errorText when write or remove fail.
 * Every file goes into a numbered subfolder of one temporary folder under /dev/shm handed out by
 * memoryFolder, so each test and row starts in an empty folder. initTestCase skips the whole class
 * when /dev/shm is missing or not tmpfs. Refusals are compared word for word with German messages
 * that carry the offending path.
 */
#include "statefile_linux.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

// The state file for Network UPS Tools: replaced whole by rename, mode 0640,
// group from a set-group-ID folder, and only ever in memory.
class TestStateFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void writesModeAndContentWhateverTheUmaskOrOlderFile_data();
    void writesModeAndContentWhateverTheUmaskOrOlderFile();
    void takesTheGroupOfASetGroupIdFolder();
    void replacesTheFileInsteadOfRewritingIt();
    void refusesWithAGermanReason_data();
    void refusesWithAGermanReason();
    void removeAlsoWhenAlreadyGone();

private:
    // A fresh folder on tmpfs, as the state file needs.
    QString memoryFolder();
    // QTemporaryDir replaces XXXXXX to make the name unique and removes the folder with its
    // contents when the test object goes away.
    QTemporaryDir m_shm{QStringLiteral("/dev/shm/kal-statefile-XXXXXX")};
    // Counter behind memoryFolder; the first folder is named 1.
    int m_n = 0;
};

namespace {

// st_ino 0 marks a failed stat for the callers.
struct stat statOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A fixed marker instead of an empty array, so a failed comparison shows that the file could
    // not be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

void TestStateFile::initTestCase()
{
    if (!m_shm.isValid())
        QSKIP("/dev/shm is not available here");
    struct statfs fs {};
    QVERIFY(::statfs("/dev/shm", &fs) == 0);
    if (fs.f_type != TMPFS_MAGIC)
        QSKIP("/dev/shm is not a tmpfs here");
}

QString TestStateFile::memoryFolder()
{
    const QString folder = m_shm.filePath(QString::number(++m_n));
    // QVERIFY expands to a bare return, which cannot compile in a function returning QString, so
    // the lambda gives it a void function; on failure the path is still returned.
    [&] { QVERIFY(QDir().mkpath(folder)); }();
    return folder;
}

void TestStateFile::writesModeAndContentWhateverTheUmaskOrOlderFile_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("olderMode"); // -1: no older file

    QTest::newRow("new file, usual umask 022") << 022 << -1;
    QTest::newRow("new file, umask 0 would give 0666") << 0 << -1;
    QTest::newRow("new file, strict umask 077 would shut the group out") << 077 << -1;
    QTest::newRow("older file 0600 does not pass its mode on") << 022 << 0600;
    QTest::newRow("older file 0666 does not pass its mode on") << 0 << 0666;
}

void TestStateFile::writesModeAndContentWhateverTheUmaskOrOlderFile()
{
    QFETCH(int, umask);
    QFETCH(int, olderMode);
    const QString path = memoryFolder() + QStringLiteral("/kal.dev");
    if (olderMode >= 0) {
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("ups.status: OL\nstale.key: 1\n");
        older.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(olderMode)), 0);
    }
    // The umask applies to the whole process and is restored before any check, so a failing
    // QVERIFY2 cannot leave it set for later tests.
    const mode_t before = ::umask(mode_t(umask));
    LinuxStateFile file(path);
    const bool ok = file.write("ups.status: OB LB\n");
    ::umask(before);
    QVERIFY2(ok, qPrintable(file.errorText()));
    QCOMPARE(readAll(path), QByteArray("ups.status: OB LB\n"));
    // 0640 in every row: umask 0 or 077 must not widen or narrow it, and an older file's 0600 or
    // 0666 is not kept.
    QCOMPARE(int(statOf(path).st_mode & 07777), 0640);
    // Nothing else is left in the folder.
    QCOMPARE(QDir(QFileInfo(path).absolutePath())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("kal.dev")});
}

void TestStateFile::takesTheGroupOfASetGroupIdFolder()
{
    // The reading service's group owns the folder; only root can hand a folder
    // to a group it is not in, so as a user the test uses one of its own groups.
    gid_t group = ::getegid();
    if (::geteuid() == 0) {
        const struct group* nogroup = ::getgrnam("nogroup");
        if (!nogroup)
            QSKIP("no group nogroup to hand the folder to");
        group = nogroup->gr_gid;
    }
    const QString folder = memoryFolder();
    const QByteArray f = QFile::encodeName(folder);
    // uid -1 leaves the owner unchanged and sets only the group; 02750 sets the set-group-ID bit,
    // so new entries take the folder's group instead of the creator's.
    QCOMPARE(::chown(f.constData(), uid_t(-1), group), 0);
    QCOMPARE(::chmod(f.constData(), 02750), 0);

    LinuxStateFile file(folder + QStringLiteral("/kal.dev"));
    QVERIFY2(file.write("ups.status: OL\n"), qPrintable(file.errorText()));
    const struct stat st = statOf(file.path());
    QCOMPARE(st.st_gid, group);
    QCOMPARE(int(st.st_mode & 07777), 0640);
}

void TestStateFile::replacesTheFileInsteadOfRewritingIt()
{
    const QString path = memoryFolder() + QStringLiteral("/kal.dev");
    LinuxStateFile file(path);
    QVERIFY(file.write("ups.status: OL\n"));
    // A reader that opened the old file keeps reading the old content whole:
    // the new one arrives as a new file under the same name.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(reader >= 0);
    const ino_t oldInode = statOf(path).st_ino;
    QVERIFY(file.write("ups.status: FSD OB LB\n"));
    // 64 bytes take the 15-byte old content in one read.
    char buf[64] = {};
    const ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    QCOMPARE(QByteArray(buf, int(n)), QByteArray("ups.status: OL\n"));
    QVERIFY(statOf(path).st_ino != oldInode);
    QCOMPARE(readAll(path), QByteArray("ups.status: FSD OB LB\n"));
}

void TestStateFile::refusesWithAGermanReason_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("needsUser"); // permission bits stop no root

    const QString shm = memoryFolder();
    // A folder under the state file's own name, for the row where the target is a folder.
    QVERIFY(QDir().mkpath(shm + QStringLiteral("/kal.dev")));
    QVERIFY(QDir().mkpath(shm + QStringLiteral("/ro")));
    // 0555 removes write permission for everyone, which stops any user except root.
    QCOMPARE(::chmod(QFile::encodeName(shm + QStringLiteral("/ro")).constData(), 0555), 0);
    QFile plain(shm + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));

    QTest::newRow("folder missing") << shm + QStringLiteral("/missing/kal.dev")
                                    << QStringLiteral("Der Ordner %1/missing existiert nicht.").arg(shm)
                                    << false;
    QTest::newRow("folder is a file") << shm + QStringLiteral("/plain/kal.dev")
                                      << QStringLiteral("%1/plain ist kein Ordner.").arg(shm) << false;
    QTest::newRow("state file is a folder")
        << shm + QStringLiteral("/kal.dev") << QStringLiteral("%1/kal.dev ist ein Ordner.").arg(shm) << false;
    QTest::newRow("folder not writable")
        << shm + QStringLiteral("/ro/kal.dev")
        << QStringLiteral("Keine Schreibrechte im Ordner %1/ro.").arg(shm) << true;
    // The test's own folder under the build tree stands for a disk.
    const QString disk = QDir::currentPath();
    QTest::newRow("folder on a disk")
        << disk + QStringLiteral("/kal-statefile-test.dev")
        << QStringLiteral("Der Ordner %1 liegt nicht im Arbeitsspeicher (tmpfs wie /run): ein Zustand dort "
                          "überlebte einen Neustart.")
               .arg(disk)
        << false;
}

void TestStateFile::refusesWithAGermanReason()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(bool, needsUser);
    if (needsUser && ::geteuid() == 0)
        QSKIP("root writes into any folder");
    struct statfs fs {};
    // The disk row means nothing when the build tree is tmpfs or ramfs, and a failing statfs skips
    // it too.
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("folder on a disk") &&
        (::statfs(".", &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
        QSKIP("the build tree itself is in memory here");

    LinuxStateFile file(path);
    QVERIFY(!file.write("ups.status: OL\n"));
    QCOMPARE(file.errorText(), reason);
    // Refusal leaves no regular file at the path; in the folder row the path is still that folder.
    QVERIFY(!QFileInfo(path).isFile());
}

void TestStateFile::removeAlsoWhenAlreadyGone()
{
    LinuxStateFile file(memoryFolder() + QStringLiteral("/kal.dev"));
    QVERIFY(file.write("ups.status: OL\n"));
    QVERIFY(file.remove());
    QVERIFY(!QFileInfo::exists(file.path()));
    // A second remove on a file already gone still returns true and sets no error text.
    QVERIFY(file.remove());
    QVERIFY(file.errorText().isEmpty());
}

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
