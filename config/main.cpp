/*
 * Entry point of kal_ini. It answers help and version before any QApplication exists, lets the
 * command line end the program, then builds the concrete message boxes, monitor closer, autostart
 * entry, launcher and journal, hands them to Haupt and runs the event loop.
 */
#include "appmetadata.h"
#include "autostartentry_xdg.h"
#include "eventlog_journal.h"
#include "haupt.h"
#include "messageboxes_qt.h"
#include "monitorchannel.h"
#include "programcommandlines.h"
#include "programfolder.h"
#include "programlauncher_linux.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    const kal::CommandLineRules commandLine = kal::configCommandLine();
    if (const auto rc = kal::answerHelpOrVersion(commandLine, argc, argv))
        return *rc;
    QApplication app(argc, argv);
    kal::applyApplicationMetadata(app, "kal_ini");
    // A command line that asks to end returns its exit code without showing the form.
    if (const kal::CommandLine call = kal::readCommandLine(commandLine); call.endNow)
        return call.exitCode;

    // Declared before haupt so they are destroyed after it; HauptServices only holds references to
    // them.
    QtMessageBoxes boxes;
    LocalSocketMonitorCloser closer;
    XdgAutostartEntry autostart;
    LinuxProgramLauncher launcher;
    JournalEventLog journal("kal_ini");

    // The program folder holds ZOZE.INI and kal_con next to this program.
    Haupt haupt({kal::programFolder(), boxes, closer, autostart, launcher, {}, &journal});
    haupt.Form_Load();
    return app.exec();
}
