#include "secondaryforms.h"

#include "drivelist.h"
#include "expert.h"
#include "programselectionform.h"

#include <QDir>
#include <QPushButton>

namespace {
SelectionEnvironment systemEnvironment()
{
    // Haupt made the program folder the current folder when it started.
    return {QDir::currentPath(), &kal::mountedDrives};
}

QWidget* openSelection(ProgramSelectionForm::Kind kind, SettingsRecord& vars, QWidget* haupt,
                       const QCheckBox* hauptChkNetz)
{
    if (haupt)
        haupt->setEnabled(false);
    auto* form = new ProgramSelectionForm(kind, vars, haupt, hauptChkNetz, systemEnvironment());
    form->load();
    return form;
}
} // namespace

QWidget* openExpert(SettingsRecord& vars, QWidget* haupt)
{
    if (haupt)
        haupt->setEnabled(false);
    auto* form = new Expert(vars, haupt);
    form->load();
    form->show();
    return form;
}

QWidget* openNetzDatei(SettingsRecord& vars, QWidget* haupt)
{
    return openSelection(ProgramSelectionForm::Kind::Netz, vars, haupt, nullptr);
}

QWidget* openBattDatei(SettingsRecord& vars, QWidget* haupt, const QCheckBox* hauptChkNetz)
{
    return openSelection(ProgramSelectionForm::Kind::Batt, vars, haupt, hauptChkNetz);
}
