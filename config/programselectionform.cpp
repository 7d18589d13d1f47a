/*
 * Lets the user pick the program the monitor runs on mains failure or on low capacity, and its
 * delay, with one class configured by a Binding of member pointers. The constructor builds every
 * control, locks the selection controls, fills the drive list and points the lists at the current
 * folder before any signal is connected. load() then copies Haupt's values in, runs the switch
 * rule and restores the lists, which cascades through the drive, folder and path rules. The delay
 * is clamped to 0–300 on each edit and to the main delay minus 5 on leaving the box; accept()
 * checks the choice, writes it back through the bindings and closes.
 */
#include "programselectionform.h"

#include "buttonkeys.h"
#include "drivelist.h"
#include "flagcheckbox.h"
#include "folderlists.h"
#include "linetext.h"
#include "messageboxes.h"
#include "numberinput.h"
#include "windows1252.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

// Captions, object names and member pointers, so the same code reads and writes either the Netz or
// the Batt fields of SettingsRecord.
struct ProgramSelectionForm::Binding {
    QString formName;
    QString switchName;
    QString switchCaption;
    QString delayName;
    QString labelCaption;
    std::string SettingsRecord::*path;
    std::string SettingsRecord::*file;
    int16_t SettingsRecord::*datei;
    int16_t SettingsRecord::*startPrg;
    int16_t SettingsRecord::*mainDelay;
};

namespace {
constexpr int16_t kMaxDelay = 300;
// The program must start at least this long before the shutdown.
constexpr int kDelayMargin = 5;

// Why a folder or file name cannot go into its 126-byte record, or empty.
QString storageProblem(const QString& folder, const QString& file)
{
    // The folder is checked before the file. utf8ToCp1252 returns nothing for a character without
    // a Windows-1252 byte, and the limit counts bytes after conversion, so "ä" counts as one.
    const QString limit = QString::number(settingsfile::kMaxStringBytes);
    const auto folderBytes = kal::utf8ToCp1252(folder.toStdString());
    if (!folderBytes)
        return QStringLiteral("Pfad enthält Zeichen, die nicht gespeichert werden können");
    if (folderBytes->size() > std::size_t(settingsfile::kMaxStringBytes))
        return QStringLiteral("Pfad zu lang (höchstens %1 Zeichen) – bitte anderen Ordner wählen").arg(limit);
    const auto fileBytes = kal::utf8ToCp1252(file.toStdString());
    if (!fileBytes)
        return QStringLiteral("Dateiname enthält Zeichen, die nicht gespeichert werden können");
    if (fileBytes->size() > std::size_t(settingsfile::kMaxStringBytes))
        return QStringLiteral("Dateiname zu lang (höchstens %1 Zeichen) – bitte andere Datei wählen")
            .arg(limit);
    return {};
}
} // namespace

// Built once as function statics, so the reference kept in m_binding stays valid for the program's
// lifetime; any kind other than Batt gets netz.
const ProgramSelectionForm::Binding& ProgramSelectionForm::bindingFor(Kind kind)
{
    static const Binding netz{
        QStringLiteral("Netz_Datei"),
        QStringLiteral("chkNetz_datei"),
        QStringLiteral("Bei Netzausfall Datei ausführen"),
        QStringLiteral("txtStart_Netz_Prg"),
        QStringLiteral("Verzögerungszeit nach Netzausfall (0 - "),
        &SettingsRecord::strNetz_Path,
        &SettingsRecord::strNetz_File,
        &SettingsRecord::intNetz_Datei,
        &SettingsRecord::intStart_Netz_Prg,
        &SettingsRecord::intNetz_verz,
    };
    static const Binding batt{
        QStringLiteral("Batt_Datei"),
        QStringLiteral("chkBatt_datei"),
        QStringLiteral("Bei \"Geringer Restkapazität\"  Datei ausführen"),
        QStringLiteral("txtStart_Batt_Prg"),
        QStringLiteral("Verzögerungszeit nach Signal \"Geringe Restkapazität\" (0 - "),
        &SettingsRecord::strBatt_Path,
        &SettingsRecord::strBatt_File,
        &SettingsRecord::intBatt_Datei,
        &SettingsRecord::intStart_Batt_Prg,
        &SettingsRecord::intBatt_verz,
    };
    return kind == Kind::Batt ? batt : netz;
}

