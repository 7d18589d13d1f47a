/*
 * Tests the XDG autostart entry writer: where its default folder lies, the exact bytes of the
 * .desktop file it writes, how a target path is quoted into the Exec line, and that create()
 * refuses bad names, bad targets and unwritable folders. initTestCase points XDG_CONFIG_HOME into
 * a temporary home before any case runs, so the default-folder case never touches the real
 * configuration. One case hands the written file to gio launch, so a real Desktop Entry reader
 * checks the quoting. Every other case gives the entry its own folder inside a fresh
 * QTemporaryDir.
 */
#include "autostartentry_xdg.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class TestAutostart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void defaultFolderIsTheXdgAutostartFolder();
    void entryContent();
    void execQuoting_data();
    void execQuoting();
    void desktopLauncherRunsTheTarget_data();
    void desktopLauncherRunsTheTarget();
    void replacesAnExistingEntryAtomically();
    void refusesWhatCannotBeAnEntry_data();
    void refusesWhatCannotBeAnEntry();
    void folderThatCannotBeWritten_data();
    void folderThatCannotBeWritten();

private:
    // Temporary home that XDG_CONFIG_HOME points into for the whole run; QTemporaryDir deletes it
    // when the test object is destroyed.
    QTemporaryDir m_home;
    QByteArray readAll(const QString& path);
};

// Returns an empty array when the file cannot be opened, so a missing entry shows up as a failed
// comparison instead of an error.
QByteArray TestAutostart::readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestAutostart::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Must be set before any default-constructed XdgAutostartEntry exists, because the next case
    // expects the default folder to be config/autostart under this home; the config folder itself
    // is not created here.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
}

void TestAutostart::defaultFolderIsTheXdgAutostartFolder()
{
    XdgAutostartEntry entry;
    const QString expected = m_home.filePath(QStringLiteral("config/autostart"));
    QCOMPARE(entry.folderPath(), expected);
    QCOMPARE(entry.folderName(), QStringLiteral("autostart"));
    // Neither config nor autostart exists yet, so create() has to make the missing folders itself
    // for the check two lines below to pass.
    QVERIFY(!QFileInfo::exists(expected));
    QVERIFY(entry.create(QStringLiteral("DODAra"), "/opt/rudu/kal_con"));
    QVERIFY(QFileInfo::exists(expected + QStringLiteral("/DODAra.desktop")));
}

void TestAutostart::entryContent()
{
    QTemporaryDir dir;
    XdgAutostartEntry entry(dir.filePath(QStringLiteral("autostart")));
    QVERIFY(entry.create(QStringLiteral("DODAra"), "/opt/Programme mit Leerzeichen/kal_con"));
    // Compared byte for byte, so the key order, the newline after every line including the last,
    // and the quotes around a path with blanks are all fixed by this test.
    const QByteArray expected = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=DODAra\n"
                                "Comment=Shutdown-Software f\xc3\xbcr DC-USV\n"
                                "Exec=\"/opt/Programme mit Leerzeichen/kal_con\"\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    QCOMPARE(readAll(dir.filePath(QStringLiteral("autostart/DODAra.desktop"))), expected);
}

