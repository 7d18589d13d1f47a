#pragma once

#include "hauptform.h"

#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>

class MessageBoxes;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kal {
class FileList;
class FlagCheckBox;
class FolderList;
} // namespace kal

// Where the selection forms look: the current folder the lists show before
// anything is restored, and the drives (mount points) of the system; and
// where they report what the disabled path box could not show.
struct SelectionEnvironment {
    QString currentFolder;
    std::function<QStringList()> drives;
    MessageBoxes* boxes = nullptr;
};

// Netz_Datei and Batt_Datei: choose the program the monitor runs on mains
// failure or on low capacity, and its delay. One class, two configurations.
class ProgramSelectionForm : public kal::HauptForm {
    Q_OBJECT
public:
    enum class Kind { Netz, Batt };

    // hauptChkNetz is read by Batt_Datei only, as it stands when the switch rule runs.
    ProgramSelectionForm(Kind kind, SettingsRecord& vars, QWidget* haupt, const QCheckBox* hauptChkNetz,
                         SelectionEnvironment environment);

    // Shows the form and restores switch, delay and lists from Haupt's variables.
    void load();

    // Current value of the delay box in seconds.
    int16_t intPrg_Verz() const { return m_intPrg_Verz; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding;
    static const Binding& bindingFor(Kind kind);

    void switchRule();
    void pathRule();
    void driveRule();
    void folderChange();
    void folderSingleClick();
    void delayChange();
    void delayLostFocus();
    void accept();
    bool restoreLists();
    bool setDrive(const QString& drive);
    QString currentDrive() const;
    int16_t mainDelay() const;

    const Binding& m_binding;
    QPointer<const QCheckBox> m_hauptChkNetz;
    SelectionEnvironment m_environment;
    QStringList m_drives;
    int16_t m_intPrg_Verz = 0;

    kal::FlagCheckBox* m_chkDatei;
    kal::FlagCheckBox* m_chkBatt_Netz = nullptr;
    QLineEdit* m_txtStart_Prg;
    QLabel* m_label1;
    QComboBox* m_drvLaufwerk;
    kal::FolderList* m_dirVerz;
    kal::FileList* m_filDatei;
    QLineEdit* m_txtPath;
    QPushButton* m_cmdVerw;
    QPushButton* m_cmdUeber;
};
