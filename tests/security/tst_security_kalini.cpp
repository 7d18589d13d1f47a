// Applying the settings in kal_ini with the real Linux adapters: the monitor
// is started from the program folder only, never through PATH or the current
// folder, and nothing is written outside the program and autostart folders.
#include "autostartentry_xdg.h"
#include "fakes.h"
#include "haupt.h"
#include "monitorchannel.h"
#include "programlauncher_linux.h"
#include "settingsfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace {

// A stand-in monitor that records that it ran into markers/<marker>.
bool writeFakeMonitor(const QString& path, const QString& markers, const QString& marker)
{
    // Opening write-only truncates an existing file; a failed open makes the caller's QVERIFY
    // fail.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Where it ran and by which name: "<folder>|<name>".
    f.write("#!/bin/sh\nprintf '%s|%s' \"$(pwd -P)\" \"$0\" > '" +
            QFile::encodeName(markers + QLatin1Char('/') + marker) + "'\n");
    f.close();
    // Without the execute bits the launcher could not run the script, and the matching decoy or
    // monitor test would fail for the wrong reason.
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

bool writeSettings(const QString& folder, int16_t intAuto_Verk)
{
    // Only intAuto_Verk varies between rows; every other field is fixed, so the saved file differs
    // only by that value.
    SettingsRecord r;
    r.intNetz_verz = 60;
    r.intBatt_verz = 20;
    r.intNetz = r.intBatt = r.intShutdown = 1;
    r.intCom = 2;
    r.intAuto_Verk = intAuto_Verk;
    r.intShut_Puls = 5;
    r.intBetrieb = 1;
    return settingsfile::Save(QFile::encodeName(folder).toStdString(), r).ok();
}

// Every entry below root: type, size, modification time and content hash.
QMap<QString, QString> snapshot(const QString& root)
{
    // Keys are paths relative to root, so two snapshots of the same tree compare entry by entry.
    QMap<QString, QString> tree;
    // Hidden and System bring in dot folders such as home/.config and special files such as
    // sockets.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Links are described by their target and never followed; folders only as "dir", so a new
        // file inside a folder changes just its own entry.
        QString desc = info.isSymLink() ? QStringLiteral("link ") + info.symLinkTarget()
                       : info.isDir()   ? QStringLiteral("dir")
                                        : QStringLiteral("file %1").arg(info.size());
        // An unreadable file still gets its size and modification time, only without the hash.
        if (info.isFile() && !info.isSymLink()) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                desc += QLatin1Char(' ') +
                        QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
            // The modification time makes a rewrite with identical content count as a change.
            desc += QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
        }
        tree.insert(QDir(root).relativeFilePath(path), desc);
    }
    return tree;
}

QStringList changedEntries(const QMap<QString, QString>& before, const QMap<QString, QString>& after)
{
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.value(it.key()) != it.value())
            changed << it.key();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()))
            changed << it.key() + QStringLiteral(" (removed)");
    // Sorted so the result can be compared with an expected list written in sorted order.
    changed.sort();
    return changed;
}

// Sets environment variables for one test and puts the old values back.
class EnvScope {
public:
    void set(const char* name, const QByteArray& value)
    {
        // Each set() saves the earlier state; setting one name twice saves twice, and the reverse
        // restore in the destructor ends with the oldest value.
        m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
    ~EnvScope()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            // wasSet tells "unset" apart from "set to empty", so a variable that was absent is
            // removed again, not left empty.
            if (it->wasSet)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
    }

private:
    struct Saved {
        // Points to the caller's string, which must outlive the scope; the tests pass literals.
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

// Haupt wired to the real launcher, closer and autostart entry.
struct RealHaupt {
    explicit RealHaupt(const QString& programFolder)
        : haupt(HauptServices{QFile::encodeName(programFolder).toStdString(), boxes, closer, autostart,
                              launcher})
    {
    }
    // Load, apply, and the restart one second later, stepped by hand.
    void applyAndRestart()
    {
        haupt.Form_Load();
        haupt.ApplySettings();
        haupt.tmrKAL_Start_Timer();
    }
    FakeMessageBoxes boxes;
    LocalSocketMonitorCloser closer;
    XdgAutostartEntry autostart;
    LinuxProgramLauncher launcher;
    // Declared last, so boxes, closer, autostart and launcher are already constructed when haupt's
    // initializer is given them.
    Haupt haupt;
};

} // namespace

class TstSecurityKalIni : public QObject {
    Q_OBJECT

private slots:
    // The tests change the current folder; cleanup restores it so later tests and QTemporaryDir
    // removal are unaffected.
    void init() { m_cwd = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(m_cwd); }

