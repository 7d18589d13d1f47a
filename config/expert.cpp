/*
 * Implements the expert settings window and the text its pulse box shows. The constructor builds
 * and wires the controls, and load copies the shared settings record into them. The two
 * operating-mode boxes keep each other opposite, and every edit of the pulse box is rewritten
 * through pulseText. Übernehmen checks the pulse, writes all five settings back and closes.
 * Verwerfen only closes, so nothing reaches the record without Übernehmen.
 */
#include "expert.h"

#include "buttonkeys.h"
#include "flagcheckbox.h"
#include "linetext.h"
#include "numberinput.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace kal {

QString pulseText(const QString& typed, double value, const QLocale& locale)
{
    QString body = typed.trimmed();
    // The sign is dropped first, so the check below and the returned text both see the unsigned
    // body: "-2,5" returns "2,5".
    if (body.startsWith(locale.negativeSign()))
        body.remove(0, locale.negativeSign().size());
    else if (body.startsWith(locale.positiveSign()))
        body.remove(0, locale.positiveSign().size());
    // Rewriting "2," or "2,0" to "2" while the user types would turn "2,5" into "25".
    if (body.contains(locale.decimalPoint()) || body.contains(locale.exponential(), Qt::CaseInsensitive))
        return body;
    QLocale plain = locale;
    // The box never shows a thousands separator, so "01000" becomes "1000".
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    // 'g' with FloatingPointShortest gives the shortest text that reads back as the same value, so
    // "007" becomes "7".
    return plain.toString(std::abs(value), 'g', QLocale::FloatingPointShortest);
}

} // namespace kal

Expert::Expert(SettingsRecord& vars, QWidget* haupt) : HauptForm(vars, haupt)
{
    setObjectName(QStringLiteral("Expert"));
    setWindowTitle(QStringLiteral("Expert."));

    m_chkAuto_Verk = new kal::FlagCheckBox(QStringLiteral("Verknüpfung in Autostart erzeugen"), this);
    m_chkAuto_Verk->setObjectName(QStringLiteral("chkAuto_Verk"));
    m_chkForce_Shut = new kal::FlagCheckBox(QStringLiteral("Force Shutdown"), this);
    m_chkForce_Shut->setObjectName(QStringLiteral("chkForce_Shut"));
    m_chkInvert_Shut = new kal::FlagCheckBox(QStringLiteral("Shutdownsignal invertieren"), this);
    m_chkInvert_Shut->setObjectName(QStringLiteral("chkInvert_Shut"));

    m_txtShut_Puls = new QLineEdit(QStringLiteral("6"), this);
    m_txtShut_Puls->setObjectName(QStringLiteral("txtShut_Puls"));
    // Wide enough for five digits plus a margin for the frame.
    m_txtShut_Puls->setMaximumWidth(m_txtShut_Puls->fontMetrics().horizontalAdvance(QStringLiteral("00000")) +
                                    12);
    auto* label1 = new QLabel(QStringLiteral("Shutdown Impuls in Sek. (3 - 30)"), this);
    label1->setObjectName(QStringLiteral("Label1"));

    auto* frame1 = new QFrame(this);
    frame1->setObjectName(QStringLiteral("Frame1"));
    frame1->setFrameShape(QFrame::StyledPanel);
    m_chkBetrieb1 = new QCheckBox(QStringLiteral("Betriebsart 1 (standard)"), frame1);
    m_chkBetrieb1->setObjectName(QStringLiteral("chkBetrieb1"));
    m_chkBetrieb2 = new QCheckBox(QStringLiteral("Betriebsart 2 (1:1 Kabel)"), frame1);
    m_chkBetrieb2->setObjectName(QStringLiteral("chkBetrieb2"));
    auto* frameLayout = new QVBoxLayout(frame1);
    frameLayout->addWidget(m_chkBetrieb1);
    frameLayout->addWidget(m_chkBetrieb2);

    m_cmdVerw = new QPushButton(QStringLiteral("Verwerfen"), this);
    m_cmdVerw->setObjectName(QStringLiteral("cmdVerw"));
    m_cmdUeber = new QPushButton(QStringLiteral("Übernehmen"), this);
    m_cmdUeber->setObjectName(QStringLiteral("cmdUeber"));
    // Called after both buttons exist, as enterPressesFocusedButton requires.
    kal::enterPressesFocusedButton(this);

    auto* pulseRow = new QHBoxLayout;
    pulseRow->addWidget(m_txtShut_Puls);
    pulseRow->addWidget(label1, 1);
    auto* left = new QVBoxLayout;
    left->addWidget(m_chkAuto_Verk);
    left->addWidget(m_chkForce_Shut);
    left->addWidget(m_chkInvert_Shut);
    left->addLayout(pulseRow);
    left->addWidget(frame1);
    auto* right = new QVBoxLayout;
    right->addWidget(m_cmdVerw);
    right->addWidget(m_cmdUeber);
    right->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(right);

    // The tab chain starts at Übernehmen, which also gets the first focus.
    setTabOrder(m_cmdUeber, m_cmdVerw);
    setTabOrder(m_cmdVerw, m_chkAuto_Verk);
    setTabOrder(m_chkAuto_Verk, m_chkForce_Shut);
    setTabOrder(m_chkForce_Shut, m_chkInvert_Shut);
    setTabOrder(m_chkInvert_Shut, m_txtShut_Puls);
    setTabOrder(m_txtShut_Puls, m_chkBetrieb1);
    setTabOrder(m_chkBetrieb1, m_chkBetrieb2);
    m_cmdUeber->setFocus();

    // stateChanged fires for code and user alike, and only on a real change.
    connect(m_chkBetrieb1, &QCheckBox::stateChanged, this, &Expert::chkBetrieb1_Click);
    connect(m_chkBetrieb2, &QCheckBox::stateChanged, this, &Expert::chkBetrieb2_Click);
    connect(m_txtShut_Puls, &QLineEdit::textChanged, this, &Expert::txtShut_Puls_Change);
    connect(m_cmdUeber, &QPushButton::clicked, this, &Expert::cmdUeber_Click);
    // Verwerfen closes without touching the record.
    connect(m_cmdVerw, &QPushButton::clicked, this, &QWidget::close);
}

