/*
 * Checks the nutcheck functions without a real upsd. findSource gets a fake upsc that answers from
 * a map keyed by its joined command line. accessProblem runs against a real temporary tree whose
 * owners and modes are set as root. judge() gets a working Facts set changed by one named change
 * per row, and statusInFile gets raw file contents. Each test is data-driven: the _data slot adds
 * rows, and the paired slot fetches the columns by name.
 */
#include "nutcheck.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using nutcheck::Source;

// Lets Source::State serve as a QTest column type and as a QFETCH target; without it
// addColumn<Source::State> does not compile.
Q_DECLARE_METATYPE(Source::State)

class TestNutCheck : public QObject {
    Q_OBJECT
private slots:
    void findSource_data();
    void findSource();
    void accessForTheDriversUser_data();
    void accessForTheDriversUser();
    void verdict_data();
    void verdict();
    void statusInFile_data();
    void statusInFile();
};

namespace {

// The state file findSource looks for, and the stateFile of every verdict row except "off". The
// first findSource row serves it as "/run//kal-nut/./kal.dev" and still expects Seen, so the port
// must match this path in a different spelling.
const QString kFile = QStringLiteral("/run/kal-nut/kal.dev");

// Every fake stderr starts with an SSL notice line, so each row also checks that findSource finds
// the real error after an unrelated leading line.
nutcheck::UpscRun answer(int exitCode, const QString& out, const QString& err = {})
{
    nutcheck::UpscRun r;
    r.started = true;
    r.exitCode = exitCode;
    r.out = out;
    r.err = QStringLiteral("Init SSL without certificate database\n") + err;
    return r;
}

// upsc answers per command line ("-l localhost", "kal@localhost").
using Answers = QMap<QString, nutcheck::UpscRun>;

// A command line missing from the map gets exit 1 with "Error: Unknown UPS", so a row lists only
// the calls that matter. For example, {"-l", "localhost"} is looked up as "-l localhost". When not
// installed, the run is a default UpscRun with started false, which stands for a missing upsc.
nutcheck::Upsc fakeUpsc(const Answers& answers, bool installed = true)
{
    return [answers, installed](const QStringList& args) {
        if (!installed)
            return nutcheck::UpscRun{};
        return answers.value(args.join(QLatin1Char(' ')),
                             answer(1, QString(), QStringLiteral("Error: Unknown UPS\n")));
    };
}

// A successful upsc listing of one UPS. The mode defaults to dummy-loop, the mode the working
// verdict set-up also uses, so only the port and status vary between rows.
nutcheck::UpscRun served(const QString& port, const QString& status,
                         const QString& mode = QStringLiteral("dummy-loop"))
{
    return answer(0, QStringLiteral("device.type: ups\ndriver.name: dummy-ups\ndriver.parameter.mode: %1\n"
                                    "driver.parameter.port: %2\nups.status: %3\n")
                         .arg(mode, port, status));
}

// upsc's answer for a UPS whose driver is not running; several rows share it.
const nutcheck::UpscRun kNotConnected = answer(1, QString(), QStringLiteral("Error: Driver not connected\n"));

} // namespace