ProgramSelectionForm::ProgramSelectionForm(Kind kind, SettingsRecord& vars, QWidget* haupt,
                                           const QCheckBox* hauptChkNetz, SelectionEnvironment environment)
    : HauptForm(vars, haupt), m_binding(bindingFor(kind)), m_hauptChkNetz(hauptChkNetz),
      m_environment(std::move(environment))
{
    setObjectName(m_binding.formName);
    setWindowTitle(QStringLiteral("RUDUzezava Initialisierung"));

    m_chkDatei = new kal::FlagCheckBox(m_binding.switchCaption, this);
    m_chkDatei->setObjectName(m_binding.switchName);
    // Only Batt_Datei has this box; the rest of the code tells the two kinds apart by testing
    // m_chkBatt_Netz for null.
    if (kind == Kind::Batt) {
        m_chkBatt_Netz =
            new kal::FlagCheckBox(QStringLiteral("Datei nur in Verbindung mit Netzausfall starten"), this);
        m_chkBatt_Netz->setObjectName(QStringLiteral("chkBatt_Netz"));
        m_chkBatt_Netz->setEnabled(false);
    }
    m_txtStart_Prg = new QLineEdit(this);
    m_txtStart_Prg->setObjectName(m_binding.delayName);
    // Wide enough for six digits plus a margin.
    m_txtStart_Prg->setMaximumWidth(
        m_txtStart_Prg->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
    m_label1 = new QLabel(m_binding.labelCaption, this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    if (kind == Kind::Batt) {
        m_label1->setWordWrap(true);
        // Two lines tall so the long Batt caption wraps instead of being cut.
        m_label1->setMinimumHeight(2 * m_label1->fontMetrics().lineSpacing());
    }
    m_drvLaufwerk = new QComboBox(this);
    m_drvLaufwerk->setObjectName(QStringLiteral("drvLaufwerk"));
    m_dirVerz = new kal::FolderList(this);
    m_dirVerz->setObjectName(QStringLiteral("dirVerz"));
    m_filDatei = new kal::FileList(this);
    m_filDatei->setObjectName(QStringLiteral("filDatei"));
    m_txtPath = new QLineEdit(this);
    m_txtPath->setObjectName(QStringLiteral("txtPath"));
    // Only shows what the lists hold; typing here would change nothing that is stored.
    m_txtPath->setReadOnly(true);
    m_cmdVerw = new QPushButton(QStringLiteral("Verwerfen"), this);
    m_cmdVerw->setObjectName(QStringLiteral("cmdVerw"));
    m_cmdUeber = new QPushButton(QStringLiteral("Übernehmen"), this);
    m_cmdUeber->setObjectName(QStringLiteral("cmdUeber"));
    kal::enterPressesFocusedButton(this);
    // Locked until switchRule finds the switch on.
    for (QWidget* w : {static_cast<QWidget*>(m_txtStart_Prg), static_cast<QWidget*>(m_drvLaufwerk),
                       static_cast<QWidget*>(m_dirVerz), static_cast<QWidget*>(m_filDatei),
                       static_cast<QWidget*>(m_txtPath)})
        w->setEnabled(false);

    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(m_txtStart_Prg);
    delayRow->addWidget(m_label1, 1);
    auto* folderColumn = new QVBoxLayout;
    folderColumn->addWidget(m_drvLaufwerk);
    folderColumn->addWidget(m_dirVerz, 1);
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->addWidget(m_cmdVerw);
    buttonColumn->addWidget(m_cmdUeber);
    buttonColumn->addStretch(1);
    auto* listRow = new QHBoxLayout;
    listRow->addLayout(folderColumn, 1);
    listRow->addWidget(m_filDatei, 1);
    listRow->addLayout(buttonColumn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_chkDatei);
    if (m_chkBatt_Netz)
        layout->addWidget(m_chkBatt_Netz);
    layout->addLayout(delayRow);
    layout->addLayout(listRow, 1);
    layout->addWidget(m_txtPath);
    resize(560, 380);

    setTabOrder(m_chkDatei, m_txtStart_Prg);
    setTabOrder(m_txtStart_Prg, m_drvLaufwerk);
    setTabOrder(m_drvLaufwerk, m_dirVerz);
    setTabOrder(m_dirVerz, m_filDatei);
    setTabOrder(m_filDatei, m_cmdVerw);
    setTabOrder(m_cmdVerw, m_cmdUeber);
    setTabOrder(m_cmdUeber, m_txtPath);
    if (m_chkBatt_Netz)
        setTabOrder(m_txtPath, m_chkBatt_Netz);
    m_chkDatei->setFocus();

    // Before anything is restored the lists show the current folder; filled
    // before the rules are connected, so nothing runs yet.
    if (m_environment.drives)
        m_drives = m_environment.drives();
    for (const QString& drive : std::as_const(m_drives))
        m_drvLaufwerk->addItem(drive, drive);
    // When the current folder lies on no listed drive, findData gives -1 and the combo box shows
    // no drive.
    m_drvLaufwerk->setCurrentIndex(
        m_drvLaufwerk->findData(kal::driveOf(m_environment.currentFolder, m_drives)));
    m_dirVerz->setPath(m_environment.currentFolder);
    m_filDatei->setPath(m_environment.currentFolder);

    // Connected only now, so filling the lists above ran none of the rules.
    connect(m_chkDatei, &QCheckBox::stateChanged, this, &ProgramSelectionForm::switchRule);
    connect(m_txtStart_Prg, &QLineEdit::textChanged, this, &ProgramSelectionForm::delayChange);
    m_txtStart_Prg->installEventFilter(this);
    connect(m_drvLaufwerk, &QComboBox::currentIndexChanged, this, &ProgramSelectionForm::driveRule);
    connect(m_dirVerz, &kal::FolderList::pathChanged, this, &ProgramSelectionForm::folderChange);
    connect(m_dirVerz, &kal::FolderList::entrySelected, this, &ProgramSelectionForm::folderSingleClick);
    connect(m_filDatei, &kal::FileList::fileSelected, this, &ProgramSelectionForm::pathRule);
    // Only Übernehmen writes back; Verwerfen just closes, and HauptForm then enables Haupt and the
    // form deletes itself.
    connect(m_cmdUeber, &QPushButton::clicked, this, &ProgramSelectionForm::accept);
    connect(m_cmdVerw, &QPushButton::clicked, this, &QWidget::close);
}

void ProgramSelectionForm::load()
{
    show();
    const SettingsRecord* v = vars();
    // Haupt is gone: the form is shown but nothing is restored, since every later step reads
    // vars().
    if (!v)
        return;
    m_chkDatei->setValue(v->*m_binding.datei);
    // Called directly so the locking follows the restored value even if setValue raised no state
    // change. It runs before intBatt_Netz_Datei is read, so when the switch is on and Haupt's
    // chkNetz is not checked the flag is zeroed first and the box shows 0.
    switchRule();
    if (m_chkBatt_Netz)
        m_chkBatt_Netz->setValue(v->intBatt_Netz_Datei);
    // The design text is empty, so this always runs the change rule.
    m_txtStart_Prg->setText(QString::number(v->*m_binding.startPrg));
    // The label shows the upper bound the delay box accepts on leaving: a main delay of 60 gives
    // "(0 - 55)".
    m_label1->setText(m_binding.labelCaption + QString::number(int(mainDelay()) - kDelayMargin) +
                      QLatin1Char(')'));
    // On a failed restore the path box shows the folder the lists were left on.
    if (!restoreLists())
        m_txtPath->setText(m_dirVerz->path());
}

bool ProgramSelectionForm::restoreLists()
{
    // vars() is not checked here; load() calls this only after it found the variables.
    const QString stored = QString::fromStdString(vars()->*m_binding.path);
    const QString drive = kal::driveOf(stored, m_drives);
    // Each step that fails stops the restore and leaves the lists where that step put them.
    // Selecting the drive runs driveRule, which moves the folder list to the drive unless it is
    // already there.
    if (drive.isEmpty() || !setDrive(drive))
        return false;
    const QString folder = kal::cleanFolder(stored);
    if (!m_filDatei->setPath(folder))
        return false;
    m_filDatei->setFileName(QString::fromStdString(vars()->*m_binding.file));
    if (!m_dirVerz->setPath(folder))
        return false;
    // Rebuilds the path box from the restored folder and file name.
    pathRule();
    return true;
}

QString ProgramSelectionForm::currentDrive() const
{
    return m_drvLaufwerk->currentData().toString();
}

bool ProgramSelectionForm::setDrive(const QString& drive)
{
    // Runs the drive rule when the shown drive changes.
    m_drvLaufwerk->setCurrentIndex(m_drvLaufwerk->findData(drive));
    // True only when the drive is known to the list and now shown; an empty name always fails.
    return !drive.isEmpty() && currentDrive() == drive;
}

int16_t ProgramSelectionForm::mainDelay() const
{
    // Without Haupt the bound is 0, so leaving the box pulls any delay down to 0.
    return vars() ? vars()->*m_binding.mainDelay : int16_t(0);
}

void ProgramSelectionForm::switchRule()
{
    // The switch counts as on only for the value 1.
    const bool on = m_chkDatei->value() == 1;
    if (m_chkBatt_Netz) {
        if (!on) {
            m_chkBatt_Netz->setEnabled(false);
        } else if (m_hauptChkNetz && m_hauptChkNetz->checkState() == Qt::Checked) {
            m_chkBatt_Netz->setEnabled(true);
        } else if (SettingsRecord* v = vars()) {
            // Written at once, so it stays 0 even when the form is then discarded.
            v->intBatt_Netz_Datei = 0;
        }
    }
    for (QWidget* w : {static_cast<QWidget*>(m_txtStart_Prg), static_cast<QWidget*>(m_drvLaufwerk),
                       static_cast<QWidget*>(m_dirVerz), static_cast<QWidget*>(m_filDatei),
                       static_cast<QWidget*>(m_txtPath)})
        w->setEnabled(on);
}

void ProgramSelectionForm::pathRule()
{
    QString text = m_filDatei->path();
    // Joins with exactly one slash: "/usr/bin" and "x" give "/usr/bin/x", and the root "/" gives
    // "/x".
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    m_txtPath->setText(text + m_filDatei->fileName());
}

void ProgramSelectionForm::driveRule()
{
    // The file list always shows every file of its folder, so there is no pattern to reset.
    const QString chosen = currentDrive();
    if (chosen.isEmpty())
        return;
    // Already there: the return after an unreadable drive, or a folder opened across a mount point.
    if (kal::driveOf(m_dirVerz->path(), m_drives) == chosen)
        return;
    // When the chosen drive cannot be opened, the combo box goes back to the drive of the folder
    // still shown; that re-enters this rule and stops at the check above.
    if (!m_dirVerz->setPath(chosen))
        setDrive(kal::driveOf(m_dirVerz->path(), m_drives));
}

void ProgramSelectionForm::folderChange()
{
    m_filDatei->setPath(m_dirVerz->path());
    pathRule();
    // A folder can lie on another mount point than the one the drive list shows.
    setDrive(kal::driveOf(m_dirVerz->path(), m_drives));
}

// The path box shows only the folder here, without a file name; refresh makes the file list read
// the folder again.
void ProgramSelectionForm::folderSingleClick()
{
    m_filDatei->setPath(m_dirVerz->path());
    m_filDatei->refresh();
    m_txtPath->setText(m_filDatei->path());
}

void ProgramSelectionForm::delayChange()
{
    const QString text = m_txtStart_Prg->text();
    // An empty box counts as 0 but stays empty, so the user can clear it and type anew.
    if (text.isEmpty()) {
        m_intPrg_Verz = 0;
        return;
    }
    // Text beyond 16 bits (pasted) counts as the nearest limit; letters keep the old value.
    if (const auto value = kal::parseRoundedInt16(text, INT16_MIN, INT16_MAX, QLocale()))
        m_intPrg_Verz = *value;
    // Typing "500" gives 300 and rewrites the box to "300", "-3" gives 0, and "12a" is rejected by
    // the parser, so the old value is written back. The rewrite runs this rule again, where
    // replaceText finds the same text and stops.
    m_intPrg_Verz = std::clamp<int16_t>(m_intPrg_Verz, 0, kMaxDelay);
    kal::replaceText(m_txtStart_Prg, QString::number(m_intPrg_Verz));
}

void ProgramSelectionForm::delayLostFocus()
{
    // With a main delay of 60 the bound is 55, so 120 becomes 55; with a main delay of 3 the bound
    // is -2, written as "-2" and then lifted to 0 by the change rule. The max keeps the bound
    // inside int16_t when the main delay is near its minimum.
    const int bound = int(mainDelay()) - kDelayMargin;
    if (m_intPrg_Verz > bound)
        m_intPrg_Verz = int16_t(std::max(bound, int(INT16_MIN)));
    // Runs the change rule again, which lifts a negative bound to 0.
    kal::replaceText(m_txtStart_Prg, QString::number(m_intPrg_Verz));
}

bool ProgramSelectionForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_txtStart_Prg && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Switching to another window or opening the context menu is not leaving the box.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            delayLostFocus();
    }
    // The event is never swallowed; the box still loses the focus as usual.
    return QWidget::eventFilter(watched, event);
}

