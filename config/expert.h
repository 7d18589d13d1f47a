#pragma once

#include "settingsrecord.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kal {
class FlagCheckBox;
}

// The expert form: autostart entry, forced shutdown, inverted shutdown line,
// pulse length and operating mode. Works on Haupt's in-memory settings, writes
// them only on "Übernehmen", and enables Haupt again however it closes.
class Expert : public QWidget {
    Q_OBJECT
public:
    Expert(SettingsRecord& vars, QWidget* haupt);
    ~Expert() override;

    // Fills the controls from Haupt's variables.
    void load();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void chkBetrieb1_Click();
    void chkBetrieb2_Click();
    void txtShut_Puls_Change();
    void cmdUeber_Click();

    SettingsRecord* m_vars;
    QPointer<QWidget> m_haupt;

    kal::FlagCheckBox* m_chkAuto_Verk;
    kal::FlagCheckBox* m_chkForce_Shut;
    kal::FlagCheckBox* m_chkInvert_Shut;
    QLineEdit* m_txtShut_Puls;
    QCheckBox* m_chkBetrieb1;
    QCheckBox* m_chkBetrieb2;
    QPushButton* m_cmdVerw;
    QPushButton* m_cmdUeber;
};

namespace kal {
// What the pulse box shows for a number typed as text: its absolute value in the
// locale's standard form ("-7" -> "7", "07" -> "7"). A text with a decimal
// separator or exponent only loses its sign, so "2," can still become "2,5".
QString pulseText(const QString& typed, double value, const QLocale& locale);
} // namespace kal
