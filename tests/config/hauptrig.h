#pragma once

#include "fakes.h"
#include "flagcheckbox.h"
#include "haupt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// A ZOZE.INI image built byte by byte, independent of the settings code.
struct IniImage {
    QByteArray bytes = QByteArray(24 * 128, '\0');

    IniImage& setInt(int record, int16_t value)
    {
        const int at = (record - 1) * 128;
        bytes[at] = char(uint16_t(value) & 0xFF);
        bytes[at + 1] = char(uint16_t(value) >> 8);
        return *this;
    }
    IniImage& setString(int record, const QByteArray& cp1252)
    {
        const int at = (record - 1) * 128;
        setInt(record, int16_t(cp1252.size()));
        bytes.replace(at + 2, cp1252.size(), cp1252);
        return *this;
    }
};

// Stands in for Netz_Datei, Batt_Datei and Expert: enables Haupt again when it closes.
class FakeSecondaryForm : public QWidget {
public:
    FakeSecondaryForm(const QString& name, QWidget* haupt) : m_haupt(haupt)
    {
        setObjectName(name);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (m_haupt)
            m_haupt->setEnabled(true);
        QWidget::closeEvent(e);
    }

private:
    QPointer<QWidget> m_haupt;
};

// Counts close requests and lets a test look at the world at that moment.
class RecordingCloser : public FakeMonitorCloser {
public:
    std::function<void()> onRequest;
    bool requestClose() override
    {
        if (onRequest)
            onRequest();
        return FakeMonitorCloser::requestClose();
    }
};

// A program folder in a temporary directory, the fakes of every seam, and the form.
class HauptRig {
public:
    struct Opened {
        QString form;
        SettingsRecord* vars;
        QWidget* haupt;
        const QCheckBox* chkNetz;
        bool hauptEnabledWhenOpened;
    };

    HauptRig() : m_savedCwd(QDir::currentPath()) {}
    ~HauptRig()
    {
        haupt.reset();
        for (auto& f : m_forms)
            delete f.data();
        QDir::setCurrent(m_savedCwd);
    }

    QString folder() const { return dir.path(); }
    QString iniPath() const { return dir.filePath(QStringLiteral("ZOZE.INI")); }

    void writeIni(const QByteArray& bytes) const
    {
        QFile f(iniPath());
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    QByteArray readIni() const
    {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The form as constructed, before its load.
    Haupt& construct()
    {
        if (realForms) {
            haupt = std::make_unique<Haupt>(
                HauptServices{folder().toStdString(), boxes, closer, autostart, launcher, {}, &log});
            return *haupt;
        }
        HauptForms forms;
        forms.expert = [this](SettingsRecord& v, QWidget* h) { return open("Expert", v, h, nullptr); };
        forms.netzDatei = [this](SettingsRecord& v, QWidget* h) { return open("Netz_Datei", v, h, nullptr); };
        forms.battDatei = [this](SettingsRecord& v, QWidget* h, const QCheckBox* c) {
            return open("Batt_Datei", v, h, c);
        };
        haupt = std::make_unique<Haupt>(
            HauptServices{folder().toStdString(), boxes, closer, autostart, launcher, forms, &log});
        return *haupt;
    }

    // The loaded form. The real 200 ms timer is stopped so that only the
    // test's own calls tick; timerWasRunning tells whether the load started it.
    Haupt& load()
    {
        construct();
        haupt->Form_Load();
        timerWasRunning = timer("tmrExpert")->isActive();
        timer("tmrExpert")->stop();
        return *haupt;
    }

    // Makes the form the active window, so that focus moves are real ones.
    bool activate() const
    {
        haupt->activateWindow();
        return QTest::qWaitForWindowActive(haupt.get());
    }

    // A mouse click on a button, or a key (Qt::Key) typed while it has the focus.
    void press(QPushButton* button, int key = 0) const
    {
        if (key == 0) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        QVERIFY(activate());
        button->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(button));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    }

    template <class T> T* child(const char* name) const { return haupt->findChild<T*>(QLatin1String(name)); }
    QCheckBox* check(const char* name) const { return child<QCheckBox>(name); }
    // The value a check box would write back, a stored odd one included.
    int flag(const char* name) const { return child<kal::FlagCheckBox>(name)->value(); }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    QComboBox* combo() const { return child<QComboBox>("cboCom"); }
    QTimer* timer(const char* name) const { return child<QTimer>(name); }

    QStringList openedForms() const
    {
        QStringList names;
        for (const auto& o : opened)
            names << o.form;
        return names;
    }

    QTemporaryDir dir;
    FakeMessageBoxes boxes;
    RecordingCloser closer;
    FakeAutostartEntry autostart;
    FakeProgramLauncher launcher;
    RecordingEventLog log;
    std::vector<Opened> opened;
    bool timerWasRunning = false;
    bool realForms = false; // the real secondary forms instead of stand-ins
    std::unique_ptr<Haupt> haupt;

private:
    QWidget* open(const char* name, SettingsRecord& v, QWidget* h, const QCheckBox* c)
    {
        opened.push_back({QLatin1String(name), &v, h, c, h->isEnabled()});
        auto* form = new FakeSecondaryForm(QLatin1String(name), h);
        m_forms.emplace_back(form);
        form->show();
        return form;
    }

    QString m_savedCwd;
    std::vector<QPointer<QWidget>> m_forms;
};
