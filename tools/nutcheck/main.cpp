// kal_nutcheck: tells whether upsd sees the state kal_con hands to Network UPS
// Tools, and names the likely cause when not. Run it once after the set-up,
// before the first power failure finds a permission slip.
#include "appmetadata.h"
#include "monitorchannel.h"
#include "nutcheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTextStream>

namespace {

// Help text. It goes to stdout with exit code 0 for -h, --hilfe or --help, and to stderr with exit
// code 2 for an invalid call. Codes 0, 1 and 3 come from judge.
const char kUsage[] =
    "Aufruf: kal_nutcheck [Optionen]\n"
    "\n"
    "Prüft, ob upsd (Network UPS Tools) den Zustand sieht, den kal_con laut NUT.INI in die\n"
    "Zustandsdatei schreibt, und nennt sonst die wahrscheinliche Ursache: kal_con läuft nicht,\n"
    "Rechte von Ordner oder Datei, Treiber nicht verbunden, upsd nicht erreichbar.\n"
    "\n"
    "--ini PFAD         NUT.INI (sonst die im Ordner dieses Programms)\n"
    "--server HOST      upsd auf HOST[:PORT] fragen (sonst localhost)\n"
    "--ups NAME         die USV dieses Namens aus ups.conf (sonst die mit port = Zustandsdatei)\n"
    "--benutzer NAME    Benutzer, unter dem der Treiber läuft (sonst nut)\n"
    "\n"
    "Beendigung: 0 in Ordnung, 1 Problem gefunden, 2 falscher Aufruf, 3 Weitergabe ausgeschaltet.\n";

// Runner for upsc that findSource uses. If upsc does not start within 5 s, it returns
// started=false, which findSource reports as NoUpsc. A run that takes over 15 s is killed and gets
// exit code -1 with its own error text, and a crash also gives -1.
nutcheck::UpscRun runUpsc(const QStringList& args)
{
    nutcheck::UpscRun r;
    QProcess p;
    p.start(QStringLiteral("upsc"), args);
    if (!p.waitForStarted(5000))
        return r;
    r.started = true;
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(2000);
        r.exitCode = -1;
        r.err = QStringLiteral("upsc antwortet nicht");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    kal::applyApplicationMetadata(app, "kal_nutcheck");
    QTextStream out(stdout);

    QCommandLineParser parser;
    const QCommandLineOption ini(QStringLiteral("ini"), QString(), QStringLiteral("PFAD"));
    const QCommandLineOption server(QStringLiteral("server"), QString(), QStringLiteral("HOST"),
                                    QStringLiteral("localhost"));
    const QCommandLineOption ups(QStringLiteral("ups"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption user(QStringLiteral("benutzer"), QString(), QStringLiteral("NAME"),
                                  QStringLiteral("nut"));
    const QCommandLineOption help(
        QStringList{QStringLiteral("h"), QStringLiteral("hilfe"), QStringLiteral("help")});
    parser.addOptions({ini, server, ups, user, help});
    // A positional argument of any kind makes the call invalid, just like an unknown option.
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        QTextStream(stderr) << QString::fromUtf8(kUsage);
        return 2;
    }
    if (parser.isSet(help)) {
        out << QString::fromUtf8(kUsage);
        return 0;
    }

    nutcheck::Facts f;
    // Without --ini, the file is NUT.INI in the folder of the executable, not the working
    // directory.
    f.iniPath = parser.isSet(ini)
                    ? parser.value(ini)
                    : QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kNutIniName);
    f.settings = readNutIni(f.iniPath);
    // The checks run only when NUT.INI turns forwarding on. Otherwise the facts keep their
    // defaults and judge returns exit code 3.
    if (f.settings.enabled()) {
        f.monitorRunning = monitorIsRunning();
        QFile file(f.settings.stateFile);
        f.fileExists = file.exists();
        // Only the first 4096 bytes are searched. If the file cannot be opened, fileStatus stays
        // empty.
        if (file.open(QIODevice::ReadOnly))
            f.fileStatus = nutcheck::statusInFile(file.read(4096));
        f.driverUser = parser.value(user);
        // When the driver user does not exist, driverUserExists stays false and accessProblem
        // stays empty. judge checks the user first, so the empty text is not taken as access
        // granted.
        if (const auto account = nutcheck::account(f.driverUser)) {
            f.driverUserExists = true;
            f.accessProblem = nutcheck::accessProblem(f.settings.stateFile, *account);
        }
        // server defaults to localhost. An empty ups makes findSource search all sources for the
        // one whose port is the state file.
        f.source =
            nutcheck::findSource(runUpsc, parser.value(server), f.settings.stateFile, parser.value(ups));
    }
    const nutcheck::Verdict v = nutcheck::judge(f);
    for (const QString& line : v.lines)
        out << line << '\n';
    return v.exitCode;
}
