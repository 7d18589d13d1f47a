/*
 * Checks LinuxProgramLauncher::startInFolder, which changes this process's working directory to a
 * folder and starts, detached, one executable file found there by its bare name, optionally with
 * arguments. Each launched script writes its working directory and argument count (and, in the
 * byte-folder test, the arguments) into a marker file under m_markers, which the test polls until
 * it has content. Names with blanks, quotes, shell syntax and umlauts must start unchanged, while
 * PATH lookups, parent paths, folders and files that cannot run must be refused. init records the
 * working directory and cleanup restores it, since even a refused call can leave the process
 * inside the folder.
 */
#include "programlauncher_linux.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program that records where it ran and with how many arguments, in a
// marker file named after the test row.
void writeProgram(const QString& path, const QString& markerPath)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The marker path sits inside single quotes in the script, so it must contain no single quote;
    // none of the data tags used for marker names has one.
    f.write("#!/bin/sh\nprintf '%s\\n%s\\n' \"$(pwd)\" \"$#\" > '" + QFile::encodeName(markerPath) + "'\n");
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Polls every 20 ms for at most 500 rounds, about 10 seconds, until the marker exists and is
// non-empty; if it never opens, an empty list comes back and the caller's QCOMPARE fails showing
// both lists.
QStringList waitForMarker(const QString& path)
{
    QFile f(path);
    // The detached program runs on its own; give it time to write.
    for (int i = 0; i < 500 && !(QFile::exists(path) && QFileInfo(path).size() > 0); ++i)
        QTest::qWait(20);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestProgramLauncher : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startsTheNamedFileInItsFolder_data();
    void startsTheNamedFileInItsFolder();
    void refusesWhatIsNotARunnableFileInTheFolder_data();
    void refusesWhatIsNotARunnableFileInTheFolder();
    void missingFolderLeavesTheCurrentDirectory();
    void startsByNameInAFolderGivenAsBytes_data();
    void startsByNameInAFolderGivenAsBytes();

private:
    QTemporaryDir m_dir;
    QString m_markers;
    // Working directory at the start of each row, restored in cleanup because startInFolder
    // changes it.
    QString m_before;
};

void TestProgramLauncher::init()
{
    QVERIFY(m_dir.isValid());
    m_markers = m_dir.filePath(QStringLiteral("markers"));
    // mkpath also succeeds when the folder exists, which matters because init runs before every
    // row.
    QVERIFY(QDir().mkpath(m_markers));
    m_before = QDir::currentPath();
}

void TestProgramLauncher::cleanup()
{
    QDir::setCurrent(m_before);
}

void TestProgramLauncher::startsTheNamedFileInItsFolder_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("plain name") << "prog"
                                << "notfall.sh";
    QTest::newRow("blanks in file and folder") << "Mein Ordner"
                                               << "mein programm.sh";
    QTest::newRow("quotes") << "q"
                            << "it's \"quoted\"";
    QTest::newRow("semicolon") << "semi"
                               << "a;touch pwned";
    QTest::newRow("command substitution") << "subst"
                                          << "$(touch pwned)";
    QTest::newRow("backticks") << "tick"
                               << "`touch pwned`";
    QTest::newRow("leading dash") << "dash"
                                  << "-rf";
    QTest::newRow("umlauts") << "Übung"
                             << "Prüfung.sh";
    QTest::newRow("backslash") << "bs"
                               << "back\\slash";
    QTest::newRow("trailing blank") << "tb"
                                    << "ende ";
}

void TestProgramLauncher::startsTheNamedFileInItsFolder()
{
    QFETCH(QString, folderName);
    QFETCH(QString, fileName);
    const QString folder = m_dir.filePath(QStringLiteral("folders/") + folderName);
    QVERIFY(QDir().mkpath(folder));
    // The marker is named after the data tag with blanks as underscores, e.g. "plain name" becomes
    // markers/plain_name, so each row checks only its own file.
    const QString marker =
        m_markers + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    writeProgram(folder + QLatin1Char('/') + fileName, marker);

    LinuxProgramLauncher launcher;
    QVERIFY(launcher.startInFolder(folder, fileName));
    // The launch moved this process into the folder; canonicalPath resolves any symlink in the
    // temporary path so both sides name the same directory.
    QCOMPARE(QDir::currentPath(), QDir(folder).canonicalPath());

    const QStringList ran = waitForMarker(marker);
    // The QString overload passes no arguments, so the script must report a count of 0.
    QCOMPARE(ran, QStringList({QDir(folder).canonicalPath(), QStringLiteral("0")}));
    // Rows with a semicolon, $( ) or backticks would create a file named pwned in the working
    // directory if the name were run by a shell, so both the folder and the starting directory are
    // checked.
    QVERIFY2(!QFile::exists(folder + QStringLiteral("/pwned")), "the name went through a shell");
    QVERIFY(!QFile::exists(m_before + QStringLiteral("/pwned")));
}

void TestProgramLauncher::refusesWhatIsNotARunnableFileInTheFolder_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("missing file") << "fehlt.sh";
    QTest::newRow("file without execute permission") << "text.sh";
    QTest::newRow("a folder") << "unterordner";
    QTest::newRow("empty name") << "";
    QTest::newRow("name reaching out of the folder") << "../outside.sh";
    QTest::newRow("program only found on PATH") << "sh";
    QTest::newRow("executable that is no program") << "kaputt";
}

