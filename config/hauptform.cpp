#include "hauptform.h"

#include <QCloseEvent>

namespace kal {

HauptForm::HauptForm(SettingsRecord& vars, QWidget* haupt) : m_vars(&vars), m_haupt(haupt)
{
    setAttribute(Qt::WA_DeleteOnClose);
    if (haupt) {
        // Haupt owns the variables; once it is gone nothing may be written.
        connect(haupt, &QObject::destroyed, this, [this] {
            m_vars = nullptr;
            m_haupt = nullptr;
            close();
        });
    }
}

HauptForm::~HauptForm()
{
    if (m_haupt)
        m_haupt->setEnabled(true);
}

void HauptForm::closeEvent(QCloseEvent* event)
{
    if (m_haupt)
        m_haupt->setEnabled(true);
    QWidget::closeEvent(event);
}

} // namespace kal
