// The user's programs are started as one file name: no shell ever sees the
// name, nothing is looked up on PATH, and nothing outside the folder runs.
#include "programlauncher_linux.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A script that records how it was started into markers/<marker>.
bool writeScript(const QString& path, const QString& markers, const QString& marker, bool executable = true)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The marker path is written between single quotes in the script, so the markers folder path
    // must not itself contain a single quote. When run, the script writes $0, the argument count
    // and its working directory, each followed by a NUL.
    const QByteArray target = QFile::encodeName(markers + QLatin1Char('/') + marker);
    // NUL-separated: a name may hold a line break.
    f.write("#!/bin/sh\nprintf '%s\\0%s\\0%s\\0' \"$0\" \"$#\" \"$(pwd)\" > '" + target + "'\n");
    f.close();
    // Mode 0755 lets the launcher execute the script; 0644 makes a file it has to refuse, as
    // plain.sh in refusedNames. The function returns false if either the open or the chmod fails.
    return ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644) == 0;
}

// Splits the marker on NUL and drops empty parts. An absent or unreadable marker gives an empty
// list, so value(n) yields an empty string and the comparisons fail instead of indexing out of
// range.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QChar(0), Qt::SkipEmptyParts);
}

// Files the shell would have created or run had it seen a name.
QStringList strayTraces(const QStringList& folders, const QString& markers)
{
    // Looks for a "pwned" file, which the injected touch commands would create, in each given
    // folder. It also collects every decoy- or path- marker, which is written only when a decoy or
    // a PATH script ran. An empty result means nothing stray happened.
    QStringList found;
    for (const QString& folder : folders)
        if (QFileInfo::exists(folder + QStringLiteral("/pwned")))
            found << folder + QStringLiteral("/pwned");
    // entryList gives bare file names, so the list mixes full paths with marker names; callers
    // only compare it with an empty list.
    const auto decoys = QDir(markers).entryList({QStringLiteral("decoy-*"), QStringLiteral("path-*")}, QDir::Files);
    for (const QString& d : decoys)
        found << d;
    return found;
}

} // namespace

// Qt Test calls init before and cleanup after every data row. m_root lives for the whole object,
// so folders and scripts from earlier rows remain in place, while the markers are cleared after
// each row.
class TstSecurityLauncher : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nameIsOneFile_data();
    void nameIsOneFile();
    void refusedNames_data();
    void refusedNames();

private:
    // root/<folder>/ holds the programs, root/onpath/ is put in front of PATH,
    // markers/ collects what ran.
    QTemporaryDir m_root;
    // Emptied and recreated by cleanup, so each row starts with no marker at all.
    QTemporaryDir m_markers;
    // The working directory before init; cleanup restores it, and nameIsOneFile also searches it
    // for a pwned file.
    QString m_cwd;
    // The PATH before init, restored in cleanup so the onpath scripts do not leak past the test
    // object.
    QByteArray m_path;
    bool makeDecoys(const QString& folder);
};

void TstSecurityLauncher::init()
{
    m_cwd = QDir::currentPath();
    m_path = qgetenv("PATH");
    // Commands of the same names as the decoys, found only through PATH.
    const QString onPath = m_root.filePath(QStringLiteral("onpath"));
    QVERIFY(QDir().mkpath(onPath));
    for (const char* name : {"a", "x", "start", "kal_sec_onpath", "touch", "prog"})
        QVERIFY(writeScript(onPath + QLatin1Char('/') + QLatin1String(name), m_markers.path(),
                            QStringLiteral("path-") + QLatin1String(name)));
    // onpath goes in front of the old PATH, so any lookup of these names through PATH finds a
    // script that leaves a path- marker.
    qputenv("PATH", QFile::encodeName(onPath) + ':' + m_path);
    // With root as the working directory, a name resolved against the working directory instead of
    // the folder lands in root, which strayTraces also searches.
    QVERIFY(QDir::setCurrent(m_root.path()));
}

void TstSecurityLauncher::cleanup()
{
    qputenv("PATH", m_path);
    QDir::setCurrent(m_cwd);
    // Clearing and recreating markers stops a trace from one row from failing the next one.
    QDir(m_markers.path()).removeRecursively();
    QDir().mkpath(m_markers.path());
}

// Each decoy leaves a decoy- marker if run, for example a when "a;touch pwned" is split, or any of
// them when "*" is expanded.
bool TstSecurityLauncher::makeDecoys(const QString& folder)
{
    // What a shell would run if it split the names below.
    for (const char* name : {"a", "x", "start"})
        if (!writeScript(folder + QLatin1Char('/') + QLatin1String(name), m_markers.path(),
                         QStringLiteral("decoy-") + QLatin1String(name)))
            return false;
    return true;
}

void TstSecurityLauncher::nameIsOneFile_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("fileName");

    // Most rows share one folder, so files from earlier rows stay beside the current one.
    const QString folder = QStringLiteral("programme");
    QTest::newRow("blanks") << folder << "mein programm.sh";
    QTest::newRow("double quotes") << folder << "sag \"hallo\".sh";
    QTest::newRow("single quote") << folder << "it's.sh";
    QTest::newRow("semicolon and a second command") << folder << "a;touch pwned";
    QTest::newRow("command substitution") << folder << "$(touch pwned)";
    QTest::newRow("backticks") << folder << "`touch pwned`";
    QTest::newRow("pipe") << folder << "a|touch pwned";
    QTest::newRow("and-list") << folder << "a && touch pwned";
    QTest::newRow("redirection") << folder << "a > pwned";
    QTest::newRow("newline") << folder << "a\ntouch pwned";
    // A name beginning with a dash must not be taken as an option by whatever starts it.
    QTest::newRow("leading dash") << folder << "-rf";
    QTest::newRow("leading double dash") << folder << "--help";
    // The folder holds a, x and start, so a shell expanding the glob would run one of the decoys.
    QTest::newRow("glob") << folder << "*";
    QTest::newRow("tilde and variable") << folder << "~$HOME";
    QTest::newRow("blank before and after") << folder << " a ";
    QTest::newRow("backslash") << folder << "a\\;touch pwned";
    QTest::newRow("umlaut and euro") << folder << "Übung €.sh";
    // A shell given this folder path would run touch, and then x through PATH, leaving a path-x
    // marker.
    QTest::newRow("folder name with a command substitution")
        << "$(touch pwned); x" << "start";
    QTest::newRow("folder name with a leading dash and blanks") << "-x a b" << "start";
}

