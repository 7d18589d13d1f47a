#include "appmetadata.h"
#include "autostartentry_xdg.h"
#include "haupt.h"
#include "messageboxes_qt.h"
#include "monitorchannel.h"
#include "programfolder.h"
#include "programlauncher_linux.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    kal::applyApplicationMetadata(app, "kal_ini");

    QtMessageBoxes boxes;
    LocalSocketMonitorCloser closer;
    XdgAutostartEntry autostart;
    LinuxProgramLauncher launcher;

    // The program folder holds ZOZE.INI and kal_con next to this program.
    Haupt haupt({kal::programFolder(), boxes, closer, autostart, launcher});
    haupt.Form_Load();
    return app.exec();
}
