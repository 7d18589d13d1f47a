#include "appmetadata.h"
#include "beeper_qt.h"
#include "closechannelnotice.h"
#include "eventlog_journal.h"
#include "form1.h"
#include "messageboxes_qt.h"
#include "monitorchannel.h"
#include "monitorevents.h"
#include "nutbridge.h"
#include "nutsettings.h"
#include "programcommandlines.h"
#include "programfolder.h"
#include "programlauncher_linux.h"
#include "serialport_linux.h"
#include "statefile_linux.h"
#include "systemshutdown_logind.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QDebug>

#include <memory>

int main(int argc, char* argv[])
{
    const kal::CommandLineRules commandLine = kal::monitorCommandLine();
    if (const auto rc = kal::answerHelpOrVersion(commandLine, argc, argv))
        return *rc;
    QApplication app(argc, argv);
    kal::applyApplicationMetadata(app, kMonitorAppTitle);
    const kal::CommandLine call = kal::readCommandLine(commandLine);
    // A hidden monitor has no window, and closing a message box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Declared first, so it outlives everything that records.
    JournalEventLog journal("kal_con");
    if (!call.err.isEmpty())
        monitorevents::unknownOptions(journal, call.err.trimmed());

    LinuxSerialPort serialPort;
    QtMessageBoxes messageBoxes;
    QtBeeper beeper;
    LinuxProgramLauncher programLauncher;
    LogindShutdown systemShutdown;

    Form1 form(Form1::Platform{serialPort, messageBoxes, beeper, programLauncher, systemShutdown,
                               kal::programFolder(), &journal});
    // exit() rather than quit(): it also ends the loop of a box that is open
    // while the main loop has not started yet (a box of Form_Load).
    QObject::connect(&form, &Form1::unloaded, &app, [] { QCoreApplication::exit(0); });

    // Problems of the NUT bridge, beside the monitor's own work: on stderr, in
    // the journal and in a box that follows once the current tick has
    // finished, so it never holds up the countdown.
    auto reportNutProblem = [&form, &journal](const QString& text) {
        qWarning().noquote() << text;
        monitorevents::nutBridgeProblem(journal, text);
        QMetaObject::invokeMethod(
            &form,
            [&form, text] { form.TopMsgBox(text, QStringLiteral("RUDUzezava"), MessageBoxes::OkOnly); },
            Qt::QueuedConnection);
    };

    // Network UPS Tools follows the monitor when NUT.INI names a state file.
    const NutBridgeSettings nut =
        readNutIni(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kNutIniName));
    if (!nut.error.isEmpty())
        reportNutProblem(nut.error);
    std::unique_ptr<LinuxStateFile> stateFile;
    std::unique_ptr<NutBridge> bridge;
    if (nut.enabled()) {
        stateFile = std::make_unique<LinuxStateFile>(nut.stateFile);
        bridge = std::make_unique<NutBridge>(*stateFile, nut.leadSeconds);
        QObject::connect(&form, &Form1::stateChanged, bridge.get(), &NutBridge::update);
        QObject::connect(&form, &Form1::unloaded, bridge.get(), &NutBridge::finish);
        QObject::connect(bridge.get(), &NutBridge::problem, &form, reportNutProblem);
    }

    // The configuration program's close request and the session's termination
    // signals close the form exactly like its window's close button. Only the
    // close request is followed by a new monitor, which takes the state file over.
    MonitorCloseServer closeServer;
    QObject::connect(&closeServer, &MonitorCloseServer::closeRequested, &form,
                     [&journal] { monitorevents::closeRequested(journal); });
    if (bridge)
        QObject::connect(&closeServer, &MonitorCloseServer::closeRequested, bridge.get(),
                         &NutBridge::keepForRestart);
    QObject::connect(&closeServer, &MonitorCloseServer::closeRequested, &form, &QWidget::close);
    // Queued, so the box waits for an event loop instead of opening inside listen().
    CloseChannelNotice channelNotice(messageBoxes, journal, &form);
    QObject::connect(&closeServer, &MonitorCloseServer::unavailable, &channelNotice,
                     &CloseChannelNotice::report, Qt::QueuedConnection);
    closeServer.listen();
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &form,
                     [&journal] { monitorevents::signalReceived(journal); });
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &form, &QWidget::close);
    termination.install();

    form.Form_Load();
    // A close request or signal while a box of Form_Load was open has ended the program.
    if (form.isUnloaded())
        return 0;
    if (form.showsWindow())
        call.isSet(QString::fromLatin1(kal::kMinimizedOption)) ? form.showMinimized() : form.show();

    const int rc = app.exec();
    // However the loop ended, the port is closed; the lines keep their levels.
    form.close();
    return rc;
}