void TstSecurityLauncher::nameIsOneFile()
{
    QFETCH(QString, folderName);
    QFETCH(QString, fileName);

    const QString folder = m_root.filePath(folderName);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(makeDecoys(folder));
    // A file an earlier row created already writes the ran marker, so only missing files are
    // written. start has to be rewritten because makeDecoys has just turned it into a decoy.
    const QString program = folder + QLatin1Char('/') + fileName;
    if (!QFileInfo::exists(program) || fileName == QLatin1String("start")) // "start" replaces its decoy
        QVERIFY(writeScript(program, m_markers.path(), QStringLiteral("ran")));

    LinuxProgramLauncher launcher;
    QVERIFY(launcher.startInFolder(folder, fileName));

    const QString marker = m_markers.filePath(QStringLiteral("ran"));
    // The child writes the marker on its own after startInFolder returns, so the test polls for up
    // to 5 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 5000);
    QTest::qWait(300); // anything a shell would have run after it
    const QStringList lines = readLines(marker);
    // With the QString overload, $0 is the absolute path, so the launcher executed exactly this
    // file by its full name.
    QCOMPARE(lines.value(0), QFileInfo(program).absoluteFilePath()); // this very file
    QCOMPARE(lines.value(1), QStringLiteral("0"));                   // no arguments
    QCOMPARE(lines.value(2), QFileInfo(folder).absoluteFilePath());  // started in its folder
    QCOMPARE(strayTraces({folder, m_root.path(), m_cwd}, m_markers.path()), QStringList{});

    // The same by a folder given as bytes, with an argument: by its name in that folder.
    QVERIFY(QFile::remove(marker));
    QVERIFY(QDir::setCurrent(m_root.path()));
    // This overload takes the folder as bytes plus an argument list. The checks below show it
    // changes into the folder and runs the name as "./" + fileName, with one argument.
    QVERIFY(launcher.startInFolder(QFile::encodeName(folder).toStdString(), fileName,
                                   {QStringLiteral("--minimiert")}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 5000);
    QTest::qWait(300);
    const QStringList byName = readLines(marker);
    QCOMPARE(byName.value(0), QStringLiteral("./") + fileName);
    QCOMPARE(byName.value(1), QStringLiteral("1"));
    QCOMPARE(byName.value(2), QFileInfo(folder).absoluteFilePath());
    QCOMPARE(strayTraces({folder, m_root.path(), m_cwd}, m_markers.path()), QStringList{});
}

void TstSecurityLauncher::refusedNames_data()
{
    QTest::addColumn<QString>("fileName");

    // root/outside exists and is executable (written below), so only the refusal keeps
    // decoy-outside from appearing.
    QTest::newRow("a name reaching into the parent folder") << "../outside";
    QTest::newRow("a name reaching into a subfolder") << "sub/start";
    // /bin/true exists and leaves no marker, so for this row only the false return shows that it
    // was refused.
    QTest::newRow("an absolute name") << "/bin/true";
    QTest::newRow("the folder itself") << ".";
    QTest::newRow("the parent folder") << "..";
    QTest::newRow("no name") << "";
    // plain.sh exists with mode 0644 and must be refused even though it is a file in the folder.
    QTest::newRow("a file without execute permission") << "plain.sh";
    QTest::newRow("a folder") << "sub";
    // kal_sec_onpath exists only in onpath; running it would leave a path- marker.
    QTest::newRow("a name only found on PATH") << "kal_sec_onpath";
    // prog is missing from the folder but exists in onpath, so falling back to PATH would leave
    // path-prog.
    QTest::newRow("a missing file whose name PATH knows") << "prog";
}

void TstSecurityLauncher::refusedNames()
{
    QFETCH(QString, fileName);

    const QString folder = m_root.filePath(QStringLiteral("programme"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(writeScript(folder + QStringLiteral("/sub/start"), m_markers.path(), QStringLiteral("decoy-sub")));
    QVERIFY(writeScript(m_root.filePath(QStringLiteral("outside")), m_markers.path(), QStringLiteral("decoy-outside")));
    QVERIFY(writeScript(folder + QStringLiteral("/plain.sh"), m_markers.path(), QStringLiteral("decoy-plain"), false));

    LinuxProgramLauncher launcher;
    // Both overloads must return false; an empty argument list is passed to the byte overload.
    QVERIFY(!launcher.startInFolder(folder, fileName));
    QVERIFY(!launcher.startInFolder(QFile::encodeName(folder).toStdString(), fileName, {}));
    // Gives anything that did get started time to leave its marker before the check.
    QTest::qWait(300);
    QCOMPARE(strayTraces({folder, m_root.path()}, m_markers.path()), QStringList{});
}

// Creates a QCoreApplication, whose event loop the QTRY waits and qWait use.
QTEST_GUILESS_MAIN(TstSecurityLauncher)
#include "tst_security_launcher.moc"
