// Placeholder until the real forms exist: an empty window that enables Haupt again.
#include "secondaryforms.h"

#include <QWidget>

namespace {
// Each instance deletes itself on close (WA_DeleteOnClose), so closing it runs the destructor that
// hands control back to haupt.
class Placeholder : public QWidget {
public:
    explicit Placeholder(QWidget* haupt) : m_haupt(haupt) { setAttribute(Qt::WA_DeleteOnClose); }
    ~Placeholder() override
    {
        // haupt may be null; closing then re-enables nothing.
        if (m_haupt)
            m_haupt->setEnabled(true);
    }

private:
    QWidget* m_haupt;
};
QWidget* placeholder(QWidget* haupt)
{
    auto* w = new Placeholder(haupt);
    w->show();
    return w;
}
} // namespace

// All three openers ignore the settings record and the check box, and return a shown top-level
// placeholder.
QWidget* openExpert(SettingsRecord&, QWidget* haupt) { return placeholder(haupt); }
QWidget* openNetzDatei(SettingsRecord&, QWidget* haupt) { return placeholder(haupt); }
QWidget* openBattDatei(SettingsRecord&, QWidget* haupt, const QCheckBox*) { return placeholder(haupt); }
