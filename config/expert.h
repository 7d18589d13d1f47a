#pragma once

#include "hauptform.h"

#include <QLocale>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kal {
class FlagCheckBox;
}

// The expert form: autostart entry, forced shutdown, inverted shutdown line,
// pulse length and operating mode. Writes Haupt's variables only on "Übernehmen".
class Expert : public kal::HauptForm {
    Q_OBJECT
public:
    Expert(SettingsRecord& vars, QWidget* haupt);

    // Fills the controls from Haupt's variables.
    void load();

private:
    void chkBetrieb1_Click();
    void chkBetrieb2_Click();
    void txtShut_Puls_Change();
    void cmdUeber_Click();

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