void TestProgramLauncher::refusesWhatIsNotARunnableFileInTheFolder()
{
    QFETCH(QString, fileName);
    const QString folder = m_dir.filePath(QStringLiteral("refuse"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/unterordner")));
    {
        QFile text(folder + QStringLiteral("/text.sh"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("#!/bin/sh\ntouch ran\n");
        QFile junk(folder + QStringLiteral("/kaputt"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("\x7f"
                   "ELF garbage");
        junk.close();
        QVERIFY(junk.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Lies one level above the refuse folder, where ../outside.sh reaches it; its marker would
    // show that a relative name led out of the folder.
    writeProgram(m_dir.filePath(QStringLiteral("outside.sh")), m_markers + QStringLiteral("/outside"));

    LinuxProgramLauncher launcher;
    // Both overloads must refuse every row; the byte overload also receives an argument, so
    // refusal is checked with arguments present too.
    QVERIFY(!launcher.startInFolder(folder.toStdString(), fileName, {QStringLiteral("--minimiert")}));
    QVERIFY(!launcher.startInFolder(folder, fileName));
    // The folder was entered before the file was looked for.
    QCOMPARE(QDir::currentPath(), QDir(folder).canonicalPath());
    // text.sh would create ran in its working directory if it had been started despite lacking
    // execute permission.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/ran")));
    QVERIFY(!QFile::exists(m_markers + QStringLiteral("/outside")));
}

void TestProgramLauncher::missingFolderLeavesTheCurrentDirectory()
{
    LinuxProgramLauncher launcher;
    // Missing and empty folders fail in both overloads without changing the working directory,
    // unlike the refusals above where the folder exists and is entered.
    QVERIFY(!launcher.startInFolder(m_dir.filePath(QStringLiteral("gibt es nicht")), QStringLiteral("sh")));
    QVERIFY(!launcher.startInFolder(QString(), QStringLiteral("sh")));
    QVERIFY(!launcher.startInFolder(
        QFile::encodeName(m_dir.filePath(QStringLiteral("gibt es nicht"))).toStdString(),
        QStringLiteral("sh"), {}));
    QVERIFY(!launcher.startInFolder(std::string(), QStringLiteral("sh"), {}));
    QCOMPARE(QDir::currentPath(), m_before);
}

void TestProgramLauncher::startsByNameInAFolderGivenAsBytes_data()
{
    QTest::addColumn<QByteArray>("folderName");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain folder, one option") << QByteArray("prog") << QStringList{"--minimiert"};
    QTest::newRow("folder name that is not UTF-8") << QByteArray("kal\xff\xfe") << QStringList{"--minimiert"};
    QTest::newRow("percent, blanks and $ in the folder")
        << QByteArray("50% $HOME \"USV\"") << QStringList{"--minimiert", "zwei Wörter"};
    QTest::newRow("no arguments") << QByteArray("ohne") << QStringList{};
}

void TestProgramLauncher::startsByNameInAFolderGivenAsBytes()
{
    QFETCH(QByteArray, folderName);
    QFETCH(QStringList, arguments);
    // Built from bytes: QDir and QFile would lose a name that is not UTF-8.
    const QByteArray folder = QFile::encodeName(m_dir.path()) + "/" + folderName;
    // mkdir fails on an existing folder, so every row uses its own folder name, and the folder is
    // removed again at the end of the row.
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    const QString marker =
        m_markers + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    {
        const QByteArray script =
            "#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$#\" \"$@\" > '" + QFile::encodeName(marker) + "'\n";
        const QByteArray path = folder + "/kal_con";
        FILE* f = std::fopen(path.constData(), "w");
        QVERIFY(f);
        std::fwrite(script.constData(), 1, size_t(script.size()), f);
        std::fclose(f);
        QVERIFY(::chmod(path.constData(), 0700) == 0);
    }
    // A kal_con where the test runs must not be the one that starts.
    writeProgram(m_before + QStringLiteral("/kal_con"), m_markers + QStringLiteral("/decoy"));

    LinuxProgramLauncher launcher;
    QVERIFY(launcher.startInFolder(folder.toStdString(), QStringLiteral("kal_con"), arguments));

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 10000);
    QFile f(marker);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    // The output ends with a newline, so split leaves an empty last element; e.g.
    // "p\n1\n--minimiert\n" splits into four parts, the last empty.
    lines.removeLast();
    char real[PATH_MAX];
    QVERIFY(::realpath(folder.constData(), real));
    QList<QByteArray> expected{QByteArray(real), QByteArray::number(arguments.size())};
    for (const QString& a : arguments)
        expected << a.toUtf8();
    QCOMPARE(lines, expected);
    QVERIFY(!QFile::exists(m_markers + QStringLiteral("/decoy")));
    QFile::remove(m_before + QStringLiteral("/kal_con"));
    // QTemporaryDir cannot remove a name it cannot spell.
    ::unlink((folder + "/kal_con").constData());
    ::rmdir(folder.constData());
}

QTEST_GUILESS_MAIN(TestProgramLauncher)
#include "tst_programlauncher.moc"
