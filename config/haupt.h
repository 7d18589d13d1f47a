#pragma once

#include "settingsrecord.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class AutostartEntry;
class EventLog;
class MessageBoxes;
class MonitorCloser;
class ProgramLauncher;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kal {
class FlagCheckBox;
}

// The three forms Haupt opens; when left empty, the real ones from
// secondaryforms.h, showing their messages in Haupt's boxes.
struct HauptForms {
    std::function<QWidget*(SettingsRecord&, QWidget*)> expert;
    std::function<QWidget*(SettingsRecord&, QWidget*)> netzDatei;
    std::function<QWidget*(SettingsRecord&, QWidget*, const QCheckBox*)> battDatei;

    static HauptForms real(MessageBoxes& boxes);
};

// Everything Haupt needs from outside, handed in by main() or a test.
struct HauptServices {
    // Holds ZOZE.INI and kal_con; bytes as the file system spells them, so a
    // folder name that is not UTF-8 survives.
    std::string programFolder;
    MessageBoxes& boxes;
    MonitorCloser& closer;
    AutostartEntry& autostart;
    ProgramLauncher& launcher;
    HauptForms forms = {};
    EventLog* log = nullptr; // the journal; nullptr records nothing
};

// Main form of the configuration program. Owns the in-memory settings, which
// the secondary forms read and write through vars() while Haupt is disabled.
class Haupt : public QWidget {
    Q_OBJECT
public:
    explicit Haupt(HauptServices services, QWidget* parent = nullptr);
    ~Haupt() override;

    SettingsRecord& vars() { return m_vars; }
    const SettingsRecord& vars() const { return m_vars; }

    // Shows the form, reads ZOZE.INI and puts the values into the controls.
    void Form_Load();

    // Copies the controls into the settings, saves them, asks a running
    // monitor to close and arms the restart, again on every apply within the
    // second. A failed save changes nothing else.
    void ApplySettings();

    // Timer events, also called directly by tests instead of waiting.
    void tmrKAL_Start_Timer();
    void tmrExpert_Timer();

    // Rules of the apply button; the event filter feeds them from real events.
    void cmdUeber_MouseDown(Qt::MouseButton button);
    void cmdUeber_MouseUp(Qt::MouseButton button);
    void cmdUeber_KeyPress(QChar key);
    void cmdUeber_LostFocus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();

    void chkNetz_Click();
    void chkBatt_Click();
    void chkShutdown_Click();
    void delayChange(QLineEdit* box, int16_t& v, int16_t upper);
    void delayLostFocus(QLineEdit* box, int16_t v);
    void cboCom_LostFocus();
    void cmdNetz_D_Click();
    void cmdBatt_D_Click();
    void cmdVerw_Click();
    void showOpened(QWidget* form);

    void restartMonitor();
    bool CreateAutostartLink(const std::string& target, const QString& name);
    EventLog& eventLog();
    QString iniPath() const;

    HauptServices m_services;
    SettingsRecord m_vars;
    SettingsRecord m_saved; // as ZOZE.INI holds it: loaded or last saved, for the journal

    // Expert access on the apply button.
    int16_t intHalte_Zeit = 0;
    int16_t intCode_Zeit = 0;
    QString strCode_Eingabe;

    QPointer<QWidget> m_openForm; // the secondary form shown right now, if any
    bool m_ending = false;        // set once the restart closes the form

    QLabel* Label3 = nullptr;
    QComboBox* cboCom = nullptr;
    QLabel* Label4 = nullptr;
    kal::FlagCheckBox* chkNetz = nullptr;
    QLineEdit* txtNetz_verz = nullptr;
    std::array<QLabel*, 2> Label1{};
    QPushButton* cmdNetz_D = nullptr;
    kal::FlagCheckBox* chkBatt = nullptr;
    QLineEdit* txtBatt_verz = nullptr;
    QPushButton* cmdBatt_D = nullptr;
    kal::FlagCheckBox* chkShutdown = nullptr;
    kal::FlagCheckBox* chkHintergrund = nullptr;
    kal::FlagCheckBox* chkSignal = nullptr;
    kal::FlagCheckBox* chkN_Meldung = nullptr;
    kal::FlagCheckBox* chkB_Meldung = nullptr;
    QLabel* lblVersion = nullptr;
    QPushButton* cmdVerw = nullptr;
    QPushButton* cmdUeber = nullptr;
    QLabel* Label2 = nullptr;
    QTimer* tmrExpert = nullptr;
    QTimer* tmrKAL_Start = nullptr;
};
