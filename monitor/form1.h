#pragma once

#include "commodule.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>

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
        QString programFolder; // holds ZOZE.INI
    };

    explicit Form1(const Platform& platform, QWidget* parent = nullptr);
    ~Form1() override;

    void Form_Load();
    void Form_Paint();
    // False when the monitor is to run without a window.
    bool showsWindow() const { return intHintergrund != 1; }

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
    bool mainsFailureReading();
    bool lowCapacityReading();
    void showCountdown(bool conditionPresent);
    void reportStartFailure();
    // After a box: the form is gone or the signal is raised, so nothing more
    // of this tick may follow.
    bool tickEnded() const { return m_unloaded || m_signalRaised; }

    Platform m_platform;
    ComModule m_com;

    // A handler never runs again while its previous tick waits in a box.
    bool m_inOpenCom = false;
    bool m_inSek = false;
    bool m_inMeldung = false;
    bool m_inShutdown = false;

    bool m_signalRaised = false;
    bool m_unloaded = false;
    bool m_fontFitted = false;

    // Boxes that must not hold up the one-second tick; shown right after it.
    std::deque<QString> m_queuedBoxes;
    bool m_showingQueuedBoxes = false;
    QTimer m_queuedBoxTimer;
    // Runs with tmrShutdown and does nothing but wake the event loop.
    QTimer m_pulseWakeup;
};
