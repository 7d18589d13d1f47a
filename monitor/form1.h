#pragma once

#include "commodule.h"
#include "linewiring.h"
#include "monitorevents.h"
#include "monitorsnapshot.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <string>
#include <optional>

class Beeper;
class MessageBoxes;
class ProgramLauncher;
class SerialPort;
class SystemShutdown;
class QCheckBox;
class QLabel;
class QLineEdit;

// The program's own title; also the title of the port error box.
inline constexpr char kMonitorAppTitle[] = "kal_con";

// The monitor's only form. It reads the settings once, opens the port, then
// evaluates the UPS lines every second, shows notices and prompts every half
// second and, when a delay has run out, gives the shutdown signal and shuts
// the system down.
class Form1 : public QWidget {
    Q_OBJECT
public:
    // Everything the monitor does to the outside world goes through these.
    struct Platform {
        SerialPort& serialPort;
        MessageBoxes& messageBoxes;
        Beeper& beeper;
        ProgramLauncher& programLauncher;
        SystemShutdown& systemShutdown;
        std::string programFolder; // holds ZOZE.INI; bytes as the file system spells them
        EventLog* eventLog = nullptr; // the journal; nullptr records nothing
    };

    explicit Form1(const Platform& platform, QWidget* parent = nullptr);
    ~Form1() override;

    void Form_Load();
    void Form_Paint();
    // False when the monitor is to run without a window.
    bool showsWindow() const { return intHintergrund != 1; }
    // True once the form has unloaded, also when that happened during Form_Load.
    bool isUnloaded() const { return m_unloaded; }

    // Timer handlers; each timer's timeout only calls its handler.
    void tmrOPENCOM_Timer();
    void tmrSek_Timer();
    void tmrMeldung_Timer();
    void tmrShutdown_Timer();

    // One modal box in front of all windows, also while the form is hidden.
    int TopMsgBox(const QString& text, const QString& title, int32_t style);
    // -1 when a privilege has to be enabled before the shutdown request.
    int16_t IsSystemNT();

    // Shows the boxes that a one-second tick queued (queuedBoxTimer's handler).
    void showQueuedBoxes();

    // What the monitor knows right now.
    MonitorSnapshot snapshot() const;

    // Settings, read once from ZOZE.INI.
    int16_t intNetz_verz = 0;
    int16_t intBatt_verz = 0;
    int16_t intNetz = 0;
    int16_t intBatt = 0;
    int16_t intShutdown = 0;
    int16_t intN_Meldung = 0;
    int16_t intB_Meldung = 0;
    int16_t intHintergrund = 0;
    int16_t intCom = 0;
    int16_t intSignal = 0;
    QString strNetz_Path;
    QString strNetz_File;
    int16_t intNetz_Datei = 0;
    int16_t intStart_Netz_Prg = 0;
    QString strBatt_Path;
    QString strBatt_File;
    int16_t intBatt_Datei = 0;
    int16_t intBatt_Netz_Datei = 0;
    int16_t intStart_Batt_Prg = 0;
    int16_t intAuto_Verk = 0;
    int16_t intForce_Shut = 0;
    int16_t intInvert_Shut = 0;
    int16_t intShut_Puls = 0;
    int16_t intBetrieb = 0;

    // Run-time state; Booleans hold -1 / 0.
    int16_t intRestzeit = 0;
    int16_t intCom_Versuche = 0;
    int16_t intNetz_Status = 0;
    int16_t intBatt_Status = 0;
    int16_t intNetz_Prg_Zeit = 0;
    int16_t intBatt_Prg_Zeit = 0;
    int16_t blnNetz_Prg = 0;
    int16_t blnBatt_Prg = 0;
    int16_t intPiep_Zaehler = 0;
    int16_t intN_Gemeldet = 0;
    int16_t intB_Gemeldet = 0;
    int16_t intVerbindung = 0;

    QTimer tmrOPENCOM;
    QTimer tmrSek;
    QTimer tmrMeldung;
    QTimer tmrShutdown;

    QCheckBox* chkNetz = nullptr;
    QCheckBox* chkBatt = nullptr;
    QLineEdit* txtNetz_verz = nullptr;
    QLineEdit* txtBatt_verz = nullptr;
    QLineEdit* txtVerz = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Picture1 = nullptr;

signals:
    // The form has unloaded and the port is closed: the program ends.
    void unloaded();
    // What the monitor knows has changed; emitted after a one-second tick
    // (the first one always, it is the first the monitor knows), after an
    // answer that switches the shutdown on or off, and in the tick that raises
    // the signal. Never emitted twice for the same state.
    void stateChanged(const MonitorSnapshot& now);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Form_Unload();
    void CheckNetzBatt();
    void CheckNetz();
    void CheckBatt();
    void BeepAndCount();
    void RaiseShutdownSignal();
    void StartNetzPrg();
    void StartBattPrg();
    void ShutdownSystem(int32_t lngFlags);

    void buildControls();
    void fitFontToLayout();
    void applyIdleLevels();
    // "COM" and the last character of intCom.
    QString portName() const;
    bool mainsFailureReading();
    bool lowCapacityReading();
    int16_t readInput(linewiring::Input input);
    // Checks the indicator while its condition is read, else clears it and
    // reloads intRestzeit, unless a started program (latched) holds it checked.
    void followLine(QCheckBox* indicator, bool present, bool latched, int16_t reload);
    void showCountdown(bool conditionPresent);
    void reportStartFailure();
    void publishState();
    // After a box: the form is gone or the signal is raised, so nothing more
    // of this tick may follow.
    bool tickEnded() const { return m_unloaded || m_signalRaised; }

    Platform m_platform;
    ComModule m_com;
    NullEventLog m_noEventLog;
    MonitorEvents m_events;
    // What the evaluation last read, for the journal.
    MonitorEvents::Lines m_lines;

    // A handler never runs again while its previous tick waits in a box.
    bool m_inOpenCom = false;
    bool m_inSek = false;
    bool m_inMeldung = false;
    bool m_inShutdown = false;

    bool m_signalRaised = false;
    bool m_unloaded = false;
    std::optional<MonitorSnapshot> m_published;
    bool m_fontFitted = false;

    // Boxes that must not hold up the one-second tick; shown right after it.
    std::deque<QString> m_queuedBoxes;
    bool m_showingQueuedBoxes = false;
    QTimer m_queuedBoxTimer;
    // Runs with tmrShutdown and does nothing but wake the event loop.
    QTimer m_pulseWakeup;
};