    void monitorStartsOnlyFromProgramFolder_data();
    void monitorStartsOnlyFromProgramFolder();
    void writesOnlyProgramAndAutostartFolders_data();
    void writesOnlyProgramAndAutostartFolders();

private:
    QString m_cwd;
};

void TstSecurityKalIni::monitorStartsOnlyFromProgramFolder_data()
{
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<bool>("monitorInFolder");

    QTest::newRow("kal_con in the program folder starts, the one on PATH does not") << "prog" << true;
    // If the folder name reached a shell, the $() part would create a file named pwned, which the
    // test checks for afterwards.
    QTest::newRow("program folder with blanks, quotes and $()") << "mein \"USV\" $(touch pwned)" << true;
    QTest::newRow("no kal_con in the program folder: nothing starts, a message says so") << "prog" << false;
}

void TstSecurityKalIni::monitorStartsOnlyFromProgramFolder()
{
    QFETCH(QString, programFolder);
    QFETCH(bool, monitorInFolder);

    QTemporaryDir root, markers;
    EnvScope env;
    // HOME and the XDG folders point into the temporary root, so autostart and runtime files land
    // there.
    env.set("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    env.set("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("home/.config"))));
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("run"))));
    const QString onPath = root.filePath(QStringLiteral("onpath"));
    const QString cwd = root.filePath(QStringLiteral("cwd"));
    const QString folder = root.filePath(programFolder);
    for (const QString& d : {onPath, cwd, folder, root.filePath(QStringLiteral("run"))})
        QVERIFY(QDir().mkpath(d));
    // A runtime folder others may enter would not be used for the close channel.
    QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("run")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Decoys: a kal_con on PATH and one in the current folder.
    QVERIFY(writeFakeMonitor(onPath + QStringLiteral("/kal_con"), markers.path(), QStringLiteral("from-path")));
    QVERIFY(writeFakeMonitor(cwd + QStringLiteral("/kal_con"), markers.path(), QStringLiteral("from-cwd")));
    // Prepending onPath means any PATH lookup for kal_con finds the decoy first.
    env.set("PATH", QFile::encodeName(onPath) + ':' + qgetenv("PATH"));
    if (monitorInFolder)
        QVERIFY(writeFakeMonitor(folder + QStringLiteral("/kal_con"), markers.path(), QStringLiteral("from-folder")));
    QVERIFY(writeSettings(folder, 0));
    // The current folder holds the other decoy, so a relative lookup would start it.
    QVERIFY(QDir::setCurrent(cwd));

    RealHaupt h(folder);
    h.applyAndRestart();

    if (monitorInFolder) {
        const QString marker = markers.filePath(QStringLiteral("from-folder"));
        // The script runs asynchronously; waiting for a non-empty marker avoids reading it half
        // written.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 5000);
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // pwd -P resolves the working folder, so this shows the monitor ran inside the canonical
        // program folder and was invoked as ./kal_con, e.g. "/tmp/x/prog|./kal_con".
        QCOMPARE(QString::fromUtf8(f.readAll()), QDir(folder).canonicalPath() + QStringLiteral("|./kal_con"));
        QVERIFY(h.boxes.shown.empty());
    } else {
        QCOMPARE(int(h.boxes.shown.size()), 1);
        QVERIFY2(h.boxes.shown[0].text.contains(QStringLiteral("nicht gestartet")), qPrintable(h.boxes.shown[0].text));
    }
    // Gives a wrongly started decoy time to write its marker before its absence is checked.
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(markers.filePath(QStringLiteral("from-path"))));
    QVERIFY(!QFileInfo::exists(markers.filePath(QStringLiteral("from-cwd"))));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/pwned")));
}

void TstSecurityKalIni::writesOnlyProgramAndAutostartFolders_data()
{
    QTest::addColumn<int>("intAuto_Verk");
    QTest::addColumn<QStringList>("expectedChanges");

    const QString ini = QStringLiteral("prog/ZOZE.INI");
    QTest::newRow("with the autostart entry")
        << 1
        << QStringList{QStringLiteral("home/.config"), QStringLiteral("home/.config/autostart"),
                       QStringLiteral("home/.config/autostart/DODAra.desktop"), ini};
    QTest::newRow("without the autostart entry") << 0 << QStringList{ini};
}

void TstSecurityKalIni::writesOnlyProgramAndAutostartFolders()
{
    QFETCH(int, intAuto_Verk);
    QFETCH(QStringList, expectedChanges);

    QTemporaryDir root, markers;
    const QString folder = root.filePath(QStringLiteral("prog"));
    // Created before the first snapshot so that their existence is not reported as a change.
    for (const char* d : {"prog", "home", "run", "tmp", "cwd"})
        QVERIFY(QDir().mkpath(root.filePath(QLatin1String(d))));
    // A runtime folder others may enter would not be used for the close channel.
    QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("run")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EnvScope env;
    env.set("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    env.set("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("home/.config"))));
    env.set("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("home/.local/share"))));
    env.set("XDG_CACHE_HOME", QFile::encodeName(root.filePath(QStringLiteral("home/.cache"))));
    env.set("XDG_STATE_HOME", QFile::encodeName(root.filePath(QStringLiteral("home/.local/state"))));
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("run"))));
    // TMPDIR inside root makes any temporary file written by the code show up in the comparison.
    env.set("TMPDIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));
    QVERIFY(writeFakeMonitor(folder + QStringLiteral("/kal_con"), markers.path(), QStringLiteral("monitor")));
    QVERIFY(writeSettings(folder, int16_t(intAuto_Verk)));
    QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("cwd"))));
    // Let the modification times of a rewrite differ from these.
    QTest::qWait(20);

    const auto before = snapshot(root.path());
    {
        // The scope ends before the second snapshot, so anything written while Haupt and its
        // services are destroyed is counted too.
        RealHaupt h(folder);
        h.applyAndRestart();
        // The markers folder lies outside root, so the monitor's own marker never appears among
        // the changes.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(markers.filePath(QStringLiteral("monitor"))), 5000);
        QVERIFY(h.boxes.shown.empty());
    }
    const auto after = snapshot(root.path());
    // With autostart, home/.config and its autostart folder are new entries besides the desktop
    // file; the settings file counts because it is rewritten.
    QCOMPARE(changedEntries(before, after), expectedChanges);
}

QTEST_MAIN(TstSecurityKalIni)
#include "tst_security_kalini.moc"