// Expected values are the Exec text exactly as it stands in the file; each escape inside quotes
// appears with two backslashes because the reader first turns "\\" into "\" and then applies the
// Exec quoting, so a double quote becomes \\" and a backslash becomes four backslashes.
void TestAutostart::execQuoting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain path stays unquoted") << "/opt/rudu/kal_con"
                                               << "/opt/rudu/kal_con";
    QTest::newRow("umlauts need no quotes") << "/opt/Überwachung/kal_con"
                                            << "/opt/Überwachung/kal_con";
    QTest::newRow("blank is quoted") << "/opt/a b/kal_con"
                                     << "\"/opt/a b/kal_con\"";
    QTest::newRow("single quote is quoted, not escaped") << "/opt/it's/kal_con"
                                                         << "\"/opt/it's/kal_con\"";
    QTest::newRow("double quote is escaped") << "/opt/a\"b/kal_con"
                                             << "\"/opt/a\\\\\"b/kal_con\"";
    QTest::newRow("dollar is escaped") << "/opt/$HOME/kal_con"
                                       << "\"/opt/\\\\$HOME/kal_con\"";
    QTest::newRow("backtick is escaped") << "/opt/`id`/kal_con"
                                         << "\"/opt/\\\\`id\\\\`/kal_con\"";
    QTest::newRow("backslash takes four") << "/opt/a\\b/kal_con"
                                          << "\"/opt/a\\\\\\\\b/kal_con\"";
    // GLib looks for the first word before "%%" becomes "%": a fixed program runs the path.
    QTest::newRow("percent: doubled, run through /bin/sh")
        << "/opt/100%/kal_con"
        << R"(/bin/sh -c "exec \\"\\$0\\"" /opt/100%%/kal_con)";
    // A blank and a percent together: the path is quoted as one word and % is doubled, so "/opt/a
    // b%f/kal_con" is written as "/opt/a b%%f/kal_con"; the reader turns %% back into % instead of
    // expanding %f as a field code.
    QTest::newRow("percent field code inside quotes")
        << "/opt/a b%f/kal_con"
        << R"(/bin/sh -c "exec \\"\\$0\\"" "/opt/a b%%f/kal_con")";
    // These characters are reserved in Exec, so the path must be quoted, but they need no
    // backslash.
    QTest::newRow("semicolon and ampersand are quoted") << "/opt/a;b&c/kal_con"
                                                        << "\"/opt/a;b&c/kal_con\"";
    QTest::newRow("tilde and hash are quoted") << "/opt/~a#b/kal_con"
                                               << "\"/opt/~a#b/kal_con\"";
}

void TestAutostart::execQuoting()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    // execValue is static and writes nothing, so the quoting is checked here without any file.
    QCOMPARE(XdgAutostartEntry::execValue(path), exec);
}

// Each folder name puts troublesome characters into the path that gio has to run, so quoting
// errors surface as a wrong program or extra arguments.
void TestAutostart::desktopLauncherRunsTheTarget_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::newRow("blank") << "Programm Ordner";
    QTest::newRow("percent") << "USV 100%";
    QTest::newRow("percent, field codes and quotes") << "a%f b%%c \"%u\" $x";
    QTest::newRow("dollar and quotes") << "a$b'c\"d";
    QTest::newRow("backslash and backtick") << "a\\b`c";
    QTest::newRow("umlaut and semicolon") << "Über;wachung";
}