// An empty ups column makes findSource search the listing by port, while "kal" names the UPS
// directly. Name and status are what the returned Source must hold.
void TestNutCheck::findSource_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("ups");
    QTest::addColumn<Source::State>("state");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("guessed");

    const QString list = QStringLiteral("-l localhost");
    QTest::newRow("found by its port among other UPSes")
        << Answers{{list, answer(0, QStringLiteral("apc\nkal\n"))},
                   {QStringLiteral("apc@localhost"), served(QStringLiteral("auto"), QStringLiteral("OL"))},
                   {QStringLiteral("kal@localhost"),
                    served(QStringLiteral("/run//kal-nut/./kal.dev"), "OB LB")}}
        << true << "" << Source::State::Seen << "kal@localhost"
        << "OB LB" << false;
    QTest::newRow("upsc not installed") << Answers{} << false << "" << Source::State::NoUpsc << ""
                                        << "" << false;
    QTest::newRow("upsd not running")
        << Answers{{list,
                    answer(1, QString(), QStringLiteral("Error: Connection failure: Connection refused\n"))}}
        << true << "" << Source::State::NoServer << ""
        << "" << false;
    // No port matches the state file here. kal is the only UPS answering "Driver not connected",
    // so it is taken as the source and guessed is true, while apc's working driver rules it out.
    QTest::newRow("the only UPS without a driver is taken for the source")
        << Answers{{list, answer(0, QStringLiteral("apc\nkal\n"))},
                   {QStringLiteral("apc@localhost"), served(QStringLiteral("auto"), QStringLiteral("OL"))},
                   {QStringLiteral("kal@localhost"), kNotConnected}}
        << true << "" << Source::State::DriverNotConnected << "kal@localhost"
        << "" << true;
    // "Data stale" also makes a UPS count as silent; being the only one, it is guessed as well.
    QTest::newRow("stale data of the only silent UPS")
        << Answers{{list, answer(0, QStringLiteral("kal\n"))},
                   {QStringLiteral("kal@localhost"),
                    answer(1, QString(), QStringLiteral("Error: Data stale\n"))}}
        << true << "" << Source::State::DataStale << "kal@localhost"
        << "" << true;
    // Two silent candidates are ambiguous: no guess is made, so the result is NotFound with an
    // empty name.
    QTest::newRow("two UPSes without a driver: none is guessed")
        << Answers{{list, answer(0, QStringLiteral("a\nb\n"))},
                   {QStringLiteral("a@localhost"), kNotConnected},
                   {QStringLiteral("b@localhost"), kNotConnected}}
        << true << "" << Source::State::NotFound << ""
        << "" << false;
    QTest::newRow("no UPS reads this file")
        << Answers{{list, answer(0, QStringLiteral("apc\n"))},
                   {QStringLiteral("apc@localhost"), served(QStringLiteral("auto"), QStringLiteral("OL"))}}
        << true << "" << Source::State::NotFound << ""
        << "" << false;
    // There is no "-l localhost" entry here, so a named search must query kal@localhost directly
    // and accept it whatever port it reports.
    QTest::newRow("named UPS is served whatever its port")
        << Answers{{QStringLiteral("kal@localhost"),
                    served(QStringLiteral("/elsewhere"), QStringLiteral("OL"))}}
        << true << "kal" << Source::State::Seen << "kal@localhost"
        << "OL" << false;
    QTest::newRow("named UPS without its driver")
        << Answers{{QStringLiteral("kal@localhost"), kNotConnected}} << true << "kal"
        << Source::State::DriverNotConnected << "kal@localhost"
        << "" << false;
    // An empty map makes every call answer "Unknown UPS". For a named UPS the result still carries
    // the name kal@localhost, unlike a failed search by port.
    QTest::newRow("named UPS unknown to upsd")
        << Answers{} << true << "kal" << Source::State::NotFound << "kal@localhost"
        << "" << false;
}

// The server is "localhost" in every row, so the map keys always end in "@localhost" or "-l
// localhost".
void TestNutCheck::findSource()
{
    QFETCH(Answers, answers);
    QFETCH(bool, installed);
    QFETCH(QString, ups);
    QFETCH(Source::State, state);
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(bool, guessed);

    const Source s =
        nutcheck::findSource(fakeUpsc(answers, installed), QStringLiteral("localhost"), kFile, ups);
    QCOMPARE(int(s.state), int(state));
    QCOMPARE(s.name, name);
    QCOMPARE(s.status, status);
    QCOMPARE(s.guessed, guessed);
}

// folderInGroup gives both the folder and the file group 4444, one of the driver's groups, or else
// group 0. The problem column names which message is expected: none, the file, the folder, or the
// folder above it.
void TestNutCheck::accessForTheDriversUser_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("folderInGroup"); // the folder's group is one of the driver user's groups
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("parentMode");
    QTest::addColumn<QString>("problem"); // "", "folder", "file", "parent"

    // The driver is in group 4444, so 02750 gives it r-x on the folder and 0640 gives it read on
    // the file: no problem.
    QTest::newRow("folder 2750 of its group, file 0640: readable") << 02750 << true << 0640 << 0755 << "";
    QTest::newRow("folder 0700: the driver cannot enter") << 0700 << true << 0640 << 0755 << "folder";
    // The folder belongs to group 0 and its other bits are 0, so a driver outside group 0 cannot
    // enter it.
    QTest::newRow("folder 2750 of another group") << 02750 << false << 0640 << 0755 << "folder";
    QTest::newRow("file 0600: the driver cannot read it") << 02750 << true << 0600 << 0755 << "file";
    // The other bits alone (0755 and 0644) let a user in no matching group through.
    QTest::newRow("open to everybody: readable") << 0755 << false << 0644 << 0755 << "";
    // The parent is root's and 0700, so the first folder the driver cannot enter is the parent;
    // the message must name it and not kal-nut.
    QTest::newRow("a folder further up shuts it out") << 02750 << true << 0640 << 0700 << "parent";
}

