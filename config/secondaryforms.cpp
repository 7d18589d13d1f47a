#include "secondaryforms.h"

#include "drivelist.h"
#include "expert.h"
#include "folderlists.h"
#include "programselectionform.h"

#include <QDir>

#include <utility>

namespace {
SelectionEnvironment systemEnvironment(MessageBoxes& boxes)
{
    // Haupt made the program folder the current folder when it started. A
    // folder name that is not UTF-8 cannot be shown as text: start at home then.
    const QString current = QDir::currentPath();
    return {kal::isReadableFolder(current) ? current : QDir::homePath(), &kal::mountedDrives, &boxes};
}

// Haupt stays disabled until the form closes; the form enables it again.
template <typename Form, typename... Args> QWidget* openForm(QWidget* haupt, Args&&... args)
{
    if (haupt)
        haupt->setEnabled(false);
    auto* form = new Form(std::forward<Args>(args)...);
    form->load();
    // A selection form already showed itself in load(); then this does nothing.
    form->show();
    return form;
}
} // namespace

QWidget* openExpert(SettingsRecord& vars, QWidget* haupt)
{
    return openForm<Expert>(haupt, vars, haupt);
}

QWidget* openNetzDatei(SettingsRecord& vars, QWidget* haupt, MessageBoxes& boxes)
{
    return openForm<ProgramSelectionForm>(haupt, ProgramSelectionForm::Kind::Netz, vars, haupt, nullptr,
                                          systemEnvironment(boxes));
}

QWidget* openBattDatei(SettingsRecord& vars, QWidget* haupt, const QCheckBox* hauptChkNetz,
                       MessageBoxes& boxes)
{
    return openForm<ProgramSelectionForm>(haupt, ProgramSelectionForm::Kind::Batt, vars, haupt, hauptChkNetz,
                                          systemEnvironment(boxes));
}