void TestAutostart::desktopLauncherRunsTheTarget()
{
    // A real Desktop Entry reader proves the quoting, not our own parser.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    // A missing gio skips the case instead of failing it, since only a real reader proves the
    // quoting.
    if (gio.isEmpty())
        QSKIP("gio (libglib2.0-bin) is not installed");
    QFETCH(QString, folderName);

    QTemporaryDir dir;
    const QString folder = dir.filePath(folderName);
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/kal_con");
    const QString marker = dir.filePath(QStringLiteral("marker"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script writes its own $0 and its argument count into the marker, so a correct launch
        // yields the exact target path and 0: no field code turned into an argument and no word
        // was split.
        f.write("#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > '" + QFile::encodeName(marker) + "'\n");
        f.close();
        // gio has to execute the file, so the owner needs the execute bit.
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    XdgAutostartEntry entry(dir.filePath(QStringLiteral("autostart")));
    QVERIFY(entry.create(QStringLiteral("DODAra"), QFile::encodeName(target).toStdString()));

    QProcess launch;
    launch.start(gio, {QStringLiteral("launch"), dir.filePath(QStringLiteral("autostart/DODAra.desktop"))});
    QVERIFY(launch.waitForFinished(20000));
    QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
    // Polled for up to 10 s, since the launched program can still be writing the marker after gio
    // has exited.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 10000);
    // For the "blank" row the marker must read "<dir>/Programm Ordner/kal_con", a newline, "0" and
    // a newline.
    QCOMPARE(QString::fromUtf8(readAll(marker)), target + QStringLiteral("\n0\n"));
}

void TestAutostart::replacesAnExistingEntryAtomically()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("autostart"));
    QVERIFY(QDir().mkpath(folder));
    {
        QFile old(folder + QStringLiteral("/DODAra.desktop"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 12000 bytes of old content, far more than a new entry holds, so a write that did not
        // replace the whole file would leave an OLD-CONTENT tail for the check below to find.
        old.write(QByteArray("OLD-CONTENT ").repeated(1000));
    }
    XdgAutostartEntry entry(folder);
    QVERIFY(entry.create(QStringLiteral("DODAra"), "/opt/rudu/kal_con"));
    const QByteArray text = readAll(folder + QStringLiteral("/DODAra.desktop"));
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nExec=/opt/rudu/kal_con\n"));
    QVERIFY(!text.contains("OLD-CONTENT"));
    // QDir::Hidden is included so that a dot-prefixed temporary left behind by the replacement
    // would also show up; only the entry itself may remain.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("DODAra.desktop")});
}

// Each row breaks exactly one rule: a name that is empty, leaves the folder, hides the file or
// splits a line, or a target that is relative, empty, splits the key=value line, holds a tab or is
// not valid UTF-8.
void TestAutostart::refusesWhatCannotBeAnEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("empty name") << "" << QByteArray("/opt/rudu/kal_con");
    QTest::newRow("name with a slash") << "../DODAra" << QByteArray("/opt/rudu/kal_con");
    QTest::newRow("hidden name") << ".DODAra" << QByteArray("/opt/rudu/kal_con");
    QTest::newRow("name with a line break") << "DOD\nAra" << QByteArray("/opt/rudu/kal_con");
    QTest::newRow("relative target") << "DODAra" << QByteArray("kal_con");
    QTest::newRow("empty target") << "DODAra" << QByteArray("");
    QTest::newRow("target with a line break") << "DODAra" << QByteArray("/opt/rudu\n[Desktop Entry]/kal_con");
    QTest::newRow("target with a tab") << "DODAra" << QByteArray("/opt/ru\tdu/kal_con");
    QTest::newRow("target whose folder name is not UTF-8")
        << "DODAra" << QByteArray("/opt/kal\xff\xfe/kal_con");
}

void TestAutostart::refusesWhatCannotBeAnEntry()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, target);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("autostart"));
    XdgAutostartEntry entry(folder);
    QVERIFY(!entry.create(name, target.toStdString()));
    // Nothing may be written for a refused entry; the list is also empty when create() never made
    // the folder.
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Guards the "../DODAra" row: the name must not have put a file next to the folder.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("DODAra.desktop"))));
}

void TestAutostart::folderThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file where the folder should be") << "file";
    QTest::newRow("entry name taken by a folder") << "entryfolder";
    QTest::newRow("read-only folder") << "readonly";
}

// Each row makes the entry file impossible to write in a different way; create() must return false
// in every one.
void TestAutostart::folderThatCannotBeWritten()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("autostart"));
    if (kind == QLatin1String("file")) {
        QFile f(folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("entryfolder")) {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/DODAra.desktop")));
    } else {
        // root ignores the permission bits, so the read-only row cannot fail for it and is
        // skipped.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    XdgAutostartEntry entry(folder);
    QVERIFY(!entry.create(QStringLiteral("DODAra"), "/opt/rudu/kal_con"));
    // Write permission is given back so that the temporary directory can be removed together with
    // its contents.
    if (kind == QLatin1String("readonly"))
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Runs with a QCoreApplication and no GUI; the event loop is still available for QProcess and the
// QTRY waits.
QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
