/*
 * Maps a stored flag onto the box: 0 and 1 give a two-state box, and any other value is kept and
 * shown partially checked.
 */
#include "flagcheckbox.h"

namespace kal {

FlagCheckBox::FlagCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

int16_t FlagCheckBox::value() const
{
    switch (checkState()) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return 1;
    default:
        return m_otherValue;
    }
}

void FlagCheckBox::setValue(int16_t value)
{
    if (value == 0 || value == 1) {
        setCheckState(value ? Qt::Checked : Qt::Unchecked);
        setTristate(false);
        return;
    }
    m_otherValue = value;
    setTristate(true);
    setCheckState(Qt::PartiallyChecked);
}

void FlagCheckBox::nextCheckState()
{
    // A click on the greyed state goes straight to Checked and turns tristate off, so the kept
    // value is never returned again.
    if (checkState() == Qt::PartiallyChecked) {
        setCheckState(Qt::Checked);
        setTristate(false);
        return;
    }
    QCheckBox::nextCheckState();
}

} // namespace kal