void Expert::load()
{
    const SettingsRecord* v = vars();
    // Without a record the controls keep their constructed state: pulse "6" and all boxes
    // unchecked.
    if (!v)
        return;
    m_chkAuto_Verk->setValue(v->intAuto_Verk);
    m_chkForce_Shut->setValue(v->intForce_Shut);
    m_chkInvert_Shut->setValue(v->intInvert_Shut);
    m_txtShut_Puls->setText(QString::number(v->intShut_Puls));
    // Any value other than 2 shows mode 1.
    if (v->intBetrieb == 2) {
        m_chkBetrieb2->setChecked(true);
        m_chkBetrieb1->setChecked(false);
    } else {
        m_chkBetrieb2->setChecked(false);
        m_chkBetrieb1->setChecked(true);
    }
}

void Expert::chkBetrieb1_Click()
{
    // Setting the other box fires its handler, which sets this box to the state it already has.
    // With no change no signal follows, so the pair settles after one round, and unchecking either
    // box checks the other.
    m_chkBetrieb2->setChecked(!m_chkBetrieb1->isChecked());
}

void Expert::chkBetrieb2_Click()
{
    m_chkBetrieb1->setChecked(!m_chkBetrieb2->isChecked());
}

void Expert::txtShut_Puls_Change()
{
    const QLocale locale;
    const QString typed = m_txtShut_Puls->text();
    // Text that does not parse as a number, such as an empty box, is left as typed.
    if (const auto value = kal::parseLocaleNumber(typed, locale))
        kal::replaceText(m_txtShut_Puls, kal::pulseText(typed, *value, locale));
}

void Expert::cmdUeber_Click()
{
    const auto value = kal::parseLocaleNumber(m_txtShut_Puls->text(), QLocale());
    // Refused silently: the user corrects the text or discards.
    if (!value || !(*value > 2 && *value < 31))
        return;
    if (SettingsRecord* v = vars()) {
        v->intAuto_Verk = m_chkAuto_Verk->value();
        v->intForce_Shut = m_chkForce_Shut->value();
        v->intInvert_Shut = m_chkInvert_Shut->value();
        v->intShut_Puls = kal::roundToInt16(*value);
        // Mode 2 only when its box is checked; otherwise 1 is stored.
        v->intBetrieb = m_chkBetrieb2->isChecked() ? 2 : 1;
    }
    // The window also closes when there is no record, with nothing stored.
    close();
}
