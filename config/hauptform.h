#pragma once

#include "settingsrecord.h"

#include <QPointer>
#include <QWidget>

namespace kal {

// A form Haupt opens while it is disabled. Works on Haupt's in-memory settings,
// deletes itself when closed, enables Haupt again however it closes, and
// closes when Haupt goes away.
class HauptForm : public QWidget {
    Q_OBJECT
public:
    ~HauptForm() override;

protected:
    HauptForm(SettingsRecord& vars, QWidget* haupt);

    void closeEvent(QCloseEvent* event) override;

    // Haupt's variables; null once Haupt is gone, so nothing may be written then.
    SettingsRecord* vars() const { return m_vars; }

private:
    SettingsRecord* m_vars;
    QPointer<QWidget> m_haupt;
};

} // namespace kal