void TestNutCheck::accessForTheDriversUser()
{
    QFETCH(int, folderMode);
    QFETCH(bool, folderInGroup);
    QFETCH(int, fileMode);
    QFETCH(int, parentMode);
    QFETCH(QString, problem);
    // chown to groups the test user is not in needs root, so the test is skipped rather than
    // failed for other users.
    if (::geteuid() != 0)
        QSKIP("handing folders to other groups needs root");

    // A made-up driver account that owns nothing here.
    nutcheck::Account driver{QStringLiteral("treiber"), 4242, {4343, 4444}};
    // The tree lives in a QTemporaryDir, so the changed owners and modes vanish with it at the end
    // of the test.
    QTemporaryDir tmp;
    const QString parent = tmp.filePath(QStringLiteral("run"));
    const QString folder = parent + QStringLiteral("/kal-nut");
    const QString file = folder + QStringLiteral("/kal.dev");
    QVERIFY(QDir().mkpath(folder));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // Every node gets owner root (uid 0), so the driver's uid 4242 never matches an owner and only
    // the group and other bits decide.
    auto set = [](const QString& path, int mode, gid_t group) {
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 0, group), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    };
    set(tmp.path(), 0755, 0);
    set(parent, parentMode, 0);
    set(folder, folderMode, folderInGroup ? 4444 : 0);
    set(file, fileMode, folderInGroup ? 4444 : 0);

    const QString text = nutcheck::accessProblem(file, driver);
    // File messages are compared in full: the group is expected as the number 4444 or as the name
    // root. Folder messages vary in mode and owner, so only their start and end are checked.
    if (problem.isEmpty())
        QCOMPARE(text, QString());
    else if (problem == QLatin1String("file"))
        QCOMPARE(text, QStringLiteral(
                           "Die Datei %1 (Rechte 0600, root:%2) ist für den Benutzer treiber nicht lesbar.")
                           .arg(file, folderInGroup ? QStringLiteral("4444") : QStringLiteral("root")));
    else
        QVERIFY2(text.startsWith(QStringLiteral("Der Ordner %1 (Rechte ")
                                     .arg(problem == QLatin1String("parent") ? parent : folder)) &&
                     text.endsWith(QStringLiteral("lässt den Benutzer treiber nicht hinein.")),
                 qPrintable(text));
}

// Each row names one change to the working facts in verdict(), the expected exit code (0 fine, 1
// problem, 3 bridge off), and a part of the last line.
void TestNutCheck::verdict_data()
{
    QTest::addColumn<QString>("change"); // what differs from a working set-up
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastLine"); // a part of it

    QTest::newRow("working set-up")
        << "" << 0 << "In Ordnung: upsd sieht den Zustand dieses Rechners als kal@localhost.";
    // An empty stateFile means the bridge is off, which gives exit code 3 rather than 1.
    QTest::newRow("bridge off") << "off" << 3 << "Die Weitergabe an Network UPS Tools ist aus";
    QTest::newRow("NUT.INI with a bad value") << "ini-error" << 1 << "LeadSeconds muss";
    QTest::newRow("driver reads the file once only") << "mode" << 1 << "mode = dummy-loop setzen";
    QTest::newRow("served state differs from the file")
        << "differs" << 1 << "upsd meldet „OL“, die Datei sagt „OB“";
    // upsd still serves the state, but kal_con is not running, so nobody keeps the file current.
    QTest::newRow("served, but nobody vouches for it")
        << "no-monitor-but-file" << 1 << "niemand steht mehr dafür ein";
    QTest::newRow("no file, no kal_con")
        << "no-monitor" << 1 << "Wahrscheinliche Ursache: kal_con läuft nicht.";
    QTest::newRow("no file although kal_con runs")
        << "no-file" << 1 << "hat die Datei aber nicht geschrieben";
    QTest::newRow("folder shut to the driver")
        << "access" << 1
        << "Der Ordner /run/kal-nut (Rechte 0700, ich:ich) lässt den Benutzer nut "
           "nicht hinein. Der Ordner braucht die Gruppe nut und die Rechte 2750";
    QTest::newRow("no such driver user") << "no-user" << 1 << "den Benutzer nut gibt es nicht";
    QTest::newRow("driver gone although all is readable")
        << "driver" << 1 << "sudo systemctl restart nut-driver@kal";
    QTest::newRow("stale data") << "stale" << 1 << "der Treiber antwortet nicht mehr";
    QTest::newRow("no UPS with this port") << "not-found" << 1 << "port = /run/kal-nut/kal.dev anlegen";
    QTest::newRow("named UPS unknown to upsd")
        << "unknown-name" << 1
        << "in ups.conf gibt es keinen Abschnitt [nix]; alle Namen zeigt upsc -l "
           "localhost.";
    // The source is still Seen, yet an access problem is set; the verdict must warn about the
    // driver's next read instead of reporting success.
    QTest::newRow("still served, but the driver's next read will fail")
        << "access-while-served" << 1
        << "upsd sieht die Quelle noch, doch beim nächsten Lesen scheitert der Treiber: Die Datei";
    QTest::newRow("upsc missing") << "no-upsc" << 1 << "das Paket nut-client installieren";
    QTest::newRow("upsd not answering") << "no-server" << 1 << "läuft nut-server?";
}