void ProgramSelectionForm::accept()
{
    // Normally the box already lost the focus to the button; a click from code does not move it.
    if (m_txtStart_Prg->hasFocus())
        delayLostFocus();
    const QString folder = m_dirVerz->path();
    const QString file = m_filDatei->fileName();
    // An empty file name is accepted while the switch is off, so the switch can be turned off
    // without choosing a program.
    if (file.isEmpty() && m_chkDatei->value() == 1) {
        m_txtPath->setText(QStringLiteral("Bitte wählen Sie ein File aus !"));
        return;
    }
    // A shortened or altered path would start the wrong program or none.
    if (const QString problem = storageProblem(folder, file); !problem.isEmpty()) {
        m_txtPath->setText(problem);
        // With the switch off the path box is greyed out and the lists locked.
        if (!m_txtPath->isEnabled() && m_environment.boxes)
            m_environment.boxes->show(this, problem, QStringLiteral("Fehler"), MessageBoxes::Critical);
        return;
    }
    // The stored path comes from the folder list, not from the path box, which may hold a message.
    // Nothing is written once Haupt is gone, but the form still closes.
    if (SettingsRecord* v = vars()) {
        v->*m_binding.path = folder.toStdString();
        v->*m_binding.file = file.toStdString();
        v->*m_binding.datei = m_chkDatei->value();
        if (m_chkBatt_Netz)
            v->intBatt_Netz_Datei = m_chkBatt_Netz->value();
        v->*m_binding.startPrg = m_intPrg_Verz;
    }
    close();
}