void TestNutCheck::verdict()
{
    QFETCH(QString, change);
    QFETCH(int, exitCode);
    QFETCH(QString, lastLine);

    // The baseline: kal_con runs, the file and upsd both say "OB", the mode is dummy-loop, and the
    // driver user exists. With no change, judge() returns 0.
    nutcheck::Facts f;
    f.iniPath = QStringLiteral("/opt/rudu/kal/NUT.INI");
    f.settings.stateFile = kFile;
    f.monitorRunning = true;
    f.fileExists = true;
    f.fileStatus = QStringLiteral("OB");
    f.driverUser = QStringLiteral("nut");
    f.driverUserExists = true;
    f.source.state = Source::State::Seen;
    f.source.name = QStringLiteral("kal@localhost");
    f.source.status = QStringLiteral("OB");
    f.source.mode = QStringLiteral("dummy-loop");
    // A source upsd does not serve has no ups.status, so silent() clears the status along with
    // setting the state.
    auto silent = [&f](Source::State s) {
        f.source.state = s;
        f.source.status.clear();
    };

    if (change == QLatin1String("off"))
        f.settings.stateFile.clear();
    else if (change == QLatin1String("ini-error"))
        f.settings.error = QStringLiteral("/opt/rudu/kal/NUT.INI, Abschnitt [Bridge]: LeadSeconds muss …");
    else if (change == QLatin1String("mode"))
        f.source.mode = QStringLiteral("dummy-once");
    else if (change == QLatin1String("differs"))
        f.source.status = QStringLiteral("OL");
    else if (change == QLatin1String("no-monitor-but-file"))
        f.monitorRunning = false;
    else if (change == QLatin1String("no-monitor")) {
        // Neither kal_con nor the file is there, and the driver has nothing to read.
        f.monitorRunning = f.fileExists = false;
        silent(Source::State::DriverNotConnected);
    } else if (change == QLatin1String("no-file")) {
        f.fileExists = false;
        silent(Source::State::DriverNotConnected);
    } else if (change == QLatin1String("access")) {
        f.accessProblem =
            QStringLiteral("Der Ordner /run/kal-nut (Rechte 0700, ich:ich) lässt den Benutzer nut nicht "
                           "hinein.");
        silent(Source::State::DriverNotConnected);
    } else if (change == QLatin1String("no-user")) {
        f.driverUserExists = false;
        silent(Source::State::DriverNotConnected);
    } else if (change == QLatin1String("driver"))
        silent(Source::State::DriverNotConnected);
    else if (change == QLatin1String("stale"))
        silent(Source::State::DataStale);
    else if (change == QLatin1String("not-found")) {
        // NotFound from a search by port has no name, the same as findSource returns.
        silent(Source::State::NotFound);
        f.source.name.clear();
    } else if (change == QLatin1String("unknown-name")) {
        silent(Source::State::NotFound);
        // A named UPS keeps its name even when NotFound, so judge() can name the missing ups.conf
        // section [nix].
        f.source.name = QStringLiteral("nix@localhost");
    } else if (change == QLatin1String("access-while-served")) {
        f.accessProblem = QStringLiteral("Die Datei /run/kal-nut/kal.dev (Rechte 0600, ich:nut) ist für den "
                                         "Benutzer nut nicht lesbar.");
    } else if (change == QLatin1String("no-upsc"))
        silent(Source::State::NoUpsc);
    else if (change == QLatin1String("no-server"))
        silent(Source::State::NoServer);

    const nutcheck::Verdict v = nutcheck::judge(f);
    QCOMPARE(v.exitCode, exitCode);
    // On failure every line is printed, not only the last one.
    QVERIFY2(v.lines.constLast().contains(lastLine), qPrintable(v.lines.join(QLatin1Char('\n'))));
    // Every row expects the ini path as the first line, whatever the verdict.
    QCOMPARE(v.lines.constFirst(), QStringLiteral("NUT.INI:         /opt/rudu/kal/NUT.INI"));
}

// statusInFile takes the value of the ups.status key with blanks trimmed around the key and the
// value. A file without that key, or an empty one, gives an empty string.
void TestNutCheck::statusInFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("status");

    QTest::newRow("as kal_con writes it") << QByteArray("ups.status: FSD OB LB\n") << "FSD OB LB";
    QTest::newRow("among other keys, blanks around")
        << QByteArray("ups.mfr: x\n  ups.status:   OL  \n") << "OL";
    QTest::newRow("no status line") << QByteArray("ups.mfr: x\n") << "";
    QTest::newRow("empty file") << QByteArray() << "";
}

void TestNutCheck::statusInFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, status);
    QCOMPARE(nutcheck::statusInFile(content), status);
}

QTEST_GUILESS_MAIN(TestNutCheck)
#include "tst_nutcheck.moc"
